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
