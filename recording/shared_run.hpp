// What a recorder leaves beside its logs under tracemap run, so that a
// program a signal ends before it writes its timeline can still be drawn:
// the run as the timeline describes it and the files the program had
// loaded, written as the run begins (cut_timeline.hpp writes the timeline
// from them).
#pragma once

#include "timeline.hpp"

// Writes `run` and the files the process has loaded into run-PID in the
// folder the logs are shared in (ThreadLog::share_in), before the first
// event is recorded; nothing when they are not shared.
void share_run(const Run &run);

// The counts a recorder keeps in memory until it writes its timeline
// (Run's loops_outside and tasks_unseen, and how often it passed on what
// it then says it did not see), mirrored in a file beside the run from
// share_run() on, for a timeline written from the logs to have them too.
enum class SharedCount { loops_outside, tasks_unseen, taskloops_passed, prepared_loops };

// Adds one to the mirror of `count`; nothing when the run is not shared.
void count_shared(SharedCount count);
