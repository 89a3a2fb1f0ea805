// Reading a run's timeline as its recorder writes it (the Trace Event
// Format), as strictly as a trace is read.
#pragma once

#include <cstddef>
#include <string>

#include "run.hpp"

// The most a timeline file may hold: a run of a million chunks writes
// about 170 MB, and the file is read as it is parsed, never kept whole.
constexpr std::size_t max_timeline_bytes = std::size_t{4} * 1024 * 1024 * 1024;

// What a timeline with events of a region but no region is refused for,
// after "el timeline PATH ": also tunetrace's or blocksum's with none.
constexpr char timeline_without_region[] = "no tiene el evento «parallel» de la región paralela";

// Reads a timeline written by libtracemap-ompt or libtracemap-gomp, reading
// no more than max_timeline_bytes of it, whatever it is (a pipe, a FIFO).
// Every field must have its type and range, and the events must make
// regions: each a parallel event, one implicit task per thread of its
// team, every other event inside its thread's task; or none, when the
// program ran loops outside every region only. Throws InputError (line 0,
// the file named) at the first fault, and for a timeline that lost events.
// The messages call the file `name`, or `path` when it is empty.
Timeline read_timeline(const std::string &path, const std::string &name = "");
