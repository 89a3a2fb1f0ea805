#include "drawing.hpp"

#include <algorithm>

bool is_drawn(const Recording &recording, const Slice &slice)
{
    return slice.activity == Activity::loop ? !recording.chunks
                                            : slice.activity != Activity::other_single;
}

char activity_at(const Recording &recording, const Thread &thread, double from, double to)
{
    auto overlap = [&](const Span &span) {
        return std::max(0.0, std::min(to, span.end) - std::max(from, span.begin));
    };
    static const char marks[] = {'#', '#', 'S', 'M', '-', ' '};
    double best = 0;
    char mark = overlap(thread.task) > 0 ? '.' : ' ';
    for (const Slice &slice : thread.slices) {
        if (!is_drawn(recording, slice))
            continue;
        double length = overlap(slice.span);
        if (length > best) {
            best = length;
            mark = marks[static_cast<int>(slice.activity)];
        }
    }
    return mark;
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
