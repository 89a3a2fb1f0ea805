// tracemap run: runs a program with a timeline recorder loaded, so that one
// command gives the map and the timeline of the same run.
#pragma once

#include <string>
#include <vector>

#include "recorder.hpp"

struct RunFiles {
    std::string directory;             // a private temporary directory, removed by clean_up
    std::string trace;                 // the program's standard output
    std::string timeline;              // what the tool wrote; empty when it wrote nothing
    Runtime runtime = Runtime::other;  // the OpenMP runtime the program links
    std::string tool;                  // the recorder used; empty when none was found
};

// Runs `command` (program first) with the recorder for its runtime loaded,
// its standard output to a file; its standard error
// stays the terminal's. Returns the program's exit status (128 + the signal
// that ended it), or -1 with the reason on standard error when it could not
// be started.
int run_with_tool(const std::vector<std::string> &command, RunFiles &files);

// Copies the trace and the timeline to PREFIX.txt and PREFIX.json; false,
// with the reason on standard error, when it cannot.
bool save_run(const RunFiles &files, const std::string &prefix);

void clean_up(const RunFiles &files);
