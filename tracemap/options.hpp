// What tracemap's command line asks for.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "drawing.hpp"

struct Options {
    std::string svg_path;  // empty: no SVG
    std::string title;
    std::vector<std::string> inputs;  // "-": standard input
    std::vector<std::string> labels;
    std::vector<int> chunks;
    std::vector<std::string> timelines;
    bool per_thread = true;
    DrawnParts parts = DrawnParts::both;  // --only
    TimeWindow window;                    // --window
    SlideSize svg_size;                   // --size
    bool timeline_alone = false;          // --timeline and no trace: any program
    int region = 0;                       // --region: the one region drawn; 0: all
    std::string loop_file;                // --loop: the loops drawn, by file and line
    int loop_line = 0;
    std::string save_prefix;           // run: where to keep the trace and the timeline
    std::vector<std::string> vary;     // run --vary: NAME=value, one per run; empty: one run
    std::vector<std::string> command;  // run: the program and its arguments
};

// Reads the command line of `tracemap [OPTIONS] [FILE...]` into `options`.
// Nothing when it asks for a map; otherwise the exit status, once the help
// or the version is written or the mistake is reported.
std::optional<int> parse_options(int argc, char *argv[], Options &options);

// The same for `tracemap run [OPTIONS] -- PROGRAM [ARGS...]`, argv[0] being
// "run": the options before "--", the command after it, untouched.
std::optional<int> parse_run(int argc, char *argv[], Options &options);
