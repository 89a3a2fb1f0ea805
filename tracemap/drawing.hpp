// Drawing one or more runs: for each region a map, one row per thread and
// one column per iteration on one iteration axis, and its timeline when the
// run has one; in the terminal or as an SVG image.
#pragma once

#include <string>
#include <vector>

#include "run.hpp"

// What of each region is drawn: with --only, the map or the timeline alone.
enum class DrawnParts { both, map, timeline };

// The stretch of each region's time that a timeline draws (--window): the
// whole region, its loop (from the first thread's start of it to the last
// one's end), or a span of microseconds from the region's begin.
struct TimeWindow {
    enum Kind { whole, loop, microseconds } kind = whole;
    Span span;  // for microseconds
};

// The size the SVG image is made for (--size), in pixels; 0 by 0: its own.
struct SlideSize {
    int width = 0, height = 0;
};

struct Drawing {
    std::string title;  // --title; empty: made from the runs
    std::vector<Run> runs;
    bool per_thread = true;  // false with --no-summary
    DrawnParts parts = DrawnParts::both;
    TimeWindow window;
    SlideSize svg_size;
};

struct TerminalStyle {
    int width = 80;       // columns available, labels included; at least 40
    bool colour = false;  // ANSI colours, one per thread
};

// The maps as text for a terminal, each with its summary under it.
std::string terminal_map(const Drawing &drawing, const TerminalStyle &style);

// The same maps as one standalone SVG image, and the size it came out: the
// size asked (--size) whenever rows low enough let it fit, taller than
// asked when even the lowest do not, its letters never below font_size.
struct SvgMap {
    std::string svg;
    int width = 0, height = 0;  // pixels
    int font_size = 0;          // pixels, of its smallest text
};
SvgMap svg_map(const Drawing &drawing);

// The span of `region` that its timeline draws, within the region; all of
// it when the window is the loop and the region has none.
Span drawn_span(const TimeWindow &window, const Region &region);

// The longest span any timed region of the drawing draws: compared runs
// share one time axis, this long.
double time_axis_length(const Drawing &drawing);

// The heading above a region's timeline, with the stretch drawn when the
// window is not the whole region.
std::string drawn_timeline_heading(const Recording &recording, const Run &run, const Region &region,
                                   const TimeWindow &window);

// 1, 2 or 5 times a power of ten, the smallest at least `least`: the step
// of an axis's ticks.
double round_step(double least);

// Whether a slice of a timed region is drawn: a loop only when the runtime
// gave no chunks of it, a single only on the thread that ran it; a lock's
// hold never, since it is the work of the construct it is in.
bool is_drawn(const Recording &recording, const Slice &slice);
// Whether a thread of the region ran an explicit task.
bool ran_tasks(const Region &region);

// The mark of a column where a thread waited for a lock, a critical or an
// ordered turn.
constexpr char lock_mark = '!';

// Whether any thread of the region waited for a lock.
bool waits_for_locks(const Region &region);

// The mark of a column where a thread waited at a barrier that is either
// an explicit one or a static loop's end, which its recorder could not
// tell apart; and whether any thread of the region did.
constexpr char unsure_wait_mark = '?';
bool waits_unsure(const Region &region);

// The marks of `columns` columns along `drawn`, each `step` long (the last
// cut at the end of `drawn`), in one pass over the thread's slices. Each is
// what the thread did in its stretch: a construct that is there at all
// ('#' a chunk, or the loop without chunks; 'S' the single; 'M' the
// master), else the barrier it waited at longest ('-' the single's, '='
// the explicit one, '~' the loop's, '_' the region's end, '?' one of the
// first two that its recorder could not tell apart), else '.' inside
// its task, ' ' outside it, and ' ' past the end; but lock_mark where a
// wait for a lock takes at least half of the construct it is in there, or
// is longer than any barrier's wait outside every construct.

std::string marks_along(const Recording &recording, const Thread &thread, Span drawn, double step,
                        int columns);
