#include "drawing.hpp"

#include <algorithm>
#include <cmath>

#include "wording.hpp"

bool is_drawn(const Recording &recording, const Slice &slice)
{
    return slice.activity == Activity::loop ? !recording.chunks || slice.derived
                                            : slice.activity != Activity::other_single;
}

char mark_at(const Recording &recording, const Thread &thread, double from, double to)
{
    auto overlap = [&](const Span &span) {
        return std::max(0.0, std::min(to, span.end) - std::max(from, span.begin));
    };
    static const char wait_marks[barrier_kinds] = {'-', '=', '~', '_'};
    // A construct shows wherever it is, however short, over any wait; a
    // wait over the task; of two of a kind the one that fills more of it.
    double best_construct = -1, best_wait = 0;
    char construct = 0, wait = 0;
    for (const Slice &slice : thread.slices) {
        if (!is_drawn(recording, slice))
            continue;
        double length = overlap(slice.span);
        if (slice.activity == Activity::wait) {
            if (length > best_wait) {
                best_wait = length;
                wait = wait_marks[static_cast<int>(slice.barrier)];
            }
            continue;
        }
        bool here = length > 0 || (slice.span.begin >= from && slice.span.begin < to);
        if (here && length > best_construct) {
            best_construct = length;
            construct = slice.activity == Activity::single   ? 'S'
                        : slice.activity == Activity::master ? 'M'
                                                             : '#';
        }
    }
    if (construct != 0)
        return construct;
    if (wait != 0)
        return wait;
    return overlap(thread.task) > 0 ? '.' : ' ';
}

std::string marks_along(const Recording &recording, const Thread &thread, Span drawn, double step,
                        int columns)
{
    // What mark_at finds for each column, in one pass over the slices: each
    // slice is weighed only in the columns it reaches, in the same order,
    // so that the same one wins.
    static const char wait_marks[barrier_kinds] = {'-', '=', '~', '_'};
    auto column_span = [&](int c) {
        double from = drawn.begin + c * step;
        return Span{from, std::min(from + step, drawn.end)};
    };
    auto overlap = [](Span column, Span span) {
        return std::max(0.0, std::min(column.end, span.end) - std::max(column.begin, span.begin));
    };
    std::vector<double> best_construct(columns, -1), best_wait(columns, 0);
    std::string constructs(columns, '\0'), waits(columns, '\0');
    for (const Slice &slice : thread.slices) {
        if (!is_drawn(recording, slice) || !(step > 0))
            continue;
        int first =
            std::max(0, static_cast<int>(std::floor((slice.span.begin - drawn.begin) / step)) - 1);
        int last = std::min(
            columns - 1, static_cast<int>(std::floor((slice.span.end - drawn.begin) / step)) + 1);
        for (int c = first; c <= last; c++) {
            Span column = column_span(c);
            if (!(column.begin < drawn.end))
                break;
            double length = overlap(column, slice.span);
            if (slice.activity == Activity::wait) {
                if (length > best_wait[c]) {
                    best_wait[c] = length;
                    waits[c] = wait_marks[static_cast<int>(slice.barrier)];
                }
                continue;
            }
            bool here =
                length > 0 || (slice.span.begin >= column.begin && slice.span.begin < column.end);
            if (here && length > best_construct[c]) {
                best_construct[c] = length;
                constructs[c] = slice.activity == Activity::single   ? 'S'
                                : slice.activity == Activity::master ? 'M'
                                                                     : '#';
            }
        }
    }
    std::string marks(columns, ' ');
    for (int c = 0; c < columns; c++) {
        Span column = column_span(c);
        if (!(column.begin < drawn.end))
            continue;
        marks[c] = constructs[c] != 0                 ? constructs[c]
                   : waits[c] != 0                    ? waits[c]
                   : overlap(column, thread.task) > 0 ? '.'
                                                      : ' ';
    }
    return marks;
}

Span drawn_span(const TimeWindow &window, const Region &region)
{
    Span whole = region.span;
    if (window.kind == TimeWindow::microseconds)
        return {std::clamp(window.span.begin, whole.begin, whole.end),
                std::clamp(window.span.end, whole.begin, whole.end)};
    if (window.kind == TimeWindow::loop) {
        Span loop{whole.end, whole.begin};
        for (const Thread &thread : region.threads)
            for (const Slice &slice : thread.slices)
                if (slice.activity == Activity::loop || slice.activity == Activity::chunk) {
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

std::string drawn_timeline_heading(const Recording &recording, const Region &region,
                                   const TimeWindow &window)
{
    std::string head = timeline_heading(recording, region);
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
