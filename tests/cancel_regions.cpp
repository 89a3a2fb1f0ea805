// Cancellation of each kind: a region cancelled while the rest of its team
// waits at a barrier, and one while it waits at a loop's end, after a loop
// and sections that end as usual; a loop, and sections, cancelled; and a
// region whose threads look for its cancellation at a cancellation point.
// Each thread of a team of four that goes past a construct counts itself:
// with OMP_CANCELLATION=true no thread goes past a cancelled region's
// barrier and every thread past a cancelled loop or sections, with it false
// all do. Prints the first four counts, which are the same in every run,
// and exits with 0 when what each construct ran is possible.
#include <omp.h>

#include <cstdio>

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

int main()
{
    int past_barrier = 0, past_loop_end = 0, past_loop = 0, past_sections = 0, past_point = 0;
    int arrived = 0, iterations = 0;
#pragma omp parallel num_threads(4) default(none) shared(past_barrier, arrived, iterations)
    {
#pragma omp for schedule(dynamic)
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
    bool whole = iterations == 101;
#pragma omp parallel num_threads(4) default(none) shared(past_loop_end)
    {
        if (omp_get_thread_num() == 0) {
#pragma omp cancel parallel
        }
#pragma omp for schedule(dynamic)
        for (int i = 0; i < 100; i++) {
#pragma omp atomic
            past_loop_end += 0;
        }
#pragma omp atomic
        past_loop_end++;
    }
    iterations = 0;
#pragma omp parallel num_threads(4) default(none) shared(past_loop, iterations)
    {
#pragma omp for schedule(dynamic)
        for (int i = 0; i < 1000; i++) {
#pragma omp cancel for if (i == 0)
#pragma omp atomic
            iterations++;
        }
#pragma omp atomic
        past_loop++;
    }
    bool cancelling = omp_get_cancellation() != 0;
    whole = whole && iterations <= (cancelling ? 999 : 1000) && (cancelling || iterations == 1000);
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
#pragma omp parallel num_threads(4) default(none) shared(past_point)
    {
#pragma omp barrier
        if (omp_get_thread_num() == 0) {
#pragma omp cancel parallel
        }
#pragma omp cancellation point parallel
#pragma omp atomic
        past_point++;
    }
    std::printf("%d %d %d %d\n", past_barrier, past_loop_end, past_loop, past_sections);
    return whole && past_point <= (cancelling ? 3 : 4) && past_point >= (cancelling ? 0 : 4) ? 0
                                                                                             : 1;
}
