// Cancellation of each kind: a loop, and sections, cancelled; a region
// cancelled while the rest of its team waits at a barrier, after a loop
// and sections that end as usual; and one cancelled while the rest waits
// at a loop's end. Each thread of a team of four that goes past a
// construct counts itself: with OMP_CANCELLATION=true every thread goes
// past a cancelled loop or sections and none past a cancelled region's
// barrier, with it false all do. Prints those four counts, which are the
// same in every run, and exits with 0 when what each construct ran is
// possible. (libomp 19 alone, with cancellation on, hangs in most runs of
// it, and a cancelled loop with iterations to steal, under a nonmonotonic
// schedule, stops it at an assertion.) With the argument "loop", only the
// cancelled loop's region runs, which libomp 19 ends: prints its count.
#include <omp.h>

#include <cstdio>
#include <cstring>

namespace {

// Until every other thread of the team has counted itself in `arrived`.
void wait_for_the_others(const int &arrived)
{
    int others = 0;
    do {
#pragma omp atomic read
        others = arrived;
    } while (others < omp_get_num_threads() - 1);
}

}  // namespace

int main(int argc, char **argv)
{
    bool loop_only = argc > 1 && std::strcmp(argv[1], "loop") == 0;
    int past_loop = 0, past_sections = 0, past_barrier = 0, past_loop_end = 0;
    int arrived = 0, iterations = 0;
    bool cancelling = omp_get_cancellation() != 0;
#pragma omp parallel num_threads(4) default(none) shared(past_loop, iterations)
    {
#pragma omp for schedule(monotonic : dynamic)
        for (int i = 0; i < 1000; i++) {
#pragma omp cancel for if (i == 0)
#pragma omp atomic
            iterations++;
        }
#pragma omp atomic
        past_loop++;
    }
    bool possible = iterations <= (cancelling ? 999 : 1000) && (cancelling || iterations == 1000);
    if (loop_only) {
        std::printf("%d\n", past_loop);
        return possible ? 0 : 1;
    }
#pragma omp parallel num_threads(4) default(none) shared(past_sections)
    {
#pragma omp sections
        {
#pragma omp section
            {
#pragma omp cancel sections
            }
#pragma omp section
            {
#pragma omp cancellation point sections
            }
        }
#pragma omp atomic
        past_sections++;
    }
    iterations = 0;
#pragma omp parallel num_threads(4) default(none) shared(past_barrier, arrived, iterations)
    {
#pragma omp for schedule(monotonic : dynamic)
        for (int i = 0; i < 100; i++) {
#pragma omp atomic
            iterations++;
        }
#pragma omp sections
        {
#pragma omp section
            {
#pragma omp atomic
                iterations++;
            }
        }
        if (omp_get_thread_num() == 0) {
            wait_for_the_others(arrived);
#pragma omp cancel parallel
        }
#pragma omp atomic
        arrived++;
#pragma omp barrier
#pragma omp atomic
        past_barrier++;
    }
    possible = possible && iterations == 101;
#pragma omp parallel num_threads(4) default(none) shared(past_loop_end)
    {
        if (omp_get_thread_num() == 0) {
#pragma omp cancel parallel
        }
#pragma omp for schedule(monotonic : dynamic)
        for (int i = 0; i < 100; i++) {
#pragma omp atomic
            past_loop_end += 0;
        }
#pragma omp atomic
        past_loop_end++;
    }
    std::printf("%d %d %d %d\n", past_loop, past_sections, past_barrier, past_loop_end);
    return possible ? 0 : 1;
}
