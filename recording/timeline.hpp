// Writing the recorded run as a timeline in the Trace Event Format, as
// tracemap-timeline(5) describes it.
#pragma once

#include <cstddef>

#include "log.hpp"

// A file the process had loaded, as a recorder saw it when the run began:
// where its segments were, and the address it was loaded at, which a code
// address is counted from as an address of the file.
struct LoadedModule {
    static constexpr int max_segments = 16;
    unsigned long long base;
    int segments;
    unsigned long long begin[max_segments], end[max_segments];
    char path[4096];  // absolute
};

struct LoadedModules {
    const LoadedModule *modules;
    int count;
};

// What the timeline says about the run as a whole.
struct Run {
    const char *tool;           // the tool's name, as timeline_format.hpp has it
    const char *recorder;       // how it saw the run, likewise
    const char *runtime;        // the runtime's own version string
    unsigned openmp;            // the OpenMP version it implements, as yyyymm
    bool chunks;                // whether it reports each chunk of a loop
    const char *const *unseen;  // null-terminated list of what it cannot see
    const char *program;        // the executable's own file name
    long long pid;
    // Loops run outside every parallel region that the recorder counted
    // but did not record (libgomp's); a recorder that records them as
    // events of no region has none.
    long long loops_outside = 0;
    // Explicit tasks the recorder saw created but could not follow: none
    // of their running is in the timeline.
    long long tasks_unseen = 0;
    // The signal that ended the program before it could write its own
    // timeline, by name, when tracemap writes it from the logs the program
    // left; null otherwise. Events found open are then said cut.
    const char *cut = nullptr;
    // The files the program had loaded, where code addresses are looked
    // up when the timeline is not written by the process that recorded
    // it; null: looked up in this process.
    const LoadedModules *modules = nullptr;
};

// Events lost by every log, and by threads that had none.
long long dropped_events(const ThreadLog *logs);

// Writes every event of every log to the file open as `fd`, in large
// blocks; returns 0, or the errno of the failed write.
int write_timeline(int fd, const Run &run, const ThreadLog *logs);

// Where the timeline goes, fixed when the recorder loads: a relative path
// names a file in the folder the program started in, even if the program
// changes its working folder before it ends.
struct TimelinePlace {
    const char *path = nullptr;  // as it was given, for messages
    const char *name = nullptr;  // its last part, the file's name in `folder`
    int folder = -1;             // that folder, open; -1 when it could not be
    int error = 0;               // why it could not be
};

// Opens the folder of `path`, which stays open (and is closed in every
// program the process executes) until the timeline is written.
TimelinePlace timeline_place(const char *path);

// Writes the timeline to its place as a whole or not at all: into a new
// file beside it, renamed over it once complete, so that a reader finds the
// old file or the whole new one and a symbolic link planted there is
// replaced, never followed; a device or a pipe there (/dev/null, a FIFO)
// is written as it is, and a FIFO that nobody reads is not waited for.
// Says on standard error, in one line, why it could not, and that the
// timeline is incomplete when events were lost. Returns whether the
// timeline was written.
bool write_timeline_file(const TimelinePlace &place, const Run &run, const ThreadLog *logs);

// The executable's own file name (not argv[0], which a link or the caller
// may have renamed), into `name`; "" when it cannot be known.
void program_name(char *name, std::size_t size);
