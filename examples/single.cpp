// Three ways of giving a piece of work to one thread of the team, in one
// region: a single, run by whichever thread reaches it first while the
// others wait at its barrier; a master, run by thread 0 alone, with no
// barrier of its own, so that an explicit barrier after it makes the
// others wait for it; and a masked construct filtered to the last thread,
// which the others leave behind for the barrier at the region's end.
#include <omp.h>

#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long del_single = 0, del_master = 0, del_masked = 0;

#pragma omp parallel default(none) shared(n, del_single, del_master, del_masked)
    {
#pragma omp single
        for (int i = 0; i < n; i++)
            del_single += work(1000L * (i + 1), i);

#pragma omp master
        for (int i = 0; i < n; i++)
            del_master += work(1000L * (i + 1), i);

#pragma omp barrier
        int last = omp_get_num_threads() - 1;
#pragma omp masked filter(last)
        for (int i = 0; i < n; i++)
            del_masked += work(1000L * (i + 1), i);
    }

    printf("suma del single = %ld\n", del_single);
    printf("suma del master = %ld\n", del_master);
    printf("suma del masked = %ld\n", del_masked);
    return finish_output();
}
