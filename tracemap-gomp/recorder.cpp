// libtracemap-gomp: records a run's timeline on GCC's libgomp, which has no
// tools interface, from in front of it. Preloaded (LD_PRELOAD), it defines
// the GOMP_* entry points that g++ compiles each construct into; each notes
// on its thread's log when the construct began and ended and calls
// libgomp's own. At exit the run is written, by the same writer as
// libtracemap-ompt's, to the file named by TRACEMAP_TIMELINE.
//
// With TRACEMAP_TIMELINE unset every entry point forwards at once, and the
// program runs as it does without the library. Either way the program's own
// output is untouched: the recorder writes nothing but that file, and one
// line on standard error when it cannot.
#include <omp.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libgomp.hpp"
#include "log.hpp"
#include "timeline.hpp"

#define ENTRY_POINT extern "C" __attribute__((visibility("default")))

namespace {

gomp::Entries libgomp{};
const char *timeline_path = nullptr;
bool recording = false;
pid_t recorded_process = 0;  // not its children: they inherit the recorder
pthread_once_t started = PTHREAD_ONCE_INIT;

// master is compiled inline, with no call into libgomp; so is a static
// schedule, whose chunks each thread works out for itself.
const char *const unseen[] = {"master", "static-loop", nullptr};

// What a thread is in the middle of, beyond what its log holds. Plain data,
// zero at the thread's start, in the static TLS block of a library loaded
// with the program: no allocation and no lock to reach it.
struct Thread {
    ThreadLog *log;
    bool in_task;       // inside the implicit task of a region being recorded
    bool in_single;     // executing a single's body
    bool after_single;  // the single has just ended: the next barrier is its own
    long loop_step;     // the increment of the loop being run
    // A barrier call is the single's, a loop's or an explicit one; which
    // one is clear only from what came before it or after it, so the last
    // one waits here until the thread's next construct.
    bool wait_held;
    Moment wait_begin, wait_end;
};
__attribute__((tls_model("initial-exec"))) thread_local Thread current;

void start()
{
    const char *path = std::getenv("TRACEMAP_TIMELINE");
    bool found = gomp::find_entries(libgomp);
    if (path == nullptr || *path == '\0')
        return;
    if (!found) {
        std::fputs("libtracemap-gomp: este libgomp no tiene las funciones GOMP_* que se "
                   "registran: no hay timeline\n",
                   stderr);
        return;
    }
    timeline_path = path;
    recorded_process = getpid();
    recording = true;
}

// The library may be called before its constructor has run, from another
// library's.
inline void ensure_started()
{
    if (__builtin_expect(libgomp.parallel == nullptr, 0))
        pthread_once(&started, start);
}

__attribute__((constructor)) void on_load() { ensure_started(); }

// The thread being recorded, or null: in a region's implicit task only,
// and only when a timeline was asked for.
Thread *recorded()
{
    ensure_started();
    return recording && current.in_task ? &current : nullptr;
}

void publish_wait(Thread &thread, BarrierKind kind, Moment begin, Moment end)
{
    thread.log->begin(Category::barrier, begin, static_cast<long long>(kind));
    thread.log->end(Category::barrier, end);
}

// What the thread left behind before its next construct: the single it
// executed ends, and the barrier it last waited at is told. g++ precedes a
// loop with firstprivate copies by a barrier of its own; as libomp does,
// that one is the loop's.
void settle(Thread &thread, Moment time, bool loop_follows)
{
    if (thread.in_single) {
        thread.log->end(Category::single, time);
        thread.in_single = false;
        thread.after_single = true;
    }
    if (thread.wait_held) {
        publish_wait(thread, loop_follows ? BarrierKind::loop : BarrierKind::explicit_barrier,
                     thread.wait_begin, thread.wait_end);
        thread.wait_held = false;
    }
}

// The number of iterations from `first` up to `end`, by `step`, in
// unsigned arithmetic, which no bounds can overflow.
long long iterations(long first, long end, long step)
{
    unsigned long span = step > 0 ? static_cast<unsigned long>(end) - first
                                  : static_cast<unsigned long>(first) - end;
    unsigned long stride =
        step > 0 ? static_cast<unsigned long>(step) : 0 - static_cast<unsigned long>(step);
    return static_cast<long long>(span / stride + (span % stride != 0 ? 1 : 0));
}

void begin_chunk(Thread &thread, long first, long end, Moment time)
{
    thread.log->begin(Category::chunk, time, first, iterations(first, end, thread.loop_step));
}

void begin_loop(Thread &thread, long step)
{
    Moment time = now();
    settle(thread, time, true);
    thread.after_single = false;
    thread.loop_step = step != 0 ? step : 1;
    thread.log->begin(Category::loop, time);
}

void end_loop(Thread &thread, Moment time)
{
    thread.log->end(Category::chunk, time);
    thread.log->end(Category::loop, time);
}

// The region being started, for the implicit tasks that run its body.
struct Region {
    gomp::Body body;
    void *data;
    long loop_step;  // a combined parallel loop's increment; 0 for none
};

// Each thread of the team runs this in place of the region's body: its
// implicit task, with the thread's number and the team it really got. Its
// wait at the region's end is inside libgomp, after the body returns; so
// that it is seen, the task ends with a barrier of its own, which leaves
// libgomp's own wait nothing to wait for.
void run_implicit_task(void *argument)
{
    const Region &region = *static_cast<const Region *>(argument);
    Thread &thread = current;
    if (thread.log == nullptr)
        thread.log = ThreadLog::create();
    int team = omp_get_num_threads();
    if (thread.log == nullptr) {
        // No memory for this thread's log: it runs unrecorded, its task
        // counted lost, and still meets the team at the barrier the others
        // add.
        ThreadLog::lose_event();
        region.body(region.data);
        if (team > 1)
            libgomp.barrier();
        return;
    }
    ThreadLog &log = *thread.log;
    log.enter_team(omp_get_thread_num());
    log.begin(Category::implicit_task, now(), team);
    thread.in_task = true;
    if (region.loop_step != 0)
        begin_loop(thread, region.loop_step);

    region.body(region.data);

    Moment time = now();
    settle(thread, time, false);
    end_loop(thread, time);
    thread.after_single = false;
    if (team > 1) {
        log.begin(Category::barrier, time, static_cast<long long>(BarrierKind::region));
        libgomp.barrier();
        time = now();
        log.end(Category::barrier, time);
    }
    log.end(Category::implicit_task, time);
    thread.in_task = false;
    log.leave_team();
}

// Records a region around `start`, which starts it with run_implicit_task
// and `region`: the team asked for (num_threads, or nthreads-var when no
// clause asks) from its call until the whole team has ended. Only the
// outermost regions are recorded; a nested one is part of its thread's
// implicit task.
template <typename Start> void record_region(unsigned num_threads, Region region, Start start)
{
    ensure_started();
    if (!recording || current.in_task) {
        start(region.body, region.data);
        return;
    }
    Thread &thread = current;
    if (thread.log == nullptr)
        thread.log = ThreadLog::create();
    if (thread.log == nullptr) {
        ThreadLog::lose_event();
        start(run_implicit_task, &region);
        return;
    }
    unsigned requested =
        num_threads != 0 ? num_threads : static_cast<unsigned>(omp_get_max_threads());
    thread.log->begin(Category::parallel, now(), requested);
    start(run_implicit_task, &region);
    thread.log->end(Category::parallel, now());
}

// A loop's first chunk and those after it, each until the thread asks for
// the next one or leaves the loop.
template <typename Start> bool record_loop_start(long step, long *istart, long *iend, Start start)
{
    Thread *thread = recorded();
    if (thread == nullptr)
        return start();
    begin_loop(*thread, step);
    bool more = start();
    if (more && istart != nullptr)
        begin_chunk(*thread, *istart, *iend, now());
    return more;
}

template <typename Next> bool record_loop_next(long *istart, long *iend, Next next)
{
    Thread *thread = recorded();
    if (thread == nullptr)
        return next();
    // A chunk lasts until the next one begins, at the very instant, or, the
    // last, until the loop ends: as libomp reports them, and with no gap a
    // viewer would show between them.
    Moment time = now();
    bool more = next();
    if (more) {
        thread->log->end(Category::chunk, time);
        begin_chunk(*thread, *istart, *iend, time);
    }
    return more;
}

// Written as the program exits, once every region has ended. A program
// that started none, such as a shell the program ran, which inherits
// LD_PRELOAD and TRACEMAP_TIMELINE, writes nothing; nor does a child that
// the program forked, which inherits its logs.
__attribute__((destructor)) void write_at_exit()
{
    if (!recording || ThreadLog::all() == nullptr || getpid() != recorded_process)
        return;
    char program[256];
    program_name(program, sizeof program);
    Run run{"libtracemap-gomp",
            "gomp",
            "GNU libgomp (GCC " __VERSION__ ")",
            _OPENMP,
            true,
            unseen,
            program,
            static_cast<long long>(getpid())};
    write_timeline_file(timeline_path, run, ThreadLog::all());
}

}  // namespace

ENTRY_POINT void GOMP_parallel(gomp::Body body, void *data, unsigned num_threads, unsigned flags)
{
    record_region(num_threads, {body, data, 0}, [&](gomp::Body run, void *argument) {
        libgomp.parallel(run, argument, num_threads, flags);
    });
}

ENTRY_POINT bool GOMP_single_start()
{
    Thread *thread = recorded();
    if (thread == nullptr)
        return libgomp.single_start();
    Moment time = now();
    settle(*thread, time, false);
    thread->after_single = false;
    bool executor = libgomp.single_start();
    thread->log->begin(Category::single, time, executor ? 1 : 0);
    if (executor) {
        thread->in_single = true;
    } else {
        thread->log->end(Category::single, now());
        thread->after_single = true;
    }
    return executor;
}

ENTRY_POINT void GOMP_barrier()
{
    Thread *thread = recorded();
    if (thread == nullptr)
        return libgomp.barrier();
    Moment begin = now();
    settle(*thread, begin, false);
    bool single = thread->after_single;
    thread->after_single = false;
    libgomp.barrier();
    Moment end = now();
    if (single) {
        publish_wait(*thread, BarrierKind::single, begin, end);
    } else {
        thread->wait_held = true;
        thread->wait_begin = begin;
        thread->wait_end = end;
    }
}

ENTRY_POINT bool GOMP_loop_start(long start, long end, long incr, long schedule, long chunk,
                                 long *istart, long *iend, std::uintptr_t *reductions,
                                 void **memory)
{
    return record_loop_start(incr, istart, iend, [&] {
        return libgomp.loop_start(start, end, incr, schedule, chunk, istart, iend, reductions,
                                  memory);
    });
}

// The loop's own barrier, after its last chunk; or none, with nowait.
ENTRY_POINT void GOMP_loop_end()
{
    Thread *thread = recorded();
    if (thread == nullptr)
        return libgomp.loop_end();
    Moment begin = now();
    end_loop(*thread, begin);
    libgomp.loop_end();
    publish_wait(*thread, BarrierKind::loop, begin, now());
}

ENTRY_POINT void GOMP_loop_end_nowait()
{
    if (Thread *thread = recorded())
        end_loop(*thread, now());
    libgomp.loop_end_nowait();
}

#define RECORD_LOOP(schedule)                                                                      \
    ENTRY_POINT bool GOMP_loop_##schedule##_next(long *istart, long *iend)                         \
    {                                                                                              \
        return record_loop_next(istart, iend,                                                      \
                                [&] { return libgomp.loop_##schedule##_next(istart, iend); });     \
    }
TRACEMAP_GOMP_SCHEDULED_LOOPS(RECORD_LOOP)
TRACEMAP_GOMP_RUNTIME_LOOPS(RECORD_LOOP)
#undef RECORD_LOOP

#define RECORD_SCHEDULED_LOOP(schedule)                                                            \
    ENTRY_POINT bool GOMP_loop_##schedule##_start(long start, long end, long incr, long chunk,     \
                                                  long *istart, long *iend)                        \
    {                                                                                              \
        return record_loop_start(incr, istart, iend, [&] {                                         \
            return libgomp.loop_##schedule##_start(start, end, incr, chunk, istart, iend);         \
        });                                                                                        \
    }                                                                                              \
    ENTRY_POINT void GOMP_parallel_loop_##schedule(gomp::Body body, void *data,                    \
                                                   unsigned num_threads, long start, long end,     \
                                                   long incr, long chunk, unsigned flags)          \
    {                                                                                              \
        record_region(num_threads, {body, data, incr}, [&](gomp::Body run, void *argument) {       \
            libgomp.parallel_loop_##schedule(run, argument, num_threads, start, end, incr, chunk,  \
                                             flags);                                               \
        });                                                                                        \
    }
TRACEMAP_GOMP_SCHEDULED_LOOPS(RECORD_SCHEDULED_LOOP)
#undef RECORD_SCHEDULED_LOOP

#define RECORD_RUNTIME_LOOP(schedule)                                                              \
    ENTRY_POINT bool GOMP_loop_##schedule##_start(long start, long end, long incr, long *istart,   \
                                                  long *iend)                                      \
    {                                                                                              \
        return record_loop_start(incr, istart, iend, [&] {                                         \
            return libgomp.loop_##schedule##_start(start, end, incr, istart, iend);                \
        });                                                                                        \
    }                                                                                              \
    ENTRY_POINT void GOMP_parallel_loop_##schedule(gomp::Body body, void *data,                    \
                                                   unsigned num_threads, long start, long end,     \
                                                   long incr, unsigned flags)                      \
    {                                                                                              \
        record_region(num_threads, {body, data, incr}, [&](gomp::Body run, void *argument) {       \
            libgomp.parallel_loop_##schedule(run, argument, num_threads, start, end, incr, flags); \
        });                                                                                        \
    }
TRACEMAP_GOMP_RUNTIME_LOOPS(RECORD_RUNTIME_LOOP)
#undef RECORD_RUNTIME_LOOP
