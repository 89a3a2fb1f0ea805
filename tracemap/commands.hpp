// What tracemap does, once its command line is read.
#pragma once

#include "options.hpp"

// tracemap [OPTIONS] [FILE...]: reads each input, checks it with its chunk
// size and timeline, and draws them all; the exit status.
int draw_inputs(const Options &options);

// tracemap run: runs the program with the recorder for its runtime and
// draws its map and timeline; the exit status.
int run_and_draw(const Options &options);
