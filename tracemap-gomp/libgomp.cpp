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

}  // namespace

bool find_entries(Entries &entries)
{
    bool found =
        find(entries.parallel, "GOMP_parallel") &&
        find(entries.single_start, "GOMP_single_start") && find(entries.barrier, "GOMP_barrier") &&
        find(entries.loop_start, "GOMP_loop_start") && find(entries.loop_end, "GOMP_loop_end") &&
        find(entries.loop_end_nowait, "GOMP_loop_end_nowait");
#define TRACEMAP_GOMP_FIND_LOOP(schedule)                                                          \
    found = found && find(entries.loop_##schedule##_start, "GOMP_loop_" #schedule "_start") &&     \
            find(entries.loop_##schedule##_next, "GOMP_loop_" #schedule "_next") &&                \
            find(entries.parallel_loop_##schedule, "GOMP_parallel_loop_" #schedule);
    TRACEMAP_GOMP_SCHEDULED_LOOPS(TRACEMAP_GOMP_FIND_LOOP)
    TRACEMAP_GOMP_RUNTIME_LOOPS(TRACEMAP_GOMP_FIND_LOOP)
#undef TRACEMAP_GOMP_FIND_LOOP
#define TRACEMAP_GOMP_FIND_LOOP(schedule)                                                          \
    found =                                                                                        \
        found &&                                                                                   \
        find(entries.loop_ordered_##schedule##_start, "GOMP_loop_ordered_" #schedule "_start") &&  \
        find(entries.loop_ordered_##schedule##_next, "GOMP_loop_ordered_" #schedule "_next");
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_FIND_LOOP)
    TRACEMAP_GOMP_FIND_LOOP(runtime)
#undef TRACEMAP_GOMP_FIND_LOOP
    found = found && find(entries.loop_ordered_start, "GOMP_loop_ordered_start");
#define TRACEMAP_GOMP_FIND_LOOP(infix, schedule)                                                   \
    found =                                                                                        \
        found &&                                                                                   \
        find(entries.loop_##infix##schedule##_start, "GOMP_loop_" #infix #schedule "_start") &&    \
        find(entries.loop_##infix##schedule##_next, "GOMP_loop_" #infix #schedule "_next");
#define TRACEMAP_GOMP_FIND_ULL_LOOP(schedule) TRACEMAP_GOMP_FIND_LOOP(ull_, schedule)
#define TRACEMAP_GOMP_FIND_ULL_ORDERED_LOOP(schedule)                                              \
    TRACEMAP_GOMP_FIND_LOOP(ull_ordered_, schedule)
    TRACEMAP_GOMP_SCHEDULED_LOOPS(TRACEMAP_GOMP_FIND_ULL_LOOP)
    TRACEMAP_GOMP_RUNTIME_LOOPS(TRACEMAP_GOMP_FIND_ULL_LOOP)
    TRACEMAP_GOMP_ORDERED_LOOPS(TRACEMAP_GOMP_FIND_ULL_ORDERED_LOOP)
    TRACEMAP_GOMP_FIND_ULL_ORDERED_LOOP(runtime)
#undef TRACEMAP_GOMP_FIND_ULL_ORDERED_LOOP
#undef TRACEMAP_GOMP_FIND_ULL_LOOP
#undef TRACEMAP_GOMP_FIND_LOOP
    found = found && find(entries.loop_ull_start, "GOMP_loop_ull_start") &&
            find(entries.loop_ull_ordered_start, "GOMP_loop_ull_ordered_start");
    return found;
}

}  // namespace gomp
