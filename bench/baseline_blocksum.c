/* Baseline for blocksum: the same conditional region, contiguous blocks, one
 * atomic update per thread, barrier and master line, and the same lines of
 * output, written as plain C and built without any C++ runtime. */
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char *argv[])
{
    int a[20];
    int n = argc > 1 ? atoi(argv[1]) : 20;
    int suma = 0;

    if (n > 20)
        n = 20;
    for (int i = 0; i < n; i++)
        a[i] = i;

#pragma omp parallel if (n > 4) default(none) shared(a, n, suma)
    {
        int t = omp_get_thread_num(), T = omp_get_num_threads();
        int q = n / T + (n % T != 0), sumalocal = 0;
        int s = t * q, e = s + q <= n ? s + q : n;
        for (int i = s; i < e; i++) {
            sumalocal += a[i];
            printf(" thread %d suma de a[%d]=%d sumalocal=%d \n", t, i, a[i], sumalocal);
        }
#pragma omp atomic
        suma += sumalocal;
#pragma omp barrier
#pragma omp master
        printf("thread master=%d imprime suma=%d\n", t, suma);
    }
    return fclose(stdout) == 0 ? 0 : 1;
}
