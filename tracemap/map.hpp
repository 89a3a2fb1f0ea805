// Drawing one or more schedules: one row per thread, one column per
// iteration, on one iteration axis, in the terminal or as an SVG image.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "trace.hpp"

struct Timeline;

// One input to draw, with what the command line says about it.
struct Trace {
    std::string label;  // --label, or the file's name
    Schedule schedule;
    int chunk = 0;  // the chunk size given with --chunk, checked; 0 when unknown
    std::shared_ptr<const Timeline> timeline;  // --timeline, checked against the trace
};

struct Drawing {
    std::string title;  // --title; empty: made from the inputs
    std::vector<Trace> traces;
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

// Checks a trace against its chunk size: every run of consecutive
// iterations of one thread starts where a chunk does. Throws InputError at
// the first line that contradicts it.
void check_chunk(const Schedule &schedule, int chunk);
