// Regions that run serialized, each a team of one: a region of one thread
// nested in another of one, then regions nested 20 deep, each asking for
// two threads, of which only the outermost is active (one active level).
// Prints the inner region's team, how deep the nest went and the innermost
// region's team: the same in every run.
#include <omp.h>

#include <cstdio>

namespace {

constexpr int nest_depth = 20;
int deepest = 0, innermost_team = 0;

void nest(int depth)
{
#pragma omp parallel num_threads(2) default(none) shared(deepest, innermost_team)                  \
    firstprivate(depth)
    {
        if (omp_get_thread_num() == 0) {
            if (depth < nest_depth) {
                nest(depth + 1);
            } else {
                deepest = omp_get_level();
                innermost_team = omp_get_num_threads();
            }
        }
    }
}

}  // namespace

int main()
{
    omp_set_max_active_levels(1);
    int inner_team = 0;
#pragma omp parallel num_threads(1) default(none) shared(inner_team)
    {
#pragma omp parallel num_threads(1) default(none) shared(inner_team)
        inner_team = omp_get_num_threads();
    }
    nest(1);
    std::printf("%d %d %d\n", inner_team, deepest, innermost_team);
    return 0;
}
