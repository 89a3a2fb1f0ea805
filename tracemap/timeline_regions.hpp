// The regions a timeline's events make, checked as a whole once every
// event has been read alone: each region numbered once and nested only in
// one that began before it, its team one implicit task per thread, every
// other event inside its thread's task, and no two of one kind at once on
// a thread. Each region is timed from its own begin, as the drawings show
// it, with its loops and their chunks gathered.
#pragma once

#include <string>
#include <vector>

#include "run.hpp"
#include "timeline_events.hpp"

namespace timeline_reading {

// The regions of `events`, in the order of their numbers; their threads'
// slices are moved out of `events`. `chunks`: whether the recorder says the
// runtime reported each chunk. Throws InputError, naming the file `path`,
// at the first fault.
std::vector<Region> timed_regions(Events &events, bool chunks, bool lost, const std::string &path);

}  // namespace timeline_reading
