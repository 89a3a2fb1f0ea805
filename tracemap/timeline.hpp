// A run's timeline as libtracemap-ompt and libtracemap-gomp write it (the Trace Event Format):
// read, checked against the trace of the same run, and drawn.
#pragma once

#include <string>
#include <vector>

#include "map.hpp"

struct Span {
    double begin = 0, end = 0;  // microseconds from the timeline's start
    double length() const { return end - begin; }
};

enum class Activity { chunk, loop, single, master, wait };

struct Slice {
    Activity activity = Activity::chunk;
    Span span;
    int first = 0, count = 0;  // a chunk's iterations
    std::string wait_kind;     // a wait's barrier: explicit, single, loop, region
};

struct ThreadTimeline {
    Span task;  // its implicit task
    std::vector<Slice> slices;
};

struct Timeline {
    std::string label;  // the file's name, in messages
    std::string program, runtime;
    bool chunks = false;              // whether the runtime reported each chunk
    std::vector<std::string> unseen;  // what its recorder cannot see: master, ...
    int requested = 0;                // the team the region asked for
    Span region;
    std::vector<ThreadTimeline> threads;  // the team, by thread number
};

// Reads a timeline written by either recorder; throws InputError (line 0)
// for a file that is not one, is cut short or comes from elsewhere.
Timeline read_timeline(const std::string &path);

// The timeline and the trace must tell of the same run: the same program,
// a team that holds every thread that printed, and chunks that cover every
// iteration once, each on the thread that printed its lines. Throws
// InputError naming both sources at the first contradiction.
void check_timeline(const Timeline &timeline, const Trace &trace);

// Waiting (at barriers) and busy (the rest of its implicit task) time of a
// thread.
double busy_time(const ThreadTimeline &thread);
double waiting_time(const ThreadTimeline &thread);

// What a thread did most of the time from `from` to `to`: its activity, or
// '.' for nothing in particular inside its task, ' ' outside it. Loops are
// drawn only when the runtime gave no chunks.
char activity_at(const Timeline &timeline, const ThreadTimeline &thread, double from, double to);

// The heading above a timeline, the per-thread lines and the legend.
std::string timeline_heading(const Timeline &timeline);
std::vector<std::string> timeline_lines(const Timeline &timeline);
extern const char timeline_legend[];

// Microseconds as Spanish writes a duration: "812 µs", "1,23 ms", with a
// no-break space so that a line never wraps inside it.
std::string duration(double microseconds);
