#include "drawing.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "run.hpp"
#include "wording.hpp"

bool ran_tasks(const Region &region)
{
    return std::any_of(region.threads.begin(), region.threads.end(), [](const Thread &thread) {
        return std::any_of(thread.slices.begin(), thread.slices.end(),
                           [](const Slice &slice) { return slice.activity == Activity::task; });
    });
}

bool is_drawn(const Recording &recording, const Slice &slice)
{
    return slice.activity == Activity::loop
               ? !recording.chunks || slice.derived
               : slice.activity != Activity::other_single && slice.activity != Activity::mutex_held;
}

bool waits_unsure(const Region &region)
{
    return std::any_of(region.threads.begin(), region.threads.end(), [](const Thread &thread) {
        return std::any_of(thread.slices.begin(), thread.slices.end(), [](const Slice &slice) {
            return slice.activity == Activity::wait &&
                   slice.barrier == Barrier::explicit_or_static_loop;
        });
    });
}

bool waits_for_locks(const Region &region)
{
    return std::any_of(region.threads.begin(), region.threads.end(), [](const Thread &thread) {
        return std::any_of(thread.slices.begin(), thread.slices.end(), [](const Slice &slice) {
            return slice.activity == Activity::mutex_wait;
        });
    });
}

bool waits_for_tasks(const Region &region)
{
    return std::any_of(region.threads.begin(), region.threads.end(), [](const Thread &thread) {
        return std::any_of(thread.slices.begin(), thread.slices.end(), [](const Slice &slice) {
            return slice.activity == Activity::task_wait;
        });
    });
}

bool shows(const Span &drawn, const Span &span)
{
    return span.length() > 0 ? span.end > drawn.begin && span.begin < drawn.end
                             : span.begin >= drawn.begin && span.begin <= drawn.end;
}

LoopBarrierEnds loop_barrier_ends(const Region &region, Span drawn)
{
    LoopBarrierEnds ends;
    for (const Thread &thread : region.threads) {
        std::vector<bool> sections = sections_barriers(thread, region.loops);
        for (std::size_t k = 0; k < thread.slices.size(); k++) {
            const Slice &slice = thread.slices[k];
            if (slice.activity == Activity::wait && slice.barrier == Barrier::loop &&
                shows(drawn, slice.span))
                (sections[k] ? ends.sections : ends.loops) = true;
        }
    }
    return ends;
}

namespace {

// For each column of a thread's timeline, what fills it most: the
// construct (or, failing one, the wait) that overlaps it longest, weighed
// slice by slice in the thread's order, so that of two alike the first
// wins.
struct Columns {
    Span drawn;
    double step;
    int count;
    std::vector<double> construct_length, wait_length;
    std::string construct, wait;
    // Waits for locks, which lie inside the construct that waited.
    std::vector<double> lock_length;
    // The time explicit tasks ran in each column: work wherever it was, so
    // it is weighed against the rest of the construct or the wait it ran in.
    std::vector<double> task_length;
    // Waits for tasks, which lie inside the construct that waited, and
    // the kind of the longest in each column.
    std::vector<double> task_wait_length;
    std::string task_wait;
    bool by_loop;  // chunks marked by their loop's mark

    Columns(Span drawn_span, double column_step, int columns, bool loops_apart)
        : drawn(drawn_span), step(column_step), count(columns), construct_length(columns, -1),
          wait_length(columns, 0), construct(columns, '\0'), wait(columns, '\0'),
          lock_length(columns, 0), task_length(columns, 0), task_wait_length(columns, 0),
          task_wait(columns, '\0'), by_loop(loops_apart)
    {
    }

    // Whether the column shows a wait for a lock: one that takes at least
    // half of the construct it is in there, or, in none, more of it than
    // any barrier's wait.
    bool shows_lock(int c) const
    {
        if (lock_length[c] <= 0)
            return false;
        return construct[c] != 0 ? 2 * lock_length[c] >= construct_length[c]
                                 : lock_length[c] >= wait_length[c];
    }

    // Whether the column shows a wait for tasks: one that takes at least
    // half of the task, construct or wait around it there (the stretch of
    // the task that waits holds it; the tasks run meanwhile do not).
    bool shows_task_wait(int c) const
    {
        if (task_wait_length[c] <= 0)
            return false;
        double around = std::max({construct_length[c], wait_length[c], task_length[c]});
        return 2 * task_wait_length[c] >= around;
    }

    // 'T' where the column's tasks fill at least as much as the construct
    // or the wait they ran in leaves of it; 0 where they do not.
    char task_mark(int c) const
    {
        if (task_length[c] <= 0)
            return 0;
        double around = std::max(construct_length[c], wait_length[c]);
        return task_length[c] >= around - task_length[c] ? 'T' : 0;
    }

    // The column's mark: a wait for a lock above all, then one for tasks,
    // the tasks it ran, the construct, the wait, and '.' inside the
    // thread's task.
    char mark(int c, Span task) const
    {
        return shows_lock(c)              ? lock_mark
               : shows_task_wait(c)       ? task_wait[c]
               : task_mark(c) != 0        ? task_mark(c)
               : construct[c] != 0        ? construct[c]
               : wait[c] != 0             ? wait[c]
               : overlap(at(c), task) > 0 ? '.'
                                          : ' ';
    }

    Span at(int c) const
    {
        double from = drawn.begin + c * step;
        return Span{from, std::min(from + step, drawn.end)};
    }

    static double overlap(Span column, Span span)
    {
        return std::max(0.0, std::min(column.end, span.end) - std::max(column.begin, span.begin));
    }

    // A wait for tasks: its column's mark is the first kind there.
    void weigh_task_wait(const Slice &slice, int c, double length)
    {
        if (length > 0 && task_wait_length[c] <= 0)
            task_wait[c] = task_wait_marks[slice.first];
        task_wait_length[c] += length;
    }

    void weigh(const Slice &slice, int c)
    {
        static const char wait_marks[barrier_kinds] = {'-', '=', '~', '_', unsure_wait_mark};
        Span column = at(c);
        double length = overlap(column, slice.span);
        if (slice.activity == Activity::mutex_wait) {
            lock_length[c] += length;
            return;
        }
        if (slice.activity == Activity::task_wait) {
            weigh_task_wait(slice, c, length);
            return;
        }
        if (slice.activity == Activity::task) {
            bool here =
                length > 0 || (slice.span.begin >= column.begin && slice.span.begin < column.end);
            if (here)
                task_length[c] += std::max(length, 1e-9);
            return;
        }
        if (slice.activity == Activity::wait) {
            if (length > wait_length[c]) {
                wait_length[c] = length;
                wait[c] = wait_marks[static_cast<int>(slice.barrier)];
            }
            return;
        }
        bool here =
            length > 0 || (slice.span.begin >= column.begin && slice.span.begin < column.end);
        if (here && length > construct_length[c]) {
            construct_length[c] = length;
            construct[c] = slice.activity == Activity::single   ? 'S'
                           : slice.activity == Activity::master ? 'M'
                           : by_loop                            ? loop_mark(slice.loop())
                                                                : '#';
        }
    }

    // The column a moment falls in, or the one just outside the drawing on
    // its side: a window far narrower than a slice puts the slice's ends
    // more columns away than an int holds.
    int column_of(double moment) const
    {
        double column = std::floor((moment - drawn.begin) / step);
        return static_cast<int>(std::clamp(column, -1.0, static_cast<double>(count)));
    }

    // Only the columns the slice reaches, a column to each side for the
    // rounding of their bounds.
    void weigh(const Slice &slice)
    {
        int first = column_of(slice.span.begin) - 1;
        int last = column_of(slice.span.end) + 1;
        for (int c = std::max(0, first); c <= std::min(count - 1, last) && at(c).begin < drawn.end;
             c++)
            weigh(slice, c);
    }
};

}  // namespace

char loop_mark(int loop) { return loop_marks[std::max(loop, 0) % loop_mark_count]; }

std::vector<int> drawn_loops(const Recording &recording, const Region &region)
{
    std::vector<int> loops;
    for (const Thread &thread : region.threads)
        for (const Slice &slice : thread.slices)
            if ((slice.activity == Activity::chunk || slice.activity == Activity::loop) &&
                is_drawn(recording, slice))
                loops.push_back(std::max(slice.loop(), 0));
    std::sort(loops.begin(), loops.end());
    loops.erase(std::unique(loops.begin(), loops.end()), loops.end());
    return loops;
}

std::string marks_along(const Recording &recording, const Thread &thread, Span drawn, double step,
                        int columns, bool by_loop)
{
    Columns weighed(drawn, step, columns, by_loop);
    if (step > 0)
        for (const Slice &slice : thread.slices)
            if (is_drawn(recording, slice))
                weighed.weigh(slice);
    std::string marks(columns, ' ');
    for (int c = 0; c < columns; c++) {
        if (weighed.at(c).begin < drawn.end)
            marks[c] = weighed.mark(c, thread.task);
    }
    // The cut is marked in the column it falls in; at the window's end, in
    // the last column drawn.
    if (std::optional<double> end = cut_end(thread);
        end && step > 0 && columns > 0 && *end >= drawn.begin && *end <= drawn.end) {
        int last = 0;
        while (last + 1 < columns && weighed.at(last + 1).begin < drawn.end)
            last++;
        auto column = static_cast<long long>(std::floor((*end - drawn.begin) / step));
        marks[static_cast<std::size_t>(std::clamp<long long>(column, 0, last))] = cut_mark;
    }
    return marks;
}

std::optional<double> cut_end(const Thread &thread)
{
    if (thread.cut_events.empty())
        return std::nullopt;
    double end = thread.was_cut(thread.task_event) ? thread.task.end : 0;
    for (const Slice &slice : thread.slices)
        if (thread.was_cut(slice.event))
            end = std::max(end, slice.span.end);
    return end;
}

bool shows_cut(const Region &region, Span drawn)
{
    return std::any_of(region.threads.begin(), region.threads.end(), [&](const Thread &thread) {
        std::optional<double> end = cut_end(thread);
        return end && *end >= drawn.begin && *end <= drawn.end;
    });
}

namespace {

// Constructs of compared runs matched by their place: for each, its
// index in each run's list, or -1 where the run has none.
using Counterparts = std::vector<std::vector<int>>;

// Matches the constructs each run has (`count(run)` of them), each at
// `place(run, k)`: the n-th at one place in one run is the n-th there in
// every other, in the order the runs first have them.
template <typename Count, typename Place>
Counterparts matched(std::size_t runs, Count count, Place place)
{
    Counterparts groups;
    std::map<std::pair<std::string, int>, std::size_t> group_of;
    for (std::size_t r = 0; r < runs; r++) {
        std::map<std::string, int> met;
        for (int k = 0; k < count(r); k++) {
            std::string where = place(r, k);
            auto [at, added] = group_of.try_emplace({where, met[where]++}, groups.size());
            if (added)
                groups.emplace_back(runs, -1);
            groups[at->second][r] = k;
        }
    }
    return groups;
}

// A traced run's region and loop are at one place with every other's.
std::string place_in(const Run &run, const Code &code)
{
    return traced(run) ? std::string() : place_of(code);
}

}  // namespace

namespace {

// The first run that has the construct, which the others' lines name.
std::size_t first_having(const std::vector<int> &group)
{
    std::size_t having = 0;
    while (group[having] < 0)
        having++;
    return having;
}

// Run `r`'s region of `group`, whose loops are matched as `loops`: the
// axis each of its loops shares, and what it lacks of the others' loops.
DrawnRegion drawn_region(const std::vector<Run> &runs, const std::vector<int> &group,
                         const Counterparts &loops, std::size_t r)
{
    auto region_of = [&](std::size_t run) -> const Region & {
        return runs[run].regions[group[run]];
    };
    DrawnRegion item;
    item.run = r;
    item.region = group[r];
    if (group[r] < 0) {
        std::size_t having = first_having(group);
        item.lacking.push_back(lacking_region(runs[r], runs[having], region_of(having)));
        return item;
    }
    item.axis_iterations.assign(region_of(r).loops.size(), -1);
    for (const std::vector<int> &loop : loops) {
        if (loop[r] < 0) {
            std::size_t with = first_having(loop);
            item.lacking.push_back(lacking_loop(runs[r], runs[with], region_of(with),
                                                region_of(with).loops[loop[with]]));
            continue;
        }
        long long longest = -1;
        for (std::size_t other = 0; other < runs.size(); other++)
            if (loop[other] >= 0)
                longest = std::max(longest, region_of(other).loops[loop[other]].iterations);
        item.axis_iterations[loop[r]] = longest;
    }
    return item;
}

}  // namespace

std::vector<DrawnRegion> drawn_regions(const std::vector<Run> &runs)
{
    Counterparts regions = matched(
        runs.size(), [&](std::size_t r) { return static_cast<int>(runs[r].regions.size()); },
        [&](std::size_t r, int k) { return place_in(runs[r], runs[r].regions[k].code); });
    std::vector<DrawnRegion> drawn;
    for (const std::vector<int> &group : regions) {
        auto loops_of = [&](std::size_t r) -> const std::vector<Loop> & {
            return runs[r].regions[group[r]].loops;
        };
        Counterparts loops = matched(
            runs.size(),
            [&](std::size_t r) { return group[r] < 0 ? 0 : static_cast<int>(loops_of(r).size()); },
            [&](std::size_t r, int k) { return place_in(runs[r], loops_of(r)[k].code); });
        for (std::size_t r = 0; r < runs.size(); r++)
            drawn.push_back(drawn_region(runs, group, loops, r));
    }
    return drawn;
}

Span drawn_span(const TimeWindow &window, const Region &region)
{
    Span whole = region.span;
    if (window.kind == TimeWindow::microseconds)
        return {std::clamp(window.span.begin, whole.begin, whole.end),
                std::clamp(window.span.end, whole.begin, whole.end)};
    if (window.kind == TimeWindow::loop) {
        // Only the loops the region still holds: of a region whose loops
        // --loop chose, the window is theirs, not the others' (a nowait
        // loop ends before the next one does).
        std::vector<bool> kept;
        for (const Loop &loop : region.loops)
            if (loop.number > 0) {
                kept.resize(std::max(kept.size(), static_cast<std::size_t>(loop.number)));
                kept[loop.number - 1] = true;
            }
        auto is_kept = [&kept](int loop) {
            return loop < 0 || (static_cast<std::size_t>(loop) < kept.size() && kept[loop]);
        };
        Span loop{whole.end, whole.begin};
        for (const Thread &thread : region.threads)
            for (const Slice &slice : thread.slices)
                if ((slice.activity == Activity::loop || slice.activity == Activity::chunk) &&
                    is_kept(slice.loop())) {
                    loop.begin = std::min(loop.begin, slice.span.begin);
                    loop.end = std::max(loop.end, slice.span.end);
                }
        if (loop.begin < loop.end)
            return loop;
    }
    return whole;
}

double time_axis_length(const Drawing &drawing)
{
    double longest = 0;
    for (const Run &run : drawing.runs)
        for (const Region &region : run.regions)
            if (region.timed)
                longest = std::max(longest, drawn_span(drawing.window, region).length());
    return longest;
}

std::string drawn_timeline_heading(const Recording &recording, const Run &run, const Region &region,
                                   const TimeWindow &window)
{
    std::string head = timeline_heading(recording, run, region);
    if (window.kind != TimeWindow::whole)
        head += window_note(drawn_span(window, region), window.kind == TimeWindow::loop);
    return head;
}

double round_step(double least)
{
    double power = std::pow(10.0, std::floor(std::log10(least)));
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (factor * power >= least)
            return factor * power;
    return 10 * power;
}
