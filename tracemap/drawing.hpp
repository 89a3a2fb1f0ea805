// Drawing one or more runs: for each region a map, one row per thread and
// one column per iteration on one iteration axis, and its timeline when the
// run has one; in the terminal or as an SVG image.
#pragma once

#include <string>
#include <vector>

#include "run.hpp"

struct Drawing {
    std::string title;  // --title; empty: made from the runs
    std::vector<Run> runs;
    bool per_thread = true;  // false with --no-summary
};

struct TerminalStyle {
    int width = 80;       // columns available, labels included; at least 40
    bool colour = false;  // ANSI colours, one per thread
};

// The maps as text for a terminal, each with its summary under it.
std::string terminal_map(const Drawing &drawing, const TerminalStyle &style);

// The same maps as one standalone SVG image.
std::string svg_map(const Drawing &drawing);

// Whether a slice of a timed region is drawn: a loop only when the runtime
// gave no chunks, a single only on the thread that ran it.
bool is_drawn(const Recording &recording, const Slice &slice);

// What a thread did most of the time from `from` to `to`: its activity's
// mark, or '.' for nothing in particular inside its task, ' ' outside it.
char activity_at(const Recording &recording, const Thread &thread, double from, double to);
