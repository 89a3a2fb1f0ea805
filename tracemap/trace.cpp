/*
 * Reads the printed output of one tunetrace or blocksum run and rebuilds the Schedule behind it,
 * refusing output that contradicts itself. read_schedule takes the program from the first line,
 * then hands the lines in order to a RunReader, which classifies each by its wording, holds it to
 * the order that program prints in, and passes trace lines through a StepChecker before storing
 * them. Checks that need the whole run wait for finish, which must come after the last line. The
 * first fault throws InputError, so a Schedule comes back only when the checks have passed.
 */
#include "trace.hpp"

#include <algorithm>
#include <climits>
#include <map>

namespace {

// What a line of input is. The programs print every line whole, so a line
// is one of these or it comes from somewhere else.
enum class Kind { unknown, icv, tunetrace_step, report, blocksum_step, total };

// Which fields count depends on kind: index for the ICV block and the report, thread to sum for a
// trace step, sum for the report. A total puts its sum in sum and borrows element for a thread
// number.
struct Line {
    Kind kind = Kind::unknown;
    int index = 0;  // which line of the ICV block or of the closing report
    int thread = 0, i = 0;
    long long element = 0, sum = 0;
};

// Matches `text` against `pattern`, in which every '%' stands for a decimal
// integer (an optional minus sign and 1 to 18 digits), and collects those.
bool matches(const std::string &text, const char *pattern, std::vector<long long> &numbers)
{
    // On failure numbers may hold what was collected before the mismatch, so it is cleared here
    // and callers read it only after a true result.
    numbers.clear();
    std::size_t at = 0;
    for (const char *p = pattern; *p != '\0'; p++) {
        if (*p != '%') {
            if (at == text.size() || text[at] != *p)
                return false;
            at++;
            continue;
        }
        std::size_t start = at;
        if (at < text.size() && text[at] == '-')
            at++;
        std::size_t digits = at;
        // Eighteen digits at most, since any such value fits a long long and std::stoll below
        // cannot go out of range.
        while (at < text.size() && at - digits < 18 && text[at] >= '0' && text[at] <= '9')
            at++;
        // A lone minus sign has no digits, and a nineteenth digit would leave half a number
        // behind; both refuse the line.
        if (at == digits || (at < text.size() && text[at] >= '0' && text[at] <= '9'))
            return false;
        numbers.push_back(std::stoll(text.substr(start, at - start)));
    }
    // Text left over after the pattern is a mismatch too: "suma=5x" does not match "suma=%".
    return at == text.size();
}

// The six lines of tunetrace's ICV block and the four of its closing report,
// in the order they are printed.
const char *const icv_block[] = {
    "dyn-var (ajuste dinámico del numero de threads) dentro de la región paralela: %",
    "Modificar dyn-var: dyn-var despues de hacer su correspondiente set: %",
    "nthreads-var(threads en la siguiente ejecución paralela) dentro de la región paralela: %",
    "Modificar nthreads-var: nthreads-var despues de hacer su correspondiente set: %",
    "run-sched-var (planificación de bucles para runtime) dentro de la región paralela. "
    "Kind: %, Modifier: %",
    "Modificar run-sched-var: Kind despues de hacer su correspondiente set: %, "
    "Modifier despues de hacer set: %",
};

// A text's position in these two arrays is the index read_tunetrace expects next, so reordering
// them changes the order accepted. Their lengths, 6 and 4, are also written out in classify,
// read_tunetrace and finished.
const char *const closing_report[] = {
    "Fuera de 'parallel for' suma=%",
    "dyn-var FUERA de la región paralela: %",
    "nthreads-var FUERA de la región paralela: %",
    "run-sched-var dentro de la región paralela. Kind: %. Modifier: %",
};

// Surrounding blanks and a carriage return are forgiven: copying a run out
// of a terminal loses the space that ends most lines.
std::string trimmed(const std::string &text)
{
    std::size_t first = text.find_first_not_of(" \t\r");
    // A blank line becomes an empty string, which matches no pattern, so it is refused as unknown
    // rather than skipped.
    if (first == std::string::npos)
        return "";
    std::size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Tries each pattern on the whole line. Their fixed wording differs, so no line fits two of them
// and the order of the tries does not matter. Anything else comes back with kind unknown.
Line classify(const std::string &raw)
{
    std::string text = trimmed(raw);
    std::vector<long long> n;
    Line line;
    // Thread numbers and indices are small and never negative in a real run.
    auto step = [&](Kind kind) {
        // Checked before the casts to int. "thread 3 suma a[7]=7 suma=12" gives thread 3, i 7,
        // element 7 and sum 12; a negative or too large thread or index makes the line unknown.
        if (n[0] < 0 || n[0] > INT_MAX || n[1] < 0 || n[1] > INT_MAX)
            return false;
        line = {kind, 0, static_cast<int>(n[0]), static_cast<int>(n[1]), n[2], n[3]};
        return true;
    };
    if (matches(text, "thread % suma a[%]=% suma=%", n))
        return step(Kind::tunetrace_step) ? line : Line{};
    if (matches(text, "thread % suma de a[%]=% sumalocal=%", n))
        return step(Kind::blocksum_step) ? line : Line{};
    if (matches(text, "thread master=% imprime suma=%", n)) {
        line.kind = Kind::total;
        line.element = n[0];  // the master's thread number
        line.sum = n[1];
        return line;
    }
    for (int k = 0; k < 6; k++)
        if (matches(text, icv_block[k], n))
            return {Kind::icv, k};
    for (int k = 0; k < 4; k++) {
        if (matches(text, closing_report[k], n)) {
            line = {Kind::report, k};
            // Each of the four report lines stores its first number here, but read_tunetrace uses
            // only that of the first, the sum.
            line.sum = n[0];
            return line;
        }
    }
    return line;
}

// An unknown kind would pass for tunetrace here, so both callers rule it out first.
Program program_of(Kind kind)
{
    return kind == Kind::blocksum_step || kind == Kind::total ? Program::blocksum
                                                              : Program::tunetrace;
}

std::string quoted(const std::string &text) { return "«" + trimmed(text) + "»"; }

// The largest count each program takes: tunetrace clamps to 200, blocksum to 20.
int capacity(Program program) { return program == Program::tunetrace ? 200 : 20; }

// Everything one trace line must agree with, given the lines before it.
class StepChecker {
  public:
    explicit StepChecker(Program program) : program_(program), seen_at_(capacity(program), 0) {}

    // Each test relies on those before it, because fail throws. The state changes only at the end,
    // so a refused line leaves no trace in it.
    Step check(const Line &line, int number)
    {
        auto fail = [&](const std::string &message) { throw InputError(number, message); };
        // Must come before seen_at_ is indexed, as the vector has exactly capacity entries;
        // classify has already refused negative indices.
        if (line.i >= capacity(program_))
            fail("la iteración " + std::to_string(line.i) + " no cabe en " +
                 program_name(program_) + ", que cuenta de 0 a " +
                 std::to_string(capacity(program_) - 1));
        if (line.element != line.i)
            fail("a[" + std::to_string(line.i) + "]=" + std::to_string(line.element) +
                 ", pero a[i] vale siempre i");
        // Line numbers start at 1, which leaves 0 free to mean unseen.
        if (seen_at_[line.i] != 0)
            fail("la iteración " + std::to_string(line.i) + " ya apareció en la línea " +
                 std::to_string(seen_at_[line.i]));
        // The limit also bounds the vectors summarise sizes from the largest thread number, and
        // keeps the thread + 1 in finish from overflowing.
        if (line.thread > max_thread)
            fail("el thread " + std::to_string(line.thread) + " no puede existir: como mucho " +
                 std::to_string(max_thread));

        long long previous_sum = 0;
        auto last = last_.find(line.thread);
        if (last != last_.end()) {
            const Step &before = last->second;
            // Equal indices cannot get here, since the repeat was refused above, so this leaves
            // strictly increasing iterations.
            if (line.i < before.i)
                fail("el thread " + std::to_string(line.thread) + " ya ejecutó la iteración " +
                     std::to_string(before.i) + " (línea " + std::to_string(before.line) +
                     "): cada thread recorre sus iteraciones en orden creciente");
            if (program_ == Program::blocksum && line.i != before.i + 1)
                fail("el bloque del thread " + std::to_string(line.thread) +
                     " no es contiguo: tras a[" + std::to_string(before.i) + "] viene a[" +
                     std::to_string(line.i) + "]");
            previous_sum = before.sum;
        }
        // A thread's first step starts from 0. If thread 2 stood at suma=4 after a[4], its a[5]
        // must print 9.
        if (line.sum != previous_sum + line.element)
            fail("la suma del thread " + std::to_string(line.thread) + " debería ser " +
                 std::to_string(previous_sum + line.element) + " (" + std::to_string(previous_sum) +
                 " + a[" + std::to_string(line.i) + "]), no " + std::to_string(line.sum));

        Step step{line.thread, line.i, line.sum, number};
        seen_at_[line.i] = number;
        last_[line.thread] = step;
        return step;
    }

    // Iterations 0 .. n - 1, with n one past the largest seen, must all be there.
    int iterations(int number) const
    {
        // The output never states n, so it is taken from the trace. With 0, 1 and 3 seen, n is 4
        // and iteration 2 is reported missing; with nothing seen, n is 0 and there is no gap to
        // report.
        int n = 0;
        for (int i = 0; i < static_cast<int>(seen_at_.size()); i++)
            if (seen_at_[i] != 0)
                n = i + 1;
        for (int i = 0; i < n; i++)
            if (seen_at_[i] == 0)
                throw InputError(number, "falta la iteración " + std::to_string(i) +
                                             ": ningún thread la ejecutó");
        return n;
    }

    // Beyond any team a runtime forms; keeps the map a sensible size.
    static constexpr int max_thread = 65535;

  private:
    Program program_;
    std::vector<int> seen_at_;  // line of each iteration, 0 while unseen
    // The last accepted step of each thread, absent until its first one; order and running sum are
    // judged against it.
    std::map<int, Step> last_;
};

// blocksum's blocks: thread t runs q iterations from t * q, with q the length
// of thread 0's block, the last non-empty block holds the rest, and up to
// four elements there is only one thread.
void check_blocks(const Schedule &schedule)
{
    // The map runs by increasing thread number and each list keeps trace order, which StepChecker
    // made contiguous, so front() is where a block begins. The pointers refer into schedule.steps,
    // which must not change meanwhile.
    std::map<int, std::vector<const Step *>> by_thread;
    for (const Step &step : schedule.steps)
        by_thread[step.thread].push_back(&step);
    if (by_thread.empty())
        return;
    int n = schedule.iterations;
    if (n <= 4 && by_thread.size() > 1) {
        const Step &first = *by_thread.rbegin()->second.front();
        throw InputError(first.line, "con " + std::to_string(n) +
                                         " elementos blocksum corre en un solo thread, y aquí "
                                         "aparece el thread " +
                                         std::to_string(first.thread));
    }
    auto block_zero = by_thread.find(0);
    if (block_zero == by_thread.end())
        throw InputError(by_thread.begin()->second.front()->line,
                         "el thread 0 no tiene bloque, pero el thread " +
                             std::to_string(by_thread.begin()->first) +
                             " sí: los bloques van seguidos desde el thread 0");
    // With n = 10 and q = 4, threads 0, 1 and 2 must start at 0, 4 and 8, and the last holds 2
    // iterations.
    int q = static_cast<int>(block_zero->second.size());
    for (const auto &[thread, steps] : by_thread) {
        const Step &first = *steps.front();
        auto fail = [&](const std::string &message) { throw InputError(first.line, message); };
        if (static_cast<long long>(thread) * q != first.i)
            fail("el bloque del thread " + std::to_string(thread) + " empieza en a[" +
                 std::to_string(first.i) + "], pero con bloques de " + std::to_string(q) +
                 " debería empezar en a[" + std::to_string(static_cast<long long>(thread) * q) +
                 "]");
        // Only a longer block needs refusing: a short one before the last would leave a gap, which
        // iterations has already reported.
        if (static_cast<int>(steps.size()) > q)
            fail("el bloque del thread " + std::to_string(thread) + " tiene " +
                 std::to_string(steps.size()) + " iteraciones, más que las " + std::to_string(q) +
                 " del thread 0");
    }
}

}  // namespace

const char *program_name(Program program)
{
    return program == Program::tunetrace ? "tunetrace" : "blocksum";
}

// Needs schedule.threads above every thread number in the steps, and each thread's steps in
// increasing order. A thread that ran nothing still gets an entry.
std::vector<ThreadSummary> summarise(const Schedule &schedule)
{
    std::vector<ThreadSummary> threads(schedule.threads);
    // Starting at -2 makes iteration 0 open a chunk; with -1 it would look like a continuation.
    std::vector<int> last_i(schedule.threads, -2);
    for (const Step &step : schedule.steps) {
        ThreadSummary &t = threads[step.thread];
        t.iterations++;
        // A chunk here is a run of consecutive iterations: 0, 1, 4, 5 counts as two. Neighbouring
        // chunks given to the same thread count as one.
        if (step.i != last_i[step.thread] + 1)
            t.chunks++;
        t.last_sum = step.sum;
        last_i[step.thread] = step.i;
    }
    return threads;
}

// Returns -1 when there are no iterations, since no step then has index -1; callers must test for
// it before indexing by thread.
int last_iteration_thread(const Schedule &schedule)
{
    for (const Step &step : schedule.steps)
        if (step.i == schedule.iterations - 1)
            return step.thread;
    return -1;
}

namespace {

// Where a run's output stands, line by line: tunetrace prints its ICV block,
// its trace and its closing report, in that order; blocksum its trace and
// then its total.
class RunReader {
  public:
    explicit RunReader(Program program) : steps_(program) { schedule_.program = program; }

    void read(const std::string &text, int number)
    {
        Line line = classify(text);
        if (line.kind == Kind::unknown)
            fail(number, "no es una línea de tunetrace ni de blocksum: " + quoted(text));
        if (program_of(line.kind) != schedule_.program)
            fail(number, std::string("es una línea de ") + program_name(program_of(line.kind)) +
                             " en una salida de " + name() + ": " + quoted(text));
        if (finished())
            fail(number, std::string("la salida de ") + name() +
                             " sigue después de su última línea: " + quoted(text));
        if (schedule_.program == Program::tunetrace)
            read_tunetrace(line, text, number);
        else
            read_blocksum(line, number);
    }

    // The whole run has been read: it must be complete and add up.
    Schedule finish(int last_line)
    {
        if (!finished())
            fail(last_line,
                 std::string("la salida de ") + name() + " acaba antes " +
                     (schedule_.program == Program::tunetrace ? "del final de su informe"
                                                              : "de la línea del total") +
                     ": ¿está cortada?");
        // Being finished means report has run, so reported_line is set and a missing iteration can
        // be blamed on that line.
        schedule_.iterations = steps_.iterations(schedule_.reported_line);
        // The highest thread number plus one, not the number of threads seen, because summarise
        // indexes by thread. It must be set before the checks below, which call summarise.
        for (const Step &step : schedule_.steps)
            schedule_.threads = std::max(schedule_.threads, step.thread + 1);
        if (schedule_.program == Program::tunetrace)
            check_survivor();
        else
            check_total();
        return schedule_;
    }

  private:
    [[noreturn]] static void fail(int number, const std::string &message)
    {
        throw InputError(number, message);
    }

    const char *name() const { return program_name(schedule_.program); }
    // Only one side can come true in a run, as read refuses the other program's lines.
    bool finished() const { return total_seen_ || report_lines_ == 4; }

    void read_tunetrace(const Line &line, const std::string &text, int number)
    {
        // The two counters are the state: the ICV lines in order, then any number of steps, then
        // the report, which its first line opens and after which no step is accepted.
        if (icv_lines_ < 6) {
            if (line.kind != Kind::icv || line.index != icv_lines_)
                fail(number, "se esperaba la línea " + std::to_string(icv_lines_ + 1) +
                                 " del bloque ICV de tunetrace, no " + quoted(text));
            icv_lines_++;
        } else if (report_lines_ > 0 || line.kind == Kind::report) {
            if (line.kind != Kind::report || line.index != report_lines_)
                fail(number, "se esperaba la línea " + std::to_string(report_lines_ + 1) +
                                 " del informe final de tunetrace, no " + quoted(text));
            if (report_lines_ == 0)
                report(line.sum, number);
            report_lines_++;
        } else if (line.kind == Kind::tunetrace_step) {
            schedule_.steps.push_back(steps_.check(line, number));
        } else {
            fail(number, "la línea del bloque ICV " + quoted(text) +
                             " aparece entre las trazas; el bloque va antes del bucle");
        }
    }

    void read_blocksum(const Line &line, int number)
    {
        if (line.kind == Kind::blocksum_step) {
            schedule_.steps.push_back(steps_.check(line, number));
            return;
        }
        // For a total, element holds the thread number that was printed, not an array value.
        if (line.element != 0)
            fail(number, "el total lo imprime el master, que es siempre el thread 0");
        report(line.sum, number);
        total_seen_ = true;
    }

    void report(long long sum, int number)
    {
        schedule_.reported = sum;
        schedule_.reported_line = number;
    }

    // tunetrace: each thread's iterations increase, so the last iteration is
    // the last its thread ran, and that thread's last sum is what survives.
    void check_survivor() const
    {
        // If thread 1 ran 0 and 1 (suma=1) and thread 0 ran 2 and 3 (suma=5), iteration 3 belongs
        // to thread 0 and the report must say 5, not 6.
        int owner = last_iteration_thread(schedule_);
        long long survivor = owner < 0 ? 0 : summarise(schedule_)[owner].last_sum;
        if (schedule_.reported == survivor)
            return;
        std::string why = owner < 0 ? "sin iteraciones la suma se queda en 0"
                                    : "el thread " + std::to_string(owner) +
                                          ", que ejecutó la última iteración, acabó con suma=" +
                                          std::to_string(survivor);
        fail(schedule_.reported_line,
             "el informe final dice suma=" + std::to_string(schedule_.reported) + ", pero " + why);
    }

    // blocksum: the blocks follow the rule and the partial sums add up.
    void check_total() const
    {
        // Blocks come first, so a misplaced block is reported at its own line instead of as a
        // wrong total.
        check_blocks(schedule_);
        long long partials = 0;
        for (const ThreadSummary &t : summarise(schedule_))
            partials += t.last_sum;
        if (schedule_.reported != partials)
            fail(schedule_.reported_line,
                 "el total dice suma=" + std::to_string(schedule_.reported) +
                     ", pero las sumas parciales suman " + std::to_string(partials));
    }

    Schedule schedule_;
    StepChecker steps_;
    int icv_lines_ = 0, report_lines_ = 0;
    bool total_seen_ = false;
};

}  // namespace

Schedule read_schedule(std::istream &input)
{
    std::vector<std::string> lines;
    for (std::string text; std::getline(input, text);)
        lines.push_back(text);
    if (input.bad())
        throw InputError(0, "no se puede leer la entrada");
    if (lines.empty())
        throw InputError(0, "la entrada está vacía");

    // The first line says which program's output this is.
    Line first = classify(lines[0]);
    if (first.kind == Kind::unknown)
        throw InputError(1, "no es una línea de tunetrace ni de blocksum: " + quoted(lines[0]));
    RunReader reader(program_of(first.kind));
    // Starts again at the first line, which so far has only been used to pick the program and must
    // still take its place in the order.
    for (std::size_t k = 0; k < lines.size(); k++)
        reader.read(lines[k], static_cast<int>(k) + 1);
    return reader.finish(static_cast<int>(lines.size()));
}
