/* Each thread sets and unsets one lock of the whole team N times, doing
   almost nothing while it holds it. Usage: event_lock N */
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    long per_thread = argc > 1 ? atol(argv[1]) : 10000;
    long sum = 0;
    omp_lock_t lock;
    omp_init_lock(&lock);
#pragma omp parallel
    for (long k = 0; k < per_thread; k++) {
        omp_set_lock(&lock);
        sum += k;
        omp_unset_lock(&lock);
    }
    omp_destroy_lock(&lock);
    printf("%ld\n", sum);
    return 0;
}
