// Reading the standard output of tunetrace or blocksum back into the run it
// shows: which thread ran which iteration, with what sum.
#pragma once

#include <cstdio>
#include <string>

#include "run.hpp"

// Reads `input` line by line and checks each against everything a real run
// guarantees; throws InputError at the first contradiction, having read no
// further. What it keeps is bounded by what a real run prints. The run has
// one region, summed up, and no label.
Run read_trace(std::FILE *input);

// Whether `line` is one that tunetrace or blocksum prints.
bool is_trace_line(const std::string &line);
