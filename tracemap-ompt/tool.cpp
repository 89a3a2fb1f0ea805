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
#include <omp-tools.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "chain.hpp"
#include "log.hpp"
#include "timeline.hpp"

namespace {

const char *timeline_path = nullptr;
char runtime_version[256];
char program[256];
unsigned openmp_version = 0;
bool chunks_reported = false;

// Every callback runs on the thread it is about; its log is its own, made
// at its first event. A thread that could not have one records nothing,
// and each event it then loses (`beginning` one) is counted.
thread_local ThreadLog *current = nullptr;
thread_local bool without_log = false;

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

void on_parallel_begin(ompt_data_t *task, const ompt_frame_t *frame, ompt_data_t *parallel,
                       unsigned int requested, int flags, const void *codeptr)
{
    chain::forward<ompt_callback_parallel_begin_t>(ompt_callback_parallel_begin, task, frame,
                                                   parallel, requested, flags, codeptr);
    if (ThreadLog *thread = log(true))
        thread->begin(Category::parallel, now(), requested);
}

void on_parallel_end(ompt_data_t *parallel, ompt_data_t *task, int flags, const void *codeptr)
{
    if (ThreadLog *thread = log(false))
        thread->end(Category::parallel, now());
    chain::forward<ompt_callback_parallel_end_t>(ompt_callback_parallel_end, parallel, task, flags,
                                                 codeptr);
}

// The team size and the thread number come from the begin callback's own
// arguments: at the end of the implicit task the team is already gone.
void on_implicit_task(ompt_scope_endpoint_t endpoint, ompt_data_t *parallel, ompt_data_t *task,
                      unsigned int team, unsigned int index, int flags)
{
    chain::forward<ompt_callback_implicit_task_t>(ompt_callback_implicit_task, endpoint, parallel,
                                                  task, team, index, flags);
    if ((flags & ompt_task_initial) != 0)
        return;
    ThreadLog *thread = log(endpoint == ompt_scope_begin);
    if (thread == nullptr)
        return;
    if (endpoint == ompt_scope_begin) {
        thread->enter_team(static_cast<int>(index));
        thread->begin(Category::implicit_task, now(), team);
    } else {
        Moment time = now();
        thread->end(Category::chunk, time);
        thread->end(Category::implicit_task, time);
        thread->leave_team();
    }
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

void on_work(ompt_work_t work, ompt_scope_endpoint_t endpoint, ompt_data_t *parallel,
             ompt_data_t *task, uint64_t count, const void *codeptr)
{
    chain::forward<ompt_callback_work_t>(ompt_callback_work, work, endpoint, parallel, task, count,
                                         codeptr);
    bool single = work == ompt_work_single_executor || work == ompt_work_single_other;
    bool loop = is_loop(work);
    if (!single && !loop)
        return;
    ThreadLog *thread = log(endpoint == ompt_scope_begin);
    if (thread == nullptr)
        return;
    Category category = single ? Category::single : Category::loop;
    Moment time = now();
    if (endpoint == ompt_scope_begin) {
        thread->begin(category, time, work == ompt_work_single_executor ? 1 : 0);
        return;
    }
    if (loop)
        thread->end(Category::chunk, time);
    thread->end(category, time);
    thread->last_work = category;
}

// One event per chunk: it lasts until the thread asks for the next one or
// leaves the loop.
void on_dispatch(ompt_data_t *parallel, ompt_data_t *task, ompt_dispatch_t kind,
                 ompt_data_t instance)
{
    chain::forward<ompt_callback_dispatch_t>(ompt_callback_dispatch, parallel, task, kind,
                                             instance);
    if (kind != ompt_dispatch_ws_loop_chunk || instance.ptr == nullptr)
        return;
    const auto *chunk = static_cast<const ompt_dispatch_chunk_t *>(instance.ptr);
    ThreadLog *thread = log(true);
    if (thread == nullptr)
        return;
    Moment time = now();
    thread->end(Category::chunk, time);
    thread->begin(Category::chunk, time, static_cast<long long>(chunk->start),
                  static_cast<long long>(chunk->iterations));
}

// libomp reports the single's and the loop's implicit barriers with one
// kind; what the thread did just before tells them apart.
void on_sync_region_wait(ompt_sync_region_t kind, ompt_scope_endpoint_t endpoint,
                         ompt_data_t *parallel, ompt_data_t *task, const void *codeptr)
{
    chain::forward<ompt_callback_sync_region_t>(ompt_callback_sync_region_wait, kind, endpoint,
                                                parallel, task, codeptr);
    BarrierKind barrier = BarrierKind::region;
    switch (kind) {
    case ompt_sync_region_barrier_explicit:
        barrier = BarrierKind::explicit_barrier;
        break;
    case ompt_sync_region_barrier_implicit_workshare:
        barrier = BarrierKind::loop;  // or the single's: see below
        break;
    case ompt_sync_region_barrier_implicit_parallel:
    case ompt_sync_region_barrier_implicit:
        barrier = BarrierKind::region;
        break;
    default:
        return;  // taskwait, taskgroup, reductions: none in these programs
    }
    ThreadLog *thread = log(endpoint == ompt_scope_begin);
    if (thread == nullptr)
        return;
    if (barrier == BarrierKind::loop && thread->last_work == Category::single)
        barrier = BarrierKind::single;
    if (endpoint == ompt_scope_begin) {
        thread->begin(Category::barrier, now(), static_cast<long long>(barrier));
    } else {
        thread->end(Category::barrier, now());
        // Only the barrier right after the single is the single's; one
        // after another barrier (the loop's, once every thread has made its
        // firstprivate copy) belongs to the loop.
        thread->last_work = Category::loop;
    }
}

void on_masked(ompt_scope_endpoint_t endpoint, ompt_data_t *parallel, ompt_data_t *task,
               const void *codeptr)
{
    chain::forward<ompt_callback_masked_t>(ompt_callback_masked, endpoint, parallel, task, codeptr);
    ThreadLog *thread = log(endpoint == ompt_scope_begin);
    if (thread == nullptr)
        return;
    if (endpoint == ompt_scope_begin)
        thread->begin(Category::master, now());
    else
        thread->end(Category::master, now());
}

const ompt_callbacks_t own_events[] = {
    ompt_callback_parallel_begin, ompt_callback_parallel_end,     ompt_callback_implicit_task,
    ompt_callback_work,           ompt_callback_sync_region_wait, ompt_callback_masked,
    ompt_callback_dispatch,
};

int initialize(ompt_function_lookup_t lookup, int device, ompt_data_t * /*tool_data*/)
{
    auto set_callback = reinterpret_cast<ompt_set_callback_t>(lookup("ompt_set_callback"));
    if (set_callback == nullptr)
        return 0;
    // libomp's version string names the tools interface's version, not the
    // runtime's; the file it was loaded from says which libomp this is.
    Dl_info library{};
    if (dladdr(reinterpret_cast<void *>(set_callback), &library) != 0 &&
        library.dli_fname != nullptr)
        std::snprintf(runtime_version, sizeof runtime_version, "LLVM libomp (%s)",
                      library.dli_fname);
    const ompt_callback_t callbacks[] = {
        reinterpret_cast<ompt_callback_t>(on_parallel_begin),
        reinterpret_cast<ompt_callback_t>(on_parallel_end),
        reinterpret_cast<ompt_callback_t>(on_implicit_task),
        reinterpret_cast<ompt_callback_t>(on_work),
        reinterpret_cast<ompt_callback_t>(on_sync_region_wait),
        reinterpret_cast<ompt_callback_t>(on_masked),
        reinterpret_cast<ompt_callback_t>(on_dispatch),
    };
    constexpr int count = static_cast<int>(sizeof own_events / sizeof own_events[0]);
    static_assert(sizeof callbacks / sizeof callbacks[0] == count);
    // The runtime's answers, which the next tool gets for the same events.
    static ompt_set_result_t answers[count];
    for (int k = 0; k < count; k++)
        answers[k] = set_callback(own_events[k], callbacks[k]);
    // Runtimes before libomp 16 answer "never" for dispatch: no chunk events.
    chunks_reported = answers[count - 1] == ompt_set_always;
    chain::initialize(lookup, device, set_callback, own_events, answers, count);
    log(false);
    return 1;  // keep the tool
}

void finalize(ompt_data_t * /*tool_data*/)
{
    chain::finalize();
    static const char *const unseen[] = {nullptr};  // the tools interface shows it all
    Run run{"libtracemap-ompt", "ompt", runtime_version, openmp_version,
            chunks_reported,    unseen, program,         static_cast<long long>(getpid())};
    write_timeline_file(timeline_path, run, ThreadLog::all());
}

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
    timeline_path = path;
    openmp_version = omp_version;
    std::snprintf(runtime_version, sizeof runtime_version, "%s", version != nullptr ? version : "");
    program_name(program, sizeof program);
    chain::start(omp_version, version);
    static ompt_start_tool_result_t result{initialize, finalize, ompt_data_none};
    return &result;
}
