// Drawing one or more runs: for each region a map, one row per thread and
// one column per iteration on one iteration axis, and its timeline when the
// run has one; in the terminal or as an SVG image.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "run.hpp"
#include "wording.hpp"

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

// The most regions a terminal's drawing draws, each with its counterparts
// in compared runs: a run's regions past them are left out, and one line
// at the end says how many of each run's and how to draw any of them.
// Some 20 to 60 lines a region, so that a run of a hundred thousand prints
// some thousands of lines, not 112 MB, and its heading stays in reach.
constexpr std::size_t max_terminal_regions = 100;

// The maps as text for a terminal, each with its summary under it; the
// first max_terminal_regions regions.
std::string terminal_map(const Drawing &drawing, const TerminalStyle &style);

// The lowest a thread's row is made on a slide, in pixels: a line of text
// high, so that every row carries its thread's label.
constexpr int slide_lowest_row = 16;
// The size of the SVG image's smallest letters, in pixels.
constexpr int svg_text_size = 14;

// The same maps as one standalone SVG image, as high as they need; or, for
// a slide (--size), exactly its size: the rows as high as let it all fit
// (a small drawing spread over the slide), and what does not fit with the
// lowest rows that stay readable on more pages of that size, each headed
// by the drawing's title and its number. Its letters never below font_size.
struct SvgMap {
    std::vector<std::string> pages;  // one image a page
    int width = 0, height = 0;       // pixels, of each page
    int font_size = 0;               // pixels, of its smallest text
    int row = 0;                     // pixels, the height of a thread's row
};
SvgMap svg_map(const Drawing &drawing);

// One region of one run as a drawing lays it out. Compared runs are
// matched by source line: each region is drawn with its counterparts
// right under it, the region of each other run that is the same construct
// at the same place (the n-th there of each, for a place met more than
// once), and each of its loops with the loop at the same place in those;
// a traced run's one region and loop are every other traced run's. Each
// region of the first run comes with its counterparts, then those of the
// others that it lacks.
struct DrawnRegion {
    std::size_t run = 0;  // in the drawing's runs
    int region = -1;      // in the run's regions; -1: the run has no counterpart
    // Per loop of the region: the most iterations it or any of its
    // counterparts has, the length of the axis they share.
    std::vector<long long> axis_iterations;
    // What the run lacks, one line each: the region, or loops of the
    // region's counterparts.
    std::vector<std::string> lacking;
};
std::vector<DrawnRegion> drawn_regions(const std::vector<Run> &runs);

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

// What the waits at a loop's barrier that the stretch `drawn` of the
// region shows end: loops, sections constructs, or both.
LoopBarrierEnds loop_barrier_ends(const Region &region, Span drawn);

// Whether `span` is seen in the stretch `drawn`: a part of it, or all of
// it when it took no time at all.
bool shows(const Span &drawn, const Span &span);

// The marks of the columns where a thread waited for tasks at a taskwait
// and at a taskgroup's end, and whether any thread of the region did.
constexpr char task_wait_marks[] = "wg";
bool waits_for_tasks(const Region &region);

// The mark of a column where a thread waited at a barrier that is either
// an explicit one or a static loop's end, which its recorder could not
// tell apart; and whether any thread of the region did.
constexpr char unsure_wait_mark = '?';
bool waits_unsure(const Region &region);

// The mark of the column where a thread's events that were still open
// when the program was ended (cut) end, the last moment recorded.
constexpr char cut_mark = '>';

// Where the thread's cut events end, when it has any: all at the moment
// its recording stopped.
std::optional<double> cut_end(const Thread &thread);

// Whether a thread's cut is seen in the stretch `drawn` of the region.
bool shows_cut(const Region &region, Span drawn);

// The marks of `columns` columns along `drawn`, each `step` long (the last
// cut at the end of `drawn`), in one pass over the thread's slices. Each is
// what the thread did in its stretch: a construct that is there at all
// ('#' a chunk, or the loop without chunks; 'S' the single; 'M' the
// master), else the barrier it waited at longest ('-' the single's, '='
// the explicit one, '~' the loop's, '_' the region's end, '?' one of the
// first two that its recorder could not tell apart), else '.' inside
// its task, ' ' outside it, and ' ' past the end; but lock_mark where a
// wait for a lock takes at least half of the construct it is in there, or
// is longer than any barrier's wait outside every construct, and a
// task_wait_marks mark where a wait for tasks does, as a lock's does. With
// `by_loop`, a chunk (or a loop without chunks) is marked by its loop's
// own mark, loop_mark(), instead of '#'. The column where the thread's cut
// events end, if they do in `drawn`, is cut_mark.
std::string marks_along(const Recording &recording, const Thread &thread, Span drawn, double step,
                        int columns, bool by_loop = false);

// The marks of a region's loops in a timeline where they are told apart:
// '#', '%', '&', '@' for its first four loops (from 0 in the region's
// list), again from '#' on for the next ones, so that two loops one after
// the other never share one.
constexpr char loop_marks[] = "#%&@";
constexpr int loop_mark_count = sizeof loop_marks - 1;
char loop_mark(int loop);

// The loops (from 0 in the region's list) that the drawn chunks, and loops
// without chunks, of `region` belong to, in order.
std::vector<int> drawn_loops(const Recording &recording, const Region &region);
