// Drawing a schedule: one row per thread, one column per iteration.
#pragma once

#include <string>
#include <vector>

#include "trace.hpp"

struct TerminalStyle {
    int width = 80;       // columns available, labels included
    bool colour = false;  // ANSI colours, one per thread
};

// The map as text for a terminal, the summary under it.
std::string terminal_map(const Schedule &schedule, const TerminalStyle &style);

// The same map as a standalone SVG image.
std::string svg_map(const Schedule &schedule);

// Per thread its iterations, chunks and last sum, then what survives the
// loop (tunetrace) or how the partial sums add up (blocksum).
std::vector<std::string> summary_lines(const Schedule &schedule);
