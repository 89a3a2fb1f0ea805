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
