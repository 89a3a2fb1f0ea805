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
#include <dlfcn.h>
#include <omp.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "libgomp.hpp"
#include "loaded_code.hpp"
#include "log.hpp"
#include "shared_run.hpp"
#include "timeline.hpp"
#include "timeline_format.hpp"

#define ENTRY_POINT extern "C" __attribute__((visibility("default")))

namespace {

gomp::Entries libgomp{};
TimelinePlace timeline;  // fixed when the recorder loads
bool recording = false;
pid_t recorded_process = 0;  // not its children: they inherit the recorder
pthread_once_t started = PTHREAD_ONCE_INIT;
std::atomic<bool> entries_looked_up{false};  // and `recording` set

// master is compiled inline, with no call into libgomp; so is a static
// schedule, whose chunks each thread works out for itself. Explicit tasks
// are recorded (see GOMP_task), and so are taskloop's (see GOMP_taskloop).
// Not the loops libgomp only prepares (see pass_prepared), nor a taskloop
// whose tasks cannot be followed: their starts only pass through, and the
// timeline names them once the program has started one.
using timeline_format::Unseen;
std::atomic<bool> prepared_started{false}, taskloop_passed{false};

// What the timeline says was not seen, as the program ran: null-ended.
// An atomic is seen only where g++ calls libgomp for it: most are one
// instruction, which no runtime sees.
const char *const *unseen_in_run()
{
    static const char *names[8] = {};
    int count = 0;
    names[count++] = name(Unseen::master);
    names[count++] = name(Unseen::static_loop);
    if (taskloop_passed.load(std::memory_order_relaxed))
        names[count++] = name(Unseen::taskloop);
    names[count++] = name(Unseen::atomic);
    if (prepared_started.load(std::memory_order_relaxed))
        names[count++] = name(Unseen::prepared_loop);
    return names;
}

// A loop that no region's team runs, with no log to record it in, is
// counted, so that the timeline says it ran.
std::atomic<long long> loops_outside{0};

// Explicit tasks that ran unrecorded (see GOMP_task), counted so that the
// timeline says so.
std::atomic<long long> tasks_unseen{0};

// Each count also where tracemap finds it, should a signal end the program.
void count_outside_loop()
{
    loops_outside.fetch_add(1, std::memory_order_relaxed);
    count_shared(SharedCount::loops_outside);
}
void count_unseen_task()
{
    tasks_unseen.fetch_add(1, std::memory_order_relaxed);
    count_shared(SharedCount::tasks_unseen);
}

// A loop as its start describes it: what its chunks are counted from, and
// what the timeline tells of it.
struct Loop {
    // Its first value, and the stride its values go up or down by, as
    // unsigned whatever the loop's type: the chunks' logical numbers follow.
    unsigned long long start, stride;
    bool up;
    long long iterations;  // the whole loop's
    Schedule schedule;
    long long chunk_size;  // as the program asked, or unknown_count
    const void *code;      // the return address of its entry point
    // Whether `code` is instead the entry of its region's body: a combined
    // loop is named where its region is.
    bool code_is_entry = false;
};

// What a thread is in the middle of, beyond what its log holds. Plain data,
// zero at the thread's start, in the static TLS block of a library loaded
// with the program: no allocation and no lock to reach it.
struct Thread {
    ThreadLog *log;
    bool in_task;       // inside the implicit task of a region being recorded
    bool in_single;     // executing a single's body
    bool after_single;  // the single has just ended: the next barrier is its own
    bool in_loop;       // between a recorded loop's start and its end
    // Between the start of a loop that libgomp only prepares and its end,
    // whose calls, barriers included, pass straight to libgomp.
    bool in_prepared_loop;
    // The first value, the stride and the direction of the loop being run,
    // from which its chunks' logical numbers follow.
    unsigned long long loop_start, loop_stride;
    bool loop_up;
    // A barrier call is the single's, a loop's or an explicit one; which
    // one is clear only from what came before it or after it, so the last
    // one waits here until the thread's next construct.
    bool wait_held;
    Moment wait_begin, wait_end;
    const void *wait_code;  // the return address of its call
    // Or instead the entry of the body the thread runs, when the call was
    // the body's last act, a jump to the barrier (see barrier_call).
    bool wait_code_is_entry;
    // The body of the region (or team) whose implicit task the thread runs.
    gomp::Body body;
    // The end of the doacross loop's last wait for an earlier iteration,
    // from which the iteration holds its turn until it tells its own done.
    bool turn_pending;
    Moment turn_got;
    const void *turn_code;
    // The thread has seen the region it runs in cancelled (OMP_CANCELLATION
    // =true): it has left its body, and its team no longer meets at a
    // barrier before libgomp's own at the region's end.
    bool region_cancelled;
};
__attribute__((tls_model("initial-exec"))) thread_local Thread current;

// How many counts the doacross loop the thread is in has, as its start
// was given them: libgomp reads as many values at each of its waits, which
// pass through here recorded or not.
__attribute__((tls_model("initial-exec"))) thread_local unsigned doacross_counts = 0;

gomp::LockEntries lock_entries{};

bool asked = false;  // whether TRACEMAP_TIMELINE names a timeline
pthread_once_t placed = PTHREAD_ONCE_INIT;

// Where the timeline goes, when one is asked for: fixed as the recorder
// loads, where the program has not yet moved from the folder a relative
// path is in, and in the process that loaded it, not a child it forks.
void place_timeline()
{
    const char *path = std::getenv("TRACEMAP_TIMELINE");
    if (path == nullptr || *path == '\0')
        return;
    timeline = timeline_place(path);
    recorded_process = getpid();
    asked = true;
    if (const char *folder = std::getenv("TRACEMAP_LOGS"); folder != nullptr && *folder != '\0')
        ThreadLog::share_in(folder);
}

char program[256];

// The run as its timeline describes it, as it stands now.
Run described_run()
{
    using timeline_format::Recorder;
    Run run{tool_name(Recorder::gomp),
            recorder_name(Recorder::gomp),
            "GNU libgomp (GCC " __VERSION__ ")",
            _OPENMP,
            true,
            unseen_in_run(),
            program,
            static_cast<long long>(getpid()),
            loops_outside.load(std::memory_order_relaxed)};
    run.tasks_unseen = tasks_unseen.load(std::memory_order_relaxed);
    return run;
}

// libgomp's entry points, found at the program's first call of one, once
// libgomp is surely loaded: a program that calls none, such as a shell
// that inherits LD_PRELOAD and TRACEMAP_TIMELINE, has no libgomp to find,
// and nothing to record. Recording, all are found at once, and checked;
// unasked, each only at its own first call, since most are never called.
void start()
{
    pthread_once(&placed, place_timeline);
    gomp::find_lock_entries(lock_entries, !asked);
    bool found = gomp::find_entries(libgomp, !asked);
    if (asked && !found)
        std::fputs("libtracemap-gomp: este libgomp no tiene las funciones GOMP_* que se "
                   "registran: no hay timeline\n",
                   stderr);
    recording = asked && found;
    if (recording) {
        program_name(program, sizeof program);
        share_run(described_run());
    }
    // Threads of the program's own may make their first calls at once:
    // each goes on once the whole table is there.
    entries_looked_up.store(true, std::memory_order_release);
}

// The library may be called before its constructor has run, from another
// library's.
inline void ensure_started()
{
    if (__builtin_expect(!entries_looked_up.load(std::memory_order_acquire), 0))
        pthread_once(&started, start);
}

// Unasked, the recorder sets up nothing as it loads: a program that calls
// none of libgomp's entry points pays only for loading the library.
__attribute__((constructor)) void on_load() { pthread_once(&placed, place_timeline); }

// The thread being recorded, or null: in a region's implicit task only,
// and only when a timeline was asked for.
Thread *recorded()
{
    ensure_started();
    return recording && current.in_task ? &current : nullptr;
}

void publish_wait(Thread &thread, Barrier kind, Moment begin, Moment end,
                  const void *code = nullptr, bool code_is_entry = false)
{
    thread.log->begin(Category::barrier, begin, static_cast<long long>(kind), 0, 0, code,
                      code_is_entry);
    thread.log->end(Category::barrier, end);
}

// The barrier call the thread waited at last, told once what came after
// it is known.
void publish_held_wait(Thread &thread, Barrier kind)
{
    publish_wait(thread, kind, thread.wait_begin, thread.wait_end, thread.wait_code,
                 thread.wait_code_is_entry);
    thread.wait_held = false;
}

// What the thread left behind before its next construct: the single it
// executed ends, and the barrier it last waited at is told. g++ precedes a
// loop with firstprivate copies by a barrier of its own; as libomp does,
// that one is the loop's. Any other barrier call is one the source wrote
// or the end of a static loop, which g++ compiles inline and ends with
// the same call: the recorder cannot tell which, and says so, with the
// call's address, from which its line may tell.
void settle(Thread &thread, Moment time, bool loop_follows)
{
    if (thread.in_single) {
        thread.log->end(Category::single, time);
        thread.in_single = false;
        thread.after_single = true;
    }
    if (thread.wait_held)
        publish_held_wait(thread, loop_follows ? Barrier::loop : Barrier::explicit_or_static_loop);
}

// The strides from `from` to `to`, which lies past it in the direction
// the loop goes, rounded up: in unsigned arithmetic, which no bounds,
// signed or not, can overflow.
long long strides(unsigned long long from, unsigned long long to, bool up,
                  unsigned long long stride)
{
    unsigned long long span = up ? to - from : from - to;
    return static_cast<long long>(span / stride + (span % stride != 0 ? 1 : 0));
}

// A chunk [first, end) of the loop being run, numbered from its logical
// iteration: how many strides of the loop its first value lies from the
// loop's own, which is exact, since libgomp hands out values on that grid.
void begin_chunk(Thread &thread, unsigned long long first, unsigned long long end, Moment time)
{
    thread.log->begin(Category::chunk, time,
                      strides(thread.loop_start, first, thread.loop_up, thread.loop_stride),
                      strides(first, end, thread.loop_up, thread.loop_stride));
}

// libgomp numbers schedules as the OpenMP API does (omp_sched_t), and as
// its GOMP_loop_start takes them: runtime 0, static 1, dynamic 2, guided 3,
// auto 4, with the monotonic modifier in the top bit of the 32.
Schedule schedule_of(long kind)
{
    switch (kind & 0x7fffffffL) {
    case 1:
        return Schedule::static_schedule;
    case 2:
        return Schedule::dynamic;
    case 3:
        return Schedule::guided;
    case 4:
        return Schedule::automatic;
    default:
        return Schedule::unknown;
    }
}

// The schedule an entry point is named after: nonmonotonic_dynamic is
// dynamic all the same.
constexpr bool ends_with(const char *name, const char *end)
{
    const char *n = name, *e = end;
    while (*n != '\0')
        n++;
    while (*e != '\0')
        e++;
    for (; e != end; n--, e--)
        if (n == name || n[-1] != e[-1])
            return false;
    return true;
}

constexpr Schedule schedule_named(const char *name)
{
    return ends_with(name, "dynamic")  ? Schedule::dynamic
           : ends_with(name, "guided") ? Schedule::guided
           : ends_with(name, "static") ? Schedule::static_schedule
                                       : Schedule::unknown;
}
static_assert(schedule_named("nonmonotonic_dynamic") == Schedule::dynamic);

// A loop over long values from `start` up or down to `end`, by `incr`.
Loop loop_of(long start, long end, long incr, Schedule schedule, long chunk, const void *code)
{
    bool up = incr >= 0;
    unsigned long long stride =
        up ? static_cast<unsigned long long>(incr) : 0 - static_cast<unsigned long long>(incr);
    if (stride == 0)
        stride = 1;
    bool empty = up ? start >= end : start <= end;
    auto first = static_cast<unsigned long long>(start);
    return {first,    stride,
            up,       empty ? 0 : strides(first, static_cast<unsigned long long>(end), up, stride),
            schedule, chunk,
            code};
}

// A loop over unsigned long long values, which g++ hands libgomp with its
// direction: going down, `incr` is the stride's two's complement.
Loop ull_loop_of(bool up, unsigned long long start, unsigned long long end, unsigned long long incr,
                 Schedule schedule, long long chunk, const void *code)
{
    unsigned long long stride = up ? incr : 0 - incr;
    if (stride == 0)
        stride = 1;
    bool empty = up ? start >= end : start <= end;
    return {start, stride, up, empty ? 0 : strides(start, end, up, stride), schedule, chunk, code};
}

// A schedule(runtime) loop runs under run-sched-var, which the API tells.
Loop runtime_loop_of(long start, long end, long incr, const void *code)
{
    omp_sched_t kind{};
    int chunk = 0;
    omp_get_schedule(&kind, &chunk);
    return loop_of(start, end, incr, schedule_of(static_cast<long>(kind)), chunk, code);
}

// GOMP_loop_start's schedule is the clause's, or 0 for runtime.
Loop generic_loop_of(long start, long end, long incr, long schedule, long chunk, const void *code)
{
    if ((schedule & 0x7fffffffL) == 0)
        return runtime_loop_of(start, end, incr, code);
    return loop_of(start, end, incr, schedule_of(schedule), chunk, code);
}

Loop ull_runtime_loop_of(bool up, gomp::Ull start, gomp::Ull end, gomp::Ull incr, const void *code)
{
    omp_sched_t kind{};
    int chunk = 0;
    omp_get_schedule(&kind, &chunk);
    return ull_loop_of(up, start, end, incr, schedule_of(static_cast<long>(kind)), chunk, code);
}

Loop ull_generic_loop_of(bool up, gomp::Ull start, gomp::Ull end, gomp::Ull incr, long schedule,
                         gomp::Ull chunk, const void *code)
{
    if ((schedule & 0x7fffffffL) == 0)
        return ull_runtime_loop_of(up, start, end, incr, code);
    return ull_loop_of(up, start, end, incr, schedule_of(schedule), static_cast<long long>(chunk),
                       code);
}

void begin_loop(Thread &thread, const Loop &loop)
{
    Moment time = now();
    settle(thread, time, true);
    thread.after_single = false;
    thread.in_loop = true;
    thread.turn_pending = false;
    thread.loop_start = loop.start;
    thread.loop_stride = loop.stride;
    thread.loop_up = loop.up;
    thread.log->begin(Category::loop, time, static_cast<long long>(loop.schedule), loop.chunk_size,
                      loop.iterations, loop.code, loop.code_is_entry);
}

void end_loop(Thread &thread, Moment time)
{
    if (!thread.in_loop)
        return;
    thread.in_loop = false;
    thread.log->end(Category::chunk, time);
    thread.log->end(Category::loop, time);
}

// The region being started, for the implicit tasks that run its body. It
// is named by its body, the function g++ outlined it into, whose first line
// is the region's #pragma: the call that starts it may stand anywhere, after
// code of other lines that an optimising gcc moved next to it, at a call
// shared with other regions, or in libgomp's own code, for a region that is
// the last thing a teams construct or a function does.
struct Region {
    gomp::Body body;
    void *data;
    bool has_loop;  // a combined parallel loop or sections, which each thread starts
    Loop loop;
    int id;  // from 1, in the order regions began
};

// The entry of a region's body, as the address that names it.
const void *entry_of(gomp::Body body) { return reinterpret_cast<const void *>(body); }

// A combined parallel loop: the loop is the region's, named by its body.
Region combined(gomp::Body body, void *data, Loop loop)
{
    loop.code = entry_of(body);
    loop.code_is_entry = true;
    return {body, data, true, loop, 0};
}

// What a cancellation point, or a cancellable barrier, told the thread:
// true when its region was cancelled, after which it leaves its body.
// Noted whether or not the thread is recorded, since its task still ends
// with the barrier the others add.
void note_region_cancelled(bool cancelled)
{
    if (cancelled)
        current.region_cancelled = true;
}

// The barrier that ends a thread's implicit task, unless the thread has
// seen its region cancelled; true if it was met. A team of one thread
// meets it too, waiting for nobody: libgomp runs the tasks still queued
// at a barrier, and they run there, recorded, rather than in libgomp's
// own at the region's end, after the task. It is libgomp's
// cancellable barrier: a cancelled team's threads leave such a barrier
// without waiting for one another (the cancelling thread never comes), so
// that a plain barrier after it would wait for them forever; the
// cancellable one lets go whoever waits at it once the region is
// cancelled, and libgomp's own wait at the region's end, which counts
// apart, gathers the team again.
bool end_barrier(Thread &thread)
{
    bool cancelled = thread.region_cancelled;
    thread.region_cancelled = false;
    if (cancelled)
        return false;
    libgomp.barrier_cancel();
    return true;
}

// Each thread of the team runs this in place of the region's body: its
// implicit task, with the thread's number and the team it really got. Its
// wait at the region's end is inside libgomp, after the body returns; so
// that it is seen, the task ends with a barrier of its own, which leaves
// libgomp's own wait nothing to wait for. In a region that was cancelled
// that barrier is left out or let go (end_barrier), and the threads wait
// for one another inside libgomp, unseen.
void end_holds(ThreadLog &log, Moment time);

void run_implicit_task(void *argument)
{
    const Region &region = *static_cast<const Region *>(argument);
    Thread &thread = current;
    thread.region_cancelled = false;
    thread.in_prepared_loop = false;
    if (thread.log == nullptr)
        thread.log = ThreadLog::create();
    int team = omp_get_num_threads();
    if (thread.log == nullptr) {
        // No memory for this thread's log: it runs unrecorded, its task
        // counted lost, and still meets the team at the barrier the others
        // add.
        ThreadLog::lose_event();
        region.body(region.data);
        end_barrier(thread);
        return;
    }
    ThreadLog &log = *thread.log;
    log.enter_team(omp_get_thread_num(), region.id);
    log.begin(Category::implicit_task, now(), team);
    thread.in_task = true;
    thread.body = region.body;
    if (region.has_loop)
        begin_loop(thread, region.loop);

    region.body(region.data);

    Moment time = now();
    settle(thread, time, false);
    end_loop(thread, time);
    thread.after_single = false;
    Moment waited = time;
    if (end_barrier(thread)) {
        time = now();
        if (team > 1)
            publish_wait(thread, Barrier::region, waited, time);
    }
    end_holds(log, time);
    log.end(Category::implicit_task, time);
    thread.in_task = false;
    log.leave_team();
}

// Records a region around `start`, which starts it with run_implicit_task
// and `region`: the team asked for (num_threads, or nthreads-var when no
// clause asks) from its call until the whole team has ended. A region
// nested in another is recorded the same way: the encountering thread's
// state in the outer region is put aside while it is thread 0 of the inner
// one, and back after; a barrier it waited at just before is told first.
template <typename Start> void record_region(unsigned num_threads, Region region, Start start)
{
    // A region nested in an iteration of a doacross loop may run a doacross
    // loop of its own on this thread: the outer one's counts are back after.
    struct KeptCounts {
        unsigned counts = doacross_counts;
        KeptCounts() = default;
        KeptCounts(const KeptCounts &) = delete;
        KeptCounts &operator=(const KeptCounts &) = delete;
        KeptCounts(KeptCounts &&) = delete;
        KeptCounts &operator=(KeptCounts &&) = delete;
        ~KeptCounts() { doacross_counts = counts; }
    } kept;
    ensure_started();
    if (!recording) {
        start(region.body, region.data);
        return;
    }
    Thread &thread = current;
    region.id = ThreadLog::next_region();
    if (thread.log == nullptr)
        thread.log = ThreadLog::create();
    if (thread.log == nullptr) {
        ThreadLog::lose_event();
        start(run_implicit_task, &region);
        return;
    }
    Thread outer = thread;
    if (outer.in_task) {
        if (outer.wait_held)
            publish_held_wait(outer, Barrier::explicit_or_static_loop);
        thread = Thread{};
        thread.log = outer.log;
    }
    unsigned requested =
        num_threads != 0 ? num_threads : static_cast<unsigned>(omp_get_max_threads());
    thread.log->begin_region(now(), region.id, requested, entry_of(region.body), true);
    start(run_implicit_task, &region);
    thread.log->end(Category::parallel, now());
    if (outer.in_task)
        thread = outer;
}

// A loop start with no chunk to hand out (istart null, which g++ passes
// only to GOMP_loop_start and its family's) only prepares the loop: g++ calls it so for a static
// loop that needs libgomp for something else (a scan's memory, task reductions, a conditional
// lastprivate), and the program then runs the loop inline, with bounds of its own: what the call
// tells (a loop of one iteration, say) is not the loop. The loop's calls, up to its end, pass
// straight to libgomp, the barriers among them, and the timeline says that such a loop ran unseen.
template <typename Start> bool pass_prepared(Start start)
{
    if (Thread *thread = recorded()) {
        settle(*thread, now(), true);
        thread->after_single = false;
        thread->in_prepared_loop = true;
    }
    if (recording && !prepared_started.load(std::memory_order_relaxed)) {
        prepared_started.store(true, std::memory_order_relaxed);
        count_shared(SharedCount::prepared_loops);
    }
    return start();
}

// A loop's first chunk and those after it, each until the thread asks for
// the next one or leaves the loop.
template <typename Bound, typename Start>
bool record_loop_start(const Loop &loop, Bound *istart, Bound *iend, Start start)
{
    if (istart == nullptr)
        return pass_prepared(start);
    Thread *thread = recorded();
    if (thread == nullptr) {
        if (recording)
            count_outside_loop();
        return start();
    }
    begin_loop(*thread, loop);
    bool more = start();
    if (more)
        begin_chunk(*thread, static_cast<unsigned long long>(*istart),
                    static_cast<unsigned long long>(*iend), now());
    return more;
}

// The next of a loop whose start was not recorded only passes through.
template <typename Bound, typename Next>
bool record_loop_next(Bound *istart, Bound *iend, Next next)
{
    Thread *thread = recorded();
    if (thread == nullptr || !thread->in_loop)
        return next();
    // A chunk lasts until the next one begins, at the very instant, or, the
    // last, until the loop ends: as libomp reports them, and with no gap a
    // viewer would show between them.
    Moment time = now();
    bool more = next();
    if (more) {
        thread->log->end(Category::chunk, time);
        begin_chunk(*thread, static_cast<unsigned long long>(*istart),
                    static_cast<unsigned long long>(*iend), time);
    }
    return more;
}

// Written as the program exits, once every region has ended. A program
// that started none and ran no loop, such as a shell the program ran,
// which inherits LD_PRELOAD and TRACEMAP_TIMELINE, writes nothing; nor does
// a child that the program forked, which inherits its logs.
__attribute__((destructor)) void write_at_exit()
{
    if (!recording || getpid() != recorded_process ||
        (ThreadLog::all() == nullptr && loops_outside.load(std::memory_order_relaxed) == 0))
        return;
    write_timeline_file(timeline, described_run(), ThreadLog::all());
}

// An entry point this libgomp lacks cannot be passed on: the program
// called something its runtime does not have.
template <typename Entry> Entry present(Entry entry, const char *name)
{
    if (entry == nullptr) {
        std::fprintf(stderr, "libtracemap-gomp: este libgomp no tiene %s\n", name);
        std::abort();
    }
    return entry;
}

// A sections construct is recorded as a loop whose iterations are its
// sections, of the schedule sections: each section the thread takes is a
// chunk of one, numbered from 0, from the call that hands it out until
// the thread asks for the next or leaves the construct. Its end is the
// loop's: the same barrier, or none with nowait.
Loop sections_of(unsigned count, const void *code)
{
    return {1, 1, true, count, Schedule::sections, unknown_count, code};
}

// A section `taken`, numbered from 1 as libgomp hands them out, or 0 when
// none is left.
void begin_section(Thread &thread, unsigned taken, Moment time)
{
    if (taken != 0)
        begin_chunk(thread, taken, taken + 1ULL, time);
}

template <typename Start>
unsigned record_sections_start(unsigned count, const void *code, Start start)
{
    Thread *thread = recorded();
    if (thread == nullptr) {
        if (recording)
            count_outside_loop();
        return start();
    }
    begin_loop(*thread, sections_of(count, code));
    unsigned taken = start();
    begin_section(*thread, taken, now());
    return taken;
}

}  // namespace

// Each entry point takes its own return address, in the program's code
// where the construct was compiled, for the timeline to place it.
ENTRY_POINT void GOMP_parallel(gomp::Body body, void *data, unsigned num_threads, unsigned flags)
{
    Region region{body, data, false, {}, 0};
    record_region(num_threads, region, [&](gomp::Body run, void *argument) {
        libgomp.parallel(run, argument, num_threads, flags);
    });
}

// Its team's threads start taking its sections with GOMP_sections_next.
ENTRY_POINT void GOMP_parallel_sections(gomp::Body body, void *data, unsigned num_threads,
                                        unsigned count, unsigned flags)
{
    Region region = combined(body, data, sections_of(count, nullptr));
    record_region(num_threads, region, [&](gomp::Body run, void *argument) {
        libgomp.parallel_sections(run, argument, num_threads, count, flags);
    });
}

namespace {

// What a region with a task reduction hands libgomp in place of the
// program's data: libgomp reads the reductions' descriptor from the first
// word of it, so that word is the program's own, and the rest says what
// each thread runs.
struct ReductionsTask {
    void *descriptor;
    gomp::Body run;
    void *argument;
};

void run_reductions_task(void *argument)
{
    const ReductionsTask &task = *static_cast<const ReductionsTask *>(argument);
    task.run(task.argument);
}

}  // namespace

ENTRY_POINT unsigned GOMP_parallel_reductions(gomp::Body body, void *data, unsigned num_threads,
                                              unsigned flags)
{
    Region region{body, data, false, {}, 0};
    unsigned team = 0;
    record_region(num_threads, region, [&](gomp::Body run, void *argument) {
        ReductionsTask task{*static_cast<void **>(data), run, argument};
        team = libgomp.parallel_reductions(run_reductions_task, &task, num_threads, flags);
    });
    return team;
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

// A single with copyprivate. The thread that executes the body is in the
// single until it hands out its data, and then waits at the single's
// barrier inside libgomp; the others wait at it inside the start. g++ ends
// the construct with a barrier call of its own, after the copies, which is
// the single's too.
ENTRY_POINT void *GOMP_single_copy_start()
{
    ensure_started();
    auto start = present(libgomp.single_copy_start, "GOMP_single_copy_start");
    Thread *thread = recorded();
    if (thread == nullptr)
        return start();
    Moment time = now();
    settle(*thread, time, false);
    thread->after_single = false;
    void *data = start();
    bool executor = data == nullptr;
    thread->log->begin(Category::single, time, executor ? 1 : 0);
    if (executor) {
        thread->in_single = true;
        return data;
    }
    thread->log->end(Category::single, time);
    publish_wait(*thread, Barrier::single, time, now());
    thread->after_single = true;
    return data;
}

ENTRY_POINT void GOMP_single_copy_end(void *data)
{
    ensure_started();
    auto end = present(libgomp.single_copy_end, "GOMP_single_copy_end");
    Thread *thread = recorded();
    if (thread == nullptr || !thread->in_single) {
        end(data);
        return;
    }
    Moment begin = now();
    thread->log->end(Category::single, begin);
    thread->in_single = false;
    end(data);
    publish_wait(*thread, Barrier::single, begin, now());
    thread->after_single = true;
}

namespace {

// The thread being recorded, or null, at a call of a construct that may
// lie inside a loop libgomp only prepares, whose calls pass straight.
Thread *recorded_outside_prepared()
{
    Thread *thread = recorded();
    return thread != nullptr && !thread->in_prepared_loop ? thread : nullptr;
}

// This library's own code.
LoadedCode own_code;

// Where a barrier was called from, for the timeline: its return address;
// or, where that lies in this library, the entry of the body the thread
// runs. g++ ends a body whose last act is a barrier (an explicit one, a
// static loop's end) with a jump to it, not a call, so that it returns
// straight into run_implicit_task: the jump is in the body, whose debug
// information tells where (tracemap reads it there). Only a body this
// library calls returns into it: run_implicit_task's and run_team's.
void barrier_call(Thread &thread, const void *return_address)
{
    static pthread_once_t found = PTHREAD_ONCE_INIT;
    pthread_once(&found,
                 [] { own_code = loaded_code_of(reinterpret_cast<void *>(&barrier_call)); });
    bool own = own_code.holds(return_address) && thread.body != nullptr;
    thread.wait_code = own ? entry_of(thread.body) : return_address;
    thread.wait_code_is_entry = own;
}

// A barrier call, the single's or another (see settle), made from `code`
// and waited at through `wait`, which returns what libgomp's returns.
template <typename Wait> bool record_barrier(Thread &thread, const void *code, Wait wait)
{
    Moment begin = now();
    settle(thread, begin, false);
    bool single = thread.after_single;
    thread.after_single = false;
    bool result = wait();
    Moment end = now();
    if (single) {
        publish_wait(thread, Barrier::single, begin, end);
    } else {
        thread.wait_held = true;
        thread.wait_begin = begin;
        thread.wait_end = end;
        barrier_call(thread, code);
    }
    return result;
}

}  // namespace

ENTRY_POINT void GOMP_barrier()
{
    Thread *thread = recorded_outside_prepared();
    if (thread == nullptr)
        return libgomp.barrier();
    record_barrier(*thread, __builtin_return_address(0), [] {
        libgomp.barrier();
        return false;
    });
}

// The same barrier in a region that may be cancelled, which lets the
// thread go once the region is: true then.
ENTRY_POINT bool GOMP_barrier_cancel()
{
    Thread *thread = recorded_outside_prepared();
    bool cancelled = thread == nullptr ? libgomp.barrier_cancel()
                                       : record_barrier(*thread, __builtin_return_address(0),
                                                        libgomp.barrier_cancel);
    note_region_cancelled(cancelled);
    return cancelled;
}

// A cancel construct, or a cancellation point, of a region, a loop,
// sections or a taskgroup: only a region's concerns the barrier at its end.
ENTRY_POINT bool GOMP_cancel(int which, bool do_cancel)
{
    ensure_started();
    bool cancelled = libgomp.cancel(which, do_cancel);
    note_region_cancelled(cancelled && (which & gomp::cancel_parallel) != 0);
    return cancelled;
}

ENTRY_POINT bool GOMP_cancellation_point(int which)
{
    ensure_started();
    bool cancelled = libgomp.cancellation_point(which);
    note_region_cancelled(cancelled && (which & gomp::cancel_parallel) != 0);
    return cancelled;
}

namespace {

// The end of a loop libgomp only prepared ends what passes straight: true
// for the thread that was in one.
bool leave_prepared(Thread *thread)
{
    if (thread == nullptr || !thread->in_prepared_loop)
        return false;
    thread->in_prepared_loop = false;
    return true;
}

// The loop's own barrier, after its last chunk, waited at through `end`,
// which returns what libgomp's returns (whether the region was cancelled,
// for a cancellable one): a loop's and a sections construct's alike. A
// loop that was not recorded has its barrier pass through too.
template <typename End> bool record_loop_end(Thread *thread, End end)
{
    if (thread == nullptr || !thread->in_loop)
        return end();
    Moment begin = now();
    end_loop(*thread, begin);
    bool result = end();
    publish_wait(*thread, Barrier::loop, begin, now());
    return result;
}

// The thread recorded at the end of a loop, unless the loop is one that
// libgomp only prepared.
Thread *recorded_at_loop_end()
{
    Thread *thread = recorded();
    return leave_prepared(thread) ? nullptr : thread;
}

}  // namespace

ENTRY_POINT void GOMP_loop_end()
{
    record_loop_end(recorded_at_loop_end(), [] {
        libgomp.loop_end();
        return false;
    });
}

// A loop's barrier in a region that may be cancelled, true when it was.
ENTRY_POINT bool GOMP_loop_end_cancel()
{
    bool cancelled = record_loop_end(recorded_at_loop_end(), libgomp.loop_end_cancel);
    note_region_cancelled(cancelled);
    return cancelled;
}

ENTRY_POINT unsigned GOMP_sections_start(unsigned count)
{
    return record_sections_start(count, __builtin_return_address(0),
                                 [&] { return libgomp.sections_start(count); });
}

ENTRY_POINT unsigned GOMP_sections2_start(unsigned count, std::uintptr_t *reductions, void **memory)
{
    ensure_started();
    auto start = present(libgomp.sections2_start, "GOMP_sections2_start");
    return record_sections_start(count, __builtin_return_address(0),
                                 [&] { return start(count, reductions, memory); });
}

ENTRY_POINT unsigned GOMP_sections_next()
{
    Thread *thread = recorded();
    if (thread == nullptr || !thread->in_loop)
        return libgomp.sections_next();
    Moment time = now();
    unsigned taken = libgomp.sections_next();
    if (taken != 0) {
        thread->log->end(Category::chunk, time);
        begin_section(*thread, taken, time);
    }
    return taken;
}

ENTRY_POINT void GOMP_sections_end()
{
    record_loop_end(recorded(), [] {
        libgomp.sections_end();
        return false;
    });
}

ENTRY_POINT void GOMP_sections_end_nowait()
{
    if (Thread *thread = recorded())
        end_loop(*thread, now());
    libgomp.sections_end_nowait();
}

// Their barrier in a region that may be cancelled tells whether it was.
ENTRY_POINT bool GOMP_sections_end_cancel()
{
    bool cancelled = record_loop_end(recorded(), libgomp.sections_end_cancel);
    note_region_cancelled(cancelled);
    return cancelled;
}

ENTRY_POINT void GOMP_loop_end_nowait()
{
    if (Thread *thread = recorded_at_loop_end())
        end_loop(*thread, now());
    libgomp.loop_end_nowait();
}

// Each family of a loop's entry points (see libgomp.hpp) is recorded
// alike: its start begins the loop and its first chunk, its next each
// chunk after. The ordered ones have their chunks recorded, though not the
// ordered parts of their iterations, which the program runs in order.
#define RECORD_LOOP(family, schedule)                                                              \
    ENTRY_POINT bool GOMP_loop_##family##schedule##_start(long start, long end, long incr,         \
                                                          long chunk, long *istart, long *iend)    \
    {                                                                                              \
        Loop loop = loop_of(start, end, incr, schedule_named(#schedule), chunk,                    \
                            __builtin_return_address(0));                                          \
        return record_loop_start(loop, istart, iend, [&] {                                         \
            return libgomp.loop_##family##schedule##_start(start, end, incr, chunk, istart, iend); \
        });                                                                                        \
    }                                                                                              \
    RECORD_NEXT(long, family, schedule)
#define RECORD_RUNTIME_LOOP(family, schedule)                                                      \
    ENTRY_POINT bool GOMP_loop_##family##schedule##_start(long start, long end, long incr,         \
                                                          long *istart, long *iend)                \
    {                                                                                              \
        Loop loop = runtime_loop_of(start, end, incr, __builtin_return_address(0));                \
        return record_loop_start(loop, istart, iend, [&] {                                         \
            return libgomp.loop_##family##schedule##_start(start, end, incr, istart, iend);        \
        });                                                                                        \
    }                                                                                              \
    RECORD_NEXT(long, family, schedule)
#define RECORD_ULL_LOOP(family, schedule)                                                          \
    ENTRY_POINT bool GOMP_loop_##family##schedule##_start(bool up, gomp::Ull start, gomp::Ull end, \
                                                          gomp::Ull incr, gomp::Ull chunk,         \
                                                          gomp::Ull *istart, gomp::Ull *iend)      \
    {                                                                                              \
        Loop loop = ull_loop_of(up, start, end, incr, schedule_named(#schedule),                   \
                                static_cast<long long>(chunk), __builtin_return_address(0));       \
        return record_loop_start(loop, istart, iend, [&] {                                         \
            return libgomp.loop_##family##schedule##_start(up, start, end, incr, chunk, istart,    \
                                                           iend);                                  \
        });                                                                                        \
    }                                                                                              \
    RECORD_NEXT(gomp::Ull, family, schedule)
#define RECORD_ULL_RUNTIME_LOOP(family, schedule)                                                  \
    ENTRY_POINT bool GOMP_loop_##family##schedule##_start(bool up, gomp::Ull start, gomp::Ull end, \
                                                          gomp::Ull incr, gomp::Ull *istart,       \
                                                          gomp::Ull *iend)                         \
    {                                                                                              \
        Loop loop = ull_runtime_loop_of(up, start, end, incr, __builtin_return_address(0));        \
        return record_loop_start(loop, istart, iend, [&] {                                         \
            return libgomp.loop_##family##schedule##_start(up, start, end, incr, istart, iend);    \
        });                                                                                        \
    }                                                                                              \
    RECORD_NEXT(gomp::Ull, family, schedule)
#define RECORD_NEXT(Bound, family, schedule)                                                       \
    ENTRY_POINT bool GOMP_loop_##family##schedule##_next(Bound *istart, Bound *iend)               \
    {                                                                                              \
        return record_loop_next(                                                                   \
            istart, iend, [&] { return libgomp.loop_##family##schedule##_next(istart, iend); });   \
    }
TRACEMAP_GOMP_SCHEDULED_LOOPS(RECORD_LOOP, )
TRACEMAP_GOMP_RUNTIME_LOOPS(RECORD_RUNTIME_LOOP, )
TRACEMAP_GOMP_ORDERED_LOOPS(RECORD_LOOP, ordered_)
TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(RECORD_RUNTIME_LOOP, ordered_)
TRACEMAP_GOMP_SCHEDULED_LOOPS(RECORD_ULL_LOOP, ull_)
TRACEMAP_GOMP_RUNTIME_LOOPS(RECORD_ULL_RUNTIME_LOOP, ull_)
TRACEMAP_GOMP_ORDERED_LOOPS(RECORD_ULL_LOOP, ull_ordered_)
TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(RECORD_ULL_RUNTIME_LOOP, ull_ordered_)
#undef RECORD_NEXT
#undef RECORD_ULL_RUNTIME_LOOP
#undef RECORD_ULL_LOOP
#undef RECORD_RUNTIME_LOOP
#undef RECORD_LOOP

// GOMP_loop_start and its family's: the schedule given as a number, and
// the reductions of the loop's clauses.
#define RECORD_GENERIC_LOOP(family)                                                                \
    ENTRY_POINT bool GOMP_loop_##family##start(long start, long end, long incr, long schedule,     \
                                               long chunk, long *istart, long *iend,               \
                                               std::uintptr_t *reductions, void **memory)          \
    {                                                                                              \
        Loop loop =                                                                                \
            generic_loop_of(start, end, incr, schedule, chunk, __builtin_return_address(0));       \
        return record_loop_start(loop, istart, iend, [&] {                                         \
            return libgomp.loop_##family##start(start, end, incr, schedule, chunk, istart, iend,   \
                                                reductions, memory);                               \
        });                                                                                        \
    }
#define RECORD_ULL_GENERIC_LOOP(family)                                                            \
    ENTRY_POINT bool GOMP_loop_##family##start(                                                    \
        bool up, gomp::Ull start, gomp::Ull end, gomp::Ull incr, long schedule, gomp::Ull chunk,   \
        gomp::Ull *istart, gomp::Ull *iend, std::uintptr_t *reductions, void **memory)             \
    {                                                                                              \
        Loop loop = ull_generic_loop_of(up, start, end, incr, schedule, chunk,                     \
                                        __builtin_return_address(0));                              \
        return record_loop_start(loop, istart, iend, [&] {                                         \
            return libgomp.loop_##family##start(up, start, end, incr, schedule, chunk, istart,     \
                                                iend, reductions, memory);                         \
        });                                                                                        \
    }
RECORD_GENERIC_LOOP()
RECORD_GENERIC_LOOP(ordered_)
RECORD_ULL_GENERIC_LOOP(ull_)
RECORD_ULL_GENERIC_LOOP(ull_ordered_)
#undef RECORD_ULL_GENERIC_LOOP
#undef RECORD_GENERIC_LOOP

// A doacross loop's start, of each schedule. libgomp hands out its chunks
// in logical iterations of its first count, from 0 by 1, through the _next
// of its schedule: it is recorded as a loop of those iterations. How many
// counts it has is kept (doacross_counts), whether recorded or not, for
// its waits.
template <typename Bound, typename Start>
bool record_doacross_start(unsigned ncounts, const Loop &loop, Bound *istart, Bound *iend,
                           Start start)
{
    ensure_started();
    doacross_counts = ncounts;
    return record_loop_start(loop, istart, iend, start);
}

#define RECORD_DOACROSS_LOOP(family, schedule)                                                     \
    ENTRY_POINT bool GOMP_loop_##family##schedule##_start(unsigned ncounts, long *counts,          \
                                                          long chunk, long *istart, long *iend)    \
    {                                                                                              \
        Loop loop = loop_of(0, counts[0], 1, schedule_named(#schedule), chunk,                     \
                            __builtin_return_address(0));                                          \
        return record_doacross_start(ncounts, loop, istart, iend, [&] {                            \
            return libgomp.loop_##family##schedule##_start(ncounts, counts, chunk, istart, iend);  \
        });                                                                                        \
    }
#define RECORD_DOACROSS_RUNTIME_LOOP(family, schedule)                                             \
    ENTRY_POINT bool GOMP_loop_##family##schedule##_start(unsigned ncounts, long *counts,          \
                                                          long *istart, long *iend)                \
    {                                                                                              \
        Loop loop = runtime_loop_of(0, counts[0], 1, __builtin_return_address(0));                 \
        return record_doacross_start(ncounts, loop, istart, iend, [&] {                            \
            return libgomp.loop_##family##schedule##_start(ncounts, counts, istart, iend);         \
        });                                                                                        \
    }
#define RECORD_ULL_DOACROSS_LOOP(family, schedule)                                                 \
    ENTRY_POINT bool GOMP_loop_##family##schedule##_start(                                         \
        unsigned ncounts, gomp::Ull *counts, gomp::Ull chunk, gomp::Ull *istart, gomp::Ull *iend)  \
    {                                                                                              \
        Loop loop = ull_loop_of(true, 0, counts[0], 1, schedule_named(#schedule),                  \
                                static_cast<long long>(chunk), __builtin_return_address(0));       \
        return record_doacross_start(ncounts, loop, istart, iend, [&] {                            \
            return libgomp.loop_##family##schedule##_start(ncounts, counts, chunk, istart, iend);  \
        });                                                                                        \
    }
#define RECORD_ULL_DOACROSS_RUNTIME_LOOP(family, schedule)                                         \
    ENTRY_POINT bool GOMP_loop_##family##schedule##_start(unsigned ncounts, gomp::Ull *counts,     \
                                                          gomp::Ull *istart, gomp::Ull *iend)      \
    {                                                                                              \
        Loop loop = ull_runtime_loop_of(true, 0, counts[0], 1, __builtin_return_address(0));       \
        return record_doacross_start(ncounts, loop, istart, iend, [&] {                            \
            return libgomp.loop_##family##schedule##_start(ncounts, counts, istart, iend);         \
        });                                                                                        \
    }
TRACEMAP_GOMP_ORDERED_LOOPS(RECORD_DOACROSS_LOOP, doacross_)
TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(RECORD_DOACROSS_RUNTIME_LOOP, doacross_)
TRACEMAP_GOMP_ORDERED_LOOPS(RECORD_ULL_DOACROSS_LOOP, ull_doacross_)
TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(RECORD_ULL_DOACROSS_RUNTIME_LOOP, ull_doacross_)
#undef RECORD_ULL_DOACROSS_RUNTIME_LOOP
#undef RECORD_ULL_DOACROSS_LOOP
#undef RECORD_DOACROSS_RUNTIME_LOOP
#undef RECORD_DOACROSS_LOOP

// The doacross starts with the schedule given as a number, and the
// reductions of the loop's clauses.
ENTRY_POINT bool GOMP_loop_doacross_start(unsigned ncounts, long *counts, long schedule, long chunk,
                                          long *istart, long *iend, std::uintptr_t *reductions,
                                          void **memory)
{
    Loop loop = generic_loop_of(0, counts[0], 1, schedule, chunk, __builtin_return_address(0));
    return record_doacross_start(ncounts, loop, istart, iend, [&] {
        return libgomp.loop_doacross_start(ncounts, counts, schedule, chunk, istart, iend,
                                           reductions, memory);
    });
}

ENTRY_POINT bool GOMP_loop_ull_doacross_start(unsigned ncounts, gomp::Ull *counts, long schedule,
                                              gomp::Ull chunk, gomp::Ull *istart, gomp::Ull *iend,
                                              std::uintptr_t *reductions, void **memory)
{
    Loop loop =
        ull_generic_loop_of(true, 0, counts[0], 1, schedule, chunk, __builtin_return_address(0));
    return record_doacross_start(ncounts, loop, istart, iend, [&] {
        return libgomp.loop_ull_doacross_start(ncounts, counts, schedule, chunk, istart, iend,
                                               reductions, memory);
    });
}

// A combined parallel loop: a region that starts its loop with it.
#define RECORD_PARALLEL_LOOP(family, schedule)                                                     \
    ENTRY_POINT void GOMP_parallel_loop_##schedule(gomp::Body body, void *data,                    \
                                                   unsigned num_threads, long start, long end,     \
                                                   long incr, long chunk, unsigned flags)          \
    {                                                                                              \
        Region region = combined(                                                                  \
            body, data, loop_of(start, end, incr, schedule_named(#schedule), chunk, nullptr));     \
        record_region(num_threads, region, [&](gomp::Body run, void *argument) {                   \
            libgomp.parallel_loop_##schedule(run, argument, num_threads, start, end, incr, chunk,  \
                                             flags);                                               \
        });                                                                                        \
    }
#define RECORD_PARALLEL_RUNTIME_LOOP(family, schedule)                                             \
    ENTRY_POINT void GOMP_parallel_loop_##schedule(gomp::Body body, void *data,                    \
                                                   unsigned num_threads, long start, long end,     \
                                                   long incr, unsigned flags)                      \
    {                                                                                              \
        Region region = combined(body, data, runtime_loop_of(start, end, incr, nullptr));          \
        record_region(num_threads, region, [&](gomp::Body run, void *argument) {                   \
            libgomp.parallel_loop_##schedule(run, argument, num_threads, start, end, incr, flags); \
        });                                                                                        \
    }
TRACEMAP_GOMP_SCHEDULED_LOOPS(RECORD_PARALLEL_LOOP, )
TRACEMAP_GOMP_RUNTIME_LOOPS(RECORD_PARALLEL_RUNTIME_LOOP, )
#undef RECORD_PARALLEL_RUNTIME_LOOP
#undef RECORD_PARALLEL_LOOP

namespace {

using timeline_format::Mutex;

// The locks a thread holds, each with its hold's event and, for a nest
// lock, how many times over: plain data in the static TLS block, like
// `current`. A thread holds few at once; one beyond these is not
// recorded, and counted lost.
struct Held {
    const void *lock;
    int event;
    int depth;
};
constexpr int max_held = 32;
struct HeldLocks {
    int count;
    Held held[max_held];
};
__attribute__((tls_model("initial-exec"))) thread_local HeldLocks holding;

// The locks of an unnamed critical and of an atomic are libgomp's own, one
// for each: these stand for them in the timeline.
const char unnamed_critical = 0, atomic_lock = 0;

// A lock still held when the thread's implicit task ends is recorded as
// let go of then: its hold lies within the task, as every event does, and
// its unset, outside any recorded task, ends nothing.
void end_holds(ThreadLog &log, Moment time)
{
    int kept = 0;
    for (int k = 0; k < holding.count; k++) {
        const Held &held = holding.held[k];
        if (held.event >= 0 && log.event(held.event).region == log.region())
            log.end_apart(held.event, time);
        else
            holding.held[kept++] = held;
    }
    holding.count = kept;
}

Held *held_by_thread(const void *lock)
{
    for (int k = holding.count - 1; k >= 0; k--)
        if (holding.held[k].lock == lock)
            return &holding.held[k];
    return nullptr;
}

long long identity_of(const void *lock)
{
    return static_cast<long long>(reinterpret_cast<std::uintptr_t>(lock));
}

// The thread got `lock` at `got`, having asked at `asked` (the same moment
// when it did not wait, as with omp_test_lock).
void note_held(Thread &thread, Mutex kind, const void *lock, const void *code, Moment asked,
               Moment got, bool waited)
{
    if (waited) {
        int wait = thread.log->begin_apart(Category::mutex_wait, asked,
                                           static_cast<long long>(kind), identity_of(lock), code);
        thread.log->end_apart(wait, got);
    }
    if (holding.count == max_held) {
        ThreadLog::lose_event();
        return;
    }
    int hold = thread.log->begin_apart(Category::mutex_held, got, static_cast<long long>(kind),
                                       identity_of(lock), code);
    holding.held[holding.count++] = {lock, hold, 1};
}

// Takes `lock` through `take`, recorded.
template <typename Take> void record_take(Mutex kind, const void *lock, const void *code, Take take)
{
    Thread *thread = recorded();
    if (thread == nullptr) {
        take();
        return;
    }
    Moment asked = wall_now();
    take();
    note_held(*thread, kind, lock, code, asked, wall_now(), true);
}

// Sets `lock` through `set`, recorded. A nest lock the thread holds
// already is set again without a wait, and let go of only at its last
// unset.
void record_set(Mutex kind, void *lock, gomp::LockCall set, const void *code)
{
    if (kind == Mutex::nest_lock)
        if (Held *held = recorded() != nullptr ? held_by_thread(lock) : nullptr) {
            set(lock);
            held->depth++;
            return;
        }
    record_take(kind, lock, code, [&] { set(lock); });
}

// Lets go of `lock` through `release`, the clock read before, so that the
// next thread's hold begins after this one's ends.
template <typename Release> void record_release(const void *lock, Release release)
{
    Held *held = recorded() != nullptr ? held_by_thread(lock) : nullptr;
    if (held != nullptr && --held->depth == 0) {
        current.log->end_apart(held->event, wall_now());
        for (Held *after = held + 1; after < holding.held + holding.count; after++)
            after[-1] = *after;
        holding.count--;
    }
    release();
}

// Explicit tasks. libgomp runs a task's body itself, on whichever thread
// of the team takes it; the recorder hands libgomp a body of its own in
// its place, with a copy function of its own, so that the task's data,
// which libgomp copies into the task, begins with what that body needs:
// the program's body and the task's number and creation address. The
// program's data follows, at an offset that keeps the alignment it asked
// for, and is copied once, straight into its place, as libgomp would copy
// it (with the program's copy function, when it has one). An undeferred
// task that libgomp would have run on the program's data itself runs on
// the same copy instead.
struct TaskHeader {
    gomp::Body body;
    long long number;
    const void *code;
    int creator;         // the creating thread's number in its team
    std::size_t offset;  // of the program's data, from the header's start
    // A taskloop's task: the taskloop's number in the run (0 for any other
    // task), its first iteration and step, as unsigned long long for
    // either form, whether it counts up, and its number of iterations.
    long long taskloop;
    unsigned long long loop_start, loop_step;
    bool loop_up;
    long long loop_iterations;
};

// What the copy function gets as its source: the header to write and the
// program's data with its own copy function.
struct TaskCreation {
    TaskHeader header;
    gomp::Copy copy;
    void *data;
    std::size_t size;
};

std::atomic<long long> tasks_created{0};
std::atomic<long long> taskloops_met{0};

void copy_task(void *destination, void *source)
{
    const TaskCreation &creation = *static_cast<const TaskCreation *>(source);
    std::memcpy(destination, &creation.header, sizeof creation.header);
    void *data = static_cast<char *>(destination) + creation.header.offset;
    if (creation.copy != nullptr)
        creation.copy(data, creation.data);
    else if (creation.size > 0)
        std::memcpy(data, creation.data, creation.size);
}

// The tasks a thread is running, innermost last: libgomp runs a task that
// a thread takes at a taskwait or a barrier inside the body of the one it
// was running, on the same stack, so each ends before the one it ran in
// goes on. The outer task's stretch ends when an inner one begins, and a
// new one begins when it ends.
struct RunningTasks {
    static constexpr int most = 64;
    int depth;
    long long numbers[most];
    const void *codes[most];
    int creators[most];
    TaskloopPart parts[most];
    // The wait for tasks open at each depth (0: in no explicit task), by
    // its kind plus 1, or 0 for none: a task run inside a wait ends the wait's stretch,
    // which goes on once the task returns, so that no wait holds a task.
    int waiting[most + 1];
};
__attribute__((tls_model("initial-exec"))) thread_local RunningTasks running_tasks;

// Runs the program's body on `data`, recorded as the task `header` tells,
// of a taskloop the share `part` says.
void run_recorded(const TaskHeader &header, void *data, const TaskloopPart &part = {})
{
    Thread &thread = current;
    RunningTasks &tasks = running_tasks;
    if (!thread.in_task || thread.log == nullptr || tasks.depth >= RunningTasks::most) {
        count_unseen_task();
        header.body(data);
        return;
    }
    ThreadLog &log = *thread.log;
    Moment time = now();
    int depth = tasks.depth;
    int waiting = tasks.waiting[depth];
    if (waiting > 0)
        log.end(Category::task_wait, time);
    if (tasks.depth > 0)
        log.end(Category::task, time);
    tasks.numbers[tasks.depth] = header.number;
    tasks.codes[tasks.depth] = header.code;
    tasks.creators[tasks.depth] = header.creator;
    tasks.parts[tasks.depth] = part;
    tasks.depth++;
    tasks.waiting[tasks.depth] = 0;
    log.begin_task(time, header.number, header.creator, part, header.code);

    header.body(data);

    time = now();
    log.end(Category::task, time);
    tasks.depth--;
    if (tasks.depth > 0)
        log.begin_task(time, tasks.numbers[tasks.depth - 1], tasks.creators[tasks.depth - 1],
                       tasks.parts[tasks.depth - 1], tasks.codes[tasks.depth - 1]);
    if (waiting > 0)
        log.begin(Category::task_wait, time, waiting - 1);
}

void run_task(void *argument)
{
    TaskHeader header;
    std::memcpy(&header, argument, sizeof header);
    run_recorded(header, static_cast<char *>(argument) + header.offset);
}

// A taskloop's task, as the recorder hands it to libgomp: libgomp writes
// the task's bounds into the first two words of its data, where the header
// leaves room for them, after the copy; the program's body finds them in
// the first two words of its own data, which its copy holds in their
// place, and the header follows. Each task gets its number as it is
// copied, on the thread that creates it.
constexpr std::size_t taskloop_bounds = 2 * sizeof(unsigned long long);

void copy_taskloop_task(void *destination, void *source)
{
    const TaskCreation &creation = *static_cast<const TaskCreation *>(source);
    TaskHeader header = creation.header;
    header.number = tasks_created.fetch_add(1, std::memory_order_relaxed) + 1;
    std::memcpy(static_cast<char *>(destination) + taskloop_bounds, &header, sizeof header);
    void *data = static_cast<char *>(destination) + header.offset;
    if (creation.copy != nullptr)
        creation.copy(data, creation.data);
    else if (creation.size > 0)
        std::memcpy(data, creation.data, creation.size);
}

// The iterations from `from` to `to` (not included) by `step`, counting up
// or down, as libgomp counts a taskloop's: none when `to` is not past `from`.
unsigned long long iterations_between(unsigned long long from, unsigned long long to,
                                      unsigned long long step, bool up, bool is_long)
{
    bool past = is_long ? (up ? static_cast<long long>(to) > static_cast<long long>(from)
                              : static_cast<long long>(to) < static_cast<long long>(from))
                        : (up ? to > from : to < from);
    if (!past || step == 0)
        return 0;
    return up ? (to - from + step - 1) / step : (from - to - step - 1) / -step;
}

template <typename Bound> void run_taskloop_task(void *argument)
{
    TaskHeader header;
    std::memcpy(&header, static_cast<char *>(argument) + taskloop_bounds, sizeof header);
    Bound bounds[2];
    std::memcpy(bounds, argument, taskloop_bounds);
    void *data = static_cast<char *>(argument) + header.offset;
    std::memcpy(data, argument, taskloop_bounds);
    // libgomp gives the task its first iteration and the one past its last.
    constexpr bool is_long = std::is_signed<Bound>::value;
    auto first = static_cast<unsigned long long>(bounds[0]);
    auto end = static_cast<unsigned long long>(bounds[1]);
    TaskloopPart part;
    part.taskloop = header.taskloop;
    part.first = static_cast<long long>(
        iterations_between(header.loop_start, first, header.loop_step, header.loop_up, is_long));
    part.count = static_cast<long long>(
        iterations_between(first, end, header.loop_step, header.loop_up, is_long));
    part.iterations = header.loop_iterations;
    run_recorded(header, data, part);
}

// A taskloop, through `taskloop` (either form: `Bound` is its iterations'
// type), created at `code`. Its tasks are followed as GOMP_task's are,
// except where the recorder cannot stand in for their data: with a
// reduction clause, whose descriptor libgomp reads from and writes into the
// program's data itself, and with cancellation on and no copy function of
// the program's (see GOMP_task); those pass through, and the timeline says
// that a taskloop's tasks went unseen.
template <typename Bound, typename Taskloop>
void record_taskloop(Taskloop taskloop, gomp::Body body, void *data, gomp::Copy copy, long arg_size,
                     long arg_align, unsigned flags, unsigned long num_tasks, int priority,
                     Bound start, Bound end, Bound step, const void *code)
{
    static_assert(2 * sizeof(Bound) == taskloop_bounds, "a taskloop's bounds are two words");
    bool followed = recording && (flags & gomp::taskloop_reduction) == 0 &&
                    arg_size >= static_cast<long>(taskloop_bounds) &&
                    (copy != nullptr || !omp_get_cancellation());
    if (!followed) {
        if (recording && !taskloop_passed.load(std::memory_order_relaxed)) {
            taskloop_passed.store(true, std::memory_order_relaxed);
            count_shared(SharedCount::taskloops_passed);
        }
        taskloop(body, data, copy, arg_size, arg_align, flags, num_tasks, priority, start, end,
                 step);
        return;
    }
    Thread *thread = recorded();
    std::size_t align = arg_align > 0 ? static_cast<std::size_t>(arg_align) : 1;
    std::size_t offset = (taskloop_bounds + sizeof(TaskHeader) + align - 1) / align * align;
    std::size_t own_align = align > alignof(TaskHeader) ? align : alignof(TaskHeader);
    int creator = thread != nullptr && thread->log != nullptr ? thread->log->thread_number() : 0;
    // libgomp counts a long taskloop's direction by its step, the other
    // form's by its flag.
    constexpr bool is_long = std::is_signed<Bound>::value;
    bool up = is_long ? step > 0 : (flags & gomp::taskloop_up) != 0;
    auto loop_start = static_cast<unsigned long long>(start);
    auto loop_step = static_cast<unsigned long long>(step);
    auto iterations = iterations_between(loop_start, static_cast<unsigned long long>(end),
                                         loop_step, up, is_long);
    TaskCreation creation{{body, 0, code, creator, offset,
                           taskloops_met.fetch_add(1, std::memory_order_relaxed) + 1, loop_start,
                           loop_step, up,
                           iterations > static_cast<unsigned long long>(LLONG_MAX)
                               ? 0
                               : static_cast<long long>(iterations)},
                          copy,
                          data,
                          static_cast<std::size_t>(arg_size)};
    taskloop(run_taskloop_task<Bound>, &creation, copy_taskloop_task,
             static_cast<long>(offset) + arg_size, static_cast<long>(own_align), flags, num_tasks,
             priority, start, end, step);
}

// A task with no libgomp to hand it to runs at once, undeferred, as
// libgomp itself may run any task.
void run_undeferred(gomp::Body body, void *data, gomp::Copy copy, long arg_size, long arg_align)
{
    if (copy == nullptr) {
        body(data);
        return;
    }
    auto align = static_cast<std::size_t>(arg_align > 0 ? arg_align : 1);
    std::size_t size = static_cast<std::size_t>(arg_size > 0 ? arg_size : 0) + align;
    char *room = static_cast<char *>(__builtin_alloca(size));
    auto address = reinterpret_cast<std::uintptr_t>(room);
    char *aligned = room + ((align - address % align) % align);
    copy(aligned, data);
    body(aligned);
}

}  // namespace

ENTRY_POINT void GOMP_critical_start()
{
    ensure_started();
    auto start = present(lock_entries.critical_start, "GOMP_critical_start");
    record_take(Mutex::critical, &unnamed_critical, __builtin_return_address(0), start);
}

ENTRY_POINT void GOMP_critical_end()
{
    ensure_started();
    record_release(&unnamed_critical, present(lock_entries.critical_end, "GOMP_critical_end"));
}

ENTRY_POINT void GOMP_critical_name_start(void **pointer)
{
    ensure_started();
    auto start = present(lock_entries.critical_name_start, "GOMP_critical_name_start");
    record_take(Mutex::critical, pointer, __builtin_return_address(0), [&] { start(pointer); });
}

ENTRY_POINT void GOMP_critical_name_end(void **pointer)
{
    ensure_started();
    auto end = present(lock_entries.critical_name_end, "GOMP_critical_name_end");
    record_release(pointer, [&] { end(pointer); });
}

ENTRY_POINT void GOMP_atomic_start()
{
    ensure_started();
    auto start = present(lock_entries.atomic_start, "GOMP_atomic_start");
    record_take(Mutex::atomic, &atomic_lock, __builtin_return_address(0), start);
}

ENTRY_POINT void GOMP_atomic_end()
{
    ensure_started();
    record_release(&atomic_lock, present(lock_entries.atomic_end, "GOMP_atomic_end"));
}

// The lock functions, in version OMP_3.0 (exports.map), the one programs
// call.
ENTRY_POINT void omp_set_lock(omp_lock_t *lock)
{
    ensure_started();
    record_set(Mutex::lock, lock, present(lock_entries.set_lock, "omp_set_lock"),
               __builtin_return_address(0));
}

ENTRY_POINT void omp_unset_lock(omp_lock_t *lock)
{
    ensure_started();
    auto unset = present(lock_entries.unset_lock, "omp_unset_lock");
    record_release(lock, [&] { unset(lock); });
}

ENTRY_POINT int omp_test_lock(omp_lock_t *lock)
{
    ensure_started();
    int got = present(lock_entries.test_lock, "omp_test_lock")(lock);
    if (Thread *thread = recorded(); thread != nullptr && got != 0) {
        Moment time = wall_now();
        note_held(*thread, Mutex::lock, lock, __builtin_return_address(0), time, time, false);
    }
    return got;
}

ENTRY_POINT void omp_set_nest_lock(omp_nest_lock_t *lock)
{
    ensure_started();
    record_set(Mutex::nest_lock, lock, present(lock_entries.set_nest_lock, "omp_set_nest_lock"),
               __builtin_return_address(0));
}

ENTRY_POINT void omp_unset_nest_lock(omp_nest_lock_t *lock)
{
    ensure_started();
    auto unset = present(lock_entries.unset_nest_lock, "omp_unset_nest_lock");
    record_release(lock, [&] { unset(lock); });
}

ENTRY_POINT int omp_test_nest_lock(omp_nest_lock_t *lock)
{
    ensure_started();
    int depth = present(lock_entries.test_nest_lock, "omp_test_nest_lock")(lock);
    Thread *thread = recorded();
    if (thread == nullptr || depth == 0)
        return depth;
    if (Held *held = held_by_thread(lock)) {
        held->depth++;
    } else {
        Moment time = wall_now();
        note_held(*thread, Mutex::nest_lock, lock, __builtin_return_address(0), time, time, false);
    }
    return depth;
}

// A task created in a recorded region is recorded wherever it runs, but
// one whose data libgomp writes into (a detached task's event), or, with
// cancellation, one without a copy function of its own, which libgomp
// may drop unrun when its taskgroup is cancelled: their bodies run as the
// program gave them, counted as not seen.
ENTRY_POINT void GOMP_task(gomp::Body body, void *data, gomp::Copy copy, long arg_size,
                           long arg_align, bool if_clause, unsigned flags, void **depend,
                           int priority, void *detach)
{
    ensure_started();
    if (libgomp.task == nullptr) {
        run_undeferred(body, data, copy, arg_size, arg_align);
        return;
    }
    Thread *thread = recorded();
    bool followed = thread != nullptr && detach == nullptr && arg_size >= 0 &&
                    (copy != nullptr || !omp_get_cancellation());
    if (!followed) {
        if (recording)
            count_unseen_task();
        libgomp.task(body, data, copy, arg_size, arg_align, if_clause, flags, depend, priority,
                     detach);
        return;
    }
    std::size_t align = arg_align > 0 ? static_cast<std::size_t>(arg_align) : 1;
    std::size_t offset = (sizeof(TaskHeader) + align - 1) / align * align;
    std::size_t own_align = align > alignof(TaskHeader) ? align : alignof(TaskHeader);
    TaskCreation creation{{body, tasks_created.fetch_add(1, std::memory_order_relaxed) + 1,
                           __builtin_return_address(0),
                           thread->log != nullptr ? thread->log->thread_number() : 0, offset, 0, 0,
                           0, false, 0},
                          copy,
                          data,
                          static_cast<std::size_t>(arg_size)};
    libgomp.task(run_task, &creation, copy_task, static_cast<long>(offset) + arg_size,
                 static_cast<long>(own_align), if_clause, flags, depend, priority, detach);
}

ENTRY_POINT void GOMP_taskloop(gomp::Body body, void *data, gomp::Copy copy, long arg_size,
                               long arg_align, unsigned flags, unsigned long num_tasks,
                               int priority, long start, long end, long step)
{
    ensure_started();
    record_taskloop(present(libgomp.taskloop, "GOMP_taskloop"), body, data, copy, arg_size,
                    arg_align, flags, num_tasks, priority, start, end, step,
                    __builtin_return_address(0));
}

ENTRY_POINT void GOMP_taskloop_ull(gomp::Body body, void *data, gomp::Copy copy, long arg_size,
                                   long arg_align, unsigned flags, unsigned long num_tasks,
                                   int priority, gomp::Ull start, gomp::Ull end, gomp::Ull step)
{
    ensure_started();
    record_taskloop(present(libgomp.taskloop_ull, "GOMP_taskloop_ull"), body, data, copy, arg_size,
                    arg_align, flags, num_tasks, priority, start, end, step,
                    __builtin_return_address(0));
}

// A wait for tasks: at a taskwait, for the tasks the task it is in
// created; at a taskgroup's end, for those of the group. The tasks the
// thread runs meanwhile (libgomp runs them inside the call) are task events
// of their own inside it.
namespace {

template <typename Wait> void record_task_wait(TaskWait kind, Wait wait)
{
    Thread *thread = recorded();
    RunningTasks &tasks = running_tasks;
    if (thread == nullptr || thread->log == nullptr) {
        wait();
        return;
    }
    int depth = tasks.depth;
    thread->log->begin(Category::task_wait, now(), static_cast<long long>(kind));
    tasks.waiting[depth] = static_cast<int>(kind) + 1;
    wait();
    tasks.waiting[depth] = 0;
    thread->log->end(Category::task_wait, now());
}

}  // namespace

ENTRY_POINT void GOMP_taskwait()
{
    ensure_started();
    record_task_wait(TaskWait::taskwait, present(libgomp.taskwait, "GOMP_taskwait"));
}

ENTRY_POINT void GOMP_taskgroup_end()
{
    ensure_started();
    record_task_wait(TaskWait::taskgroup, present(libgomp.taskgroup_end, "GOMP_taskgroup_end"));
}

namespace {

// A teams construct on the host: libgomp runs the league's teams one after
// another on the thread that meets it, each run of the body with its team's
// number as omp_get_team_num(). It is recorded as a region of its own, a
// league, whose team is its teams: each team's run is its initial task,
// under the team's number, and a region the body starts is nested in the
// league, started by that team.
void begin_team(Thread &thread, int league, gomp::Body body)
{
    thread.log->enter_team(omp_get_team_num(), league);
    thread.log->begin(Category::implicit_task, now(), omp_get_num_teams(), 1);
    thread.in_task = true;
    thread.body = body;
}

void end_team(Thread &thread)
{
    Moment time = now();
    settle(thread, time, false);
    end_loop(thread, time);
    thread.after_single = false;
    end_holds(*thread.log, time);
    thread.log->end(Category::implicit_task, time);
    thread.in_task = false;
    thread.log->leave_team();
}

// Whether a league met now is recorded: only outside every region, as
// OpenMP has it, and with a log for the thread.
bool records_league(Thread &thread)
{
    ensure_started();
    if (!recording || thread.in_task)
        return false;
    if (thread.log == nullptr)
        thread.log = ThreadLog::create();
    if (thread.log == nullptr)
        ThreadLog::lose_event();
    return thread.log != nullptr;
}

struct League {
    gomp::Body body;
    void *data;
    int id;
    unsigned requested;  // 0: as many as libgomp runs
    Moment began;
};

// The league's event begins with its first team, once libgomp has said
// how many it runs.
void run_team(void *argument)
{
    const League &league = *static_cast<const League *>(argument);
    Thread &thread = current;
    if (omp_get_team_num() == 0)
        thread.log->begin_region(league.began, league.id,
                                 league.requested != 0 ? league.requested : omp_get_num_teams(),
                                 entry_of(league.body), true, true);
    begin_team(thread, league.id, league.body);
    league.body(league.data);
    end_team(thread);
}

// The league GOMP_teams4 runs on this thread now, 0 when none.
thread_local int league_running = 0;

}  // namespace

ENTRY_POINT void GOMP_teams_reg(gomp::Body body, void *data, unsigned num_teams,
                                unsigned thread_limit, unsigned flags)
{
    ensure_started();
    Thread &thread = current;
    if (!records_league(thread)) {
        libgomp.teams_reg(body, data, num_teams, thread_limit, flags);
        return;
    }
    League league{body, data, ThreadLog::next_region(), num_teams, now()};
    libgomp.teams_reg(run_team, &league, num_teams, thread_limit, flags);
    thread.log->end(Category::parallel, now());
}

ENTRY_POINT bool GOMP_teams4(unsigned num_teams_low, unsigned num_teams_high, unsigned thread_limit,
                             bool first)
{
    ensure_started();
    Moment time = now();
    bool more = libgomp.teams4(num_teams_low, num_teams_high, thread_limit, first);
    Thread &thread = current;
    if (first) {
        if (!more || !records_league(thread))
            return more;
        // Its one call, at the head of the loop over the teams, lies on a
        // line of the code around it, not of the construct: no address.
        league_running = ThreadLog::next_region();
        thread.log->begin_region(time, league_running,
                                 num_teams_high != 0 ? num_teams_high
                                                     : static_cast<unsigned>(omp_get_num_teams()),
                                 nullptr, false, true);
        begin_team(thread, league_running, nullptr);
        return more;
    }
    if (league_running == 0)
        return more;
    end_team(thread);
    if (more) {
        begin_team(thread, league_running, nullptr);
    } else {
        thread.log->end(Category::parallel, now());
        league_running = 0;
    }
    return more;
}

namespace {

// The ordered constructs' turns, one for the whole run as libgomp has
// it: this stands for it in the timeline.
const char ordered_turn = 0;

// A doacross wait, with the `first` and `more` values the program gave,
// as many as the loop has counts, made from `code`. Each is a wait for an
// ordered turn; the iteration holds its turn from the end of its last
// wait until it tells its own done (see record_doacross_post).
template <typename First>
void record_doacross_wait(void (*wait)(First, ...), First first, std::va_list more,
                          const void *code)
{
    unsigned counts = doacross_counts;
    if (counts > gomp::doacross_values) {
        std::fprintf(stderr,
                     "libtracemap-gomp: un bucle doacross de %u contadores; se pasan a libgomp "
                     "%u como mucho\n",
                     counts, gomp::doacross_values);
        std::abort();
    }
    First values[gomp::doacross_values] = {first};
    for (unsigned k = 1; k < counts; k++)
        values[k] = va_arg(more, First);
    Thread *thread = recorded_outside_prepared();
    if (thread == nullptr) {
        gomp::call_wait(wait, values);
        return;
    }
    Moment asked = wall_now();
    gomp::call_wait(wait, values);
    Moment got = wall_now();
    int event = thread->log->begin_apart(Category::mutex_wait, asked,
                                         static_cast<long long>(Mutex::ordered),
                                         identity_of(&ordered_turn), code);
    thread->log->end_apart(event, got);
    thread->turn_pending = true;
    thread->turn_got = got;
    thread->turn_code = code;
}

// A doacross source: the iteration tells its own done, and lets go of
// the turn it held since its last wait.
template <typename Post> void record_doacross_post(Post post)
{
    Thread *thread = recorded_outside_prepared();
    if (thread != nullptr && thread->turn_pending) {
        int event = thread->log->begin_apart(Category::mutex_held, thread->turn_got,
                                             static_cast<long long>(Mutex::ordered),
                                             identity_of(&ordered_turn), thread->turn_code);
        thread->log->end_apart(event, wall_now());
        thread->turn_pending = false;
    }
    post();
}

}  // namespace

ENTRY_POINT void GOMP_doacross_wait(long first, ...)
{
    ensure_started();
    std::va_list more;
    va_start(more, first);
    record_doacross_wait(present(libgomp.doacross_wait, "GOMP_doacross_wait"), first, more,
                         __builtin_return_address(0));
    va_end(more);
}

ENTRY_POINT void GOMP_doacross_ull_wait(gomp::Ull first, ...)
{
    ensure_started();
    std::va_list more;
    va_start(more, first);
    record_doacross_wait(present(libgomp.doacross_ull_wait, "GOMP_doacross_ull_wait"), first, more,
                         __builtin_return_address(0));
    va_end(more);
}

ENTRY_POINT void GOMP_doacross_post(long *counts)
{
    ensure_started();
    auto post = present(libgomp.doacross_post, "GOMP_doacross_post");
    record_doacross_post([&] { post(counts); });
}

ENTRY_POINT void GOMP_doacross_ull_post(gomp::Ull *counts)
{
    ensure_started();
    auto post = present(libgomp.doacross_ull_post, "GOMP_doacross_ull_post");
    record_doacross_post([&] { post(counts); });
}

// The ordered construct: a wait for the thread's turn, and the part of
// the iteration that holds it, as libomp reports them.
ENTRY_POINT void GOMP_ordered_start()
{
    ensure_started();
    record_take(Mutex::ordered, &ordered_turn, __builtin_return_address(0),
                present(libgomp.ordered_start, "GOMP_ordered_start"));
}

ENTRY_POINT void GOMP_ordered_end()
{
    ensure_started();
    record_release(&ordered_turn, present(libgomp.ordered_end, "GOMP_ordered_end"));
}
