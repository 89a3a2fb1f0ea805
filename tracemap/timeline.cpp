#include "timeline.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// One chunk of thread `t`: its iterations exist, are in no other chunk, and
// were printed by `t`. First and count are below 2^31: their sum fits.
void check_chunk(const Slice &chunk, int t, const std::vector<const Step *> &owner,
                 std::vector<int> &covered, const std::string &both)
{
    long long iterations = static_cast<long long>(owner.size());
    long long end = chunk.first + chunk.count;
    if (end > iterations)
        throw InputError(0, "el timeline tiene un chunk con la iteración " +
                                std::to_string(std::max(chunk.first, iterations)) +
                                ", que la traza no tiene" + both);
    for (long long i = chunk.first; i < end; i++) {
        if (covered[i]++ > 0)
            throw InputError(0, "la iteración " + std::to_string(i) +
                                    " está en dos chunks del timeline" + both);
        if (owner[i]->thread != t)
            throw InputError(owner[i]->line, "el timeline da la iteración " + std::to_string(i) +
                                                 " al thread " + std::to_string(t) +
                                                 ", pero en la traza la suma el thread " +
                                                 std::to_string(owner[i]->thread) + both);
    }
}

// The chunks cover the iterations exactly once, each on its thread.
void check_chunks(const Timeline &timeline, const Schedule &s, const std::string &both)
{
    std::vector<const Step *> owner(s.iterations, nullptr);
    for (const Step &step : s.steps)
        owner[step.i] = &step;
    std::vector<int> covered(s.iterations, 0);
    for (std::size_t t = 0; t < timeline.threads.size(); t++)
        for (const Slice &slice : timeline.threads[t].slices)
            if (slice.activity == Activity::chunk)
                check_chunk(slice, static_cast<int>(t), owner, covered, both);
    for (int i = 0; i < s.iterations; i++)
        if (covered[i] == 0)
            throw InputError(owner[i]->line, "ningún chunk del timeline tiene la iteración " +
                                                 std::to_string(i) + both);
}

// A construct that `program` does not have: tunetrace has a single, its
// barrier, a loop with its chunks and barriers; blocksum a barrier and a
// master. Empty when the slice is one of the program's.
std::string foreign_construct(const Slice &slice, Program program)
{
    if (program == Program::tunetrace)
        return slice.activity == Activity::master ? "un master" : "";
    switch (slice.activity) {
    case Activity::chunk:
        return "un chunk";
    case Activity::loop:
        return "un bucle";
    case Activity::single:
    case Activity::other_single:
        return "un single";
    case Activity::wait:
        return slice.wait_kind == "single" || slice.wait_kind == "loop"
                   ? "una barrera «" + slice.wait_kind + "»"
                   : "";
    default:
        return "";
    }
}

// blocksum's blocks are ceil(n / T) long for its team of T, and up to four
// elements the region runs on one thread: the trace's blocks prove the
// team.
void check_blocks(const Timeline &timeline, const Schedule &s, const std::string &both)
{
    long long team = static_cast<long long>(timeline.threads.size());
    std::string threads = "el timeline da un equipo de " + std::to_string(team) + " threads";
    long long n = s.iterations;
    if (n <= 4) {
        if (team != 1)
            throw InputError(0, threads + ", pero con " + std::to_string(n) +
                                    " elementos blocksum corre en un solo thread" + both);
        return;
    }
    long long block = 0;
    int line = 0;
    for (const Step &step : s.steps)
        if (step.thread == 0 && block++ == 0)
            line = step.line;
    long long expected = (n + team - 1) / team;
    if (expected != block)
        throw InputError(line, threads + ", que con " + std::to_string(n) +
                                   " elementos suma bloques de " + std::to_string(expected) +
                                   ", pero en la traza el bloque del thread 0 tiene " +
                                   std::to_string(block) + both);
}

}  // namespace

void check_timeline(const Timeline &timeline, const Trace &trace)
{
    const Schedule &s = trace.schedule;
    std::string both = " (timeline " + timeline.label + ", traza " + trace.label + ")";
    for (const ThreadTimeline &thread : timeline.threads)
        for (const Slice &slice : thread.slices)
            if (std::string construct = foreign_construct(slice, s.program); !construct.empty()) {
                std::string message =
                    "el evento " + std::to_string(slice.event) + " del timeline es " + construct;
                throw InputError(0, message.append(", que ")
                                        .append(program_name(s.program))
                                        .append(" no tiene")
                                        .append(both));
            }
    int team = static_cast<int>(timeline.threads.size());
    for (const Step &step : s.steps)
        if (step.thread >= team)
            throw InputError(step.line, "el thread " + std::to_string(step.thread) +
                                            " imprimió esta línea, pero el timeline da un equipo "
                                            "de " +
                                            std::to_string(team) +
                                            (team == 1 ? " thread" : " threads") + both);
    if (s.program == Program::blocksum)
        check_blocks(timeline, s, both);
    // A timeline with chunks says so: read_timeline refuses chunks beside
    // "chunks": false, so every chunk present is checked here.
    if (s.program == Program::tunetrace && timeline.chunks)
        check_chunks(timeline, s, both);
}

// Work the runtime does not report, such as blocksum's own blocks, is busy
// time too: all of the task that was not spent waiting.
double busy_time(const ThreadTimeline &thread)
{
    return std::max(0.0, thread.task.length() - waiting_time(thread));
}

double waiting_time(const ThreadTimeline &thread)
{
    double total = 0;
    for (const Slice &slice : thread.slices)
        if (slice.activity == Activity::wait)
            total += slice.span.length();
    return total;
}

bool is_drawn(const Timeline &timeline, const Slice &slice)
{
    return slice.activity == Activity::loop ? !timeline.chunks
                                            : slice.activity != Activity::other_single;
}

char activity_at(const Timeline &timeline, const ThreadTimeline &thread, double from, double to)
{
    auto overlap = [&](const Span &span) {
        return std::max(0.0, std::min(to, span.end) - std::max(from, span.begin));
    };
    static const char symbols[] = {'#', '#', 'S', 'M', '-', ' '};
    double best = 0;
    char symbol = overlap(thread.task) > 0 ? '.' : ' ';
    for (const Slice &slice : thread.slices) {
        if (!is_drawn(timeline, slice))
            continue;
        double length = overlap(slice.span);
        if (length > best) {
            best = length;
            symbol = symbols[static_cast<int>(slice.activity)];
        }
    }
    return symbol;
}

std::string duration(double microseconds)
{
    char text[32];
    if (microseconds < 1000)
        std::snprintf(text, sizeof text, "%.0f\u00a0µs", microseconds);
    else
        std::snprintf(text, sizeof text, "%.2f\u00a0ms", microseconds / 1000);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
}

std::string timeline_heading(const Timeline &timeline)
{
    std::size_t team = timeline.threads.size();
    std::string text = "Timeline de " + quoted(timeline.program) + " en " +
                       quoted(timeline.runtime) + ": equipo de " + std::to_string(team) +
                       (team == 1 ? " thread" : " threads") + ", se pidieron " +
                       std::to_string(timeline.requested) + "; la región duró " +
                       duration(timeline.region.length());
    if (!timeline.chunks)
        text += ". Este runtime no informa de cada chunk (lo hace libomp desde la versión "
                "16): el bucle se dibuja entero";
    // What the recorder could not see is not drawn, and the heading says so;
    // a name it does not know is the file's text, and shown quoted.
    const std::vector<std::string> &unseen = timeline.unseen;
    for (std::size_t k = 0; k < unseen.size(); k++) {
        text += k == 0 ? ". No se ven ni se dibujan: " : k + 1 == unseen.size() ? " y " : ", ";
        text += unseen[k] == "master"        ? "el master"
                : unseen[k] == "static-loop" ? "los bucles de planificación static"
                : unseen[k] == "region-end"  ? "la espera al final de la región"
                                             : quoted(unseen[k]);
    }
    return text;
}

const char timeline_legend[] =
    "S: el single · #: chunk · -: espera en una barrera · M: master · .: nada de eso";

std::vector<std::string> timeline_lines(const Timeline &timeline)
{
    std::vector<std::string> lines;
    lines.reserve(timeline.threads.size());
    for (std::size_t t = 0; t < timeline.threads.size(); t++)
        lines.push_back("thread " + std::to_string(t) + ": ocupado " +
                        duration(busy_time(timeline.threads[t])) + ", esperando " +
                        duration(waiting_time(timeline.threads[t])));
    return lines;
}
