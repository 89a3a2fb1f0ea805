// Writing the recorded run as a timeline in the Trace Event Format.
#pragma once

#include <cstdio>

#include "log.hpp"

// What the timeline says about the run as a whole.
struct Run {
    const char *tool;           // "libtracemap-ompt" or "libtracemap-gomp"
    const char *recorder;       // "ompt" or "gomp"
    const char *runtime;        // the runtime's own version string
    unsigned openmp;            // the OpenMP version it implements, as yyyymm
    bool chunks;                // whether it reports each chunk of a loop
    const char *const *unseen;  // null-terminated list of what it cannot see
    const char *program;        // the executable's own file name
    long long pid;
};

// Writes every event of every log to `file`; returns 0, or the errno of the
// failed write.
int write_timeline(std::FILE *file, const Run &run, const ThreadLog *logs);
