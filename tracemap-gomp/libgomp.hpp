// The entry points of GCC's libgomp that g++ compiles the constructs into,
// as libgomp itself defines them (its ABI has no public header), and the
// table of libgomp's own definitions, which the recorder calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace gomp {

using Body = void (*)(void *);

using Parallel = void (*)(Body body, void *data, unsigned num_threads, unsigned flags);
// parallel sections, combined: `count` sections, which the team's threads
// take with GOMP_sections_next as they would in a sections construct.
using ParallelSections = void (*)(Body body, void *data, unsigned num_threads, unsigned count,
                                  unsigned flags);
// A region with a task reduction (reduction(task, ...)): libgomp reads the
// reductions' descriptor from the first word of `data`, and returns the
// team's size.
using ParallelReductions = unsigned (*)(Body body, void *data, unsigned num_threads,
                                        unsigned flags);
// A teams construct on the host: libgomp runs `body` once for each team,
// one after another on the calling thread. A target teams that runs on the
// host calls the other form in a loop: true with each team to run, the
// first when `first`, and false once all have.
using TeamsReg = void (*)(Body body, void *data, unsigned num_teams, unsigned thread_limit,
                          unsigned flags);
using Teams4 = bool (*)(unsigned num_teams_low, unsigned num_teams_high, unsigned thread_limit,
                        bool first);
// parallel for, combined, with the loop's schedule in its name.
using ParallelLoop = void (*)(Body body, void *data, unsigned num_threads, long start, long end,
                              long incr, long chunk, unsigned flags);
using ParallelRuntimeLoop = void (*)(Body body, void *data, unsigned num_threads, long start,
                                     long end, long incr, unsigned flags);
using SingleStart = bool (*)();
// A single with copyprivate: its start returns null to the thread that
// executes the body, which hands the others its data through its end; the
// others wait inside the start until it does, and get the data.
using SingleCopyStart = void *(*)();
using SingleCopyEnd = void (*)(void *data);
// A sections construct of `count` sections: its start hands the thread its
// first section and next each one after, numbered from 1, or 0 once none is
// left. With task reductions (or memory the construct's clauses need) it
// is started through sections2_start, which GCC 9 added.
using SectionsStart = unsigned (*)(unsigned count);
using Sections2Start = unsigned (*)(unsigned count, std::uintptr_t *reductions, void **memory);
using SectionsNext = unsigned (*)();
using Barrier = void (*)();
// Cancellation, with OMP_CANCELLATION=true: `which` names what is
// cancelled (a region, a loop, sections or a taskgroup), and each returns
// true once it is. A region's barriers that a cancelled team can leave
// early (an explicit one, a loop's or sections' end) have entry points of
// their own, used inside a region that may be cancelled, which return
// true when it was.
using Cancel = bool (*)(int which, bool do_cancel);
using CancellationPoint = bool (*)(int which);
using CancellableBarrier = bool (*)();
constexpr int cancel_parallel = 1;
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
// A doacross loop (ordered(n), whose ordered constructs wait for earlier
// iterations with depend clauses) is started through entry points of its
// own, given the iteration count of each of its n loops, and goes on
// through the _next of its schedule.
using DoacrossLoopStart = bool (*)(unsigned ncounts, long *counts, long chunk, long *istart,
                                   long *iend);
using DoacrossRuntimeLoopStart = bool (*)(unsigned ncounts, long *counts, long *istart, long *iend);
using DoacrossGenericLoopStart = bool (*)(unsigned ncounts, long *counts, long schedule, long chunk,
                                          long *istart, long *iend, std::uintptr_t *reductions,
                                          void **memory);
using UllDoacrossLoopStart = bool (*)(unsigned ncounts, Ull *counts, Ull chunk, Ull *istart,
                                      Ull *iend);
using UllDoacrossRuntimeLoopStart = bool (*)(unsigned ncounts, Ull *counts, Ull *istart, Ull *iend);
using UllDoacrossGenericLoopStart = bool (*)(unsigned ncounts, Ull *counts, long schedule,
                                             Ull chunk, Ull *istart, Ull *iend,
                                             std::uintptr_t *reductions, void **memory);
// The ordered construct of an ordered loop: its start waits for the
// thread's turn, the iterations before its own having ended theirs.
using Ordered = void (*)();
// A doacross loop's ordered constructs: a depend(sink: ...) waits until
// the iteration it names has told its own done with a depend(source),
// each given as its values of the loop's counters, one for each of the
// counts the loop was started with (libgomp reads as many as that, and no
// more); a source tells the iteration's own.
using DoacrossWait = void (*)(long first, ...);
using UllDoacrossWait = void (*)(Ull first, ...);
using DoacrossPost = void (*)(long *counts);
using UllDoacrossPost = void (*)(Ull *counts);
// The recorder hands every doacross wait this many values: the loop's,
// then zeros, which libgomp does not read. A loop of more counters than
// that cannot be passed on.
constexpr unsigned doacross_values = 16;
template <typename First, std::size_t... K>
void call_wait(void (*wait)(First, ...), const First *values, std::index_sequence<K...> /*unused*/)
{
    wait(values[K]...);
}
template <typename First> void call_wait(void (*wait)(First, ...), const First *values)
{
    call_wait(wait, values, std::make_index_sequence<doacross_values>());
}
// A scope construct with task reductions (GCC 12 on): the team's threads
// register the reductions, and meet at the construct's end.
using ScopeStart = void (*)(std::uintptr_t *reductions);
// An explicit task, as GCC 12 and 14 call it: libgomp copies `arg_size`
// bytes of `data`, aligned to `arg_align`, into the task (with `copy`
// when the program gives one, which copies its firstprivate objects), and
// later calls `body` with the copy, on whichever thread of the team runs
// the task; an undeferred task without `copy` gets `data` itself.
using Copy = void (*)(void *destination, void *source);
using Task = void (*)(Body body, void *data, Copy copy, long arg_size, long arg_align,
                      bool if_clause, unsigned flags, void **depend, int priority, void *detach);
// A taskloop: libgomp cuts [start, end) by `step` into tasks, as
// num_tasks, grainsize and `flags` ask, and copies `data` into each as for
// GOMP_task, then writes the task's first and last-but-one iteration into
// the copy's first two words (long, or unsigned long long for the other
// form), which the body reads. With a reduction clause libgomp also reads
// and writes the third word of `data` itself.
using Taskloop = void (*)(Body body, void *data, Copy copy, long arg_size, long arg_align,
                          unsigned flags, unsigned long num_tasks, int priority, long start,
                          long end, long step);
using UllTaskloop = void (*)(Body body, void *data, Copy copy, long arg_size, long arg_align,
                             unsigned flags, unsigned long num_tasks, int priority, Ull start,
                             Ull end, Ull step);
constexpr unsigned taskloop_reduction = 1U << 12;  // GOMP_TASK_FLAG_REDUCTION
constexpr unsigned taskloop_up = 1U << 8;          // GOMP_TASK_FLAG_UP: the unsigned form counts up

// The schedules a loop's entry points are named after, each with a start
// and a next, GOMP_loop_<family><schedule>_start and _next, in each family:
// none, for a long index; ordered_; ull_, for an index g++ counts in
// unsigned long long; and ull_ordered_. X(family, schedule) for each.
#define TRACEMAP_GOMP_SCHEDULED_LOOPS(X, family)                                                   \
    X(family, static)                                                                              \
    X(family, dynamic)                                                                             \
    X(family, guided)                                                                              \
    X(family, nonmonotonic_dynamic)                                                                \
    X(family, nonmonotonic_guided)
#define TRACEMAP_GOMP_RUNTIME_LOOPS(X, family)                                                     \
    X(family, runtime)                                                                             \
    X(family, nonmonotonic_runtime)                                                                \
    X(family, maybe_nonmonotonic_runtime)
// An ordered loop has a start and a next of its own for each schedule,
// static included, since the runtime hands out its chunks in order; a
// doacross loop has a start of its own for each of the same schedules.
#define TRACEMAP_GOMP_ORDERED_LOOPS(X, family)                                                     \
    X(family, static)                                                                              \
    X(family, dynamic)                                                                             \
    X(family, guided)
#define TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(X, family) X(family, runtime)

struct Entries {
    Parallel parallel;
    ParallelSections parallel_sections;
    ParallelReductions parallel_reductions;
    TeamsReg teams_reg;
    Teams4 teams4;
    SingleStart single_start;
    Barrier barrier;
    LoopEnd loop_end, loop_end_nowait, sections_end, sections_end_nowait;
    SectionsStart sections_start;
    SectionsNext sections_next;
    Cancel cancel;
    CancellationPoint cancellation_point;
    CancellableBarrier barrier_cancel, loop_end_cancel, sections_end_cancel;
    GenericLoopStart loop_start, loop_ordered_start;
    UllGenericLoopStart loop_ull_start, loop_ull_ordered_start;
    DoacrossGenericLoopStart loop_doacross_start;
    UllDoacrossGenericLoopStart loop_ull_doacross_start;
#define TRACEMAP_GOMP_ENTRIES(Start, Next, family, schedule)                                       \
    Start loop_##family##schedule##_start;                                                         \
    Next loop_##family##schedule##_next;
#define TRACEMAP_GOMP_LOOP(family, schedule)                                                       \
    TRACEMAP_GOMP_ENTRIES(LoopStart, LoopNext, family, schedule)
#define TRACEMAP_GOMP_RUNTIME_LOOP(family, schedule)                                               \
    TRACEMAP_GOMP_ENTRIES(RuntimeLoopStart, LoopNext, family, schedule)
#define TRACEMAP_GOMP_ULL_LOOP(family, schedule)                                                   \
    TRACEMAP_GOMP_ENTRIES(UllLoopStart, UllLoopNext, family, schedule)
#define TRACEMAP_GOMP_ULL_RUNTIME_LOOP(family, schedule)                                           \
    TRACEMAP_GOMP_ENTRIES(UllRuntimeLoopStart, UllLoopNext, family, schedule)
#define TRACEMAP_GOMP_PARALLEL_LOOP(family, schedule) ParallelLoop parallel_loop_##schedule;
#define TRACEMAP_GOMP_PARALLEL_RUNTIME_LOOP(family, schedule)                                      \
    ParallelRuntimeLoop parallel_loop_##schedule;
    TRACEMAP_GOMP_SCHEDULED_LOOPS(TRACEMAP_GOMP_LOOP, )
    TRACEMAP_GOMP_SCHEDULED_LOOPS(TRACEMAP_GOMP_PARALLEL_LOOP, )
    TRACEMAP_GOMP_RUNTIME_LOOPS(TRACEMAP_GOMP_RUNTIME_LOOP, )
    TRACEMAP_GOMP_RUNTIME_LOOPS(TRACEMAP_GOMP_PARALLEL_RUNTIME_LOOP, )
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_LOOP, ordered_)
    TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(TRACEMAP_GOMP_RUNTIME_LOOP, ordered_)
    TRACEMAP_GOMP_SCHEDULED_LOOPS(TRACEMAP_GOMP_ULL_LOOP, ull_)
    TRACEMAP_GOMP_RUNTIME_LOOPS(TRACEMAP_GOMP_ULL_RUNTIME_LOOP, ull_)
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_ULL_LOOP, ull_ordered_)
    TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(TRACEMAP_GOMP_ULL_RUNTIME_LOOP, ull_ordered_)
#define TRACEMAP_GOMP_DOACROSS_START(Start, family, schedule) Start loop_##family##schedule##_start;
#define TRACEMAP_GOMP_DOACROSS_LOOP(family, schedule)                                              \
    TRACEMAP_GOMP_DOACROSS_START(DoacrossLoopStart, family, schedule)
#define TRACEMAP_GOMP_DOACROSS_RUNTIME_LOOP(family, schedule)                                      \
    TRACEMAP_GOMP_DOACROSS_START(DoacrossRuntimeLoopStart, family, schedule)
#define TRACEMAP_GOMP_ULL_DOACROSS_LOOP(family, schedule)                                          \
    TRACEMAP_GOMP_DOACROSS_START(UllDoacrossLoopStart, family, schedule)
#define TRACEMAP_GOMP_ULL_DOACROSS_RUNTIME_LOOP(family, schedule)                                  \
    TRACEMAP_GOMP_DOACROSS_START(UllDoacrossRuntimeLoopStart, family, schedule)
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_DOACROSS_LOOP, doacross_)
    TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(TRACEMAP_GOMP_DOACROSS_RUNTIME_LOOP, doacross_)
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_ULL_DOACROSS_LOOP, ull_doacross_)
    TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(TRACEMAP_GOMP_ULL_DOACROSS_RUNTIME_LOOP, ull_doacross_)
#undef TRACEMAP_GOMP_ULL_DOACROSS_RUNTIME_LOOP
#undef TRACEMAP_GOMP_ULL_DOACROSS_LOOP
#undef TRACEMAP_GOMP_DOACROSS_RUNTIME_LOOP
#undef TRACEMAP_GOMP_DOACROSS_LOOP
#undef TRACEMAP_GOMP_DOACROSS_START
#undef TRACEMAP_GOMP_PARALLEL_RUNTIME_LOOP
#undef TRACEMAP_GOMP_PARALLEL_LOOP
#undef TRACEMAP_GOMP_ULL_RUNTIME_LOOP
#undef TRACEMAP_GOMP_ULL_LOOP
#undef TRACEMAP_GOMP_RUNTIME_LOOP
#undef TRACEMAP_GOMP_LOOP
#undef TRACEMAP_GOMP_ENTRIES
    // Found apart from the rest, and never required: without it, tasks
    // are not recorded.
    Task task;
    // Never required either: a libgomp without one has no program call it.
    Sections2Start sections2_start;
    SingleCopyStart single_copy_start;
    SingleCopyEnd single_copy_end;
    // Never required: a libgomp without them has no program call them.
    Barrier taskwait, taskgroup_end;
    Ordered ordered_start, ordered_end;
    DoacrossWait doacross_wait;
    UllDoacrossWait doacross_ull_wait;
    DoacrossPost doacross_post;
    UllDoacrossPost doacross_ull_post;
    ScopeStart scope_start;
    Taskloop taskloop;
    UllTaskloop taskloop_ull;
};

// libgomp's own definitions, found behind this library's; false, with the
// table incomplete, if the runtime loaded is not a libgomp that has them all.
// `at_first_call`: each is found only when it is first called, and there is
// nothing to check (true); one that is not there then ends the program.
bool find_entries(Entries &entries, bool at_first_call);

// Critical sections, atomics that g++ could not make one instruction, and
// the locks of the OpenMP API: their omp_* functions as programs call them
// today, in their version OMP_3.0 (a program linked with the older OMP_1.0
// ones reaches libgomp's own, unrecorded, whose nest lock is another type).
using Critical = void (*)();
using NamedCritical = void (*)(void **pointer);
using LockCall = void (*)(void *lock);
using LockTest = int (*)(void *lock);

struct LockEntries {
    Critical critical_start, critical_end, atomic_start, atomic_end;
    NamedCritical critical_name_start, critical_name_end;
    LockCall set_lock, unset_lock, set_nest_lock, unset_nest_lock;
    LockTest test_lock, test_nest_lock;
};

// Each that this libgomp has, found one by one: one it lacks stays null,
// and the rest are recorded. `at_first_call`: as for find_entries.
void find_lock_entries(LockEntries &entries, bool at_first_call);

}  // namespace gomp
