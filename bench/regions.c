/* N empty parallel regions, one after another: what starting and ending a
   region costs, with a recorder and without. Usage: regions N */
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    int regions = argc > 1 ? atoi(argv[1]) : 1000;
    int sum = 0;
    for (int k = 0; k < regions; k++) {
#pragma omp parallel reduction(+ : sum)
        sum += omp_get_thread_num() == 0;
    }
    printf("%d\n", sum);
    return 0;
}
