#include "trace_reader.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "input.hpp"
#include "run.hpp"
#include "runtime_lines.hpp"
#include "text.hpp"

namespace {

// What a line of input is. The programs print every line whole, so a line
// is one of these or it comes from somewhere else.
enum class Kind { unknown, icv, tunetrace_step, report, blocksum_step, total };

struct Line {
    Kind kind = Kind::unknown;
    int index = 0;                  // which line of the ICV block or of the closing report
    std::vector<long long> values;  // its numbers, in order
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number exactly as printf("%d") writes an int: no sign but a minus, no
// leading zero, no "-0", within the range of int.
bool read_number(const std::string &text, std::size_t &at, long long &value)
{
    std::size_t start = at;
    if (at < text.size() && text[at] == '-')
        at++;
    std::size_t digits = at;
    while (at < text.size() && is_digit(text[at]) && at - digits < 11)
        at++;
    std::size_t count = at - digits;
    if (count == 0 || (at < text.size() && is_digit(text[at])))
        return false;
    if (text[digits] == '0' && (count > 1 || digits > start))
        return false;
    value = std::stoll(text.substr(start, at - start));
    return value >= INT_MIN && value <= INT_MAX;
}

// Matches `text` against `pattern`, in which every '%' stands for a number
// as %d prints it, and collects those. The space that ends most lines may be
// missing: copying a run out of a terminal loses it.
bool matches(const std::string &text, const char *pattern, std::vector<long long> &numbers)
{
    numbers.clear();
    std::size_t at = 0;
    for (const char *p = pattern; *p != '\0'; p++) {
        if (*p == '%') {
            long long value = 0;
            if (!read_number(text, at, value))
                return false;
            numbers.push_back(value);
        } else if (at == text.size() && *p == ' ' && p[1] == '\0') {
            return true;
        } else if (at == text.size() || text[at] != *p) {
            return false;
        } else {
            at++;
        }
    }
    return at == text.size();
}

// The six lines of tunetrace's ICV block and the four of its closing report,
// in the order they are printed.
const char *const icv_block[] = {
    "dyn-var (ajuste dinámico del numero de threads) dentro de la región paralela: % ",
    "Modificar dyn-var: dyn-var despues de hacer su correspondiente set: % ",
    "nthreads-var(threads en la siguiente ejecución paralela) dentro de la región paralela: % ",
    "Modificar nthreads-var: nthreads-var despues de hacer su correspondiente set: % ",
    "run-sched-var (planificación de bucles para runtime) dentro de la región paralela. "
    "Kind: %, Modifier: % ",
    "Modificar run-sched-var: Kind despues de hacer su correspondiente set: %, "
    "Modifier despues de hacer set: % ",
};

const char *const closing_report[] = {
    "Fuera de 'parallel for' suma=%",
    "dyn-var FUERA de la región paralela: % ",
    "nthreads-var FUERA de la región paralela: % ",
    "run-sched-var dentro de la región paralela. Kind: %. Modifier: % ",
};

Line classify(const std::string &text)
{
    Line line;
    auto is = [&](Kind kind, const char *pattern, int index = 0) {
        if (!matches(text, pattern, line.values))
            return false;
        line.kind = kind;
        line.index = index;
        return true;
    };
    if (is(Kind::tunetrace_step, " thread % suma a[%]=% suma=% ") ||
        is(Kind::blocksum_step, " thread % suma de a[%]=% sumalocal=% ") ||
        is(Kind::total, "thread master=% imprime suma=%"))
        return line;
    for (int k = 0; k < 6; k++)
        if (is(Kind::icv, icv_block[k], k))
            return line;
    for (int k = 0; k < 4; k++)
        if (is(Kind::report, closing_report[k], k))
            return line;
    return Line{};
}

Program program_of(Kind kind)
{
    return kind == Kind::blocksum_step || kind == Kind::total ? Program::blocksum
                                                              : Program::tunetrace;
}

// The largest count each program takes: tunetrace clamps to 200, blocksum to 20.
int capacity(Program program) { return program == Program::tunetrace ? 200 : 20; }

[[noreturn]] void fail(int number, const std::string &message)
{
    throw InputError(number, message);
}

std::string str(long long value) { return std::to_string(value); }

// Everything one trace line must agree with, given the lines before it.
class StepChecker {
  public:
    explicit StepChecker(Program program) : program_(program), seen_at_(capacity(program), 0) {}

    Step check(const Line &line, int number)
    {
        long long thread = line.values[0], i = line.values[1], element = line.values[2],
                  sum = line.values[3];
        if (thread < 0 || i < 0)
            fail(number, "ni los threads ni las iteraciones se numeran por debajo de 0");
        if (i >= capacity(program_))
            fail(number, "la iteración " + str(i) + " no cabe en " + program_name(program_) +
                             ", que cuenta de 0 a " + str(capacity(program_) - 1));
        if (element != i)
            fail(number, "a[" + str(i) + "]=" + str(element) + ", pero a[i] vale siempre i");
        if (seen_at_[i] != 0)
            fail(number, "la iteración " + str(i) + " ya apareció en la línea " + str(seen_at_[i]));
        check_thread(thread, number);

        long long previous_sum = 0;
        auto last = last_.find(static_cast<int>(thread));
        if (last != last_.end()) {
            const Step &before = last->second;
            if (i < before.i)
                fail(number, "el thread " + str(thread) + " ya ejecutó la iteración " +
                                 str(before.i) + " (línea " + str(before.line) +
                                 "): cada thread recorre sus iteraciones en orden creciente");
            if (program_ == Program::blocksum && i != before.i + 1)
                fail(number, "el bloque del thread " + str(thread) + " no es contiguo: tras a[" +
                                 str(before.i) + "] viene a[" + str(i) + "]");
            previous_sum = before.sum;
        }
        if (sum != previous_sum + element)
            fail(number, "la suma del thread " + str(thread) + " debería ser " +
                             str(previous_sum + element) + " (" + str(previous_sum) + " + a[" +
                             str(i) + "]), no " + str(sum));

        Step step{static_cast<int>(thread), static_cast<int>(i), sum, number};
        seen_at_[i] = number;
        last_[step.thread] = step;
        return step;
    }

    // Iterations 0 .. n - 1, with n one past the largest seen, must all be there.
    int iterations(int number) const
    {
        int n = 0;
        for (int i = 0; i < static_cast<int>(seen_at_.size()); i++)
            if (seen_at_[i] != 0)
                n = i + 1;
        for (int i = 0; i < n; i++)
            if (seen_at_[i] == 0)
                fail(number, "falta la iteración " + str(i) + ": ningún thread la ejecutó");
        return n;
    }

  private:
    // A blocksum thread with a block starts it at t * q < n <= 20, so only
    // threads 0 to 19 print; a tunetrace team is checked against its
    // nthreads-var at the end, and drawn only so far.
    void check_thread(long long thread, int number) const
    {
        if (program_ == Program::blocksum && thread >= capacity(program_))
            fail(number, "el thread " + str(thread) +
                             " no puede tener bloque: con 20 elementos como mucho, solo los "
                             "threads 0 a 19 suman alguno");
        if (thread >= max_threads_drawn)
            fail(number, "el thread " + str(thread) +
                             " queda fuera del mapa: tracemap dibuja "
                             "equipos de hasta " +
                             str(max_threads_drawn) + " threads");
    }

    Program program_;
    std::vector<int> seen_at_;  // line of each iteration, 0 while unseen
    std::map<int, Step> last_;
};

// The lines of one program's output, read in order. The base checks what
// holds for both programs; each program's reader follows the lines it
// prints, a small state machine that stops at the first contradiction.
class Reader {
  public:
    explicit Reader(Program program) : steps_(program)
    {
        run_.program = program;
        run_.regions.resize(1);
    }
    virtual ~Reader() = default;
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    void take(const Line &line, const std::string &text, int number)
    {
        if (line.kind == Kind::unknown)
            fail(number, "no es una línea de tunetrace ni de blocksum: " + quoted(text));
        if (program_of(line.kind) != run_.program)
            fail(number, std::string("es una línea de ") + program_name(program_of(line.kind)) +
                             " en una salida de " + name() + ": " + quoted(text));
        if (finished())
            fail(number, std::string("la salida de ") + name() +
                             " sigue después de su última línea: " + quoted(text));
        read(line, text, number);
    }

    // The whole input has been read: the run must be complete and add up.
    Run finish(int last_line, int runtime_lines)
    {
        if (!finished())
            fail(last_line, std::string("la salida de ") + name() + " acaba antes " +
                                what_is_missing() + ": ¿está cortada?");
        Region &region = run_.regions[0];
        region.iterations = steps_.iterations(run_.reported_line);
        for (const Step &step : region.steps)
            region.printed = std::max(region.printed, step.thread + 1);
        region.threads.resize(region.printed);
        summarise(region);
        trace_loop(region);
        run_.runtime_lines = runtime_lines;
        check_result();
        return run_;
    }

  protected:
    virtual void read(const Line &line, const std::string &text, int number) = 0;
    virtual bool finished() const = 0;
    virtual const char *what_is_missing() const = 0;
    virtual void check_result() const = 0;

    const char *name() const { return program_name(run_.program); }

    void add_step(const Line &line, int number)
    {
        run_.regions[0].steps.push_back(steps_.check(line, number));
    }

    void report(long long sum, int number)
    {
        run_.reported = sum;
        run_.reported_line = number;
    }

    const Run &run() const { return run_; }
    const Region &region() const { return run_.regions[0]; }

  private:
    Run run_;
    StepChecker steps_;
};

// tunetrace: the six lines of the ICV block, the trace, the four lines of
// the closing report. The ICVs read back what the block set, and those the
// block did not set are the same inside and outside the region.
class TunetraceReader : public Reader {
  public:
    TunetraceReader() : Reader(Program::tunetrace) {}

  protected:
    void read(const Line &line, const std::string &text, int number) override
    {
        if (icv_lines_ < 6) {
            if (line.kind != Kind::icv || line.index != icv_lines_)
                fail(number, "se esperaba la línea " + str(icv_lines_ + 1) +
                                 " del bloque ICV de tunetrace, no " + quoted(text));
            check_icv(line, number);
            icv_lines_++;
        } else if (report_lines_ > 0 || line.kind == Kind::report) {
            if (line.kind != Kind::report || line.index != report_lines_)
                fail(number, "se esperaba la línea " + str(report_lines_ + 1) +
                                 " del informe final de tunetrace, no " + quoted(text));
            check_report(line, number);
            report_lines_++;
        } else if (line.kind == Kind::tunetrace_step) {
            add_step(line, number);
        } else {
            fail(number, "la línea del bloque ICV " + quoted(text) +
                             " aparece entre las trazas; el bloque va antes del bucle");
        }
    }

    bool finished() const override { return report_lines_ == 4; }
    const char *what_is_missing() const override { return "del final de su informe"; }

    void check_result() const override
    {
        check_team();
        check_survivor();
    }

  private:
    static void expect(bool holds, int number, const std::string &message)
    {
        if (!holds)
            fail(number, message);
    }

    void check_icv(const Line &line, int number)
    {
        const std::vector<long long> &v = line.values;
        switch (line.index) {
        case 0:
            expect(v[0] == 0 || v[0] == 1, number,
                   "dyn-var vale 0 o 1 (omp_get_dynamic), no " + str(v[0]));
            dyn_inside_ = v[0];
            break;
        case 1:
            expect(v[0] == 1, number, "tras omp_set_dynamic(2) dyn-var vale 1, no " + str(v[0]));
            break;
        case 2:
            expect(v[0] >= 1, number, "nthreads-var es al menos 1, no " + str(v[0]));
            break;
        case 3:
            expect(v[0] == 8, number,
                   "tras omp_set_num_threads(8) nthreads-var vale 8, no " + str(v[0]));
            break;
        case 4:
            kind_inside_ = v[0];
            modifier_inside_ = v[1];
            break;
        default:
            expect(v[0] == 3 && v[1] == 2, number,
                   "tras omp_set_schedule(omp_sched_guided, 2) se lee Kind 3 y Modifier 2, no " +
                       str(v[0]) + " y " + str(v[1]));
        }
    }

    // What the ICV block did not set is the initial task's value inside the
    // region and out: the set routines change only the task that calls them.
    void check_report(const Line &line, int number)
    {
        const std::vector<long long> &v = line.values;
        std::string inside = " dentro de la región (líneas 1 a 6)";
        switch (line.index) {
        case 0:
            report(v[0], number);
            break;
        case 1:
            expect(v[0] == dyn_inside_, number,
                   "dyn-var FUERA vale " + str(v[0]) + ", pero valía " + str(dyn_inside_) + inside +
                       " y el set solo cambia la tarea que lo hace");
            break;
        case 2:
            expect(v[0] >= 1, number, "nthreads-var es al menos 1, no " + str(v[0]));
            nthreads_outside_ = v[0];
            nthreads_line_ = number;
            break;
        default:
            expect(v[0] == kind_inside_ && v[1] == modifier_inside_, number,
                   "run-sched-var FUERA es Kind " + str(v[0]) + " y Modifier " + str(v[1]) +
                       ", pero era Kind " + str(kind_inside_) + " y Modifier " +
                       str(modifier_inside_) + inside +
                       " y el set solo cambia la tarea que lo hace");
        }
    }

    // The team is never larger than the initial task's nthreads-var.
    void check_team() const
    {
        for (const Step &step : region().steps)
            expect(step.thread < nthreads_outside_, step.line,
                   "el thread " + str(step.thread) + " no puede existir: el equipo no pasa de " +
                       "nthreads-var, que es " + str(nthreads_outside_) + " (línea " +
                       str(nthreads_line_) + ")");
    }

    // Each thread's iterations increase, so the last iteration is the last
    // its thread ran, and that thread's last sum is what survives.
    void check_survivor() const
    {
        int owner = last_iteration_thread(region());
        long long survivor = owner < 0 ? 0 : region().threads[owner].last_sum;
        std::string why =
            owner < 0 ? "sin iteraciones la suma se queda en 0"
                      : "el thread " + str(owner) +
                            ", que ejecutó la última iteración, acabó con suma=" + str(survivor);
        expect(run().reported == survivor, run().reported_line,
               "el informe final dice suma=" + str(run().reported) + ", pero " + why);
    }

    int icv_lines_ = 0, report_lines_ = 0;
    long long dyn_inside_ = 0, kind_inside_ = 0, modifier_inside_ = 0;
    long long nthreads_outside_ = 0;
    int nthreads_line_ = 0;
};

// The sizes a block of blocksum can have for n elements: q = ceil(n / T)
// for some team size T, and, up to four elements, only n (one thread).
bool block_length_is_possible(int n, int q)
{
    if (n <= 4)
        return q == n;
    int team = (n + q - 1) / q;  // the fewest threads that give blocks of q
    return (n + team - 1) / team == q;
}

// "1, 2, 3, 4, 5 o 10" for n = 10.
std::string possible_block_lengths(int n)
{
    std::vector<int> lengths;
    for (int team = n; team >= 1; team--) {
        int q = (n + team - 1) / team;
        if (lengths.empty() || lengths.back() != q)
            lengths.push_back(q);
    }
    std::string text;
    for (std::size_t k = 0; k < lengths.size(); k++)
        text += (k == 0 ? "" : k + 1 == lengths.size() ? " o " : ", ") + str(lengths[k]);
    return text;
}

// blocksum: its trace, then the master's total line.
class BlocksumReader : public Reader {
  public:
    BlocksumReader() : Reader(Program::blocksum) {}

  protected:
    void read(const Line &line, const std::string & /*text*/, int number) override
    {
        if (line.kind == Kind::blocksum_step) {
            add_step(line, number);
            return;
        }
        if (line.values[0] != 0)
            fail(number, "el total lo imprime el master, que es siempre el thread 0");
        report(line.values[1], number);
        total_seen_ = true;
    }

    bool finished() const override { return total_seen_; }
    const char *what_is_missing() const override { return "de la línea del total"; }

    void check_result() const override
    {
        check_blocks();
        long long partials = 0;
        for (const Thread &thread : region().threads)
            partials += thread.last_sum;
        if (run().reported != partials)
            fail(run().reported_line, "el total dice suma=" + str(run().reported) +
                                          ", pero las sumas parciales suman " + str(partials));
    }

  private:
    // Thread t runs q iterations from t * q, with q = ceil(n / T) the length
    // of thread 0's block; the last non-empty block holds the rest; up to
    // four elements there is only one thread.
    void check_blocks() const
    {
        std::map<int, std::vector<const Step *>> by_thread;
        for (const Step &step : region().steps)
            by_thread[step.thread].push_back(&step);
        if (by_thread.empty())
            return;
        int n = region().iterations;
        if (n <= 4 && by_thread.size() > 1) {
            const Step &first = *by_thread.rbegin()->second.front();
            fail(first.line, "con " + str(n) +
                                 " elementos blocksum corre en un solo thread, y aquí aparece "
                                 "el thread " +
                                 str(first.thread));
        }
        auto block_zero = by_thread.find(0);
        if (block_zero == by_thread.end())
            fail(by_thread.begin()->second.front()->line,
                 "el thread 0 no tiene bloque, pero el thread " + str(by_thread.begin()->first) +
                     " sí: los bloques van seguidos desde el thread 0");
        int q = static_cast<int>(block_zero->second.size());
        if (!block_length_is_possible(n, q))
            fail(block_zero->second.front()->line,
                 "el bloque del thread 0 tiene " + str(q) + " iteraciones, pero con " + str(n) +
                     " elementos los bloques miden ⌈" + str(n) + "/T⌉, que es " +
                     possible_block_lengths(n) + ": ningún equipo da bloques de " + str(q));
        for (const auto &[thread, steps] : by_thread) {
            const Step &first = *steps.front();
            long long start = static_cast<long long>(thread) * q;
            if (start != first.i)
                fail(first.line, "el bloque del thread " + str(thread) + " empieza en a[" +
                                     str(first.i) + "], pero con bloques de " + str(q) +
                                     " debería empezar en a[" + str(start) + "]");
            int length = static_cast<int>(steps.size());
            if (length > q)
                fail(first.line, "el bloque del thread " + str(thread) + " tiene " + str(length) +
                                     " iteraciones, más que las " + str(q) + " del thread 0");
        }
    }

    bool total_seen_ = false;
};

}  // namespace

Run read_trace(std::FILE *input)
{
    LineSource source(input);
    RuntimeLines runtime;
    std::unique_ptr<Reader> reader;
    for (std::string text; source.next(text);) {
        int number = source.number();
        if (runtime.take(text, number))
            continue;
        Line line = classify(text);
        // The first line of a program says which program's output this is.
        if (reader == nullptr && line.kind != Kind::unknown) {
            if (program_of(line.kind) == Program::tunetrace)
                reader = std::make_unique<TunetraceReader>();
            else
                reader = std::make_unique<BlocksumReader>();
        }
        if (reader == nullptr)
            fail(number, "no es una línea de tunetrace ni de blocksum: " + quoted(text));
        reader->take(line, text, number);
    }
    runtime.finish(source.number());
    if (reader == nullptr)
        fail(0, source.number() == 0 ? "la entrada está vacía"
                                     : "la entrada solo tiene líneas del runtime de OpenMP, "
                                       "ninguna de tunetrace ni de blocksum");
    return reader->finish(source.number(), runtime.count());
}

bool is_trace_line(const std::string &line) { return classify(line).kind != Kind::unknown; }
