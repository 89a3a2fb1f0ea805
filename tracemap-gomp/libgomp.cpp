#include "libgomp.hpp"

#include <dlfcn.h>
#include <omp.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace gomp {
namespace {

// The next definition of `name` (in `version`, when one is given) after
// this library's: libgomp's, since this library is loaded in front of it.
// A libgomp that a program loaded itself with dlopen, as an interpreter
// loads a compiled module and what it needs, is not among the libraries
// searched after this one unless it was loaded RTLD_GLOBAL; it is looked
// up by its name then, loaded as it is.
void *next_definition(const char *name, const char *version = nullptr)
{
    void *found = version != nullptr ? dlvsym(RTLD_NEXT, name, version) : dlsym(RTLD_NEXT, name);
    if (found != nullptr)
        return found;
    void *loaded = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (loaded == nullptr)
        return nullptr;
    found = version != nullptr ? dlvsym(loaded, name, version) : dlsym(loaded, name);
    dlclose(loaded);
    return found;
}

// Whether the entries are left to be found at their first calls, rather
// than all at once: a recorder loaded unasked passes on only the few the
// program calls, and a lookup costs some hundreds of nanoseconds at a
// program's start, a whole table tens of microseconds.
bool lazily = false;

// libgomp's definition of a lazy entry at its first call, put in its place
// in `table`, where every later call finds it.
template <typename Entry, typename Table>
Entry called(Table *table, Entry &(*place)(Table &), const char *name, const char *version)
{
    auto entry = reinterpret_cast<Entry>(next_definition(name, version));
    if (entry == nullptr) {
        // The program called something its runtime does not have.
        std::fprintf(stderr, "libtracemap-gomp: este libgomp no tiene %s\n", name);
        std::abort();
    }
    __atomic_store_n(&place(*table), entry, __ATOMIC_RELEASE);
    return entry;
}

// An entry found at its first call. Until then the table holds `call`,
// which finds libgomp's definition, puts it in the entry's place in the
// table, where every later call finds it, and calls it. There is one
// instantiation for each entry: `Place` is the type of a lambda of its
// own that gives the entry's place in a table. A thread that reads the
// table while another puts the definition there calls one or the other,
// and either passes the call on.
template <typename Place, typename Table, typename Entry> struct Lazy;
template <typename Place, typename Table, typename Result, typename... Arguments>
struct Lazy<Place, Table, Result (*)(Arguments...)> {
    using Entry = Result (*)(Arguments...);
    static inline Table *table = nullptr;
    static inline Entry &(*place)(Table &) = nullptr;
    static inline const char *name = nullptr;
    static inline const char *version = nullptr;

    static Result call(Arguments... arguments)
    {
        return called<Entry>(table, place, name, version)(arguments...);
    }
};

// A doacross wait, found at its first call: the recorder hands it
// doacross_values values (see libgomp.hpp), all of which it passes on.
template <typename Place, typename Table, typename First>
struct Lazy<Place, Table, void (*)(First, ...)> {
    using Entry = void (*)(First, ...);
    static inline Table *table = nullptr;
    static inline Entry &(*place)(Table &) = nullptr;
    static inline const char *name = nullptr;
    static inline const char *version = nullptr;

    static void call(First first, ...)
    {
        First values[doacross_values] = {first};
        std::va_list more;
        va_start(more, first);
        for (unsigned k = 1; k < doacross_values; k++)
            values[k] = va_arg(more, First);
        va_end(more);
        call_wait(called<Entry>(table, place, name, version), values);
    }
};

// Sets `entry`, which `place` finds in `table`, to libgomp's definition of
// `name` (in `version`, when one is given), or to one that finds it at its
// first call; whether it was found (always, when found lazily).
template <typename Place, typename Table, typename Entry>
bool find_in(Table &table, Entry &entry, Place place, const char *name, const char *version)
{
    if (!lazily) {
        entry = reinterpret_cast<Entry>(next_definition(name, version));
        return entry != nullptr;
    }
    using Found = Lazy<Place, Table, Entry>;
    Found::table = &table;
    Found::place = place;
    Found::name = name;
    Found::version = version;
    entry = Found::call;
    return true;
}

}  // namespace

// find(entries.member, name) and find_version(entries.member, name,
// version), in the tables below: each gives find_in a lambda of its own,
// of a type of its own, which names the same member of the table it is
// given. (Its parameter is called `entries`, as the table is where find is
// used, so that `entry` names its member.)
#define find(entry, name)                                                                          \
    find_in(entries, entry, [](auto &entries) -> auto & { return entry; }, name, nullptr)
#define find_version(entry, name, version)                                                         \
    find_in(entries, entry, [](auto &entries) -> auto & { return entry; }, name, version)

void find_lock_entries(LockEntries &entries, bool at_first_call)
{
    lazily = at_first_call;
    find(entries.critical_start, "GOMP_critical_start");
    find(entries.critical_end, "GOMP_critical_end");
    find(entries.atomic_start, "GOMP_atomic_start");
    find(entries.atomic_end, "GOMP_atomic_end");
    find(entries.critical_name_start, "GOMP_critical_name_start");
    find(entries.critical_name_end, "GOMP_critical_name_end");
    find_version(entries.set_lock, "omp_set_lock", "OMP_3.0");
    find_version(entries.unset_lock, "omp_unset_lock", "OMP_3.0");
    find_version(entries.set_nest_lock, "omp_set_nest_lock", "OMP_3.0");
    find_version(entries.unset_nest_lock, "omp_unset_nest_lock", "OMP_3.0");
    find_version(entries.test_lock, "omp_test_lock", "OMP_3.0");
    find_version(entries.test_nest_lock, "omp_test_nest_lock", "OMP_3.0");
}

bool find_entries(Entries &entries, bool at_first_call)
{
    lazily = at_first_call;
    bool found = find(entries.parallel, "GOMP_parallel") &&
                 find(entries.parallel_sections, "GOMP_parallel_sections") &&
                 find(entries.parallel_reductions, "GOMP_parallel_reductions") &&
                 find(entries.teams_reg, "GOMP_teams_reg") && find(entries.teams4, "GOMP_teams4") &&
                 find(entries.single_start, "GOMP_single_start") &&
                 find(entries.barrier, "GOMP_barrier") && find(entries.loop_end, "GOMP_loop_end") &&
                 find(entries.sections_start, "GOMP_sections_start") &&
                 find(entries.sections_next, "GOMP_sections_next") &&
                 find(entries.sections_end, "GOMP_sections_end") &&
                 find(entries.sections_end_nowait, "GOMP_sections_end_nowait") &&
                 find(entries.loop_end_nowait, "GOMP_loop_end_nowait") &&
                 find(entries.cancel, "GOMP_cancel") &&
                 find(entries.cancellation_point, "GOMP_cancellation_point") &&
                 find(entries.barrier_cancel, "GOMP_barrier_cancel") &&
                 find(entries.loop_end_cancel, "GOMP_loop_end_cancel") &&
                 find(entries.sections_end_cancel, "GOMP_sections_end_cancel") &&
                 find(entries.loop_start, "GOMP_loop_start") &&
                 find(entries.loop_ordered_start, "GOMP_loop_ordered_start") &&
                 find(entries.loop_ull_start, "GOMP_loop_ull_start") &&
                 find(entries.loop_ull_ordered_start, "GOMP_loop_ull_ordered_start") &&
                 find(entries.loop_doacross_start, "GOMP_loop_doacross_start") &&
                 find(entries.loop_ull_doacross_start, "GOMP_loop_ull_doacross_start");
#define TRACEMAP_GOMP_FIND_LOOP(family, schedule)                                                  \
    found =                                                                                        \
        found &&                                                                                   \
        find(entries.loop_##family##schedule##_start, "GOMP_loop_" #family #schedule "_start") &&  \
        find(entries.loop_##family##schedule##_next, "GOMP_loop_" #family #schedule "_next");
#define TRACEMAP_GOMP_FIND_PARALLEL_LOOP(family, schedule)                                         \
    found = found && find(entries.parallel_loop_##schedule, "GOMP_parallel_loop_" #schedule);
    TRACEMAP_GOMP_SCHEDULED_LOOPS(TRACEMAP_GOMP_FIND_LOOP, )
    TRACEMAP_GOMP_SCHEDULED_LOOPS(TRACEMAP_GOMP_FIND_PARALLEL_LOOP, )
    TRACEMAP_GOMP_RUNTIME_LOOPS(TRACEMAP_GOMP_FIND_LOOP, )
    TRACEMAP_GOMP_RUNTIME_LOOPS(TRACEMAP_GOMP_FIND_PARALLEL_LOOP, )
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_FIND_LOOP, ordered_)
    TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(TRACEMAP_GOMP_FIND_LOOP, ordered_)
    TRACEMAP_GOMP_SCHEDULED_LOOPS(TRACEMAP_GOMP_FIND_LOOP, ull_)
    TRACEMAP_GOMP_RUNTIME_LOOPS(TRACEMAP_GOMP_FIND_LOOP, ull_)
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_FIND_LOOP, ull_ordered_)
    TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(TRACEMAP_GOMP_FIND_LOOP, ull_ordered_)
#define TRACEMAP_GOMP_FIND_START(family, schedule)                                                 \
    found = found && find(entries.loop_##family##schedule##_start,                                 \
                          "GOMP_loop_" #family #schedule "_start");
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_FIND_START, doacross_)
    TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(TRACEMAP_GOMP_FIND_START, doacross_)
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_FIND_START, ull_doacross_)
    TRACEMAP_GOMP_ORDERED_RUNTIME_LOOPS(TRACEMAP_GOMP_FIND_START, ull_doacross_)
#undef TRACEMAP_GOMP_FIND_START
#undef TRACEMAP_GOMP_FIND_PARALLEL_LOOP
#undef TRACEMAP_GOMP_FIND_LOOP
    find(entries.task, "GOMP_task");
    find(entries.sections2_start, "GOMP_sections2_start");
    find(entries.single_copy_start, "GOMP_single_copy_start");
    find(entries.single_copy_end, "GOMP_single_copy_end");
    find(entries.taskwait, "GOMP_taskwait");
    find(entries.taskgroup_end, "GOMP_taskgroup_end");
    find(entries.ordered_start, "GOMP_ordered_start");
    find(entries.ordered_end, "GOMP_ordered_end");
    find(entries.doacross_wait, "GOMP_doacross_wait");
    find(entries.doacross_ull_wait, "GOMP_doacross_ull_wait");
    find(entries.doacross_post, "GOMP_doacross_post");
    find(entries.doacross_ull_post, "GOMP_doacross_ull_post");
    find(entries.scope_start, "GOMP_scope_start");
    find(entries.taskloop, "GOMP_taskloop");
    find(entries.taskloop_ull, "GOMP_taskloop_ull");
    return found;
}

#undef find_version
#undef find

}  // namespace gomp

// The few functions of the OpenMP API that the recorder asks libgomp when
// recording, the team's size and the thread's number among them. The
// library does not link libgomp: any program a recorded one starts (a
// shell, a compiler) inherits LD_PRELOAD, and would load libgomp with it
// for nothing. So each is libgomp's own, found behind this library at its
// first call and kept. They are hidden: only the recorder's own calls
// reach them, and the program's go on to libgomp's.
namespace {

template <typename Function> Function kept_definition(std::atomic<Function> &kept, const char *name)
{
    Function function = kept.load(std::memory_order_relaxed);
    if (__builtin_expect(function != nullptr, 1))
        return function;
    function = reinterpret_cast<Function>(gomp::next_definition(name));
    if (function == nullptr) {
        // Called only from a stand-in for libgomp's, in a program that
        // runs on it.
        std::fprintf(stderr, "libtracemap-gomp: este libgomp no tiene %s\n", name);
        std::abort();
    }
    kept.store(function, std::memory_order_relaxed);
    return function;
}

}  // namespace

// Each such function: the definition it keeps, and the hidden function
// that calls it with its arguments.
#define TRACEMAP_GOMP_KEPT(Result, function, parameters, arguments)                                \
    namespace {                                                                                    \
    std::atomic<Result(*) parameters> function##_kept{nullptr};                                    \
    }                                                                                              \
    extern "C" __attribute__((visibility("hidden"))) Result function parameters noexcept           \
    {                                                                                              \
        return kept_definition(function##_kept, #function) arguments;                              \
    }
TRACEMAP_GOMP_KEPT(int, omp_get_num_threads, (), ())
TRACEMAP_GOMP_KEPT(int, omp_get_max_threads, (), ())
TRACEMAP_GOMP_KEPT(int, omp_get_thread_num, (), ())
TRACEMAP_GOMP_KEPT(int, omp_get_team_num, (), ())
TRACEMAP_GOMP_KEPT(int, omp_get_num_teams, (), ())
TRACEMAP_GOMP_KEPT(int, omp_get_cancellation, (), ())
TRACEMAP_GOMP_KEPT(void, omp_get_schedule, (omp_sched_t * kind, int *chunk), (kind, chunk))
#undef TRACEMAP_GOMP_KEPT
