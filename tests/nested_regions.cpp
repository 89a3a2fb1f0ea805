// A region inside a region: each thread of a team of two runs an inner
// region of its own, then waits at a barrier of the outer one, where it is
// again the thread it was.
#include <omp.h>

int main()
{
    omp_set_max_active_levels(2);
    int inner_threads = 0;
#pragma omp parallel num_threads(2) default(none) shared(inner_threads)
    {
#pragma omp parallel num_threads(2) default(none) shared(inner_threads)
        {
#pragma omp atomic
            inner_threads++;
        }
#pragma omp barrier
    }
    return inner_threads == 4 ? 0 : 1;
}
