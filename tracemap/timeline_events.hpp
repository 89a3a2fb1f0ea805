// The checks of each event of a timeline as it is read, and what the
// events say gathered for the regions to be made of them: an event is
// checked alone, each field of its type and range and each category with
// the args it holds, so that the reader keeps no event's JSON, only what
// it says.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "json_value.hpp"
#include "loops.hpp"
#include "run.hpp"
#include "timeline_fields.hpp"

namespace timeline_reading {

// What the events say, gathered as they are read.
struct Events {
    struct Region {
        int event;
        long long thread, requested, number, outer;
        Span span;
        Code code;
    };
    struct Task {
        int event;
        long long thread, team, region;
        Span span;
    };
    std::vector<Region> regions;
    std::vector<Task> tasks;
    std::map<long long, std::vector<std::size_t>> tasks_in;  // by region, in the file's order
    std::map<std::pair<long long, long long>, std::vector<Slice>> slices;  // by region, thread
    std::map<int, LoopFacts> loops;                                        // by event
    struct LockFacts {
        Mutex kind;
        long long identity;
        std::string name;
        Code code;
    };
    std::map<int, LockFacts> locks;  // of each mutex-wait and mutex-held event, by event
    // The call of each barrier event that says it, by event.
    std::map<int, Code> barrier_calls;
    long long loops_outside = 0;  // loop events of no region
    long long pid = -1;           // of the first event
};

// An element of traceEvents, at `place`: a metadata event, checked and
// left alone, or a complete event, added to `events`. Throws InputError at
// its first fault.
void read_event(const Value &event, Place place, Events &events);

}  // namespace timeline_reading
