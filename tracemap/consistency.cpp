// The sources of one run must agree: the trace, the chunk size it was made
// with, and its timeline.
#include <algorithm>
#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "input.hpp"
#include "run.hpp"
#include "timeline_document.hpp"
#include "timeline_reader.hpp"

namespace {

// One chunk of thread `t`: its iterations exist, are in no other chunk, and
// were printed by `t`. First and count are below 2^31: their sum fits.
void check_timed_chunk(const Slice &chunk, int t, const std::vector<const Step *> &owner,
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
void check_chunks(const Region &timed, const Region &traced, const std::string &both)
{
    std::vector<const Step *> owner(traced.iterations, nullptr);
    for (const Step &step : traced.steps)
        owner[step.i] = &step;
    std::vector<int> covered(traced.iterations, 0);
    for (std::size_t t = 0; t < timed.threads.size(); t++)
        for (const Slice &slice : timed.threads[t].slices)
            if (slice.activity == Activity::chunk)
                check_timed_chunk(slice, static_cast<int>(t), owner, covered, both);
    for (int i = 0; i < traced.iterations; i++)
        if (covered[i] == 0)
            throw InputError(owner[i]->line, "ningún chunk del timeline tiene la iteración " +
                                                 std::to_string(i) + both);
}

// A construct that `program` does not have: tunetrace has a single, its
// barrier, a loop with its chunks and barriers; blocksum a barrier and a
// master. Empty when the slice is one of the program'traced.
std::string foreign_construct(const Slice &slice, Program program)
{
    if (slice.activity == Activity::task)
        return "una tarea explícita";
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
        return slice.barrier == Barrier::single || slice.barrier == Barrier::loop
                   ? std::string("una barrera «") + barrier_name(slice.barrier) + "»"
                   : "";
    default:
        return "";
    }
}

// blocksum's blocks are ceil(n / T) long for its team of T, and up to four
// elements the region runs on one thread: the trace's blocks prove the
// team.
void check_blocks(const Region &timed, const Region &traced, const std::string &both)
{
    long long team = timed.team;
    std::string threads = "el timeline da un equipo de " + std::to_string(team) + " threads";
    long long n = traced.iterations;
    if (n <= 4) {
        if (team != 1)
            throw InputError(0, threads + ", pero con " + std::to_string(n) +
                                    " elementos blocksum corre en un solo thread" + both);
        return;
    }
    long long block = 0;
    int line = 0;
    for (const Step &step : traced.steps)
        if (step.thread == 0 && block++ == 0)
            line = step.line;
    long long expected = (n + team - 1) / team;
    if (expected != block)
        throw InputError(line, threads + ", que con " + std::to_string(n) +
                                   " elementos suma bloques de " + std::to_string(expected) +
                                   ", pero en la traza el bloque del thread 0 tiene " +
                                   std::to_string(block) + both);
}

// "bucle 2 de la región 3", as a message names it after "el" or "del".
std::string loop_words(const Region &region, const Loop &loop)
{
    return "bucle " + std::to_string(loop.number) +
           (region.number > 1 ? " de la región " + std::to_string(region.number) : "");
}

// The chunk size of any program's run, once its loops agree: each one that
// says its chunk size says that one, and each chunk the runtime reported
// starts where one of that size does. A loop that did not say its size,
// and whose chunks were seen, is named with it.
void add_loops_chunk(Run &run, int chunk)
{
    for (const Region &region : run.regions)
        for (const Loop &loop : region.loops) {
            if (loop.chunk_size > 0 && loop.chunk_size != chunk)
                throw InputError(0, "el " + loop_words(region, loop) + " es de chunks de " +
                                        std::to_string(loop.chunk_size) +
                                        " iteraciones, y --chunk dice " + std::to_string(chunk));
            for (const LoopChunk &seen : loop.chunks)
                if (!seen.derived && seen.first % chunk != 0)
                    throw InputError(
                        0, "el thread " + std::to_string(seen.thread) +
                               " empieza un chunk en la iteración " + std::to_string(seen.first) +
                               " del " + loop_words(region, loop) + ", pero con chunks de " +
                               std::to_string(chunk) + " todo chunk empieza en un múltiplo de " +
                               std::to_string(chunk));
        }
    for (Region &region : run.regions)
        for (Loop &loop : region.loops)
            if (loop.chunk_size == 0 && !loop.chunks.empty())
                loop.chunk_size = chunk;
}

// The trace's region as its timeline saw it, once they agree: its team,
// what each thread did when, and its loop, which is the one the timeline
// saw: where it is and when each thread met it come from there, its chunks
// from the trace, which agrees with them.
void take_team(Region &traced, Region &timed)
{
    traced.timed = true;
    traced.requested = timed.requested;
    traced.team = timed.team;
    traced.span = timed.span;
    traced.threads.resize(static_cast<std::size_t>(std::max(traced.printed, traced.team)));
    for (int t = 0; t < timed.team; t++) {
        Thread &thread = traced.threads[t];
        thread.task = timed.threads[t].task;
        thread.task_event = timed.threads[t].task_event;
        thread.slices = std::move(timed.threads[t].slices);
        // tunetrace and blocksum write one barrier directive each and no
        // static loop: a barrier of theirs that their recorder could not
        // name is that directive.
        for (Slice &slice : thread.slices)
            if (slice.activity == Activity::wait &&
                slice.barrier == Barrier::explicit_or_static_loop)
                slice.barrier = Barrier::explicit_barrier;
    }
    if (!timed.loops.empty())
        traced.loops[0] = std::move(timed.loops[0]);
    traced.loops[0].events.resize(traced.threads.size());
    traced.code = timed.code;
    traced.event = timed.event;
    traced.locks = std::move(timed.locks);
    traced.task_places = std::move(timed.task_places);
}

}  // namespace

void add_chunk(Run &run, int chunk)
{
    if (run.program == Program::blocksum)
        throw InputError(0,
                         "blocksum reparte bloques, no chunks: --chunk solo vale para tunetrace");
    if (!traced(run))
        return add_loops_chunk(run, chunk);
    Region &region = run.regions[0];
    std::map<int, int> last_i;  // per thread
    for (const Step &step : region.steps) {
        auto last = last_i.find(step.thread);
        bool starts_run = last == last_i.end() || step.i != last->second + 1;
        if (starts_run && step.i % chunk != 0)
            throw InputError(step.line,
                             "el thread " + std::to_string(step.thread) +
                                 " empieza un tramo en la iteración " + std::to_string(step.i) +
                                 ", pero con chunks de " + std::to_string(chunk) +
                                 " todo tramo empieza en un múltiplo de " + std::to_string(chunk));
        last_i[step.thread] = step.i;
    }
    region.chunk = chunk;
    summarise(region);
    trace_loop(region);
}

void add_timeline(Run &run, Timeline timeline)
{
    Region &traced = run.regions[0];
    std::string both = " (timeline " + timeline.recording.label + ", traza " + run.label + ")";
    if (timeline.regions.empty())
        throw InputError(0,
                         "el timeline " + timeline.recording.label + " " + timeline_without_region);
    if (timeline.regions.size() > 1)
        throw InputError(0, "el evento " + std::to_string(timeline.regions[1].event) +
                                " del timeline " + timeline.recording.label +
                                " (parallel) es una segunda región paralela, y tunetrace y "
                                "blocksum abren una sola");
    // The trace has every iteration, the timeline only what was recorded
    // before a log filled: they cannot be checked against each other.
    if (timeline.recording.dropped > 0)
        throw InputError(0, "el timeline " + timeline.recording.label + " " +
                                timeline_reading::incomplete(timeline.recording.dropped));
    const Region &timed = timeline.regions[0];
    for (const Thread &thread : timed.threads)
        for (const Slice &slice : thread.slices)
            if (std::string construct = foreign_construct(slice, run.program); !construct.empty()) {
                std::string message =
                    "el evento " + std::to_string(slice.event) + " del timeline es " + construct;
                throw InputError(0, message.append(", que ")
                                        .append(program_name(run.program))
                                        .append(" no tiene")
                                        .append(both));
            }
    int team = timed.team;
    for (const Step &step : traced.steps)
        if (step.thread >= team)
            throw InputError(step.line, "el thread " + std::to_string(step.thread) +
                                            " imprimió esta línea, pero el timeline da un equipo "
                                            "de " +
                                            std::to_string(team) +
                                            (team == 1 ? " thread" : " threads") + both);
    if (run.program == Program::blocksum)
        check_blocks(timed, traced, both);
    // A timeline with chunks says so: read_timeline refuses chunks beside
    // "chunks": false, so every chunk present is checked here.
    if (run.program == Program::tunetrace && timeline.recording.chunks)
        check_chunks(timed, traced, both);

    take_team(traced, timeline.regions[0]);
    run.recording = std::move(timeline.recording);
    // The chunks the runtime reported say the chunk size, unless --chunk
    // did; then they must agree.
    if (run.program == Program::tunetrace && run.recording->chunks) {
        int shown = chunk_of_timeline(traced);
        if (traced.chunk > 0 && shown > 0 && shown != traced.chunk)
            throw InputError(0, "los chunks del timeline son de " + std::to_string(shown) +
                                    " iteraciones, y --chunk dice " + std::to_string(traced.chunk) +
                                    both);
        if (traced.chunk == 0)
            traced.chunk = shown;
    }
    summarise(traced);
    trace_loop(traced);
}
