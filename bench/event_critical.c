/* Each thread enters an unnamed critical section N times, doing almost
   nothing inside. Usage: event_critical N */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    long per_thread = argc > 1 ? atol(argv[1]) : 10000;
    long sum = 0;
#pragma omp parallel
    for (long k = 0; k < per_thread; k++) {
#pragma omp critical
        sum += k;
    }
    printf("%ld\n", sum);
    return 0;
}
