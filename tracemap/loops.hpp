// The worksharing loops of a timed region, from its threads' loop and
// chunk events: which loop each event is, and what its chunks show.
#pragma once

#include <map>
#include <string>

#include "run.hpp"

// The most iterations a loop may have, and so a chunk's first and count:
// far beyond any loop that runs, and low enough that no sum overflows.
constexpr long long max_iterations = 1LL << 62;

// The most chunks worked out for a loop whose runtime reported only some.
constexpr long long max_derived_chunks = 1LL << 22;

// What a loop event says of its loop.
struct LoopFacts {
    std::string schedule = "unknown";
    long long chunk_size = 0;   // 0: not said
    long long iterations = -1;  // -1: not said
    Code code;
    // The second pass of a loop with a scan directive, whose first pass
    // is the thread's loop event before it.
    bool second_pass = false;
};

// Gathers the loops of `region`, whose threads hold their slices: the k-th
// loop event of each thread is the region's k-th loop, every chunk lies
// within one of its thread's loops, no iteration is in two chunks of a
// loop, and none past its iterations. A static loop whose runtime reported
// only each thread's first chunk gets the rest as its schedule deals them,
// marked derived. Throws InputError, naming `path`, at the first fault.
void gather_loops(Region &region, const std::map<int, LoopFacts> &facts, const std::string &path);

// Whether the chunks of `loop`, which cover all its iterations, are just
// those its schedule hands out with chunk size `c` on a team of `team`:
// static, c each in turn from thread 0; dynamic, c each but the last, no
// longer; guided, as libomp's guided schedule shrinks them to c. Never on
// a team of one, which may run it as one chunk.
bool chunks_agree(const Loop &loop, long long c, int team);
