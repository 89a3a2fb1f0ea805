// What tracemap says about a trace, in Spanish words, and how the words wrap
// to a width.
#pragma once

#include <string>
#include <vector>

#include "map.hpp"

// The line above a trace's map: the program, its iterations and chunk, and
// the threads that printed lines; the label first when `labelled`.
std::string heading(const Trace &trace, bool labelled);

// The drawing's title: --title, or what its traces are.
std::string title(const Drawing &drawing);

// One line per thread: its iterations, its chunks or runs, its last sum.
std::vector<std::string> thread_lines(const Trace &trace);

// What survives the loop (tunetrace) or how the partial sums add up
// (blocksum), and that the program's own last line agrees.
std::vector<std::string> closing_lines(const Trace &trace);

// Characters of UTF-8 text, as a fixed-width font lays them out.
std::size_t display_width(const std::string &text);

// `text` broken between words into lines of at most `width` characters
// (a longer word stays whole), continuation lines indented by two spaces.
std::vector<std::string> wrapped(const std::string &text, std::size_t width);
