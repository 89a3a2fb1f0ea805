// Reading a run's timeline as its recorder writes it (the Trace Event
// Format), as strictly as a trace is read.
#pragma once

#include <cstddef>
#include <string>

#include "run.hpp"

// The most a timeline file may hold: a run of a million chunks writes
// about 170 MB, and the file is read as it is parsed, never kept whole.
constexpr std::size_t max_timeline_bytes = std::size_t{4} * 1024 * 1024 * 1024;

// Reads a timeline written by libtracemap-ompt or libtracemap-gomp, reading
// no more than max_timeline_bytes of it, whatever it is (a pipe, a FIFO).
// Every field must have its type and range, and the events must make one
// region: a parallel event, one implicit task per thread of the team, every
// other event inside its thread's task. Throws InputError (line 0, the
// file named) at the first fault, and for a timeline that lost events.
Timeline read_timeline(const std::string &path);
