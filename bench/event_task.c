/* Each thread creates N explicit tasks, each of which adds one number;
   the team runs them, at the latest at the region's end. Usage:
   event_task N */
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    long per_thread = argc > 1 ? atol(argv[1]) : 10000;
    long sum = 0;
#pragma omp parallel
    for (long k = 0; k < per_thread; k++) {
#pragma omp task firstprivate(k)
        {
#pragma omp atomic
            sum += k;
        }
    }
    printf("%ld\n", sum);
    return 0;
}
