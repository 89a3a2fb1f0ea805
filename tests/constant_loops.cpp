// Loops one after another with constant bounds, as a learner writes them
// and builds them, with no optimisation: nothing on a loop's own lines
// needs code, so that the line g++ gives the call that starts each loop is
// the line before it, its region's or the last of the loop before. Every
// loop is one both recorders see: none is static without ordered.
#include <stdio.h>

int main()
{
    long sum = 0;
#pragma omp parallel num_threads(3) default(none) reduction(+ : sum)
    {
#pragma omp for schedule(dynamic, 2) collapse(2)
        for (int i = 0; i < 4; i++)
            for (int j = 0; j < 5; j++)
                sum += i + j;
#pragma omp for schedule(dynamic, 3)
        for (int k = 0; k < 20; k++)
            sum += k;
#pragma omp for schedule(static, 2) ordered
        for (int m = 0; m < 12; m++) {
#pragma omp ordered
            sum += m;
        }
#pragma omp for schedule(guided)
        for (long n = 100; n > 0; n -= 7)
            sum += n;
    }
    printf("suma = %ld\n", sum);
    return 0;
}
