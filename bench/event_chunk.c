/* A schedule(dynamic, 1) loop of N cheap iterations a thread: N chunks a
   thread, each handed out by the runtime. Usage: event_chunk N */
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    long per_thread = argc > 1 ? atol(argv[1]) : 10000;
    long iterations = per_thread * omp_get_max_threads();
    long sum = 0;
#pragma omp parallel for schedule(dynamic, 1) reduction(+ : sum)
    for (long k = 0; k < iterations; k++)
        sum += k;
    printf("%ld\n", sum);
    return 0;
}
