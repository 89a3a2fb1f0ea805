// The entry points of GCC's libgomp that g++ compiles the constructs into,
// as libgomp itself defines them (its ABI has no public header), and the
// table of libgomp's own definitions, which the recorder calls.
#pragma once

#include <cstdint>

namespace gomp {

using Body = void (*)(void *);

using Parallel = void (*)(Body body, void *data, unsigned num_threads, unsigned flags);
// parallel for, combined, with the loop's schedule in its name.
using ParallelLoop = void (*)(Body body, void *data, unsigned num_threads, long start, long end,
                              long incr, long chunk, unsigned flags);
using ParallelRuntimeLoop = void (*)(Body body, void *data, unsigned num_threads, long start,
                                     long end, long incr, unsigned flags);
using SingleStart = bool (*)();
using Barrier = void (*)();
// A loop's start hands the thread its first chunk, [*istart, *iend), and
// next the following ones; false once none is left.
using LoopStart = bool (*)(long start, long end, long incr, long chunk, long *istart, long *iend);
using RuntimeLoopStart = bool (*)(long start, long end, long incr, long *istart, long *iend);
using GenericLoopStart = bool (*)(long start, long end, long incr, long schedule, long chunk,
                                  long *istart, long *iend, std::uintptr_t *reductions,
                                  void **memory);
using LoopNext = bool (*)(long *istart, long *iend);
using LoopEnd = void (*)();
// The same for a loop whose iterations g++ counts in unsigned long long
// (an unsigned or size_t index, say), with its direction given: going
// down, incr is the stride's two's complement.
using Ull = unsigned long long;
using UllLoopStart = bool (*)(bool up, Ull start, Ull end, Ull incr, Ull chunk, Ull *istart,
                              Ull *iend);
using UllRuntimeLoopStart = bool (*)(bool up, Ull start, Ull end, Ull incr, Ull *istart, Ull *iend);
using UllGenericLoopStart = bool (*)(bool up, Ull start, Ull end, Ull incr, long schedule,
                                     Ull chunk, Ull *istart, Ull *iend, std::uintptr_t *reductions,
                                     void **memory);
using UllLoopNext = bool (*)(Ull *istart, Ull *iend);

// The schedules a loop's entry points are named after; each has a start
// and a next.
#define TRACEMAP_GOMP_SCHEDULED_LOOPS(X)                                                           \
    X(static)                                                                                      \
    X(dynamic)                                                                                     \
    X(guided)                                                                                      \
    X(nonmonotonic_dynamic)                                                                        \
    X(nonmonotonic_guided)
#define TRACEMAP_GOMP_RUNTIME_LOOPS(X)                                                             \
    X(runtime)                                                                                     \
    X(nonmonotonic_runtime)                                                                        \
    X(maybe_nonmonotonic_runtime)
// An ordered loop has a start and a next of its own for each schedule,
// static included, since the runtime hands out its chunks in order.
#define TRACEMAP_GOMP_ORDERED_LOOPS(X)                                                             \
    X(static)                                                                                      \
    X(dynamic)                                                                                     \
    X(guided)

struct Entries {
    Parallel parallel;
    SingleStart single_start;
    Barrier barrier;
    GenericLoopStart loop_start;
    LoopEnd loop_end, loop_end_nowait;
#define TRACEMAP_GOMP_LOOP_ENTRIES(schedule)                                                       \
    LoopNext loop_##schedule##_next;                                                               \
    ParallelLoop parallel_loop_##schedule;                                                         \
    LoopStart loop_##schedule##_start;
    TRACEMAP_GOMP_SCHEDULED_LOOPS(TRACEMAP_GOMP_LOOP_ENTRIES)
#undef TRACEMAP_GOMP_LOOP_ENTRIES
#define TRACEMAP_GOMP_LOOP_ENTRIES(schedule)                                                       \
    LoopNext loop_##schedule##_next;                                                               \
    ParallelRuntimeLoop parallel_loop_##schedule;                                                  \
    RuntimeLoopStart loop_##schedule##_start;
    TRACEMAP_GOMP_RUNTIME_LOOPS(TRACEMAP_GOMP_LOOP_ENTRIES)
#undef TRACEMAP_GOMP_LOOP_ENTRIES
#define TRACEMAP_GOMP_LOOP_ENTRIES(schedule)                                                       \
    LoopNext loop_ordered_##schedule##_next;                                                       \
    LoopStart loop_ordered_##schedule##_start;
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_LOOP_ENTRIES)
#undef TRACEMAP_GOMP_LOOP_ENTRIES
    GenericLoopStart loop_ordered_start;
    RuntimeLoopStart loop_ordered_runtime_start;
    LoopNext loop_ordered_runtime_next;
#define TRACEMAP_GOMP_LOOP_ENTRIES(schedule)                                                       \
    UllLoopNext loop_ull_##schedule##_next;                                                        \
    UllLoopStart loop_ull_##schedule##_start;
    TRACEMAP_GOMP_SCHEDULED_LOOPS(TRACEMAP_GOMP_LOOP_ENTRIES)
#undef TRACEMAP_GOMP_LOOP_ENTRIES
#define TRACEMAP_GOMP_LOOP_ENTRIES(schedule)                                                       \
    UllLoopNext loop_ull_##schedule##_next;                                                        \
    UllRuntimeLoopStart loop_ull_##schedule##_start;
    TRACEMAP_GOMP_RUNTIME_LOOPS(TRACEMAP_GOMP_LOOP_ENTRIES)
#undef TRACEMAP_GOMP_LOOP_ENTRIES
#define TRACEMAP_GOMP_LOOP_ENTRIES(schedule)                                                       \
    UllLoopNext loop_ull_ordered_##schedule##_next;                                                \
    UllLoopStart loop_ull_ordered_##schedule##_start;
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_LOOP_ENTRIES)
#undef TRACEMAP_GOMP_LOOP_ENTRIES
    UllGenericLoopStart loop_ull_start, loop_ull_ordered_start;
    UllRuntimeLoopStart loop_ull_ordered_runtime_start;
    UllLoopNext loop_ull_ordered_runtime_next;
};

// libgomp's own definitions, found behind this library's; false, with the
// table incomplete, if the runtime loaded is not a libgomp that has them all.
bool find_entries(Entries &entries);

}  // namespace gomp
