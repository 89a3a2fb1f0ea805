#include "run.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "timeline_format.hpp"

const char *program_name(Program program)
{
    static const char *const names[] = {"tunetrace", "blocksum", "el programa"};
    return names[static_cast<int>(program)];
}

bool traced(const Run &run) { return run.program != Program::other; }

bool Thread::was_cut(int event) const
{
    return std::binary_search(cut_events.begin(), cut_events.end(), event);
}

const char *barrier_name(Barrier barrier) { return timeline_format::name(barrier); }

double TimeUse::waiting() const
{
    double total = 0;
    for (double wait : waits)
        total += wait;
    return total;
}

std::vector<bool> sections_barriers(const Thread &thread, const std::vector<Loop> &loops)
{
    std::vector<bool> sections(thread.slices.size(), false);
    int last_loop = -1;
    for (std::size_t k = 0; k < thread.slices.size(); k++) {
        const Slice &slice = thread.slices[k];
        if (slice.activity == Activity::loop)
            last_loop = slice.loop();
        else if (slice.activity == Activity::wait && slice.barrier == Barrier::loop &&
                 last_loop >= 0 && static_cast<std::size_t>(last_loop) < loops.size() &&
                 loops[last_loop].schedule == "sections")
            sections[k] = true;
    }
    return sections;
}

namespace {

// What a moment of a thread's time is counted as: the highest of what is
// open then. A barrier's wait is at_barrier plus the barrier's number.
// Running an explicit task is above the rest: it is work wherever it ran;
// but a wait for tasks is above the task that waits, whose stretch holds
// it (a wait holds no task: one run inside it ends the wait's stretch).
enum Use {
    in_task = 0,
    at_barrier = 1,
    in_chunk = 6,
    in_single = 7,
    in_master = 8,
    in_explicit_task = 9,
    at_task_wait = 10,  // plus the kind of wait
    uses = 12
};
static_assert(at_task_wait + timeline_format::task_wait_kinds == uses);
static_assert(at_barrier + barrier_kinds == in_chunk);

// A chunk the thread was mostly not running in: wall time more than twice
// its CPU time, and at least 10 µs apart.
bool far_longer_than_cpu(const Slice &chunk)
{
    return chunk.cpu >= 0 && chunk.span.length() > 2 * chunk.cpu &&
           chunk.span.length() - chunk.cpu >= 10;
}

// Where each use of the thread's time opens (+(use + 1)) and closes
// (-(use + 1)), in time order. The loop is work only where the runtime
// reports no chunks in the region (`has_chunks`): a thread that got none
// of a loop whose chunks are reported ran none of it.
std::vector<std::pair<double, int>> boundaries_of(const Thread &thread, bool has_chunks)
{
    std::vector<std::pair<double, int>> boundaries;
    auto add = [&](Span span, int use) {
        boundaries.emplace_back(span.begin, use + 1);
        boundaries.emplace_back(span.end, -(use + 1));
    };
    add(thread.task, in_task);
    for (const Slice &slice : thread.slices) {
        if (slice.activity == Activity::chunk ||
            (slice.activity == Activity::loop && (!has_chunks || slice.derived)))
            add(slice.span, in_chunk);
        else if (slice.activity == Activity::single)
            add(slice.span, in_single);
        else if (slice.activity == Activity::master)
            add(slice.span, in_master);
        else if (slice.activity == Activity::wait)
            add(slice.span, at_barrier + static_cast<int>(slice.barrier));
        else if (slice.activity == Activity::task)
            add(slice.span, in_explicit_task);
        else if (slice.activity == Activity::task_wait)
            add(slice.span, at_task_wait + static_cast<int>(slice.first));
    }
    std::sort(boundaries.begin(), boundaries.end());
    return boundaries;
}

// Adds `length` of time counted as `use` to `time`.
void count(TimeUse &time, int use, double length)
{
    if (use == in_task)
        time.outside += length;
    else if (use >= at_barrier && use < in_chunk)
        time.waits[use - at_barrier] += length;
    else if (use == in_chunk)
        time.chunks += length;
    else if (use == in_single)
        time.single += length;
    else if (use == in_master)
        time.master += length;
    else if (use >= at_task_wait)
        time.task_waits[use - at_task_wait] += length;
    else if (use == in_explicit_task)
        time.tasks += length;
}

// A task run in a chunk or at a barrier used its CPU time for the task,
// not for the chunk or the wait around it: of the thread's chunks, and of
// its waits, which never overlap, the last one to begin before it is the
// one it can be in (a recorder may write a wait after the tasks run in it).
// Takes each task's CPU time out of `chunks` or `waits`.
void take_out_cpu_of_tasks(const Thread &thread, double &chunks, double &waits)
{
    std::vector<Span> chunk_spans, wait_spans;
    for (const Slice &slice : thread.slices)
        if (slice.activity == Activity::chunk || slice.activity == Activity::wait)
            (slice.activity == Activity::chunk ? chunk_spans : wait_spans).push_back(slice.span);
    auto by_begin = [](Span a, Span b) { return a.begin < b.begin; };
    std::sort(chunk_spans.begin(), chunk_spans.end(), by_begin);
    std::sort(wait_spans.begin(), wait_spans.end(), by_begin);
    auto held = [&](const std::vector<Span> &spans, Span task) {
        auto after = std::upper_bound(spans.begin(), spans.end(), task, by_begin);
        return after != spans.begin() && std::prev(after)->begin <= task.begin &&
               task.end <= std::prev(after)->end;
    };
    for (const Slice &slice : thread.slices) {
        if (slice.activity != Activity::task || slice.cpu < 0)
            continue;
        if (held(wait_spans, slice.span))
            waits -= slice.cpu;
        else if (held(chunk_spans, slice.span))
            chunks -= slice.cpu;
    }
}

// What the CPU clock says of the thread's chunks and waits, when it says
// it of every one.
void add_cpu(const Thread &thread, TimeUse &time)
{
    double chunks = 0, waits = 0;
    bool chunks_known = true, waits_known = true;
    for (const Slice &slice : thread.slices) {
        if (slice.activity == Activity::chunk) {
            chunks += slice.cpu;
            chunks_known = chunks_known && slice.cpu >= 0;
            if (far_longer_than_cpu(slice))
                time.chunks_without_cpu += slice.span.length() - slice.cpu;
        } else if (slice.activity == Activity::wait) {
            waits += slice.cpu;
            waits_known = waits_known && slice.cpu >= 0;
        }
    }
    take_out_cpu_of_tasks(thread, chunks, waits);
    time.chunks_cpu = chunks_known ? std::max(0.0, chunks) : -1;
    time.waits_cpu = waits_known ? std::max(0.0, waits) : -1;
}

// How many explicit tasks the thread ran, each counted once however many
// stretches it ran in.
long long tasks_run(const Thread &thread)
{
    std::vector<long long> numbers;
    for (const Slice &slice : thread.slices)
        if (slice.activity == Activity::task)
            numbers.push_back(slice.first);
    std::sort(numbers.begin(), numbers.end());
    return std::unique(numbers.begin(), numbers.end()) - numbers.begin();
}

// Of the thread's waits at a loop's barrier, those after a sections
// construct, the loop it met last.
double sections_waits(const Thread &thread, Span region, const std::vector<Loop> &loops)
{
    double total = 0;
    std::vector<bool> sections = sections_barriers(thread, loops);
    for (std::size_t k = 0; k < thread.slices.size(); k++)
        if (sections[k]) {
            const Slice &slice = thread.slices[k];
            total += std::max(0.0, std::min(slice.span.end, region.end) -
                                       std::max(slice.span.begin, region.begin));
        }
    return total;
}

TimeUse time_use(const Thread &thread, Span region, bool has_chunks)
{
    TimeUse time;
    add_cpu(thread, time);
    time.tasks_run = tasks_run(thread);
    time.before_task =
        thread.unbegun ? 0 : std::max(0.0, std::min(thread.task.begin, region.end) - region.begin);
    std::vector<std::pair<double, int>> boundaries = boundaries_of(thread, has_chunks);
    int open[uses] = {};
    for (std::size_t k = 0; k + 1 < boundaries.size(); k++) {
        open[std::abs(boundaries[k].second) - 1] += boundaries[k].second > 0 ? 1 : -1;
        double from = boundaries[k].first, to = boundaries[k + 1].first;
        int use = uses - 1;
        while (use >= 0 && open[use] == 0)
            use--;
        if (to <= from || use < 0)
            continue;
        count(time, use, std::max(0.0, std::min(to, region.end) - std::max(from, region.begin)));
        if (use >= at_barrier && use < in_chunk)
            time.past_region += std::max(0.0, to - std::max(from, region.end));
    }
    return time;
}

// The spans of a thread's slices that count as `use`, in time order: a
// thread is in one chunk, one single, one master at a time.
std::vector<Span> spans_of(const Thread &thread, int use, bool has_chunks)
{
    std::vector<Span> spans;
    for (const Slice &slice : thread.slices) {
        bool work = slice.activity == Activity::chunk ||
                    (slice.activity == Activity::loop && (!has_chunks || slice.derived));
        if ((use == in_chunk && work) || (use == in_single && slice.activity == Activity::single) ||
            (use == in_master && slice.activity == Activity::master))
            spans.push_back(slice.span);
    }
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.begin < b.begin; });
    return spans;
}

bool within(const std::vector<Span> &spans, double moment)
{
    auto after = std::upper_bound(spans.begin(), spans.end(), moment,
                                  [](double at, const Span &span) { return at < span.begin; });
    return after != spans.begin() && moment < std::prev(after)->end;
}

// The moments the thread ran explicit tasks, as spans that do not
// overlap, in time order: a task run while another waited lies within it.
std::vector<Span> task_spans_of(const Thread &thread)
{
    std::vector<Span> spans;
    for (const Slice &slice : thread.slices)
        if (slice.activity == Activity::task)
            spans.push_back(slice.span);
    std::sort(spans.begin(), spans.end(),
              [](const Span &a, const Span &b) { return a.begin < b.begin; });
    std::vector<Span> joined;
    for (const Span &span : spans)
        if (!joined.empty() && span.begin < joined.back().end)
            joined.back().end = std::max(joined.back().end, span.end);
        else
            joined.push_back(span);
    return joined;
}

// Each wait of the thread for a lock, counted by lock and by what it was
// in when it began to wait: an explicit task, which is work of its own
// wherever the thread ran it; else a chunk (or the loop, where that is
// its work), the single, the master, or else its task alone.
std::vector<LockWait> lock_waits_of(const Thread &thread, Span region, bool has_chunks)
{
    const std::vector<Span> in[] = {spans_of(thread, in_chunk, has_chunks),
                                    spans_of(thread, in_single, has_chunks),
                                    spans_of(thread, in_master, has_chunks)};
    const std::vector<Span> in_tasks = task_spans_of(thread);
    std::vector<LockWait> waits;
    for (const Slice &slice : thread.slices) {
        if (slice.activity != Activity::mutex_wait || slice.lock() < 0)
            continue;
        int container = 0;
        if (within(in_tasks, slice.span.begin))
            container = 4;
        else
            while (container < 3 && !within(in[container], slice.span.begin))
                container++;
        double length = std::max(0.0, std::min(slice.span.end, region.end) -
                                          std::max(slice.span.begin, region.begin));
        auto same = std::find_if(waits.begin(), waits.end(), [&](const LockWait &wait) {
            return wait.lock == slice.lock() && wait.within == container;
        });
        if (same == waits.end())
            waits.push_back({slice.lock(), container, length});
        else
            same->time += length;
    }
    return waits;
}

// Each lock's entries and waits, by every thread of the region.
void count_locks(Region &region)
{
    for (Lock &lock : region.locks)
        lock.entries = 0, lock.waited = lock.longest = 0;
    for (const Thread &thread : region.threads)
        for (const Slice &slice : thread.slices) {
            if (slice.lock() < 0)
                continue;
            Lock &lock = region.locks[slice.lock()];
            if (slice.activity == Activity::mutex_held)
                lock.entries++;
            else if (slice.activity == Activity::mutex_wait) {
                lock.waited += slice.span.length();
                lock.longest = std::max(lock.longest, slice.span.length());
            }
        }
}

// How many explicit tasks each thread of the region created, each counted
// once however many stretches it ran in and whoever ran it; left unknown
// when the recorder said of no task who created it.
void count_tasks_created(Region &region)
{
    std::vector<std::pair<long long, int>> tasks;  // number, creator
    for (const Thread &thread : region.threads)
        for (const Slice &slice : thread.slices)
            if (slice.activity == Activity::task && slice.creator >= 0)
                tasks.emplace_back(slice.first, slice.creator);
    if (tasks.empty())
        return;
    std::sort(tasks.begin(), tasks.end());
    tasks.erase(std::unique(tasks.begin(), tasks.end()), tasks.end());
    for (Thread &thread : region.threads)
        thread.time.tasks_created = 0;
    for (const auto &task : tasks)
        if (task.second < static_cast<int>(region.threads.size()))
            region.threads[static_cast<std::size_t>(task.second)].time.tasks_created++;
}

}  // namespace

void summarise(Region &region)
{
    for (Thread &thread : region.threads) {
        thread.iterations = thread.runs = thread.chunks = 0;
        thread.first = thread.last = -1;
        thread.last_sum = 0;
    }
    for (const Step &step : region.steps) {
        Thread &thread = region.threads[step.thread];
        if (thread.first < 0)
            thread.first = step.i;
        if (step.i != thread.last + 1 || thread.last < 0)
            thread.runs++;
        // A thread's iterations increase, so a new chunk is a new i / chunk.
        if (region.chunk > 0 &&
            (thread.last < 0 || step.i / region.chunk != thread.last / region.chunk))
            thread.chunks++;
        thread.iterations++;
        thread.last = step.i;
        thread.last_sum = step.sum;
    }
    time_threads(region);
    if (!region.locks.empty())
        count_locks(region);
}

void time_threads(Region &region)
{
    bool has_chunks =
        std::any_of(region.threads.begin(), region.threads.end(), [](const Thread &thread) {
            return std::any_of(thread.slices.begin(), thread.slices.end(), [](const Slice &slice) {
                return slice.activity == Activity::chunk;
            });
        });
    for (Thread &thread : region.threads) {
        thread.time = region.timed ? time_use(thread, region.span, has_chunks) : TimeUse{};
        double loop_waits = thread.time.waits[static_cast<int>(Barrier::loop)];
        thread.time.sections_waits =
            std::min(loop_waits, sections_waits(thread, region.span, region.loops));
    }
    count_tasks_created(region);
    if (region.locks.empty())
        return;
    for (Thread &thread : region.threads)
        thread.time.lock_waits = lock_waits_of(thread, region.span, has_chunks);
}

void trace_loop(Region &region)
{
    if (region.loops.empty()) {
        Loop loop;
        loop.number = 1;
        loop.events.assign(region.threads.size(), 0);
        region.loops.push_back(std::move(loop));
    }
    Loop &loop = region.loops[0];
    loop.chunk_size = region.chunk;
    loop.iterations = region.iterations;
    loop.seen = region.chunk > 0 ? Loop::Seen::all : Loop::Seen::tramos;
    loop.seen_iterations = region.iterations;
    std::vector<const Step *> owner(static_cast<std::size_t>(region.iterations), nullptr);
    for (const Step &step : region.steps)
        owner[step.i] = &step;
    loop.chunks.clear();
    for (int i = 0; i < region.iterations; i++) {
        if (owner[i] == nullptr)
            continue;
        bool starts = i == 0 || owner[i - 1] == nullptr ||
                      owner[i - 1]->thread != owner[i]->thread ||
                      (region.chunk > 0 && i % region.chunk == 0);
        if (starts)
            loop.chunks.push_back({i, 0, 0, static_cast<std::uint16_t>(owner[i]->thread), false});
        loop.chunks.back().count++;
    }
}

int last_iteration_thread(const Region &region)
{
    for (const Step &step : region.steps)
        if (step.i == region.iterations - 1)
            return step.thread;
    return -1;
}

Run program_run(Timeline timeline, const std::string &label)
{
    Run run;
    run.program = Program::other;
    run.label = label;
    run.recording = std::move(timeline.recording);
    run.regions = std::move(timeline.regions);
    run.regions_run = run.regions.size();
    for (Region &region : run.regions) {
        summarise(region);
        run.loops_run += region.loops.size();
        run.leagues_run += region.league ? 1 : 0;
    }
    return run;
}

int chunk_of_timeline(const Region &region)
{
    long long size = 0;
    std::vector<const Slice *> chunks;
    for (const Thread &thread : region.threads)
        for (const Slice &slice : thread.slices)
            if (slice.activity == Activity::chunk) {
                chunks.push_back(&slice);
                if (slice.first + slice.count < region.iterations)
                    size = std::max(size, slice.count);
            }
    // With only the chunk that ends the loop, the size could be anything
    // from its count up.
    if (size == 0)
        return 0;
    for (const Slice *chunk : chunks) {
        bool last = chunk->first + chunk->count >= region.iterations;
        if (chunk->first % size != 0 || (last ? chunk->count > size : chunk->count != size))
            return 0;
    }
    return size <= 1000000 ? static_cast<int>(size) : 0;
}
