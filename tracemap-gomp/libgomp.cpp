#include "libgomp.hpp"

#include <dlfcn.h>

namespace gomp {
namespace {

// The next definition of `name` after this library's: libgomp's, since
// this library is loaded in front of it.
template <typename Entry> bool find(Entry &entry, const char *name)
{
    entry = reinterpret_cast<Entry>(dlsym(RTLD_NEXT, name));
    return entry != nullptr;
}

// The same, of a version of `name`.
template <typename Entry> void find_version(Entry &entry, const char *name, const char *version)
{
    entry = reinterpret_cast<Entry>(dlvsym(RTLD_NEXT, name, version));
}

}  // namespace

void find_lock_entries(LockEntries &entries)
{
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

bool find_entries(Entries &entries)
{
    bool found = find(entries.parallel, "GOMP_parallel") &&
                 find(entries.parallel_sections, "GOMP_parallel_sections") &&
                 find(entries.parallel_reductions, "GOMP_parallel_reductions") &&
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
    return found;
}

}  // namespace gomp
