/* The time of a program's first parallel region, an empty one, in
 * nanoseconds on standard output: what a library loaded in front of the
 * runtime adds to it is what it does at its first call, before any other. */
#include <omp.h>
#include <stdio.h>
#include <time.h>

int main(void)
{
    struct timespec begin, end;
    int threads = 0;
    clock_gettime(CLOCK_MONOTONIC, &begin);
#pragma omp parallel reduction(+ : threads)
    threads++;
    clock_gettime(CLOCK_MONOTONIC, &end);
    printf("%lld\n",
           (long long)(end.tv_sec - begin.tv_sec) * 1000000000LL + (end.tv_nsec - begin.tv_nsec));
    return threads > 0 ? 0 : 1;
}
