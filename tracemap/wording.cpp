#include "wording.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "drawing.hpp"
#include "run.hpp"
#include "text.hpp"
#include "timeline_format.hpp"

namespace {

std::string plural(long long count, const std::string &one, const std::string &many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The threads that printed at least one line.
std::vector<int> printing_threads(const Region &region)
{
    std::vector<int> threads;
    for (int t = 0; t < region.printed; t++)
        if (region.threads[t].iterations > 0)
            threads.push_back(t);
    return threads;
}

// "a, b y c"
std::string listed(const std::vector<std::string> &parts)
{
    std::string text;
    for (std::size_t k = 0; k < parts.size(); k++)
        text += (k == 0 ? "" : k + 1 == parts.size() ? " y " : ", ") + parts[k];
    return text;
}

// "0 a 3, 5 y 7": three or more consecutive numbers make a range.
std::string ranges(const std::vector<int> &numbers)
{
    std::vector<std::string> parts;
    for (std::size_t k = 0; k < numbers.size();) {
        std::size_t end = k;
        while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1)
            end++;
        if (end >= k + 2) {
            parts.push_back(std::to_string(numbers[k]) + " a " + std::to_string(numbers[end]));
            k = end + 1;
        } else {
            parts.push_back(std::to_string(numbers[k++]));
        }
    }
    return listed(parts);
}

}  // namespace

std::string heading(const Run &run, const Region &region, bool labelled)
{
    std::string text = labelled ? run.label + ": " : "";
    text += std::string(program_name(run.program)) + ", ";
    if (region.iterations == 0)
        return text + "sin iteraciones";
    text += plural(region.iterations, "iteración", "iteraciones");
    if (region.chunk > 0)
        text += ", chunk " + std::to_string(region.chunk);
    // Only the threads that printed are known; the team may be larger.
    std::vector<int> printed = printing_threads(region);
    return text + (printed.size() == 1 ? "; imprimió el thread " : "; imprimieron los threads ") +
           ranges(printed);
}

std::string title(const std::string &asked, const std::vector<Run> &runs)
{
    if (!asked.empty())
        return asked;
    if (runs.size() == 1 && !traced(runs[0]))
        return program_heading(runs[0]);
    if (runs.size() == 1 && runs[0].regions.size() == 1)
        return heading(runs[0], runs[0].regions[0], false);
    std::vector<std::string> labels;
    labels.reserve(runs.size());
    for (const Run &run : runs)
        labels.push_back(run.label);
    return "Comparación: " + listed(labels);
}

std::string column_note(long long per_column)
{
    return "; cada columna, " + plural(per_column, "iteración", "iteraciones");
}

namespace {

// A sections construct is drawn as a loop whose iterations are its
// sections, each one chunk: its words count sections.
bool is_sections(const Loop &loop) { return loop.schedule == "sections"; }

std::string iterations_of(const Loop &loop, long long count)
{
    return is_sections(loop) ? plural(count, "sección", "secciones")
                             : plural(count, "iteración", "iteraciones");
}

}  // namespace

std::string map_heading(const Run &run, const Region &region, const Loop &loop,
                        long long per_column, bool labelled)
{
    // A trace's heading always says the fold: compared runs share its axis.
    if (traced(run))
        return heading(run, region, labelled) +
               (region.iterations > 0 ? column_note(per_column) : "");
    bool drawn = !loop.chunks.empty() && loop.iterations > 0;
    return loop_heading(region, loop) + (drawn && per_column > 1 ? column_note(per_column) : "");
}

namespace {

// What a thread ran of a loop, as its chunks show it.
struct Share {
    long long iterations = 0, chunks = 0, derived = 0;
    long long first = -1, last = -1;
};

// How a thread ran its share: blocksum's block by its ends, tunetrace's in
// chunks and tramos ("tramo": consecutive iterations of one thread; chunks
// that one thread took one after another make a single tramo), any
// program's in chunks, some maybe worked out.
std::string share_words(const Run &run, const Loop &loop, const Share &share, const Thread &thread)
{
    if (run.program == Program::blocksum)
        return share.iterations == 1 ? ", a[" + std::to_string(share.first) + "]"
                                     : ", de a[" + std::to_string(share.first) + "] a a[" +
                                           std::to_string(share.last) + "]";
    std::string chunks = plural(share.chunks, "chunk", "chunks");
    if (!traced(run))
        return " en " + chunks +
               (share.derived > 0 ? " (" + plural(share.derived, "deducido", "deducidos") + ")"
                                  : "");
    std::string tramos = plural(thread.runs, "tramo", "tramos");
    return loop.seen == Loop::Seen::tramos ? " en " + tramos
                                           : " en " + chunks + " (" + tramos + ")";
}

// The sections a thread ran, each one chunk.
std::string sections_words(const Share &share)
{
    return share.chunks == 0 ? "ninguna sección" : plural(share.iterations, "sección", "secciones");
}

}  // namespace

namespace {

// What thread `t` did in `loop`, after its name: its share, or why it has
// none.
std::string share_line(const Run &run, const Region &region, const Loop &loop, std::size_t t,
                       const Share &share)
{
    if (!traced(run) && loop.events[t] == 0)
        return region.threads[t].log_filled
                   ? "su registro se llenó antes: no se ve si llegó al bucle"
                   : "no llegó al bucle";
    if (is_sections(loop))
        return sections_words(share);
    if (share.chunks == 0 && traced(run))
        return run.program == Program::blocksum ? "bloque vacío, ninguna iteración, sumalocal=0"
                                                : "ninguna iteración";
    if (share.chunks == 0)
        return loop.chunks.empty() ? "no se ve qué iteraciones hizo" : "ninguna iteración";
    const char *sum_name = run.program == Program::blocksum ? ", sumalocal=" : ", suma=";
    return plural(share.iterations, "iteración", "iteraciones") +
           share_words(run, loop, share, region.threads[t]) +
           (traced(run) ? sum_name + std::to_string(region.threads[t].last_sum) : "");
}

}  // namespace

std::vector<std::string> thread_lines(const Run &run, const Region &region, const Loop &loop)
{
    std::vector<Share> shares(region.threads.size());
    for (const LoopChunk &chunk : loop.chunks) {
        Share &share = shares[chunk.thread];
        share.iterations += chunk.count;
        share.chunks++;
        share.derived += chunk.derived ? 1 : 0;
        if (share.first < 0)
            share.first = chunk.first;
        share.last = chunk.first + chunk.count - 1;
    }
    std::vector<std::string> lines;
    lines.reserve(region.threads.size());
    for (std::size_t t = 0; t < region.threads.size(); t++)
        lines.push_back("thread " + std::to_string(t) + ": " +
                        share_line(run, region, loop, t, shares[t]));
    return lines;
}

std::vector<std::string> closing_lines(const Run &run, const Region &region)
{
    std::vector<std::string> lines;
    if (!traced(run))
        return lines;
    std::string reported = std::to_string(run.reported);
    if (run.program == Program::tunetrace) {
        int owner = last_iteration_thread(region);
        if (owner < 0)
            lines.push_back("Sin iteraciones ningún thread copia su suma: queda el 0 inicial.");
        else
            lines.push_back("La última iteración, la " + std::to_string(region.iterations - 1) +
                            ", la ejecutó el thread " + std::to_string(owner) +
                            ": su suma privada, " + std::to_string(region.threads[owner].last_sum) +
                            ", es la que sobrevive al bucle (lastprivate).");
        lines.push_back("El informe final dice suma=" + reported + ": coincide.");
        return lines;
    }
    std::string sums;
    long long total = 0;
    for (const Thread &thread : region.threads) {
        sums += (sums.empty() ? "" : " + ") + std::to_string(thread.last_sum);
        total += thread.last_sum;
    }
    if (region.threads.empty())
        lines.push_back("Sin iteraciones todas las sumas parciales son 0.");
    else
        lines.push_back("Sumas parciales: " + sums + " = " + std::to_string(total) + ".");
    lines.push_back("El master imprime suma=" + reported + ": coincide.");
    return lines;
}

namespace {

// What a recorder cannot see, as the heading names it.
std::string unseen_words(const std::string &thing)
{
    static const struct {
        const char *name, *words;
    } known[] = {
        {"master", "el master y el masked"},
        {"static-loop", "los bucles static y auto que g++ compila en línea"},
        {"region-end", "la espera al final de la región"},
        {"task", "las tareas explícitas"},
        {"sections", "los sections"},
        {"ordered", "las partes ordered de los bucles"},
        {"doacross-loop", "los bucles doacross (ordered con depend)"},
        {"taskloop", "las tareas de los taskloop"},
        {"atomic", "los atomic que el compilador hace una instrucción, sin llamar al runtime"},
        {"prepared-loop", "los bucles static con scan, reduction(task) o lastprivate(conditional), "
                          "que libgomp solo prepara, y sus barreras"},
    };
    for (const auto &unseen : known)
        if (thing == unseen.name)
            return unseen.words;
    return quoted(thing);
}

// ". No se ven ni se dibujan: …": what the recorder could not see, which is
// not drawn; a name it does not know is the file's text, and shown quoted;
// the names past those the reader keeps, by their number ("y 3 más").
// With `why`, g++'s static loops say why they are not seen.
std::string unseen_sentence(const Recording &recording, bool why)
{
    const std::vector<std::string> &unseen = recording.unseen;
    std::string text;
    for (std::size_t k = 0; k < unseen.size(); k++) {
        bool last = k + 1 == unseen.size() && recording.unseen_more == 0;
        text += k == 0 ? ". No se ven ni se dibujan: " : last ? " y " : ", ";
        text += unseen_words(unseen[k]);
        if (why && unseen[k] == "static-loop")
            text += " (sin llamar a libgomp, así que sus iteraciones no aparecen; se ven con "
                    "schedule(runtime) y OMP_SCHEDULE=static, o compilando con clang)";
    }
    if (recording.unseen_more > 0)
        text += " y " + std::to_string(recording.unseen_more) + " más";
    return text;
}

}  // namespace

std::string timeline_heading(const Recording &recording, const Run &run, const Region &region)
{
    int team = region.team;
    // Any program's region has said its team and what is unseen above.
    if (!traced(run))
        return "Línea de tiempo de la región " + std::to_string(region.number) + ": duró " +
               duration(region.span.length());
    std::string text = "Línea de tiempo de " + quoted(recording.program) + " en " +
                       quoted(recording.runtime) + ": equipo de " + std::to_string(team) +
                       (team == 1 ? " thread" : " threads") + ", se pidieron " +
                       std::to_string(region.requested) + "; la región duró " +
                       duration(region.span.length());
    if (!recording.chunks)
        text += ". Este runtime no informa de cada chunk (lo hace libomp desde la versión "
                "16): el bucle se dibuja entero";
    return text + unseen_sentence(recording, false);
}

namespace {

// What each barrier's wait is called in a thread's line, and in the team's
// line when every thread waited there alone.
// After each kind, the barrier that ends a sections construct, which a
// recorder names as a loop's.
constexpr int sections_wait = barrier_kinds;
const char *const barrier_words[barrier_kinds + 1] = {
    "en la del single",
    "en la explícita",
    "en la del bucle",
    "en la del final",
    "en una barrera (explícita o del final de un bucle static)",
    "en la de los sections"};
const char *const barrier_team_words[barrier_kinds + 1] = {
    "en la barrera del single",
    "en la barrera explícita",
    "en la barrera del bucle",
    "en la barrera del final",
    "en una barrera (explícita o del final de un bucle static)",
    "en la barrera de los sections"};

// A thread's waits at each barrier, as barrier_words names them.
std::array<double, barrier_kinds + 1> waits_by_barrier(const TimeUse &time)
{
    std::array<double, barrier_kinds + 1> waits{};
    std::copy(std::begin(time.waits), std::end(time.waits), waits.begin());
    waits[static_cast<int>(Barrier::loop)] -= time.sections_waits;
    waits[sections_wait] = time.sections_waits;
    return waits;
}

// What the team's line says once for every thread of a team, so that the
// threads' lines leave it out; by default nothing, and each thread's line
// says it all, as a thread alone does.
struct Shared {
    bool team = false;  // more than one thread: a thread's outside time drops "en su tarea"
    int barrier = -1;   // the one barrier at which every thread waited, and only there
    // What the CPU clock says of every thread's waits: each its own, all
    // of it on a CPU, all of it off one, or each its numbers with what
    // they mean said once.
    enum class Cpu { each, all_on, all_off, told } cpu = Cpu::each;
    bool late = false;    // every thread began its task after the region
    bool no_cpu = false;  // every thread went without a CPU in its chunks
    // The one lock every thread waited for within each of what it was
    // doing (as LockWait's `within`); empty when not the same one.
    std::string lock[5];
    // Where every task every thread ran was created, when that is one place.
    std::string created;
};

// What a thread's waits for locks within `within` read as, in the order
// the file gives them: places that read the same (a critical the compiler
// copied, as in an unrolled loop) are one, their times added.
std::vector<std::pair<std::string, double>> lock_waits_by_words(const Region &region,
                                                                const TimeUse &time, int within)
{
    std::vector<std::pair<std::string, double>> by_words;
    for (const LockWait &wait : time.lock_waits) {
        if (wait.within != within)
            continue;
        std::string words = lock_words(region.locks[wait.lock]);
        auto same = std::find_if(by_words.begin(), by_words.end(),
                                 [&](const auto &said) { return said.first == words; });
        if (same == by_words.end())
            by_words.emplace_back(words, wait.time);
        else
            same->second += wait.time;
    }
    return by_words;
}

// Of the explicit tasks a thread ran, each counted once, how many were
// created at each place that reads differently, in the order the region
// names them; those of no known place are not among them.
std::vector<std::pair<std::string, long long>> tasks_by_place(const Region &region,
                                                              const Thread &thread)
{
    std::vector<std::pair<long long, int>> tasks;  // number, place
    for (const Slice &slice : thread.slices)
        if (slice.activity == Activity::task && slice.created() >= 0)
            tasks.emplace_back(slice.first, slice.created());
    std::sort(tasks.begin(), tasks.end());
    tasks.erase(std::unique(tasks.begin(), tasks.end()), tasks.end());
    std::vector<int> places(region.task_places.size(), 0);
    for (const auto &task : tasks)
        places[static_cast<std::size_t>(task.second)]++;
    std::vector<std::pair<std::string, long long>> by_place;
    for (std::size_t k = 0; k < places.size(); k++) {
        if (places[k] == 0)
            continue;
        std::string words = place_of(region.task_places[k]);
        if (words.empty())
            continue;
        auto same = std::find_if(by_place.begin(), by_place.end(),
                                 [&](const auto &said) { return said.first == words; });
        if (same == by_place.end())
            by_place.emplace_back(words, places[k]);
        else
            same->second += places[k];
    }
    return by_place;
}

// " (creadas en tasks.cpp:14)", " (3 creadas en a.cpp:10 y 2 en
// a.cpp:20)": where the tasks a thread ran were created, as far as its
// recorder said; nothing where the team's line says it.
std::string created_words(const Region &region, const Thread &thread, long long run,
                          const Shared &shared)
{
    if (!shared.created.empty())
        return "";
    auto by_place = tasks_by_place(region, thread);
    if (by_place.empty())
        return "";
    if (by_place.size() == 1 && by_place[0].second == run)
        return std::string(run == 1 ? " (creada en " : " (creadas en ") + by_place[0].first + ")";
    std::vector<std::string> parts;
    parts.reserve(by_place.size());
    for (std::size_t k = 0; k < by_place.size(); k++)
        parts.push_back(k == 0 ? plural(by_place[k].second, "creada", "creadas") + " en " +
                                     by_place[k].first
                               : std::to_string(by_place[k].second) + " en " + by_place[k].first);
    return " (" + listed(parts) + ")";
}

// ", de ellos 577 ms esperando el critical de lab2.c:17": the waits for
// locks within what the thread was doing; the lock left out where the
// team's line names it.
std::string lock_wait_words(const Region &region, const TimeUse &time, int within,
                            const Shared &shared)
{
    std::vector<std::string> parts;
    for (const auto &[words, waited] : lock_waits_by_words(region, time, within))
        parts.push_back(duration(waited) + " esperando" +
                        (shared.lock[within].empty() ? " " + words : ""));
    return parts.empty() ? "" : ", de ellos " + listed(parts);
}

// Each lock of the region, by what it is called (places that read the
// same are one): "el critical de lab2.c:17: se entró 100 veces; se esperó
// 577 ms en total, 9 ms la vez más larga; el thread 2 fue el que más esperó
// (201 ms)".
std::vector<std::string> lock_lines(const Region &region)
{
    struct Said {
        std::string words;
        int entries = 0;
        double waited = 0, longest = 0;
        std::vector<double> by_thread;
    };
    std::vector<Said> locks;
    std::vector<int> said_as(region.locks.size());
    for (std::size_t k = 0; k < region.locks.size(); k++) {
        const Lock &lock = region.locks[k];
        std::string words = lock_words(lock);
        auto same = std::find_if(locks.begin(), locks.end(),
                                 [&](const Said &said) { return said.words == words; });
        if (same == locks.end()) {
            locks.push_back({words, 0, 0, 0, std::vector<double>(region.threads.size(), 0)});
            same = locks.end() - 1;
        }
        same->entries += lock.entries;
        same->waited += lock.waited;
        same->longest = std::max(same->longest, lock.longest);
        said_as[k] = static_cast<int>(same - locks.begin());
    }
    for (std::size_t t = 0; t < region.threads.size(); t++)
        for (const LockWait &wait : region.threads[t].time.lock_waits)
            locks[said_as[wait.lock]].by_thread[t] += wait.time;
    std::vector<std::string> lines;
    for (const Said &said : locks) {
        std::string line = said.words + ": se entró " + plural(said.entries, "vez", "veces");
        if (said.waited > 0) {
            auto most = std::max_element(said.by_thread.begin(), said.by_thread.end());
            line += "; se esperó " + duration(said.waited) + " en total, " +
                    duration(said.longest) + " la vez más larga; el thread " +
                    std::to_string(most - said.by_thread.begin()) + " fue el que más esperó (" +
                    duration(*most) + ")";
        }
        lines.push_back(line);
    }
    return lines;
}

// "de 13 iteraciones (la última 9)", "de 14 o 15 iteraciones", "de 1 a 8
// iteraciones": the sizes of a taskloop's tasks, the last by their
// iterations said apart when all the others are alike.
std::string task_sizes_words(const std::vector<Region::TaskloopTask> &tasks, bool last_apart)
{
    std::vector<long long> sizes;
    sizes.reserve(tasks.size());
    for (const Region::TaskloopTask &task : tasks)
        sizes.push_back(task.count);
    long long last = sizes.back();
    auto [fewest, most] = std::minmax_element(sizes.begin(), sizes.end() - 1);
    if (last_apart && sizes.size() > 1 && *fewest == *most && *most != last)
        return "de " + plural(*most, "iteración", "iteraciones") + " (la última " +
               std::to_string(last) + ")";
    std::tie(fewest, most) = std::minmax_element(sizes.begin(), sizes.end());
    if (*fewest == *most)
        return "de " + plural(*most, "iteración", "iteraciones");
    return "de " + std::to_string(*fewest) + (*most == *fewest + 1 ? " o " : " a ") +
           plural(*most, "iteración", "iteraciones");
}

// A taskloop as it is said: the taskloops met at one line, their numbers
// added.
struct SaidTaskloop {
    std::string words;
    int times = 0;
    long long iterations = 0, cutters = 0, untold = 0, missing = 0;
    bool iterations_known = true;
    std::vector<Region::TaskloopTask> tasks;
};

// Where a region's taskloop was met, as its tasks' creation names it:
// "tl.c:12"; empty where no place is known.
std::string taskloop_place(const Region &region, const Region::Taskloop &taskloop)
{
    return taskloop.place >= 0
               ? place_of(region.task_places[static_cast<std::size_t>(taskloop.place)])
               : "";
}

// The region's taskloops by what they are called: "el taskloop de tl.c:12",
// or by number where no place is known.
std::vector<SaidTaskloop> said_taskloops(const Region &region)
{
    std::vector<SaidTaskloop> taskloops;
    for (const Region::Taskloop &taskloop : region.taskloops) {
        std::string where = taskloop_place(region, taskloop);
        std::string words = where.empty() ? "el taskloop " + std::to_string(taskloop.number)
                                          : "el taskloop de " + where;
        auto same = std::find_if(taskloops.begin(), taskloops.end(),
                                 [&](const SaidTaskloop &said) { return said.words == words; });
        if (same == taskloops.end()) {
            SaidTaskloop first;
            first.words = words;
            taskloops.push_back(first);
            same = taskloops.end() - 1;
        }
        same->times++;
        same->iterations += taskloop.iterations;
        same->iterations_known = same->iterations_known && taskloop.iterations > 0;
        same->cutters += taskloop.cutters;
        same->untold += taskloop.untold;
        same->missing += taskloop.missing;
        same->tasks.insert(same->tasks.end(), taskloop.tasks.begin(), taskloop.tasks.end());
    }
    return taskloops;
}

// "100 iteraciones en 8 tareas, de 13 iteraciones (la última 9)": what its
// tasks ran, or that the runtime did not tell it.
std::string taskloop_work_words(const SaidTaskloop &said)
{
    long long ran = 0;
    for (const Region::TaskloopTask &task : said.tasks)
        ran += task.count;
    auto tasks = static_cast<long long>(said.tasks.size());
    if (said.untold > 0)
        return (said.iterations_known ? plural(said.iterations, "iteración", "iteraciones") + " en "
                                      : std::string()) +
               plural(said.untold + tasks, "tarea", "tareas") +
               (said.tasks.empty()
                    ? std::string(", de las que el runtime no dijo qué iteraciones hizo cada una")
                    : ", " + std::to_string(said.untold) +
                          " de ellas sin decir el runtime qué iteraciones hizo");
    if (said.tasks.empty())
        return "ninguna tarea hizo iteraciones";
    // The last task by its iterations is one taskloop's only when it was
    // met once.
    std::vector<Region::TaskloopTask> sized = said.tasks;
    if (said.times > 1)
        std::sort(sized.begin(), sized.end(),
                  [](const auto &a, const auto &b) { return a.count > b.count; });
    return plural(ran, "iteración", "iteraciones") + " en " + plural(tasks, "tarea", "tareas") +
           ", " + task_sizes_words(sized, said.times == 1);
}

// "; el thread 2 fue el que más hizo (3 tareas, 39 iteraciones)", or the
// threads that ran as many, or that all ran alike.
std::string busiest_words(const Region &region, const SaidTaskloop &said)
{
    std::vector<long long> tasks(region.threads.size(), 0), iterations(tasks.size(), 0);
    for (const Region::TaskloopTask &task : said.tasks)
        if (task.thread >= 0 && static_cast<std::size_t>(task.thread) < tasks.size()) {
            tasks[static_cast<std::size_t>(task.thread)]++;
            iterations[static_cast<std::size_t>(task.thread)] += task.count;
        }
    if (iterations.size() < 2)
        return "";
    long long most = *std::max_element(iterations.begin(), iterations.end());
    std::vector<std::string> busiest;
    for (std::size_t t = 0; t < iterations.size(); t++)
        if (most > 0 && iterations[t] == most)
            busiest.push_back(std::to_string(t));
    if (busiest.size() == 1) {
        auto t = static_cast<std::size_t>(std::stoi(busiest[0]));
        return "; el thread " + busiest[0] + " fue el que más hizo (" +
               plural(tasks[t], "tarea", "tareas") + ", " +
               plural(most, "iteración", "iteraciones") + ")";
    }
    if (busiest.size() > 1 && busiest.size() < iterations.size())
        return "; los threads " + listed(busiest) + " fueron los que más hicieron (" +
               plural(most, "iteración", "iteraciones") + " cada uno)";
    if (busiest.size() > 1)
        return "; cada thread hizo " + plural(most, "iteración", "iteraciones");
    return "";
}

// Each taskloop of the region, a loop of its tasks: "el taskloop de
// tl.c:12: 100 iteraciones en 8 tareas, de 13 iteraciones (la última 9);
// el thread 2 fue el que más hizo (3 tareas, 39 iteraciones)", with the
// tasks that only cut its range for others, and the iterations that no
// task was seen to run. A taskloop met several times (by each thread of
// the team, or in a loop) is said once, its times added: "el taskloop de
// tl.c:12, 4 veces: ...".
std::vector<std::string> taskloop_lines(const Region &region)
{
    std::vector<std::string> lines;
    for (const SaidTaskloop &said : said_taskloops(region)) {
        std::string line = said.words;
        if (said.times > 1)
            line += ", " + std::to_string(said.times) + " veces";
        line += ": " + taskloop_work_words(said);
        if (said.cutters > 0)
            line += ", y " +
                    plural(said.cutters, "tarea que solo repartió", "tareas que solo repartieron") +
                    " el rango entre otras";
        if (said.missing > 0)
            line += "; de sus " + plural(said.iterations, "iteración", "iteraciones") + ", " +
                    (said.missing == 1 ? std::string("1 no la hizo")
                                       : std::to_string(said.missing) + " no las hizo") +
                    " ninguna tarea vista (el taskloop se canceló, o hubo tareas que no se vieron)";
        lines.push_back(line + busiest_words(region, said));
    }
    return lines;
}

// "3 ms en chunks, 4 µs en el single": what the thread's constructs took.
std::string work_words(const Region &region, const Thread &thread, bool chunks_reported,
                       const Shared &shared)
{
    const TimeUse &time = thread.time;
    std::vector<std::string> parts;
    if (time.chunks > 0)
        parts.push_back(duration(time.chunks) + (chunks_reported ? " en chunks" : " en el bucle") +
                        lock_wait_words(region, time, 0, shared));
    if (time.single > 0)
        parts.push_back(duration(time.single) + " en el single" +
                        lock_wait_words(region, time, 1, shared));
    if (time.master > 0)
        parts.push_back(duration(time.master) + " en el master" +
                        lock_wait_words(region, time, 2, shared));
    // "creó 5 tareas": the tasks it created, wherever they ran, where the
    // recorder says who created each.
    std::string created =
        time.tasks_created > 0 ? "; creó " + plural(time.tasks_created, "tarea", "tareas") : "";
    if (time.tasks_run > 0) {
        std::string tasks = "en tareas: " + plural(time.tasks_run, "tarea", "tareas") + ", " +
                            duration(time.tasks) +
                            created_words(region, thread, time.tasks_run, shared) +
                            lock_wait_words(region, time, 4, shared);
        return (parts.empty() ? tasks : listed(parts) + "; " + tasks) + created;
    }
    return (parts.empty() ? "ninguna construcción" : listed(parts)) + created;
}

// "esperó 21 µs (5 µs en la del single y 16 µs en la del bucle)", with
// what the CPU clock says of it, unless the team's line says it.
std::string wait_words(const TimeUse &time, const Shared &shared)
{
    double waiting = time.waiting();
    if (waiting <= 0 && time.past_region <= 0)
        return "no esperó en ninguna barrera";
    std::vector<std::string> parts;
    std::array<double, barrier_kinds + 1> waits = waits_by_barrier(time);
    // The sections' right after the loops'.
    static const int order[barrier_kinds + 1] = {0, 1, 2, sections_wait, 3, 4};
    for (int kind : order)
        if (waits[kind] > 0)
            parts.push_back(duration(waits[kind]) + " " + barrier_words[kind]);
    std::string text = "esperó " + duration(waiting);
    if (!parts.empty() && shared.barrier < 0)
        text += " (" + listed(parts) + ")";
    if (time.past_region > 0)
        text += " y " + duration(time.past_region) + " más tras acabar la región";
    double total = waiting + time.past_region;
    if (time.waits_cpu < 0 || total <= 0)
        return text;
    double on_cpu = std::min(time.waits_cpu, total);
    if (shared.cpu == Shared::Cpu::each)
        text += ": " + duration(on_cpu) + " con CPU (esperando activamente) y " +
                duration(total - on_cpu) + " sin CPU (dormido, o el sistema no le dio CPU)";
    else if (shared.cpu == Shared::Cpu::told)
        text += ": " + duration(on_cpu) + " con CPU y " + duration(total - on_cpu) + " sin CPU";
    return text;
}

// "; esperó 2 ms en taskwait y 1 ms en taskgroup": its waits for tasks,
// without the tasks it ran meanwhile, which are work.
std::string task_wait_words(const TimeUse &time)
{
    static const char *const kinds[timeline_format::task_wait_kinds] = {" en taskwait",
                                                                        " en taskgroup"};
    std::vector<std::string> parts;
    for (int kind = 0; kind < timeline_format::task_wait_kinds; kind++)
        if (time.task_waits[kind] > 0)
            parts.push_back(duration(time.task_waits[kind]) + kinds[kind]);
    return parts.empty() ? "" : "; esperó " + listed(parts);
}

// A thread's line, fact by fact, in the order it says them; an empty fact
// is not said.
enum Fact { work_fact, wait_fact, outside_fact, late_fact, no_cpu_fact, facts };
using Facts = std::array<std::string, facts>;

Facts thread_facts(const Region &region, const Thread &thread, bool chunks_reported,
                   const Shared &shared)
{
    const TimeUse &time = thread.time;
    Facts said;
    said[work_fact] = work_words(region, thread, chunks_reported, shared);
    said[wait_fact] = wait_words(time, shared) + task_wait_words(time);
    if (time.outside > 0)
        said[outside_fact] = duration(time.outside) +
                             (shared.team ? " fuera de toda construcción"
                                          : " en su tarea, fuera de toda construcción") +
                             lock_wait_words(region, time, 3, shared);
    if (thread.unbegun)
        said[late_fact] = "no había empezado su tarea cuando terminó el programa";
    else if (time.before_task > 0)
        said[late_fact] = shared.late ? "empezó " + duration(time.before_task) + " después"
                                      : "empezó su tarea " + duration(time.before_task) +
                                            " después que la región";
    if (time.chunks_without_cpu > 0)
        said[no_cpu_fact] = shared.no_cpu
                                ? duration(time.chunks_without_cpu) + " de sus chunks sin CPU"
                                : "el sistema no le dio CPU durante " +
                                      duration(time.chunks_without_cpu) + " de sus chunks";
    return said;
}

// The facts said, one after another.
template <typename Parts> std::string joined(const Parts &parts)
{
    std::string text;
    for (const std::string &part : parts)
        if (!part.empty())
            text += (text.empty() ? "" : "; ") + part;
    return text;
}

// Whether `holds` is true of every thread of the team.
template <typename Holds> bool every_thread(const Region &region, Holds holds)
{
    for (int t = 0; t < region.team; t++)
        if (!holds(region.threads[t].time))
            return false;
    return true;
}

// The one lock every thread waited for within `within`, by its words;
// empty when a thread waited for none there, or for another.
std::string lock_of_every_thread(const Region &region, int within)
{
    std::string common;
    bool same = every_thread(region, [&](const TimeUse &time) {
        auto waited = lock_waits_by_words(region, time, within);
        if (waited.size() != 1 || (!common.empty() && waited[0].first != common))
            return false;
        common = waited[0].first;
        return true;
    });
    return same ? common : "";
}

// The one place where every task of every thread was created, when every
// thread ran some; empty otherwise.
std::string tasks_of_every_thread_from(const Region &region)
{
    std::string common;
    for (int t = 0; t < region.team; t++) {
        const Thread &thread = region.threads[t];
        auto by_place = tasks_by_place(region, thread);
        if (by_place.size() != 1 || by_place[0].second != thread.time.tasks_run ||
            (!common.empty() && by_place[0].first != common))
            return "";
        common = by_place[0].first;
    }
    return common;
}

// The one barrier at which every thread waited, and at no other; -1 when
// there is none.
int barrier_of_every_thread(const Region &region)
{
    int barrier = -1;
    bool one = every_thread(region, [&](const TimeUse &time) {
        int kinds = 0, kind = -1;
        std::array<double, barrier_kinds + 1> waits = waits_by_barrier(time);
        for (int k = 0; k <= barrier_kinds; k++)
            if (waits[k] > 0) {
                kinds++;
                kind = k;
            }
        if (kinds != 1 || (barrier >= 0 && kind != barrier))
            return false;
        barrier = kind;
        return true;
    });
    return one ? barrier : -1;
}

// What the CPU clock says of the waits of every thread: all on a CPU, all
// off one, told for each (every thread waited, and its clock said how),
// or for some not.
Shared::Cpu cpu_of_every_thread(const Region &region)
{
    auto told = [](const TimeUse &time) {
        return time.waits_cpu >= 0 && time.waiting() + time.past_region > 0;
    };
    if (every_thread(region, [&](const TimeUse &time) {
            return told(time) && time.waits_cpu >= time.waiting() + time.past_region;
        }))
        return Shared::Cpu::all_on;
    if (every_thread(region,
                     [&](const TimeUse &time) { return told(time) && time.waits_cpu <= 0; }))
        return Shared::Cpu::all_off;
    return every_thread(region, told) ? Shared::Cpu::told : Shared::Cpu::each;
}

// What can be said once for the whole team of those facts that do not
// read the same in every thread's line (`alike`).
Shared shared_by(const Region &region, const std::array<bool, facts> &alike)
{
    Shared shared;
    shared.team = true;
    if (!alike[work_fact]) {
        for (int within : {0, 1, 2, 4})
            shared.lock[within] = lock_of_every_thread(region, within);
        shared.created = tasks_of_every_thread_from(region);
    }
    if (!alike[outside_fact])
        shared.lock[3] = lock_of_every_thread(region, 3);
    if (!alike[wait_fact]) {
        shared.barrier = barrier_of_every_thread(region);
        shared.cpu = cpu_of_every_thread(region);
    }
    shared.late = !alike[late_fact] &&
                  every_thread(region, [](const TimeUse &time) { return time.before_task > 0; });
    shared.no_cpu = !alike[no_cpu_fact] && every_thread(region, [](const TimeUse &time) {
        return time.chunks_without_cpu > 0;
    });
    return shared;
}

// What the team's line says of a fact that does not read the same in
// every thread's line, for every thread, as `shared` has it.
std::vector<std::string> shared_words(const Shared &shared, Fact fact, bool chunks_reported)
{
    static const char *const within_words[5] = {"en sus chunks", "en el single", "en el master",
                                                "fuera de toda construcción", "en sus tareas"};
    std::vector<std::string> said;
    auto lock = [&](int within) {
        if (!shared.lock[within].empty())
            said.push_back(std::string(within == 0 && !chunks_reported ? "en el bucle"
                                                                       : within_words[within]) +
                           ", lo que esperó fue " + shared.lock[within]);
    };
    switch (fact) {
    case work_fact:
        for (int within : {0, 1, 2, 4})
            lock(within);
        if (!shared.created.empty())
            said.push_back("sus tareas, creadas en " + shared.created);
        break;
    case wait_fact: {
        // "esperó solo en la barrera del final, siempre con CPU (…)"
        std::string waited = "esperó";
        if (shared.barrier >= 0)
            waited += std::string(" solo ") + barrier_team_words[shared.barrier];
        const char *comma = shared.barrier >= 0 ? "," : "";
        if (shared.cpu == Shared::Cpu::all_on)
            waited += comma + std::string(" siempre con CPU (esperando activamente)");
        else if (shared.cpu == Shared::Cpu::all_off)
            waited += comma + std::string(" siempre sin CPU (dormido, o el sistema no le dio CPU)");
        else if (shared.cpu == Shared::Cpu::told)
            waited += comma + std::string(" con CPU (esperando activamente) o sin CPU (dormido, o "
                                          "el sistema no le dio CPU)");
        if (waited.size() > std::string("esperó").size())
            said.push_back(waited);
        break;
    }
    case outside_fact:
        lock(3);
        break;
    case late_fact:
        if (shared.late)
            said.push_back("empezó su tarea después que la región");
        break;
    default:
        if (shared.no_cpu)
            said.push_back("el sistema no le dio CPU durante parte de sus chunks");
        break;
    }
    return said;
}

}  // namespace

std::string thread_label(const Region &region, long long thread)
{
    return (region.league ? "equipo " : "thread ") + std::to_string(thread);
}

namespace {

// The threads of `region` whose log filled before their task ended.
std::vector<int> filled_threads(const Region &region)
{
    std::vector<int> filled;
    for (std::size_t t = 0; t < region.threads.size(); t++)
        if (region.threads[t].log_filled)
            filled.push_back(static_cast<int>(t));
    return filled;
}

// "del thread 2", "de los threads 0 a 3".
std::string of_threads(const Region &region, const std::vector<int> &threads)
{
    const char *one = region.league ? "del equipo " : "del thread ";
    const char *many = region.league ? "de los equipos " : "de los threads ";
    return (threads.size() == 1 ? one : many) + ranges(threads);
}

}  // namespace

namespace {

// The lines of a team of more than one thread, after `lines`: the team's
// (when anything is the same for every thread), then each thread's own.
void team_lines(const Region &region, bool chunks_reported, const std::vector<Facts> &alone,
                std::vector<std::string> &lines)
{
    std::array<bool, facts> alike{};
    for (int fact = 0; fact < facts; fact++)
        alike[fact] = std::all_of(alone.begin(), alone.end(),
                                  [&](const Facts &said) { return said[fact] == alone[0][fact]; });
    Shared shared = shared_by(region, alike);
    std::vector<std::string> team;
    for (int fact = 0; fact < facts; fact++)
        if (alike[fact] && !alone[0][fact].empty())
            team.push_back(alone[0][fact]);
        else if (!alike[fact])
            for (std::string &words :
                 shared_words(shared, static_cast<Fact>(fact), chunks_reported))
                team.push_back(std::move(words));
    if (!team.empty())
        lines.push_back("Cada uno de los " + std::to_string(region.team) +
                        (region.league ? " equipos: " : " threads: ") + joined(team));
    for (int t = 0; t < region.team; t++) {
        Facts said = thread_facts(region, region.threads[t], chunks_reported, shared);
        std::vector<std::string> own;
        for (int fact = 0; fact < facts; fact++)
            if (!alike[fact] && !said[fact].empty())
                own.push_back(said[fact]);
        lines.push_back(thread_label(region, t) + ": " +
                        (own.empty() ? "nada aparte de lo dicho de cada uno" : joined(own)));
    }
}

}  // namespace

// A thread alone says all of its facts. Of a team, a fact that reads the
// same in every thread's line is said once, in the team's line above them,
// and in no thread's; of a fact that differs, each thread says its own
// numbers, and the team's line what holds for every one of them: the one
// barrier all waited at (their waits then need no barrier each), that all
// the waiting was on a CPU or off one (or what on and off a CPU mean), the
// one lock all waited for within the same construct, the one place where
// all their tasks were created, that all began their task late or went
// without a CPU in their chunks. Nothing is said for the team that is not
// true of each thread, and every number is the thread's.
std::vector<std::string> timeline_lines(const Region &region, bool chunks_reported)
{
    std::vector<std::string> lines;
    // What a thread did after its log filled is unknown: where its time
    // went, and the team's, cannot be told.
    if (std::vector<int> filled = filled_threads(region); !filled.empty()) {
        lines.push_back(
            std::string("No se dice en qué se fue el tiempo de cada ") +
            (region.league ? "equipo" : "thread") + ": el registro " + of_threads(region, filled) +
            " se llenó antes de que acabara la región, y no se ve lo que se hizo después");
        return lines;
    }
    lines.reserve(static_cast<std::size_t>(region.team) + 1);
    std::vector<Facts> alone;
    alone.reserve(static_cast<std::size_t>(std::max(region.team, 0)));
    for (int t = 0; t < region.team; t++)
        alone.push_back(thread_facts(region, region.threads[t], chunks_reported, {}));
    if (region.team == 1)
        lines.push_back(thread_label(region, 0) + ": " + joined(alone[0]));
    else if (region.team > 1)
        team_lines(region, chunks_reported, alone, lines);
    for (const std::string &line : lock_lines(region))
        lines.push_back(line);
    for (const std::string &line : taskloop_lines(region))
        lines.push_back(line);
    return lines;
}

std::string window_note(Span drawn, bool loop)
{
    return std::string(loop ? ". Se dibuja el bucle" : ". Se dibuja") + ", de " +
           duration(drawn.begin) + " a " + duration(drawn.end);
}

namespace {

// The construct a loop's barrier ends, as a legend names it after "la" or
// "al final": "del bucle", "de los sections", or both.
std::string loop_barrier_owner(LoopBarrierEnds ends)
{
    if (ends.sections && !ends.loops)
        return "de los sections";
    return ends.sections ? "del bucle o de los sections" : "del bucle";
}

// The legend's entry for the waits for tasks its rows show: at a taskwait
// (`taskwait`), at a taskgroup's end (`taskgroup`); empty for neither.
std::string task_waits_legend(bool taskwait, bool taskgroup)
{
    const char *const aside = " (las tareas que ejecuta mientras, aparte)";
    if (taskwait && taskgroup)
        return std::string("w: espera en un taskwait, g: al final de un taskgroup") + aside;
    if (taskwait)
        return std::string("w: espera en un taskwait") + aside;
    if (taskgroup)
        return std::string("g: espera al final de un taskgroup") + aside;
    return "";
}

}  // namespace

std::string terminal_timeline_legend(const std::string &shown, const std::string &chunks,
                                     LoopBarrierEnds ends)
{
    auto has = [&shown](char mark) { return shown.find(mark) != std::string::npos; };
    std::vector<std::string> entries;
    if (shown.find_first_of(loop_marks) != std::string::npos)
        entries.push_back(chunks);
    if (has('S'))
        entries.push_back("S: el single");
    if (has('M'))
        entries.push_back("M: master");
    // "espera en la barrera del single (-), en la explícita (=) o …": the
    // first barrier named whole, the others after it by their construct.
    const struct {
        char mark;
        std::string construct;
    } barriers[] = {{'-', "del single"},
                    {'=', "explícita"},
                    {'~', loop_barrier_owner(ends)},
                    {'_', "del final"}};
    std::vector<std::string> waits;
    for (const auto &barrier : barriers)
        if (has(barrier.mark))
            waits.push_back((waits.empty() ? "espera en la barrera " : "en la ") +
                            barrier.construct + " (" + barrier.mark + ")");
    if (!waits.empty()) {
        std::string said = waits.front();
        for (std::size_t k = 1; k < waits.size(); k++)
            said += (k + 1 == waits.size() ? " o " : ", ") + waits[k];
        entries.push_back(said);
    }
    entries.emplace_back(".: en su tarea, fuera de toda construcción y barrera");
    entries.emplace_back("en blanco: su tarea aún no ha empezado o ya acabó");
    if (has('T'))
        entries.emplace_back("T: ejecuta una tarea explícita (trabajo, aunque sea dentro de una "
                             "espera)");
    if (has('?'))
        entries.emplace_back(
            "?: espera en una barrera (explícita o del final de un bucle static), que no se "
            "distingue");
    if (has(lock_mark))
        entries.emplace_back(
            "!: espera de un lock, un critical o un turno ordered, dentro de lo que hacía");
    if (std::string waits = task_waits_legend(has('w'), has('g')); !waits.empty())
        entries.push_back(waits);
    if (has(cut_mark))
        entries.emplace_back(">: cortado, seguía cuando terminó el programa");
    std::string legend;
    for (const std::string &entry : entries)
        legend += (legend.empty() ? "" : " · ") + entry;
    return legend;
}

std::string loop_marks_legend(const std::vector<std::pair<std::string, std::vector<int>>> &marks)
{
    std::string text;
    for (const auto &[mark, loops] : marks) {
        std::vector<std::string> numbers;
        for (int loop : loops)
            numbers.push_back(std::to_string(loop));
        text += (text.empty() ? "" : " · ") + mark + ": chunk " +
                (loops.size() == 1 ? "del bucle " : "de los bucles ") + listed(numbers);
    }
    return text;
}

std::string slice_description(const Slice &slice)
{
    switch (slice.activity) {
    case Activity::chunk:
        if (slice.first < 0)
            return "paso del scan entre sus dos pasadas";
        return "chunk de a[" + std::to_string(slice.first) + "] a a[" +
               std::to_string(slice.first + slice.count - 1) + "]";
    case Activity::loop:
        return "bucle";
    case Activity::single:
    case Activity::other_single:
        return "ejecuta el single";
    case Activity::master:
        return "master";
    case Activity::task:
        return "tarea explícita " + std::to_string(slice.first);
    case Activity::mutex_wait:
        return "espera de un lock, un critical o un turno ordered";
    case Activity::mutex_held:
        return "con un lock, en un critical o en su turno ordered";
    case Activity::task_wait:
        return slice.first == 0 ? "espera en el taskwait" : "espera al final del taskgroup";
    default:
        return std::string("espera en la barrera (") + barrier_name(slice.barrier) + ")";
    }
}

const char svg_iteration_axis[] = "iteración";
const char svg_time_axis[] = "tiempo";

std::string svg_ran_legend(bool chunks_known, bool chunks_unknown)
{
    return std::string("el color de un thread: las iteraciones que ejecutó, ") +
           (!chunks_unknown ? "un rectángulo por chunk"
            : chunks_known  ? "un rectángulo por chunk, o por tramo sin el tamaño del chunk"
                            : "un rectángulo por tramo");
}

const char svg_not_ran_legend[] = "el fondo de su fila: las que no ejecutó";
const char svg_derived_legend[] =
    "más claro y con borde de trazos: un chunk deducido, del que el runtime no informó";

std::string svg_mark_legend(Activity activity, Barrier barrier, LoopBarrierEnds ends)
{
    switch (activity) {
    case Activity::chunk:
        return "un chunk, del color de su thread";
    case Activity::loop:
        return "el bucle, del color de su thread";
    case Activity::single:
    case Activity::other_single:
        return "el single";
    case Activity::master:
        return "el master";
    case Activity::task:
        return "una tarea explícita que ejecuta: trabajo, también dentro de una espera";
    case Activity::mutex_wait:
        return "espera de un lock, un critical o un turno ordered, dentro de lo que hacía";
    case Activity::task_wait:
        return "espera de tareas, en un taskwait o al final de un taskgroup";
    default:
        break;
    }
    switch (barrier) {
    case Barrier::explicit_barrier:
        return "espera en una barrera explícita";
    case Barrier::single:
        return "espera en la barrera al final del single";
    case Barrier::loop:
        return "espera en la barrera al final " + loop_barrier_owner(ends);
    case Barrier::explicit_or_static_loop:
        return "espera en una barrera (explícita o del final de un bucle static)";
    default:
        return "espera en la barrera al final de la región";
    }
}

std::string svg_in_task_legend(Program program)
{
    std::string text = "el fondo de su fila: en su tarea implícita, fuera de toda construcción y "
                       "de toda barrera";
    if (program == Program::blocksum)
        text += " (ahí suma blocksum su bloque)";
    return text;
}

const char svg_outside_task_legend[] =
    "en blanco: su tarea implícita aún no ha empezado o ya acabó";
const char svg_cut_legend[] = "borde en zigzag: cortado, seguía cuando terminó el programa";

std::map<long long, std::string> taskloop_task_titles(const Region &region)
{
    std::map<long long, std::string> titles;
    for (const Region::Taskloop &taskloop : region.taskloops) {
        std::string where = taskloop_place(region, taskloop);
        std::string of = where.empty() ? ", del taskloop " + std::to_string(taskloop.number)
                                       : ", del taskloop de " + where;
        for (const Region::TaskloopTask &task : taskloop.tasks)
            titles[task.task] =
                of + (task.count == 1 ? ": iteración " + std::to_string(task.first)
                                      : ": iteraciones " + std::to_string(task.first) + "–" +
                                            std::to_string(task.first + task.count - 1));
    }
    return titles;
}

std::string svg_slice_title(const Slice &slice, bool ends_sections)
{
    return slice.activity == Activity::wait
               ? svg_mark_legend(slice.activity, slice.barrier, {!ends_sections, ends_sections})
               : slice_description(slice);
}

std::string svg_stretch_title(const LoopChunk &stretch)
{
    return "thread " + std::to_string(stretch.thread) + ": iteraciones " +
           std::to_string(stretch.first) + " a " +
           std::to_string(stretch.first + stretch.count - 1) +
           (stretch.derived ? ", deducidas" : "");
}

namespace {

// A traced thread's running sum after iteration i, which it ran: its
// step's.
long long sum_after(const Region &region, long long i)
{
    auto step = std::find_if(region.steps.begin(), region.steps.end(),
                             [i](const Step &step) { return step.i == i; });
    return step == region.steps.end() ? 0 : step->sum;
}

}  // namespace

std::string svg_chunk_title(const Run &run, const Region &region, const LoopChunk &chunk)
{
    if (!traced(run))
        return svg_stretch_title(chunk);
    std::string text = "thread " + std::to_string(chunk.thread) + ": ";
    long long last = chunk.first + chunk.count - 1;
    text += chunk.count == 1
                ? "a[" + std::to_string(chunk.first) + "]"
                : "a[" + std::to_string(chunk.first) + "] a a[" + std::to_string(last) + "]";
    return text + (run.program == Program::blocksum ? ", sumalocal " : ", suma ") +
           std::to_string(sum_after(region, last));
}

std::string svg_page_words(int page, int pages)
{
    return " (página " + std::to_string(page) + " de " + std::to_string(pages) + ")";
}

const char svg_going_on[] = " (sigue)";

std::string svg_page_alone(int page, int pages)
{
    return "Página " + std::to_string(page) + " de " + std::to_string(pages);
}

std::string svg_on_pages(int width, int height, int font_size, int row,
                         const std::vector<std::string> &paths)
{
    std::string text = "el dibujo no cabe en " + std::to_string(width) + "x" +
                       std::to_string(height) + " con letra de " + std::to_string(font_size) +
                       " píxeles y filas de " + std::to_string(row) + ": va en " +
                       std::to_string(paths.size()) + " páginas, ";
    return text + (paths.size() == 2 ? paths[0] + " y " + paths[1]
                                     : "de " + paths.front() + " a " + paths.back());
}

std::string lock_words(const Lock &lock)
{
    static const char *const kinds[timeline_format::mutex_kinds] = {
        "el critical",      "el lock",   "el lock anidable",
        "el turno ordered", "el atomic", "la combinación de las reduction"};
    // Its line is the loop's or the region's the reduction belongs to,
    // which names no construct of the lock's.
    if (lock.combines_reductions)
        return "la combinación de las reduction (bajo el lock de los atomic)";
    if (lock.kind == Mutex::reduction)
        return kinds[static_cast<int>(lock.kind)];
    std::string text = kinds[static_cast<int>(lock.kind)];
    if (!lock.name.empty())
        text += " " + quoted(lock.name);
    if (!lock.code.file.empty())
        return text + " de " + lock.code.file.substr(lock.code.file.rfind('/') + 1) + ":" +
               std::to_string(lock.code.line);
    // "en main (sin información de depuración)" is said as it is.
    if (std::string where = code_words(lock.code); !where.empty())
        return text + (where.rfind("en ", 0) == 0 ? " " : " de ") + where;
    return text;
}

std::string code_words(const Code &code)
{
    if (code.module.empty())
        return "";
    std::string file = code.file.substr(code.file.rfind('/') + 1);
    std::string function = code.function.empty() ? "" : "en " + code.function;
    if (!file.empty())
        return file + ":" + std::to_string(code.line) + (function.empty() ? "" : ", " + function);
    if (!function.empty() && code.shared_call)
        return function + ", desde una llamada compartida con otras regiones";
    if (!function.empty())
        return function + " (sin información de depuración)";
    char address[32];
    std::snprintf(address, sizeof address, "+0x%llx",
                  static_cast<unsigned long long>(code.address));
    return quoted(code.module.substr(code.module.rfind('/') + 1) + address);
}

std::string program_heading(const Run &run, bool labelled)
{
    if (traced(run))
        return "";  // its map's heading names it
    if (!run.recording)
        return run.label;  // any program is drawn from its timeline: never without one
    const Recording &recording = *run.recording;
    // A teams construct's league is told apart from the regions.
    auto leagues = static_cast<long long>(run.leagues_run);
    std::string text =
        (labelled ? run.label + ": " : "") + quoted(recording.program) + " en " +
        quoted(recording.runtime) + ": " +
        // Of a run that lost events, what was recorded: a region that
        // began after its opener's log filled is not among them.
        (recording.dropped == 0 ? ""
         : (leagues > 0 ? leagues : static_cast<long long>(run.regions_run)) == 1
             ? "se registró "
             : "se registraron ") +
        (leagues > 0 ? plural(leagues, "liga de equipos", "ligas de equipos") + ", " : "") +
        plural(static_cast<long long>(run.regions_run) - leagues, "región paralela",
               "regiones paralelas") +
        ", " + plural(static_cast<long long>(run.loops_run), "bucle", "bucles");
    // A loop outside every region runs on the thread that meets it, alone,
    // with no region to draw it in.
    if (long long outside = recording.loops_outside; outside > 0)
        text += "; fuera de toda región paralela, " + plural(outside, "bucle", "bucles") +
                (run.loops_run > 0 ? " más" : "") +
                (outside == 1 ? ", que no se dibuja" : ", que no se dibujan");
    // What was cut, once what the run ran is said.
    if (recording.cut == timeline_format::exit_cut)
        text += ". El programa salió (exit) dentro de una región paralela, sin acabarla: se "
                "dibuja lo que se registró hasta entonces";
    else if (!recording.cut.empty())
        text += ". El programa terminó por la señal " + recording.cut +
                " antes de acabar: se dibuja lo que se registró hasta entonces";
    // A log that filled keeps its thread's first events: what that
    // thread did after its last one was never recorded.
    if (long long lost = recording.dropped; lost > 0)
        text += ". El registro perdió " + plural(lost, "evento", "eventos") +
                ": se llenó el de algún thread (caben " +
                std::to_string(timeline_format::events_per_thread) +
                " eventos por thread), y cada thread se dibuja solo hasta su último evento "
                "registrado; lo que hizo después no se ve";
    if (!recording.chunks)
        text += ". Este runtime no informa de los chunks de los bucles (lo hace libomp desde la "
                "versión 16): no se ve qué thread hizo cada iteración";
    if (long long untold = recording.tasks_unseen; untold > 0)
        text += ". De " + plural(untold, "tarea explícita creada", "tareas explícitas creadas") +
                " no se pudo seguir quién las ejecutó: su tiempo no se ve";
    return text + unseen_sentence(recording, true);
}

std::vector<std::string> program_headings(const std::vector<Run> &runs)
{
    std::vector<std::string> heads;
    bool same = runs.size() > 1;
    for (const Run &run : runs) {
        std::string head = program_heading(run);
        same &= !head.empty() && head == program_heading(runs.front());
    }
    if (same)
        return {program_heading(runs.front())};
    for (const Run &run : runs)
        if (std::string head = program_heading(run, runs.size() > 1); !head.empty())
            heads.push_back(std::move(head));
    return heads;
}

std::string region_heading(const Run &run, const Region &region, bool labelled, bool schedules)
{
    if (traced(run))
        return "";  // its map's heading names it
    std::string text =
        (labelled ? run.label + ": " : "") + "Región " + std::to_string(region.number);
    if (std::string where = code_words(region.code); !where.empty())
        text += " (" + where + ")";
    if (region.in_league)
        text += ", en el equipo " + std::to_string(region.opener) + " de la liga de la región " +
                std::to_string(region.outer);
    else if (region.outer > 0)
        text += ", anidada en la región " + std::to_string(region.outer) + " por su thread " +
                std::to_string(region.opener);
    if (region.league)
        return text + ": liga de " + plural(region.team, "equipo", "equipos") +
               " (teams), se pidieron " + std::to_string(region.requested);
    text += ": equipo de " + plural(region.team, "thread", "threads") + ", se pidieron " +
            std::to_string(region.requested) + "; " +
            (region.loops.empty()
                 ? "ningún bucle visto"
                 : plural(static_cast<long long>(region.loops.size()), "bucle", "bucles"));
    std::vector<std::string> said;
    for (const Loop &loop : region.loops)
        if (std::string words = schedule_words(loop); schedules && !words.empty())
            said.push_back(words);
    if (!said.empty())
        text += (region.loops.size() == 1 ? ", " : ": ") + listed(said);
    // Cut where the program was ended: what follows its last moment
    // recorded was never seen.
    if (region.cut)
        text += "; cortada: seguía cuando terminó el programa";
    // A thread is drawn up to its last event recorded; past it, its row
    // shows nothing that it did.
    if (std::vector<int> filled = filled_threads(region); !filled.empty()) {
        double until = 0;
        for (int t : filled)
            until = std::max(until, region.threads[static_cast<std::size_t>(t)].known_until);
        text += "; el registro " + of_threads(region, filled) + " se llenó antes de que acabara: " +
                (filled.size() == 1 ? "se dibuja" : "se dibujan") +
                " solo hasta su último evento registrado (" +
                (filled.size() == 1 ? "a los " : "el último, a los ") + duration(until) +
                "), y lo que " + (filled.size() == 1 ? "hizo" : "hicieron") + " después no se ve";
    }
    return text;
}

std::string schedule_words(const Loop &loop)
{
    if (loop.schedule == "unknown")
        return "";
    if (is_sections(loop))
        return "sections";
    return "schedule(" + loop.schedule +
           (loop.chunk_size > 0 ? ", " + std::to_string(loop.chunk_size) : "") + ")";
}

std::string place_of(const Code &code)
{
    if (!code.file.empty())
        return code.file.substr(code.file.rfind('/') + 1) + ":" + std::to_string(code.line);
    // Said after "de" or "en": a function alone without its own "en".
    std::string words = code_words(code);
    return words.rfind("en ", 0) == 0 ? words.substr(3) : words;
}

std::string lacking_region(const Run &run, const Run &other, const Region &region)
{
    std::string where = place_of(region.code);
    std::string number = std::to_string(region.number);
    if (where.empty())
        return run.label + ": no tiene la región que en " + quoted(other.label) + " es la región " +
               number + ", sin lugar conocido";
    return run.label + ": no tiene la región de " + where + " que en " + quoted(other.label) +
           " es la región " + number;
}

std::string undrawn_regions(const Run &run, std::size_t undrawn, std::size_t drawn, bool labelled)
{
    std::string text = std::to_string(undrawn) + " de " + (labelled ? "sus " : "las ") +
                       std::to_string(run.regions.size()) + " regiones";
    const char hint[] = ": --region N dibuja solo la región N";
    if (labelled)
        return run.label + ": quedan sin dibujar " + text + hint;
    return "Quedan sin dibujar " + text + ", las que siguen a las " + std::to_string(drawn) +
           " primeras" + hint;
}

std::string lacking_loop(const Run &run, const Run &other, const Region &region, const Loop &loop)
{
    std::string where = place_of(loop.code);
    std::string number =
        std::to_string(loop.number) + " de la región " + std::to_string(region.number);
    if (where.empty())
        return run.label + ": no tiene el bucle que en " + quoted(other.label) + " es el bucle " +
               number + ", sin lugar conocido";
    return run.label + ": no tiene el bucle de " + where + " que en " + quoted(other.label) +
           " es el bucle " + number;
}

namespace {

// What a run of any program is, as the labels of compared runs tell it
// apart: its loops' schedules, its regions' teams, its program and its
// runtime, each said once in the order met.
std::vector<std::string> run_facts(const Run &run)
{
    std::vector<std::string> schedules, teams;
    auto add = [](std::vector<std::string> &list, const std::string &fact) {
        if (!fact.empty() && std::find(list.begin(), list.end(), fact) == list.end())
            list.push_back(fact);
    };
    int largest = 0;
    for (const Region &region : run.regions) {
        add(teams, std::to_string(region.team));
        largest = std::max(largest, region.team);
        for (const Loop &loop : region.loops)
            add(schedules, schedule_words(loop));
    }
    std::string team = teams.empty() ? "" : listed(teams) + (largest == 1 ? " thread" : " threads");
    if (!run.recording)
        return {listed(schedules), team, "", ""};
    return {listed(schedules), team, quoted(run.recording->program),
            quoted(run.recording->runtime)};
}

}  // namespace

namespace {

// Each run's facts of the kinds `used`, joined.
std::vector<std::string> labels_of(const std::vector<std::vector<std::string>> &facts,
                                   const std::vector<bool> &used)
{
    std::vector<std::string> labels;
    for (const std::vector<std::string> &run : facts) {
        std::string label;
        for (std::size_t kind = 0; kind < run.size(); kind++)
            if (used[kind] && !run[kind].empty())
                label += (label.empty() ? "" : ", ") + run[kind];
        labels.push_back(label);
    }
    return labels;
}

// Whether label `k` tells its run from none: empty, or another's too.
bool shared(const std::vector<std::string> &labels, std::size_t k)
{
    return labels[k].empty() || std::count(labels.begin(), labels.end(), labels[k]) > 1;
}

bool apart(const std::vector<std::string> &labels)
{
    for (std::size_t k = 0; k < labels.size(); k++)
        if (shared(labels, k))
            return false;
    return true;
}

}  // namespace

std::vector<std::string> differing_labels(const std::vector<Run> &runs,
                                          const std::vector<std::string> &names)
{
    std::vector<std::vector<std::string>> facts;
    facts.reserve(runs.size());
    for (const Run &run : runs)
        facts.push_back(run_facts(run));
    std::size_t kinds = facts.empty() ? 0 : facts[0].size();
    std::vector<bool> differs(kinds, false);
    for (std::size_t kind = 0; kind < kinds; kind++)
        for (const std::vector<std::string> &run : facts)
            differs[kind] = differs[kind] || run[kind] != facts[0][kind];
    // The schedules and the teams first; the program and its runtime only
    // where those do not tell the runs apart.
    std::vector<bool> used = differs;
    used[2] = used[3] = false;
    std::vector<std::string> labels = labels_of(facts, used);
    if (std::vector<std::string> all = labels_of(facts, differs); !apart(labels) && apart(all))
        labels = all;
    // Where nothing differs, the schedules and the team say what the runs
    // have in common, and the file's name tells them apart.
    if (std::find(differs.begin(), differs.end(), true) == differs.end())
        labels = labels_of(facts, {true, true, false, false});
    const std::vector<std::string> alone = labels;
    for (std::size_t k = 0; k < labels.size(); k++)
        if (labels[k].empty())
            labels[k] = names[k];
        else if (shared(alone, k))
            labels[k] += " (" + names[k] + ")";
    return labels;
}

namespace {

std::string loop_heading_words(const Region &region, const Loop &loop)
{
    std::string text = "Bucle " + std::to_string(loop.number);
    if (region.number > 1)
        text += " de la región " + std::to_string(region.number);
    if (std::string where = code_words(loop.code); !where.empty())
        text += " (" + where + ")";
    text += ": ";
    if (is_sections(loop) && loop.seen == Loop::Seen::all)
        return text + "sections, " + iterations_of(loop, loop.iterations);
    if (std::string schedule = schedule_words(loop); !schedule.empty())
        text += schedule + ", ";
    if (loop.iterations >= 0)
        text += plural(loop.iterations, "iteración", "iteraciones");
    else
        text += "iteraciones que el runtime no dice";
    long long reported = 0;
    for (const LoopChunk &chunk : loop.chunks)
        reported += chunk.derived ? 0 : 1;
    switch (loop.seen) {
    case Loop::Seen::all:
        return text + " en " +
               plural(static_cast<long long>(loop.chunks.size()), "chunk", "chunks");
    case Loop::Seen::derived:
        return text + " en " +
               plural(static_cast<long long>(loop.chunks.size()), "chunk", "chunks") +
               ". El runtime informó solo del primer chunk de cada thread (" +
               plural(reported, "chunk", "chunks") +
               "); los demás se deducen del reparto por turnos que fija schedule(static, " +
               std::to_string(loop.chunk_size) + ") y se dibujan como deducidos";
    case Loop::Seen::alone:
        return text + ". El runtime no informó de sus chunks, pero en un equipo de 1 thread las "
                      "hizo todas el thread 0: se dibujan como deducidas";
    default:
        if (loop.chunks.empty())
            return text + ". El runtime no informó de sus chunks: no se ve qué thread hizo cada "
                          "iteración";
        return text + (region.lost ? ". Se registraron " : ". El runtime informó de ") +
               plural(loop.seen_iterations, "iteración", "iteraciones") + " en " +
               plural(reported, "chunk", "chunks") + "; de las demás no se ve qué thread las hizo";
    }
}

}  // namespace

// A scan's loop says how it ran: each thread its iterations twice, and
// one thread the step between the passes.
std::string loop_heading(const Region &region, const Loop &loop)
{
    std::string text = loop_heading_words(region, loop);
    return loop.scan ? text + "; un scan: dos pasadas por las mismas iteraciones, y entre ellas el "
                              "paso que las une"
                     : text;
}

const char derived_chunks_legend[] = "+: un chunk deducido, del que el runtime no informó";
