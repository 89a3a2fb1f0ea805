// A run's timeline as its recorder writes it (the Trace Event Format):
// read, checked against the trace of the same run, and drawn.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "map.hpp"

struct Span {
    double begin = 0, end = 0;  // microseconds from the parallel region's begin
    double length() const { return end - begin; }
};

// What a thread was doing; other_single is a single that another thread of
// the team ran, which this one only passed.
enum class Activity { chunk, loop, single, master, wait, other_single };

struct Slice {
    Activity activity = Activity::chunk;
    Span span;
    long long first = 0, count = 0;  // a chunk's iterations
    std::string wait_kind;           // a wait's barrier: explicit, single, loop, region
    int event = 0;                   // its place in the file's traceEvents, from 1
};

struct ThreadTimeline {
    Span task;  // its implicit task
    int task_event = 0;
    std::vector<Slice> slices;
};

struct Timeline {
    std::string label;  // the file's name, in messages
    // As the file gives them: any text at all, to be shown only quoted.
    std::string tool, program, runtime;
    std::vector<std::string> unseen;  // what the recorder cannot see
    bool chunks = false;              // whether the runtime reported each chunk
    int requested = 0;                // the team the region asked for
    Span region;
    std::vector<ThreadTimeline> threads;  // the team, by thread number
};

// The most a timeline file may hold: a run of either program on a team of
// 4096 threads writes about half as much.
constexpr std::size_t max_timeline_bytes = std::size_t{8} * 1024 * 1024;

// Reads a timeline written by libtracemap-ompt or libtracemap-gomp, reading
// no more than max_timeline_bytes of it, whatever it is (a pipe, a FIFO).
// Every field must have its type and range, and the events must make one
// region: a parallel event, one implicit task per thread of the team, every
// other event inside its thread's task. Throws InputError (line 0, the
// file named) at the first fault, and for a timeline that lost events.
Timeline read_timeline(const std::string &path);

// The timeline and the trace must tell of the same run. The trace says
// which program ran, whatever the timeline calls it: the timeline has only
// constructs of that program, a team that holds every thread that printed
// (for blocksum, the team whose blocks the trace shows), and chunks that
// cover every iteration once, each on the thread that printed its lines.
// Throws InputError naming both sources at the first contradiction.
void check_timeline(const Timeline &timeline, const Trace &trace);

// Waiting (at barriers) and busy (the rest of its implicit task) time of a
// thread.
double busy_time(const ThreadTimeline &thread);
double waiting_time(const ThreadTimeline &thread);

// Whether a slice is drawn: a loop only when the runtime gave no chunks, a
// single only on the thread that ran it.
bool is_drawn(const Timeline &timeline, const Slice &slice);

// What a thread did most of the time from `from` to `to`: its activity, or
// '.' for nothing in particular inside its task, ' ' outside it.
char activity_at(const Timeline &timeline, const ThreadTimeline &thread, double from, double to);

// The heading above a timeline, the per-thread lines and the legend.
std::string timeline_heading(const Timeline &timeline);
std::vector<std::string> timeline_lines(const Timeline &timeline);
extern const char timeline_legend[];

// Microseconds as Spanish writes a duration: "812 µs", "1,23 ms", with a
// no-break space so that a line never wraps inside it.
std::string duration(double microseconds);
