// libtracemap-ompt: an OpenMP tool, loaded by the runtime through
// OMP_TOOL_LIBRARIES, that records when each construct of a run began and
// ended on each thread, and at the end writes the whole run as a timeline in
// the Trace Event Format (tracemap-timeline(5)) to the file named by
// TRACEMAP_TIMELINE. tracemap --timeline draws it, and so does the
// performance panel of Chromium's DevTools.
//
// The program's own output is untouched: the tool writes nothing but that
// file, and one line on standard error when it cannot.
#include <dlfcn.h>
#include <execinfo.h>
#include <omp-tools.h>
#include <omp.h>
#include <pthread.h>
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <unistd.h>
#include <utility>

#include "chain.hpp"
#include "critical_names.hpp"
#include "loaded_code.hpp"
#include "log.hpp"
#include "moment.hpp"
#include "shared_run.hpp"
#include "timeline.hpp"
#include "timeline_format.hpp"

namespace {

using timeline_format::Mutex;
using timeline_format::Unseen;

TimelinePlace timeline;  // fixed when the recorder loads
char runtime_version[256];
char program[256];
unsigned openmp_version = 0;
bool chunks_reported = false;

// Whether the tool was started, and whether its timeline has been written
// (or is being written): once, by whichever comes first of the runtime's
// finalize and the library's destructor.
std::atomic<bool> started{false}, written{false};

// The process the tool was started in: a child it forks, which libomp may
// start the tool in again, writes no timeline over its parent's.
pid_t recorded_process = 0;

// Every callback runs on the thread it is about; its log is its own, made
// at its first event. A thread that could not have one records nothing,
// and each event it then loses (`beginning` one) is counted.
thread_local ThreadLog *current = nullptr;
thread_local bool without_log = false;
// The iterations of the loop the thread is in, which its chunks end within.
thread_local uint64_t loop_iterations = 0;
// Where libomp starts numbering the chunks of that loop: the first
// iteration of the team's share when the loop is a team's loop of a
// distributed range, else 0.
thread_local uint64_t loop_first = 0;

// The work the thread ended last: single right after it left a single, so
// that the implicit barrier that follows is told to be the single's.
thread_local Category last_work = Category::loop;
// Whether the thread has left a loop (or sections) and met no barrier
// since: a reduction's barrier then ends that loop, else its region.
thread_local bool left_loop = false;
// The call of libomp's own barriers that a single with copyprivate waits
// at, twice, right after it: both are the single's.
thread_local const void *copyprivate_call = nullptr;

// A loop with a scan directive, as libomp runs it: two passes over all its
// iterations, each told as a loop of its own at an address of its own,
// with the same schedule and count; between them two barriers of the
// loop's kind, and between those, on thread 0, a masked construct that
// carries the first pass's sums over to the second. A thread that ended a
// loop and then met just those barriers is at the second pass when a loop
// like it, elsewhere in the code, begins; anything else in between means
// the next loop is a loop of its own.
struct ScanWatch {
    enum Stage { none, after_loop, one_barrier, two_barriers } stage = none;
    ompt_work_t work = ompt_work_loop;
    uint64_t iterations = 0;
    const void *code = nullptr;  // the first pass's
};
thread_local ScanWatch scan_watch;
thread_local const void *loop_code = nullptr;  // of the loop the thread is in

// The taskloop the thread is making the tasks of: the task that met it and
// the place in the program that called it. libomp names the taskloop, and
// each of its tasks, by a place inside its own __kmpc_taskloop.
// Each taskloop gets a number in the run, from 1, and its tasks the
// taskloop's number and iterations.
thread_local const ompt_data_t *taskloop_task = nullptr;
thread_local const void *taskloop_code = nullptr;
thread_local TaskloopPart taskloop_met;
std::atomic<long long> taskloops_met{0};

// Where the program called the runtime from, for an event that libomp
// names by `inside`, a place of its own: the first return address on the
// thread's stack, below the runtime's frames, that is not the runtime's;
// `inside` itself when the stack shows none. The frames above the
// runtime's are this tool's, and what backtrace itself runs on (a
// sanitizer's interceptor in the program). glibc's backtrace loads its
// unwinder at its first call, so a program that has no taskloop never
// loads it.
const void *program_caller(const void *inside)
{
    Dl_info runtime{};
    if (dladdr(inside, &runtime) == 0)
        return inside;
    constexpr int deepest = 32;
    void *frames[deepest];
    int depth = backtrace(frames, deepest);
    bool in_runtime = false;
    for (int k = 0; k < depth; k++) {
        Dl_info module{};
        if (dladdr(frames[k], &module) == 0)
            return inside;
        if (module.dli_fbase == runtime.dli_fbase)
            in_runtime = true;
        else if (in_runtime)
            return frames[k];
    }
    return inside;
}

ThreadLog *log(bool beginning)
{
    if (current == nullptr && !without_log) {
        current = ThreadLog::create();
        without_log = current == nullptr;
    }
    if (current == nullptr && beginning)
        ThreadLog::lose_event();
    return current;
}

// A table of objects of the runtime, each found by the address the runtime
// hands the tool for it (a task's data, which the callbacks about it all
// get), filled and emptied without a lock by the threads that meet them:
// a key's slot is found from its address, at most `probes` slots on. What
// a slot holds beside its key, `Values`, is atomics the caller stores in
// the slot it is given before the key is published, and reads in the one
// it finds.
template <typename Values, unsigned size, unsigned probes> class AddressTable {
  public:
    // Gives `key` a free slot, whose values `fill` stores; false when
    // there is none within reach.
    template <typename Fill> bool add(const void *key, Fill fill)
    {
        for (unsigned k = slot_of(key), tried = 0; tried < probes; k = (k + 1) % size, tried++) {
            const void *held = slots_[k].key.load(std::memory_order_relaxed);
            if (held != nullptr && held != removed)
                continue;
            if (!slots_[k].key.compare_exchange_strong(held, busy, std::memory_order_acquire))
                continue;
            fill(slots_[k].values);
            slots_[k].key.store(key, std::memory_order_release);
            return true;
        }
        return false;
    }

    // The values of `key`, or null when it has no slot.
    const Values *find(const void *key) const
    {
        for (unsigned k = slot_of(key), tried = 0; tried < probes; k = (k + 1) % size, tried++) {
            const void *held = slots_[k].key.load(std::memory_order_acquire);
            if (held == key)
                return &slots_[k].values;
            if (held == nullptr)
                return nullptr;
        }
        return nullptr;
    }
    Values *find(const void *key)
    {
        return const_cast<Values *>(static_cast<const AddressTable *>(this)->find(key));
    }

    void remove(const void *key)
    {
        for (unsigned k = slot_of(key), tried = 0; tried < probes; k = (k + 1) % size, tried++) {
            const void *held = slots_[k].key.load(std::memory_order_relaxed);
            if (held == key) {
                slots_[k].key.store(removed, std::memory_order_release);
                return;
            }
            if (held == nullptr)
                return;
        }
    }

  private:
    // A slot being filled, and one emptied, which a search goes past: the
    // addresses of two objects of the tool's own, which no key of the
    // runtime's has.
    static inline const char marks[2] = {};
    static inline const void *const busy = &marks[0];
    static inline const void *const removed = &marks[1];

    static unsigned slot_of(const void *key)
    {
        auto address = reinterpret_cast<std::uintptr_t>(key);
        return static_cast<unsigned>((address >> 4) * 2654435761u) % size;
    }

    struct Slot {
        std::atomic<const void *> key{nullptr};
        Values values;
    };
    Slot slots_[size];
};

// A team's share of a distributed loop (distribute parallel for): the
// iterations the team was dealt, which libomp numbers in the whole range's
// numbering, as it does the chunks of the loop the team then runs of them.
struct TeamShare {
    uint64_t first = 0;
    uint64_t iterations = 0;
};

// The number of each region that is running, found by the implicit tasks
// of its team through the task that started it: the address of that task's
// data is what the region's begin and its implicit tasks share (the data
// itself is the next tool's, and the region's own data is copied into the
// team only after its begin is told). A task starts one region at a time.
// Filled as regions begin and emptied as they end: every implicit task of
// a region has begun before it ends. A region that finds no room is not
// found, and its tasks are of region 0.
class RunningRegions {
  public:
    void add(const ompt_data_t *encountering, int region, TeamShare share = {})
    {
        regions_.add(encountering, [&](Number &slot) {
            slot.region.store(region, std::memory_order_relaxed);
            slot.first.store(share.first, std::memory_order_relaxed);
            slot.iterations.store(share.iterations, std::memory_order_relaxed);
        });
    }

    // The region, or 0 when the table had no room for it.
    int find(const ompt_data_t *encountering) const
    {
        const Number *found = regions_.find(encountering);
        return found == nullptr ? 0 : found->region.load(std::memory_order_relaxed);
    }

    // The share of a distributed loop the region's team runs (none when
    // the region runs no such share, or is not found).
    TeamShare share(const ompt_data_t *encountering) const
    {
        const Number *found = regions_.find(encountering);
        if (found == nullptr)
            return {};
        return {found->first.load(std::memory_order_relaxed),
                found->iterations.load(std::memory_order_relaxed)};
    }

    void remove(const ompt_data_t *encountering) { regions_.remove(encountering); }

  private:
    static constexpr unsigned size = 4096;
    struct Number {
        std::atomic<int> region{0};
        std::atomic<uint64_t> first{0};
        std::atomic<uint64_t> iterations{0};
    };
    AddressTable<Number, size, size> regions_;
};

RunningRegions running;
ompt_get_task_info_t get_task_info = nullptr;

// The runtime's omp_get_schedule, looked up in the library that loaded the
// tool (which the tool does not link): null when it has none.
using GetSchedule = void (*)(omp_sched_t *, int *);
GetSchedule get_schedule = nullptr;

// The run-sched-var of the thread's task, which libomp gives the team it
// forks now and which that team's schedule(runtime) loops follow: its kind
// without the monotonic modifier (0 when not told) and its chunk size.
std::pair<int, int> run_schedule()
{
    if (get_schedule == nullptr)
        return {0, 0};
    omp_sched_t kind{};
    int chunk = 0;
    get_schedule(&kind, &chunk);
    return {static_cast<int>(static_cast<unsigned>(kind) & 0x7fffffffU), chunk};
}

// A league of teams on the host (the teams construct) is a region whose
// team is its teams: libomp runs each team's initial task on a thread of
// its own, numbered by its team. That thread then forks a team of its own
// for the teams body, with no construct of the program's (no address): the
// fork is left out, and what the body runs is the team's. A parallel
// region the body starts runs on that forked team, whose threads' implicit
// tasks name, as their parent, a copy of the task that started it, not the
// task itself: those find their region by the team's parallel data, the
// one the forked team's task was told, instead.
enum class TeamStage {
    none,     // the thread runs no team of a league
    initial,  // it runs a team's initial task
    forking,  // it forked the team, whose task has not begun or has ended
    forked    // it runs the forked team's task: the teams body
};
thread_local TeamStage team_stage = TeamStage::none;
thread_local int team_league = 0;                       // the league the thread's team is of
thread_local const ompt_data_t *forked_team = nullptr;  // the forked team's parallel data
// The iterations of a distribute construct the teams body was dealt last,
// which a region it starts now runs a loop of.
thread_local TeamShare distributed = {};
// The share the region of the thread's implicit task runs, and that region.
thread_local TeamShare region_share = {};
thread_local int region_share_of = 0;

// The region the thread has begun and whose implicit task on it, thread 0
// of the team, has not begun yet: the thread that meets a parallel
// construct is its team's thread 0. A region libomp runs serialized (a team
// of one, nested in another or past the active levels) names a copy of its
// parent task, as a region a teams body starts does, and is found so.
thread_local int region_begun = 0;
thread_local TeamShare begun_share = {};  // the share that region runs

// The region an implicit task that begins is of: the one its parent task,
// which started it, began last, or the one begun on its team in a league.
// Its share of a distributed loop comes with it.
int region_of_new_task(const ompt_data_t *parallel, TeamShare &share)
{
    ompt_data_t *parent = nullptr;
    if (get_task_info == nullptr ||
        get_task_info(1, nullptr, &parent, nullptr, nullptr, nullptr) == 0 || parent == nullptr)
        return 0;
    int region = running.find(parent);
    if (region != 0 || parallel == nullptr) {
        share = running.share(parent);
        return region;
    }
    share = running.share(parallel);
    return running.find(parallel);
}

const void *program_code(const void *codeptr);

// Whether a region the thread starts now is started by a league's teams
// body on the team forked for it, not nested deeper.
bool in_teams_body(const ThreadLog &thread)
{
    return team_stage == TeamStage::forked && thread.region() == team_league;
}

void on_parallel_begin(ompt_data_t *task, const ompt_frame_t *frame, ompt_data_t *parallel,
                       unsigned int requested, int flags, const void *codeptr)
{
    chain::forward<ompt_callback_parallel_begin_t>(ompt_callback_parallel_begin, task, frame,
                                                   parallel, requested, flags, codeptr);
    if (team_stage == TeamStage::initial && codeptr == nullptr) {
        team_stage = TeamStage::forking;
        return;
    }
    int region = ThreadLog::next_region();
    ThreadLog *thread = log(true);
    bool teams_body = thread != nullptr && in_teams_body(*thread);
    begun_share = teams_body ? distributed : TeamShare{};
    running.add(task, region, begun_share);
    region_begun = region;
    if (teams_body)
        running.add(forked_team, region, begun_share);
    // A serialized region's address is libomp's own, which names no place
    // of the program.
    if (thread != nullptr) {
        auto [run_kind, run_chunk] = run_schedule();
        thread->begin_region(now(), region, requested, program_code(codeptr), false,
                             (flags & ompt_parallel_league) != 0, run_kind, run_chunk);
    }
}

void on_parallel_end(ompt_data_t *parallel, ompt_data_t *task, int flags, const void *codeptr)
{
    if (team_stage == TeamStage::forking) {
        team_stage = TeamStage::initial;
    } else {
        ThreadLog *thread = log(false);
        if (thread != nullptr)
            thread->end(Category::parallel, now());
        running.remove(task);
        if (thread != nullptr && in_teams_body(*thread))
            running.remove(forked_team);
    }
    chain::forward<ompt_callback_parallel_end_t>(ompt_callback_parallel_end, parallel, task, flags,
                                                 codeptr);
}

void end_holds(ThreadLog &thread, Moment time);

// What libomp's own fork of a league's team tells of its implicit task,
// which runs the teams body: true when the event was that task's begin or
// end, which only mark where the body runs.
bool ends_or_begins_team_fork(ompt_scope_endpoint_t endpoint, const ThreadLog &thread,
                              const ompt_data_t *parallel)
{
    if (endpoint == ompt_scope_begin && team_stage == TeamStage::forking) {
        team_stage = TeamStage::forked;
        forked_team = parallel;
        return true;
    }
    if (endpoint == ompt_scope_end && in_teams_body(thread)) {
        team_stage = TeamStage::forking;
        return true;
    }
    return false;
}

// Of the initial tasks, only a league's teams' are recorded; each thread's
// own, the program's first, is of no region.
void begin_implicit_task(ThreadLog &thread, const ompt_data_t *parallel, unsigned int team,
                         unsigned int index, bool initial)
{
    TeamShare share{};
    int region = 0;
    if (index == 0 && region_begun != 0) {
        region = region_begun;
        share = begun_share;
    } else {
        region = region_of_new_task(initial ? nullptr : parallel, share);
    }
    if (index == 0)
        region_begun = 0;
    region_share = share;
    region_share_of = region;
    if (initial) {
        if (region == 0)
            return;
        team_stage = TeamStage::initial;
        team_league = region;
    }
    thread.enter_team(static_cast<int>(index), region);
    thread.begin(Category::implicit_task, now(), team, initial ? 1 : 0);
}

void end_implicit_task(ThreadLog &thread)
{
    Moment time = now();
    thread.end(Category::task, time);
    thread.end(Category::chunk, time);
    thread.end(Category::loop, time);  // a cancelled one: see on_sync_region_wait
    end_holds(thread, time);
    thread.end(Category::implicit_task, time);
    thread.leave_team();
}

// The team size and the thread number come from the begin callback's own
// arguments: at the end of the implicit task the team is already gone.
void on_implicit_task(ompt_scope_endpoint_t endpoint, ompt_data_t *parallel, ompt_data_t *task,
                      unsigned int team, unsigned int index, int flags)
{
    chain::forward<ompt_callback_implicit_task_t>(ompt_callback_implicit_task, endpoint, parallel,
                                                  task, team, index, flags);
    bool initial = (flags & ompt_task_initial) != 0;
    ThreadLog *thread = log(endpoint == ompt_scope_begin && !initial);
    if (thread == nullptr)
        return;
    if (endpoint == ompt_scope_begin) {
        if (initial || !ends_or_begins_team_fork(endpoint, *thread, parallel))
            begin_implicit_task(*thread, parallel, team, index, initial);
        return;
    }
    if (initial) {
        if (team_stage != TeamStage::initial)
            return;
        team_stage = TeamStage::none;
    } else if (ends_or_begins_team_fork(endpoint, *thread, parallel)) {
        return;
    }
    end_implicit_task(*thread);
}

bool is_loop(ompt_work_t work)
{
    return work == ompt_work_loop
#if defined(_OPENMP) && _OPENMP >= 202011
           || work == ompt_work_loop_static || work == ompt_work_loop_dynamic ||
           work == ompt_work_loop_guided || work == ompt_work_loop_other
#endif
        ;
}

// The schedule libomp 19 tells by the kind of work; an older one says only
// that it is a loop.
Schedule schedule_of(ompt_work_t work)
{
    switch (work) {
#if defined(_OPENMP) && _OPENMP >= 202011
    case ompt_work_loop_static:
        return Schedule::static_schedule;
    case ompt_work_loop_dynamic:
        return Schedule::dynamic;
    case ompt_work_loop_guided:
        return Schedule::guided;
#endif
    default:
        return Schedule::unknown;
    }
}

// A loop (a sections construct too, whose iterations are its sections)
// that the thread begins: the second pass of a scan when it follows the
// first as ScanWatch says.
void begin_loop(ThreadLog &thread, ompt_work_t work, uint64_t count, const void *codeptr,
                Moment time)
{
    bool sections = work == ompt_work_sections;
    long long schedule = static_cast<long long>(sections ? Schedule::sections : schedule_of(work));
    bool second_pass = !sections && scan_watch.stage == ScanWatch::two_barriers &&
                       scan_watch.work == work && scan_watch.iterations == count &&
                       scan_watch.code != codeptr;
    thread.begin(Category::loop, time, schedule + (second_pass ? scan_second_pass : 0),
                 unknown_count, static_cast<long long>(count), codeptr);
    loop_iterations = count;
    loop_code = codeptr;
    // A team's loop of its share of a distributed range runs at most the
    // share's iterations; a loop of the body's own that does is told apart
    // by its chunks, which then start before the share's first iteration
    // (a team's share starts no earlier than its size, but for team 0's).
    bool runs_share = thread.region() == region_share_of && region_share.iterations > 0 &&
                      count <= region_share.iterations;
    loop_first = runs_share ? region_share.first : 0;
}

// The teams body is done with its share of a distribute construct at the
// construct's end.
void end_distribute(ompt_work_t work, ompt_scope_endpoint_t endpoint)
{
    if (work == ompt_work_distribute && endpoint == ompt_scope_end)
        distributed = {};
}

void on_work(ompt_work_t work, ompt_scope_endpoint_t endpoint, ompt_data_t *parallel,
             ompt_data_t *task, uint64_t count, const void *codeptr)
{
    chain::forward<ompt_callback_work_t>(ompt_callback_work, work, endpoint, parallel, task, count,
                                         codeptr);
    if (work == ompt_work_taskloop) {
        bool begins = endpoint == ompt_scope_begin;
        taskloop_task = begins ? task : nullptr;
        taskloop_code = begins ? program_caller(codeptr) : nullptr;
        if (begins) {
            taskloop_met.taskloop = taskloops_met.fetch_add(1, std::memory_order_relaxed) + 1;
            taskloop_met.iterations =
                count > static_cast<uint64_t>(LLONG_MAX) ? 0 : static_cast<long long>(count);
        }
        return;
    }
    end_distribute(work, endpoint);
    bool single = work == ompt_work_single_executor || work == ompt_work_single_other;
    bool loop = is_loop(work) || work == ompt_work_sections;
    if (!single && !loop)
        return;
    ThreadLog *thread = log(endpoint == ompt_scope_begin);
    if (thread == nullptr)
        return;
    Category category = single ? Category::single : Category::loop;
    Moment time = now();
    if (endpoint == ompt_scope_begin) {
        if (single)
            thread->begin(category, time, work == ompt_work_single_executor ? 1 : 0);
        else
            begin_loop(*thread, work, count, codeptr, time);
        scan_watch.stage = ScanWatch::none;
        return;
    }
    if (loop)
        thread->end(Category::chunk, time);
    thread->end(category, time);
    last_work = category;
    copyprivate_call = nullptr;
    left_loop = loop;
    if (is_loop(work))
        scan_watch = {ScanWatch::after_loop, work, loop_iterations, loop_code};
}

// How libomp splits a static loop with no chunk size, and so a sections
// construct's sections, among a team: in blocks as even as they can be
// (balanced, its default) or of the largest size, the last shorter
// (greedy), as KMP_SCHEDULE chooses with "static,balanced" or
// "static,greedy" among its clauses, the last one read winning.
bool greedy_static = false;

void read_static_split(const char *setting)
{
    for (const char *clause = setting; clause != nullptr && *clause != '\0';) {
        const char *end = std::strchr(clause, ';');
        std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - clause) : std::strlen(clause);
        auto is = [&](const char *words) {
            return length == std::strlen(words) && strncasecmp(clause, words, length) == 0;
        };
        if (is("static,greedy"))
            greedy_static = true;
        else if (is("static,balanced"))
            greedy_static = false;
        clause = end != nullptr ? end + 1 : nullptr;
    }
}

ompt_get_parallel_info_t get_parallel_info = nullptr;

// The sections the thread runs of a construct of `count`: libomp deals
// them as a static loop's iterations, each thread its one block of
// consecutive sections at once, and tells only that it dealt them, with
// no section named. A team of one runs them all.
void begin_sections(ThreadLog &thread, uint64_t count, Moment time)
{
    ompt_data_t *parallel = nullptr;
    int team = 1;
    if (get_parallel_info == nullptr || get_parallel_info(0, &parallel, &team) == 0 || team < 1)
        team = 1;
    auto threads = static_cast<uint64_t>(team);
    auto number = static_cast<uint64_t>(thread.thread_number());
    uint64_t first = 0, taken = count;
    if (threads > 1 && count < threads) {
        first = number;
        taken = number < count ? 1 : 0;
    } else if (threads > 1 && greedy_static) {
        uint64_t block = count / threads + (count % threads != 0 ? 1 : 0);
        first = number * block;
        taken = first < count ? std::min(block, count - first) : 0;
    } else if (threads > 1) {
        uint64_t block = count / threads, extra = count % threads;
        first = number * block + std::min(number, extra);
        taken = block + (number < extra ? 1 : 0);
    }
    if (taken > 0)
        thread.begin(Category::chunk, time, static_cast<long long>(first),
                     static_cast<long long>(taken));
}

void tell_taskloop_chunk(const ompt_data_t *task, const ompt_dispatch_chunk_t &chunk);
void mark_splitting();

// One event per chunk: it lasts until the thread asks for the next one or
// leaves the loop. A thread's sections are one chunk, until it leaves the
// construct.
void on_dispatch(ompt_data_t *parallel, ompt_data_t *task, ompt_dispatch_t kind,
                 ompt_data_t instance)
{
    chain::forward<ompt_callback_dispatch_t>(ompt_callback_dispatch, parallel, task, kind,
                                             instance);
    if (kind == ompt_dispatch_section) {
        if (ThreadLog *thread = log(true); thread != nullptr)
            begin_sections(*thread, loop_iterations, now());
        return;
    }
    if (kind == ompt_dispatch_taskloop_chunk && instance.ptr != nullptr) {
        tell_taskloop_chunk(task, *static_cast<const ompt_dispatch_chunk_t *>(instance.ptr));
        return;
    }
#if defined(_OPENMP) && _OPENMP >= 202011
    if (kind == ompt_dispatch_distribute_chunk && instance.ptr != nullptr) {
        const auto *share = static_cast<const ompt_dispatch_chunk_t *>(instance.ptr);
        distributed = {share->start, share->iterations};
        return;
    }
#endif
    if (kind != ompt_dispatch_ws_loop_chunk || instance.ptr == nullptr)
        return;
    const auto *chunk = static_cast<const ompt_dispatch_chunk_t *>(instance.ptr);
    ThreadLog *thread = log(true);
    if (thread == nullptr)
        return;
    Moment time = now();
    thread->end(Category::chunk, time);
    // libomp 19 hands a static loop's last chunk whole, past the loop's
    // end (iterations 2 and 3 of a loop of 3, in chunks of 2), and the
    // threads a static loop has no iteration for an empty one: each chunk
    // is cut at the loop's end, and an empty one only ends the one before.
    // A team's loop of a distributed range is numbered from its own first
    // iteration.
    uint64_t start = chunk->start >= loop_first ? chunk->start - loop_first : chunk->start;
    uint64_t iterations = chunk->iterations;
    if (start >= loop_iterations)
        iterations = 0;
    else if (iterations > loop_iterations - start)
        iterations = loop_iterations - start;
    if (iterations == 0)
        return;
    thread->begin(Category::chunk, time, static_cast<long long>(start),
                  static_cast<long long>(iterations));
}

// The explicit task the thread runs (0: its implicit task) and the wait
// for tasks open in it, by its kind plus 1 (0: none); and those of the
// tasks it runs that one inside, innermost last. A task run inside a wait
// ends the wait's stretch, which goes on when the thread comes back to the
// task that waits, so that no wait holds a task. A thread runs few tasks
// one inside another; beyond these, a wait is not resumed.
// The task a thread runs, and where it was created: a task of a taskloop
// that has been told no iterations is one that libomp makes to cut the
// taskloop's range in two, which makes tasks of the same taskloop.
struct TaskContext {
    long long number;
    int waiting;
    TaskloopPart part;
    const void *code;
    const ompt_data_t *data;  // the task's, as the runtime names it
};
thread_local TaskContext task_context = {0, 0, {}, nullptr, nullptr};
constexpr int max_nested_tasks = 64;
thread_local TaskContext outer_contexts[max_nested_tasks];
thread_local int outer_count = 0;
thread_local int outer_lost = 0;

// libomp reports the single's and the loop's implicit barriers with one
// kind; what the thread did just before tells them apart.
// A wait for tasks: the tasks the thread runs meanwhile are task events of
// their own inside it.
void wait_for_tasks(ompt_sync_region_t kind, ompt_scope_endpoint_t endpoint)
{
    ThreadLog *thread = log(endpoint == ompt_scope_begin);
    if (thread == nullptr)
        return;
    TaskWait wait = kind == ompt_sync_region_taskwait ? TaskWait::taskwait : TaskWait::taskgroup;
    if (endpoint == ompt_scope_begin) {
        thread->begin(Category::task_wait, now(), static_cast<long long>(wait));
        task_context.waiting = static_cast<int>(wait) + 1;
    } else {
        thread->end(Category::task_wait, now());
        task_context.waiting = 0;
    }
}

// The barrier of kind `kind`, named by the construct it ends; false for a
// kind that is no barrier a thread waits at.
bool barrier_of(ompt_sync_region_t kind, ompt_scope_endpoint_t endpoint, const void *codeptr,
                Barrier &barrier)
{
    switch (kind) {
    case ompt_sync_region_barrier_explicit:
        barrier = Barrier::explicit_barrier;
        break;
    case ompt_sync_region_barrier_implicit_workshare:
        barrier = Barrier::loop;  // or the single's: see below
        break;
    case ompt_sync_region_barrier_implicit_parallel:
    case ompt_sync_region_barrier_implicit:
        barrier = Barrier::region;
        break;
    case ompt_sync_region_barrier_implementation:
        // libomp's own barrier: where a single's copyprivate data is
        // handed out, right after it, or where a reduction's copies are
        // combined at the end of the loop or region that has the clause.
        if (endpoint == ompt_scope_begin && last_work == Category::single)
            copyprivate_call = codeptr;
        barrier = codeptr != nullptr && codeptr == copyprivate_call ? Barrier::single
                  : left_loop                                       ? Barrier::loop
                                                                    : Barrier::region;
        break;
    default:
        return false;
    }
    if (barrier == Barrier::loop && last_work == Category::single)
        barrier = Barrier::single;
    return true;
}

void on_sync_region_wait(ompt_sync_region_t kind, ompt_scope_endpoint_t endpoint,
                         ompt_data_t *parallel, ompt_data_t *task, const void *codeptr)
{
    chain::forward<ompt_callback_sync_region_t>(ompt_callback_sync_region_wait, kind, endpoint,
                                                parallel, task, codeptr);
    if (endpoint == ompt_scope_end)
        scan_watch.stage = kind != ompt_sync_region_barrier_implicit_workshare ? ScanWatch::none
                           : scan_watch.stage == ScanWatch::after_loop  ? ScanWatch::one_barrier
                           : scan_watch.stage == ScanWatch::one_barrier ? ScanWatch::two_barriers
                                                                        : ScanWatch::none;
    if (kind == ompt_sync_region_taskwait || kind == ompt_sync_region_taskgroup) {
        wait_for_tasks(kind, endpoint);
        return;
    }
    Barrier barrier = Barrier::region;
    if (!barrier_of(kind, endpoint, codeptr, barrier))
        return;
    ThreadLog *thread = log(endpoint == ompt_scope_begin);
    if (thread == nullptr)
        return;
    if (endpoint == ompt_scope_begin) {
        Moment time = now();
        // libomp tells no end of a loop that was cancelled: the thread left
        // it for the barrier it waits at now, since no barrier is met
        // inside a loop. A loop of an outer team is not this team's to end.
        thread->end(Category::chunk, time);
        thread->end(Category::loop, time);
        thread->begin(Category::barrier, time, static_cast<long long>(barrier));
    } else {
        thread->end(Category::barrier, now());
        left_loop = false;
        // Only the barrier right after the single is the single's; one
        // after another barrier (the loop's, once every thread has made its
        // firstprivate copy) belongs to the loop.
        last_work = Category::loop;
    }
}

// The explicit tasks that have been created and not yet completed, found
// by the address of their task data, which the runtime hands to every
// callback about the task on whichever thread runs it (the data itself is
// the next tool's). Each gets a number in the run, from 1, and keeps the
// return address of the call that created it. Each search is bounded: a
// task that finds no slot is counted and never followed.
class LiveTasks {
  public:
    struct Task {
        long long number = 0;  // 0: not an explicit task of the table
        const void *code = nullptr;
        int creator = 0;  // the creating thread's number in its team
        TaskloopPart part;
    };

    void add(const ompt_data_t *task, const void *code, int creator, const TaskloopPart &part)
    {
        long long number = created_.fetch_add(1, std::memory_order_relaxed) + 1;
        bool added = tasks_.add(task, [&](Facts &slot) {
            slot.number.store(number, std::memory_order_relaxed);
            slot.code.store(code, std::memory_order_relaxed);
            slot.creator.store(creator, std::memory_order_relaxed);
            slot.taskloop.store(part.taskloop, std::memory_order_relaxed);
            slot.iterations.store(part.iterations, std::memory_order_relaxed);
            slot.first.store(0, std::memory_order_relaxed);
            slot.count.store(0, std::memory_order_relaxed);
        });
        if (!added) {
            unseen_.fetch_add(1, std::memory_order_relaxed);
            count_shared(SharedCount::tasks_unseen);
        }
    }

    Task find(const ompt_data_t *task) const
    {
        const Facts *found = task == nullptr ? nullptr : tasks_.find(task);
        if (found == nullptr)
            return {};
        return {found->number.load(std::memory_order_relaxed),
                found->code.load(std::memory_order_relaxed),
                found->creator.load(std::memory_order_relaxed),
                {found->taskloop.load(std::memory_order_relaxed),
                 found->first.load(std::memory_order_relaxed),
                 found->count.load(std::memory_order_relaxed),
                 found->iterations.load(std::memory_order_relaxed)}};
    }

    // The iterations of its taskloop that the task runs, told as it begins.
    void tell(const ompt_data_t *task, long long first, long long count)
    {
        Facts *found = task == nullptr ? nullptr : tasks_.find(task);
        if (found == nullptr)
            return;
        found->first.store(first, std::memory_order_relaxed);
        found->count.store(count, std::memory_order_relaxed);
    }

    void remove(const ompt_data_t *task) { tasks_.remove(task); }

    long long unseen() const { return unseen_.load(std::memory_order_relaxed); }

  private:
    struct Facts {
        std::atomic<long long> number{0};
        std::atomic<const void *> code{nullptr};
        std::atomic<int> creator{0};
        std::atomic<long long> taskloop{0}, first{0}, count{0}, iterations{0};
    };
    AddressTable<Facts, 1u << 16, 64> tasks_;
    std::atomic<long long> created_{0};
    std::atomic<long long> unseen_{0};
};

LiveTasks live_tasks;

void on_task_create(ompt_data_t *encountering, const ompt_frame_t *frame, ompt_data_t *task,
                    int flags, int has_dependences, const void *codeptr)
{
    chain::forward<ompt_callback_task_create_t>(ompt_callback_task_create, encountering, frame,
                                                task, flags, has_dependences, codeptr);
    if ((flags & ompt_task_explicit) == 0)
        return;
    // A task that a task run meanwhile creates is that task's, not the
    // taskloop's. One that a task cutting a taskloop's range makes, on any
    // thread, is that taskloop's, created at its line: libomp names it by
    // a place inside its own __kmpc_taskloop, and as created by the task
    // that met the taskloop. Such a task runs no iterations of its own,
    // and none of the program's code, which would create its tasks as
    // itself.
    bool of_cut = task_context.part.taskloop != 0 && encountering != task_context.data &&
                  (task_context.part.count == 0 || task_context.part.count == splits);
    bool of_taskloop = !of_cut && taskloop_task != nullptr && encountering == taskloop_task;
    TaskloopPart part;
    const void *code = codeptr;
    if (of_cut) {
        part.taskloop = task_context.part.taskloop;
        part.iterations = task_context.part.iterations;
        code = task_context.code;
        mark_splitting();
    } else if (of_taskloop) {
        part.taskloop = taskloop_met.taskloop;
        part.iterations = taskloop_met.iterations;
        code = taskloop_code;
    }
    const ThreadLog *thread = log(false);
    live_tasks.add(task, code, thread != nullptr ? thread->thread_number() : 0, part);
}

// The iterations a taskloop's task runs, which libomp tells as the task
// begins, from 0 as a loop's chunk: kept for each stretch of the task, and
// written into the one open now. A chunk is cut at the taskloop's end.
// The task running on this thread cuts its taskloop's range into other
// tasks: once said, on the stretch open now and on those to come.
void mark_splitting()
{
    TaskloopPart &part = task_context.part;
    if (part.count == splits)
        return;
    part.count = splits;
    live_tasks.tell(task_context.data, 0, splits);
    if (ThreadLog *thread = log(false); thread != nullptr)
        thread->tell_iterations(0, splits);
}

void tell_taskloop_chunk(const ompt_data_t *task, const ompt_dispatch_chunk_t &chunk)
{
    TaskloopPart &part = task_context.part;
    if (part.taskloop == 0)
        return;
    uint64_t total = part.iterations > 0 ? static_cast<uint64_t>(part.iterations) : UINT64_MAX;
    if (chunk.start >= total || chunk.iterations == 0)
        return;
    uint64_t count =
        chunk.iterations < total - chunk.start ? chunk.iterations : total - chunk.start;
    part.first = static_cast<long long>(chunk.start);
    part.count = static_cast<long long>(count);
    live_tasks.tell(task, part.first, part.count);
    if (ThreadLog *thread = log(false); thread != nullptr)
        thread->tell_iterations(part.first, part.count);
}

// Each stretch an explicit task runs on a thread is one task event: from
// the switch to it to the switch away from it, whether it completed or was
// suspended (at a taskwait, a taskyield, or a barrier of the task that runs
// it) to be resumed later in a stretch of its own. A fulfilled detached
// task is told from any thread, and switches nothing on this one.
void on_task_schedule(ompt_data_t *prior, ompt_task_status_t status, ompt_data_t *next)
{
    chain::forward<ompt_callback_task_schedule_t>(ompt_callback_task_schedule, prior, status, next);
    if (status == ompt_task_early_fulfill || status == ompt_task_late_fulfill)
        return;
    LiveTasks::Task ended = live_tasks.find(prior);
    LiveTasks::Task started = live_tasks.find(next);
    if (ended.number == 0 && started.number == 0)
        return;
    ThreadLog *thread = log(started.number != 0);
    Moment time = now();
    bool completed = status == ompt_task_complete || status == ompt_task_cancel;
    if (thread != nullptr && ended.number != 0)
        thread->end(Category::task, time);
    if (completed)
        live_tasks.remove(prior);
    if (thread == nullptr)
        return;
    if (completed && ended.number != 0) {
        // Back to the task it ran inside, and to its wait.
        if (outer_lost > 0) {
            outer_lost--;
            task_context = {0, 0, {}, nullptr, nullptr};
        } else if (outer_count > 0) {
            task_context = outer_contexts[--outer_count];
            if (task_context.waiting > 0)
                thread->begin(Category::task_wait, time, task_context.waiting - 1);
        }
    }
    if (started.number == 0)
        return;
    if (started.number != task_context.number) {
        if (task_context.waiting > 0)
            thread->end(Category::task_wait, time);
        if (outer_count < max_nested_tasks)
            outer_contexts[outer_count++] = task_context;
        else
            outer_lost++;
        task_context = {started.number, 0, started.part, started.code, next};
    }
    thread->begin_task(time, started.number, started.creator, started.part, started.code);
}

void on_masked(ompt_scope_endpoint_t endpoint, ompt_data_t *parallel, ompt_data_t *task,
               const void *codeptr)
{
    chain::forward<ompt_callback_masked_t>(ompt_callback_masked, endpoint, parallel, task, codeptr);
    // Only the step of a scan lies between its barriers.
    if (scan_watch.stage != ScanWatch::one_barrier)
        scan_watch.stage = ScanWatch::none;
    ThreadLog *thread = log(endpoint == ompt_scope_begin);
    if (thread == nullptr)
        return;
    if (endpoint == ompt_scope_begin)
        thread->begin(Category::master, now());
    else
        thread->end(Category::master, now());
}

// What the thread is waiting for, and the locks it holds: the mutex-wait
// event open now (-1: none), and the mutex-held events open, each with its
// lock, in the order they were got. A thread holds few locks at once; one
// beyond these is not recorded, and counted lost.
thread_local int mutex_waiting = -1;
constexpr int max_held = 32;
struct Held {
    ompt_wait_id_t lock;
    int event;
};
thread_local Held held[max_held];
thread_local int held_count = 0;

// A mutex as libomp names it, as the timeline has it. A test of a lock is
// no wait: only what it got is held.
struct MutexKind {
    Mutex mutex;
    bool test;
};

// The mutex of kind `kind`, and the thread's log to record it in; null
// for a kind the timeline has no word for, a test when the thread would
// wait for the mutex, or a thread with no log.
ThreadLog *mutex_log(ompt_mutex_t kind, MutexKind &known, bool waits)
{
    static const struct {
        ompt_mutex_t kind;
        MutexKind known;
    } kinds[] = {
        {ompt_mutex_lock, {Mutex::lock, false}},
        {ompt_mutex_test_lock, {Mutex::lock, true}},
        {ompt_mutex_nest_lock, {Mutex::nest_lock, false}},
        {ompt_mutex_test_nest_lock, {Mutex::nest_lock, true}},
        {ompt_mutex_critical, {Mutex::critical, false}},
        {ompt_mutex_atomic, {Mutex::atomic, false}},
        {ompt_mutex_ordered, {Mutex::ordered, false}},
    };
    for (const auto &named : kinds)
        if (named.kind == kind) {
            known = named.known;
            return waits && known.test ? nullptr : log(true);
        }
    return nullptr;
}

// A lock still held when the thread's implicit task ends is recorded as
// let go of then: its hold lies within the task, as every event does, and
// its release, told later, ends nothing.
void end_holds(ThreadLog &thread, Moment time)
{
    int kept = 0;
    for (int k = 0; k < held_count; k++) {
        if (held[k].event >= 0 && thread.event(held[k].event).region == thread.region())
            thread.end_apart(held[k].event, time);
        else
            held[kept++] = held[k];
    }
    held_count = kept;
}

// Whether the thread holds the lock already: a nest lock it sets again,
// which libomp tells as asked for, then as nested (not as acquired), since
// the thread does not wait for it.
bool holds(ompt_wait_id_t wait_id)
{
    for (int k = 0; k < held_count; k++)
        if (held[k].lock == wait_id)
            return true;
    return false;
}

// The runtime's own code, from its first loaded byte to its last: libomp
// sometimes tells a lock's call by an address of its own, not the
// program's, which names no place of the program and is left out.
LoadedCode runtime_code;

const void *program_code(const void *codeptr)
{
    return runtime_code.holds(codeptr) ? nullptr : codeptr;
}

// A critical's lock as the timeline knows it. libomp tells most criticals
// by a lock of its own, made at the critical's first entry and freed
// before the timeline is written; the program's global that it hangs from
// stands for it, and names a named one (see CriticalNames). Found once per
// lock and thread, and kept for the next entries.
CriticalNames critical_names;
pthread_once_t critical_names_loaded = PTHREAD_ONCE_INIT;
struct KnownCritical {
    ompt_wait_id_t wait_id;
    long long identity;
};
constexpr int known_most = 8;
thread_local KnownCritical known_criticals[known_most];
thread_local int known_count = 0, known_next = 0;

long long lock_identity(Mutex mutex, ompt_wait_id_t wait_id)
{
    if (mutex != Mutex::critical)
        return static_cast<long long>(wait_id);
    for (int k = 0; k < known_count; k++)
        if (known_criticals[k].wait_id == wait_id)
            return known_criticals[k].identity;
    pthread_once(&critical_names_loaded, [] { critical_names.load(); });
    auto identity = static_cast<long long>(critical_names.global_of(wait_id));
    known_criticals[known_next] = {wait_id, identity};
    known_next = (known_next + 1) % known_most;
    known_count = known_count < known_most ? known_count + 1 : known_most;
    return identity;
}

// The combining of a construct's reductions the thread is in, as libomp
// reports it: its mutex-held event of kind reduction (-1: none). Where
// libomp combines under its reduction lock (a critical), the wait for that
// lock inside it is the combining's wait, and its hold the combining
// itself, not a critical of the source's.
thread_local int combining = -1;

void on_reduction(ompt_sync_region_t kind, ompt_scope_endpoint_t endpoint, ompt_data_t *parallel,
                  ompt_data_t *task, const void *codeptr)
{
    chain::forward<ompt_callback_sync_region_t>(ompt_callback_reduction, kind, endpoint, parallel,
                                                task, codeptr);
    if (kind != ompt_sync_region_reduction)
        return;
    ThreadLog *thread = log(endpoint == ompt_scope_begin);
    if (thread == nullptr)
        return;
    if (endpoint == ompt_scope_begin) {
        combining =
            thread->begin_apart(Category::mutex_held, now(),
                                static_cast<long long>(Mutex::reduction), 0, program_code(codeptr));
    } else if (combining >= 0) {
        thread->end_apart(combining, now());
        combining = -1;
    }
}

// Whether a mutex event of kind `kind` is the lock libomp combines the
// open reduction under.
bool combining_lock(ompt_mutex_t kind) { return combining >= 0 && kind == ompt_mutex_critical; }

void on_mutex_acquire(ompt_mutex_t kind, unsigned int hint, unsigned int implementation,
                      ompt_wait_id_t wait_id, const void *codeptr)
{
    chain::forward<ompt_callback_mutex_acquire_t>(ompt_callback_mutex_acquire, kind, hint,
                                                  implementation, wait_id, codeptr);
    MutexKind known{};
    if (holds(wait_id))
        return;
    ThreadLog *thread = mutex_log(kind, known, true);
    if (thread == nullptr)
        return;
    if (combining_lock(kind)) {
        mutex_waiting =
            thread->begin_apart(Category::mutex_wait, now(),
                                static_cast<long long>(Mutex::reduction), 0, program_code(codeptr));
        return;
    }
    mutex_waiting =
        thread->begin_apart(Category::mutex_wait, wall_now(), static_cast<long long>(known.mutex),
                            lock_identity(known.mutex, wait_id), program_code(codeptr));
}

void on_mutex_acquired(ompt_mutex_t kind, ompt_wait_id_t wait_id, const void *codeptr)
{
    chain::forward<ompt_callback_mutex_t>(ompt_callback_mutex_acquired, kind, wait_id, codeptr);
    MutexKind known{};
    ThreadLog *thread = mutex_log(kind, known, false);
    if (thread == nullptr)
        return;
    Moment time = wall_now();
    if (!known.test) {
        thread->end_apart(mutex_waiting, time);
        mutex_waiting = -1;
    }
    if (combining_lock(kind))
        return;  // held within the combining's own event
    if (held_count == max_held) {
        ThreadLog::lose_event();
        return;
    }
    int event = thread->begin_apart(Category::mutex_held, time, static_cast<long long>(known.mutex),
                                    lock_identity(known.mutex, wait_id), program_code(codeptr));
    held[held_count++] = {wait_id, event};
}

void on_mutex_released(ompt_mutex_t kind, ompt_wait_id_t wait_id, const void *codeptr)
{
    chain::forward<ompt_callback_mutex_t>(ompt_callback_mutex_released, kind, wait_id, codeptr);
    ThreadLog *thread = log(false);
    if (thread == nullptr)
        return;
    Moment time = wall_now();
    for (int k = held_count - 1; k >= 0; k--)
        if (held[k].lock == wait_id) {
            thread->end_apart(held[k].event, time);
            for (int after = k + 1; after < held_count; after++)
                held[after - 1] = held[after];
            held_count--;
            return;
        }
}

constexpr ompt_callbacks_t own_events[] = {
    ompt_callback_parallel_begin, ompt_callback_parallel_end,     ompt_callback_implicit_task,
    ompt_callback_work,           ompt_callback_sync_region_wait, ompt_callback_masked,
    ompt_callback_dispatch,       ompt_callback_task_create,      ompt_callback_task_schedule,
    ompt_callback_mutex_acquire,  ompt_callback_mutex_acquired,   ompt_callback_mutex_released,
    ompt_callback_reduction,
};

Run described_run();

int initialize(ompt_function_lookup_t lookup, int device, ompt_data_t * /*tool_data*/)
{
    auto set_callback = reinterpret_cast<ompt_set_callback_t>(lookup("ompt_set_callback"));
    if (set_callback == nullptr)
        return 0;
    get_task_info = reinterpret_cast<ompt_get_task_info_t>(lookup("ompt_get_task_info"));
    get_parallel_info =
        reinterpret_cast<ompt_get_parallel_info_t>(lookup("ompt_get_parallel_info"));
    runtime_code = loaded_code_of(reinterpret_cast<void *>(set_callback));
    // libomp's version string names the tools interface's version, not the
    // runtime's; the file it was loaded from says which libomp this is.
    Dl_info library{};
    if (dladdr(reinterpret_cast<void *>(set_callback), &library) != 0 &&
        library.dli_fname != nullptr)
        std::snprintf(runtime_version, sizeof runtime_version, "LLVM libomp (%s)",
                      library.dli_fname);
    if (library.dli_fname != nullptr)
        if (void *runtime = dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD)) {
            get_schedule = reinterpret_cast<GetSchedule>(dlsym(runtime, "omp_get_schedule"));
            dlclose(runtime);
        }
    const ompt_callback_t callbacks[] = {
        reinterpret_cast<ompt_callback_t>(on_parallel_begin),
        reinterpret_cast<ompt_callback_t>(on_parallel_end),
        reinterpret_cast<ompt_callback_t>(on_implicit_task),
        reinterpret_cast<ompt_callback_t>(on_work),
        reinterpret_cast<ompt_callback_t>(on_sync_region_wait),
        reinterpret_cast<ompt_callback_t>(on_masked),
        reinterpret_cast<ompt_callback_t>(on_dispatch),
        reinterpret_cast<ompt_callback_t>(on_task_create),
        reinterpret_cast<ompt_callback_t>(on_task_schedule),
        reinterpret_cast<ompt_callback_t>(on_mutex_acquire),
        reinterpret_cast<ompt_callback_t>(on_mutex_acquired),
        reinterpret_cast<ompt_callback_t>(on_mutex_released),
        reinterpret_cast<ompt_callback_t>(on_reduction),
    };
    constexpr int count = static_cast<int>(sizeof own_events / sizeof own_events[0]);
    constexpr int dispatch_event = 6;
    static_assert(own_events[dispatch_event] == ompt_callback_dispatch);
    static_assert(sizeof callbacks / sizeof callbacks[0] == count);
    // The runtime's answers, which the next tool gets for the same events.
    static ompt_set_result_t answers[count];
    for (int k = 0; k < count; k++)
        answers[k] = set_callback(own_events[k], callbacks[k]);
    // Runtimes before libomp 16 answer "never" for dispatch: no chunk events.
    chunks_reported = answers[dispatch_event] == ompt_set_always;
    chain::initialize(lookup, device, set_callback, own_events, answers, count);
    log(false);
    share_run(described_run());
    started.store(true, std::memory_order_release);
    return 1;  // keep the tool
}

// The run as its timeline describes it, as it stands now.
Run described_run()
{
    // An atomic is seen only where clang called the runtime for it; most
    // compile to a plain instruction, which no runtime sees. Ordered turns come
    // as mutex events, and are recorded.
    static const char *const unseen[] = {name(Unseen::atomic), nullptr};
    using timeline_format::Recorder;
    Run run{tool_name(Recorder::ompt),
            recorder_name(Recorder::ompt),
            runtime_version,
            openmp_version,
            chunks_reported,
            unseen,
            program,
            static_cast<long long>(getpid())};
    run.tasks_unseen = live_tasks.unseen();
    return run;
}

void write_run()
{
    if (!started.load(std::memory_order_acquire) || getpid() != recorded_process ||
        written.exchange(true))
        return;
    write_timeline_file(timeline, described_run(), ThreadLog::all());
}

void finalize(ompt_data_t * /*tool_data*/)
{
    chain::finalize();
    write_run();
}

// libomp does not finalize its tool when the program exits inside a
// region: the timeline is then written as the libraries are unloaded,
// while the rest of the team may still be running; each thread's events
// are read as they stood then (see write_timeline).
__attribute__((destructor)) void write_unfinalized_run() { write_run(); }

}  // namespace

// The runtime's question to every tool library it loads: with
// TRACEMAP_TIMELINE unset the tool declines, and the run goes on as if it
// were not there.
extern "C" __attribute__((visibility("default"))) ompt_start_tool_result_t *
ompt_start_tool(unsigned int omp_version, const char *version)
{
    const char *path = std::getenv("TRACEMAP_TIMELINE");
    if (path == nullptr || *path == '\0')
        return nullptr;
    if (recorded_process == 0)
        recorded_process = getpid();
    timeline = timeline_place(path);
    read_static_split(std::getenv("KMP_SCHEDULE"));
    if (const char *folder = std::getenv("TRACEMAP_LOGS"); folder != nullptr && *folder != '\0')
        ThreadLog::share_in(folder);
    openmp_version = omp_version;
    std::snprintf(runtime_version, sizeof runtime_version, "%s", version != nullptr ? version : "");
    program_name(program, sizeof program);
    chain::start(omp_version, version);
    static ompt_start_tool_result_t result{initialize, finalize, ompt_data_none};
    return &result;
}
