/*
 * Turns a recorded JSON timeline into slices of time per thread, compares it with a trace, and
 * describes it as text. read_timeline parses the file and passes the events one by one to
 * read_event, which sorts them into maps keyed by thread number; once all are read, the maps must
 * form one team and are copied into Timeline::threads, whose index is the thread number.
 * check_timeline relies on that index when it matches slices to the trace's steps. The functions
 * after it only read the finished Timeline, to measure, draw or word it. A refused timeline leaves
 * through InputError, so no half-built Timeline is returned.
 */
#include "timeline.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

// Far larger than the timeline of any run of these programs (a few hundred
// events); a larger file is not one.
constexpr long long max_timeline_bytes = 16LL * 1024 * 1024;

[[noreturn]] void refuse(const std::string &path, const std::string &why)
{
    throw InputError(0, "el timeline " + path + " " + why);
}

// Narrows down the cause step by step, so that an unreadable path, a directory, an oversized file
// and broken JSON each get their own message.
json parse(const std::string &path)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        refuse(path, std::string("no se puede leer: ") + std::strerror(errno));
    // On Linux a directory can be opened for reading and fails only when read, so without this
    // test it would be reported as invalid JSON.
    if (S_ISDIR(info.st_mode))
        refuse(path, "es un directorio");
    // Judged from the file's metadata, before any of its content is loaded into memory.
    if (info.st_size > max_timeline_bytes)
        refuse(path, "es demasiado grande para ser de libtracemap-ompt");
    std::ifstream file(path);
    if (!file)
        refuse(path, std::string("no se puede leer: ") + std::strerror(errno));
    // The arguments mean no callback and no exceptions: a syntax error gives a discarded value,
    // which the next test turns into a message that names the file.
    json document = json::parse(file, nullptr, false);
    if (document.is_discarded())
        refuse(path, "no es JSON válido: ¿está cortado?");
    return document;
}

// Takes integers and fractions alike: both 12 and 12.5 are good values for a time, and either
// comes back as a double.
double number(const json &event, const char *key, const std::string &path)
{
    auto value = event.find(key);
    if (value == event.end() || !value->is_number())
        refuse(path, std::string("tiene un evento sin «") + key + "» numérico");
    return value->get<double>();
}

// Stricter than number(): 3 passes, but 3.0 is refused, because the JSON library keeps it as a
// floating-point value.
long long integer(const json &object, const char *key, const std::string &path)
{
    auto value = object.find(key);
    if (value == object.end() || !value->is_number_integer())
        refuse(path, std::string("tiene un evento sin «") + key + "» entero");
    return value->get<long long>();
}

// Leaves first, count and wait_kind at their defaults; read_event fills them in afterwards for the
// chunks and waits that need them.
Slice slice(Activity activity, Span span)
{
    Slice made;
    made.activity = activity;
    made.span = span;
    return made;
}

// The reference points into `event`, so it is good only as long as the document that holds the
// event.
const json &args_of(const json &event, const std::string &path)
{
    auto args = event.find("args");
    if (args == event.end() || !args->is_object())
        refuse(path, "tiene un evento sin «args»");
    return *args;
}

// One event of the timeline, into the timeline of its thread.
void read_event(const json &event, const std::string &path, Timeline &timeline,
                std::map<long long, ThreadTimeline> &threads, std::map<long long, long long> &teams)
{
    // Metadata (the names of the process and the threads) are for viewers.
    if (event.is_object() && event.value("ph", "") == "M")
        return;
    // The key must be known to exist before event["cat"] is evaluated: on a const object,
    // operator[] does not insert a missing key and has no defined result for one.
    if (!event.is_object() || !event.contains("cat") || !event["cat"].is_string())
        refuse(path, "tiene un evento sin «cat»");
    std::string category = event["cat"];
    Span span;
    span.begin = number(event, "ts", path);
    // The file gives a start and a length, while Span keeps two ends: ts 12.5 with dur 3 becomes
    // 12.5 to 15.5.
    span.end = span.begin + number(event, "dur", path);
    long long tid = integer(event, "tid", path);
    if (tid < 0 || tid >= max_threads_drawn)
        refuse(path, "nombra el thread " + std::to_string(tid) + ", fuera de cualquier equipo");
    const json &args = args_of(event, path);
    // Creates the thread's entry on its first event, even if the category matches no branch below.
    // `teams` gets an entry only from an implicit task, and read_timeline compares the two maps to
    // find threads that do not belong to the team.
    ThreadTimeline &thread = threads[tid];
    if (category == "parallel") {
        timeline.requested = static_cast<int>(integer(args, "requested", path));
        timeline.region = span;
    } else if (category == "implicit-task") {
        thread.task = span;
        teams[tid] = integer(args, "team", path);
    } else if (category == "chunk") {
        Slice chunk = slice(Activity::chunk, span);
        chunk.first = static_cast<int>(integer(args, "first", path));
        chunk.count = static_cast<int>(integer(args, "count", path));
        thread.slices.push_back(chunk);
    } else if (category == "loop") {
        thread.slices.push_back(slice(Activity::loop, span));
    } else if (category == "single" && args.value("executor", false)) {
        thread.slices.push_back(slice(Activity::single, span));
    } else if (category == "master") {
        // A single whose `executor` is false or absent also comes through these tests, matches
        // none of them and adds no slice, so that time is drawn as whatever else the thread was
        // doing.
        thread.slices.push_back(slice(Activity::master, span));
    } else if (category == "barrier") {
        Slice wait = slice(Activity::wait, span);
        wait.wait_kind = args.value("kind", "");
        thread.slices.push_back(wait);
    }
}

}  // namespace

Timeline read_timeline(const std::string &path)
{
    // The tests below run from left to right: a member is looked up only after contains() has
    // found it, since operator[] on this non-const document would insert a null for a missing key.
    json document = parse(path);
    if (!document.is_object() || !document.contains("traceEvents") ||
        !document["traceEvents"].is_array() || !document.contains("otherData") ||
        !document["otherData"].is_object() ||
        document["otherData"].value("tool", "") != "libtracemap-ompt")
        refuse(path, "no es un timeline de libtracemap-ompt");
    const json &about = document["otherData"];
    Timeline timeline;
    timeline.label = path;
    timeline.program = about.value("program", "");
    timeline.runtime = about.value("runtime", "");
    timeline.chunks = about.value("chunks", false);

    std::map<long long, ThreadTimeline> threads;
    std::map<long long, long long> teams;
    for (const json &event : document["traceEvents"])
        read_event(event, path, timeline, threads, teams);
    // The team: one implicit task per thread number from 0, each told the
    // same size.
    long long team = teams.empty() ? 0 : teams.begin()->second;
    // The keys are distinct, sorted and not negative, so the right count and the right last key
    // prove that they are exactly 0 to team - 1. For a team of 4, the keys 0, 1, 3, 4 have the
    // right count but end in 4 instead of 3, and are refused.
    if (team < 1 || static_cast<long long>(teams.size()) != team ||
        teams.rbegin()->first != team - 1)
        refuse(path, "no tiene una tarea implícita por thread del equipo");
    // `team` came from the lowest thread number alone; here the others must agree with it.
    for (const auto &[tid, size] : teams)
        if (size != team)
            refuse(path, "da equipos de tamaños distintos");
    // Each t already has an entry, because read_event creates it before it records the implicit
    // task. The lookup therefore adds nothing to `threads`, and the size test after the loop
    // counts only threads that came from the file.
    for (long long t = 0; t < team; t++)
        timeline.threads.push_back(threads[t]);
    if (threads.size() > static_cast<std::size_t>(team))
        refuse(path, "tiene eventos de un thread fuera del equipo");
    return timeline;
}

namespace {

// One chunk of thread `t`: its iterations exist, are in no other chunk, and
// were printed by `t`.
void check_chunk(const Slice &chunk, int t, const std::vector<const Step *> &owner,
                 std::vector<int> &covered, const std::string &both)
{
    // A chunk with first 4 and count 3 visits iterations 4, 5 and 6; one with count 0 visits none.
    // The range test has to come first, as `i` then indexes both vectors.
    for (int i = chunk.first; i < chunk.first + chunk.count; i++) {
        if (i < 0 || i >= static_cast<int>(owner.size()))
            throw InputError(0, "el timeline tiene un chunk con la iteración " + std::to_string(i) +
                                    ", que la traza no tiene" + both);
        // The old count is tested and the new one stored, so the first chunk to hold an iteration
        // sees 0 and a second one sees 1 and is refused.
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
    // Points from each iteration to the step that printed it, inside the trace's own vector. The
    // steps must cover 0 to iterations - 1, because check_chunk and the last loop here use these
    // pointers without a null test.
    std::vector<const Step *> owner(s.iterations, nullptr);
    for (const Step &step : s.steps)
        owner[step.i] = &step;
    std::vector<int> covered(s.iterations, 0);
    for (std::size_t t = 0; t < timeline.threads.size(); t++)
        for (const Slice &slice : timeline.threads[t].slices)
            if (slice.activity == Activity::chunk)
                check_chunk(slice, static_cast<int>(t), owner, covered, both);
    // A repeated iteration has already thrown, so the counts are 0 or 1 by now and a 0 is an
    // iteration that no chunk held.
    for (int i = 0; i < s.iterations; i++)
        if (covered[i] == 0)
            throw InputError(owner[i]->line, "ningún chunk del timeline tiene la iteración " +
                                                 std::to_string(i) + both);
}

}  // namespace

void check_timeline(const Timeline &timeline, const Trace &trace)
{
    const Schedule &s = trace.schedule;
    std::string both = " (timeline " + timeline.label + ", traza " + trace.label + ")";
    if (timeline.program != program_name(s.program))
        throw InputError(0, "el timeline es de " + timeline.program + " y la traza de " +
                                program_name(s.program) + both);
    // Thread numbers start at 0, so a team of 4 allows 0 to 3. Only threads that printed are
    // compared: a team with further, silent threads passes.
    int team = static_cast<int>(timeline.threads.size());
    for (const Step &step : s.steps)
        if (step.thread >= team)
            throw InputError(step.line, "el thread " + std::to_string(step.thread) +
                                            " imprimió esta línea, pero el timeline da un equipo "
                                            "de " +
                                            std::to_string(team) + " threads" + both);
    // Without the `chunks` condition, a timeline whose runtime reported no chunk would be refused
    // at iteration 0 for lacking one.
    if (timeline.chunks && s.program == Program::tunetrace)
        check_chunks(timeline, s, both);
}

// Work the runtime does not report, such as blocksum's own blocks, is busy
// time too: all of the task that was not spent waiting.
double busy_time(const ThreadTimeline &thread)
{
    // A task of 100 µs with waits of 30 and 20 was busy for 50. The floor of 0 keeps waits that
    // add up to more than the task from giving a negative time.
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

char activity_at(const Timeline &timeline, const ThreadTimeline &thread, double from, double to)
{
    // For a window from 10 to 20 and a span from 15 to 40 this is 20 - 15 = 5; spans that do not
    // meet the window would come out negative and count as 0.
    auto overlap = [&](const Span &span) {
        return std::max(0.0, std::min(to, span.end) - std::max(from, span.begin));
    };
    // Indexed by the numeric value of Activity: chunk, loop, single, master, wait. Reordering the
    // enumerators changes what is drawn, and the characters must agree with timeline_legend.
    static const char symbols[] = {'#', '#', 'S', 'M', '-'};
    double best = 0;
    char symbol = overlap(thread.task) > 0 ? '.' : ' ';
    for (const Slice &slice : thread.slices) {
        // Loops and chunks share '#', so drawing the loop as well would hide the gaps between its
        // chunks.
        if (slice.activity == Activity::loop && timeline.chunks)
            continue;
        double length = overlap(slice.span);
        // Slices compete one by one and are not added up per activity: two waits of 2 µs lose to
        // one chunk of 3. On a tie the earlier slice stays, and a slice outside the window, with
        // overlap 0, never replaces the '.' or ' ' set above.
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
    // The decimal point is the only '.' these formats can produce, so replacing them all changes
    // just the separator: 1234 becomes 1.23 and then "1,23 ms".
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
}

std::string timeline_heading(const Timeline &timeline)
{
    std::size_t team = timeline.threads.size();
    std::string text = "Timeline (" + timeline.runtime + "): equipo de " + std::to_string(team) +
                       (team == 1 ? " thread" : " threads") + ", se pidieron " +
                       std::to_string(timeline.requested) + "; la región duró " +
                       duration(timeline.region.length());
    if (!timeline.chunks)
        text += ". Este runtime no informa de cada chunk (lo hace libomp desde la versión "
                "16): el bucle se dibuja entero";
    return text;
}

// The extern declaration in the header gives this array external linkage; a const at namespace
// scope would otherwise be visible in this file only.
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
