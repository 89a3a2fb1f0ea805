/* Baseline for tunetrace: the same OpenMP constructs and calls (single with
 * its barrier, an explicit barrier, a monotonic dynamic loop with suma first-
 * and last-private) and the same lines of output, written as plain C and
 * built without any C++ runtime. Whatever the real program costs beyond this
 * is the cost of how it is built, not of the runtime's work. */
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char *argv[])
{
    int a[200];
    int n = argc > 1 ? atoi(argv[1]) : 200;
    int chunk = argc > 2 ? atoi(argv[2]) : 1;
    int suma = 0, modifier;
    omp_sched_t kind;

    if (n > 200)
        n = 200;
    if (chunk < 1)
        chunk = 1;
    for (int i = 0; i < n; i++)
        a[i] = i;

#pragma omp parallel default(none) shared(a, n, chunk, suma, kind, modifier)
    {
#pragma omp single
        {
            printf("dyn-var (ajuste dinámico del numero de threads) dentro de la región paralela: "
                   "%d \n",
                   omp_get_dynamic());
            printf("Modificar dyn-var: ");
            omp_set_dynamic(2);
            printf("dyn-var despues de hacer su correspondiente set: %d \n", omp_get_dynamic());
            printf("nthreads-var(threads en la siguiente ejecución paralela) dentro de la región "
                   "paralela: %d \n",
                   omp_get_max_threads());
            printf("Modificar nthreads-var: ");
            omp_set_num_threads(8);
            printf("nthreads-var despues de hacer su correspondiente set: %d \n",
                   omp_get_max_threads());
            omp_get_schedule(&kind, &modifier);
            printf("run-sched-var (planificación de bucles para runtime) dentro de la región "
                   "paralela. "
                   "Kind: %d, Modifier: %d \n",
                   (int)kind, modifier);
            printf("Modificar run-sched-var: ");
            omp_set_schedule(omp_sched_guided, 2);
            omp_get_schedule(&kind, &modifier);
            printf("Kind despues de hacer su correspondiente set: %d, Modifier despues de hacer "
                   "set: %d \n",
                   (int)kind, modifier);
        }
#pragma omp barrier
#pragma omp for schedule(monotonic : dynamic, chunk) firstprivate(suma) lastprivate(suma)
        for (int i = 0; i < n; i++) {
            suma += a[i];
            printf(" thread %d suma a[%d]=%d suma=%d \n", omp_get_thread_num(), i, a[i], suma);
        }
    }

    printf("Fuera de 'parallel for' suma=%d\n", suma);
    printf("dyn-var FUERA de la región paralela: %d \n", omp_get_dynamic());
    printf("nthreads-var FUERA de la región paralela: %d \n", omp_get_max_threads());
    omp_get_schedule(&kind, &modifier);
    printf("run-sched-var dentro de la región paralela. Kind: %d. Modifier: %d \n", (int)kind,
           modifier);
    return fclose(stdout) == 0 ? 0 : 1;
}
