// tunetrace: shows the ICVs dyn-var, nthreads-var and run-sched-var inside
// and outside a parallel region, and how a dynamic schedule hands out chunks
// to a team summing an array with suma first- and last-private.
#include <omp.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

constexpr int MAX_TUNETRACE_ITEMS = 200;

int main(int argc, char *argv[])
{
    int a[MAX_TUNETRACE_ITEMS];
    int n, chunk, suma;
    omp_sched_t kind;
    int modifier;
    // Runtimes of OpenMP 4.5 and later may OR the monotonic modifier into the
    // kind they report (libgomp does for OMP_SCHEDULE=static); the kind shown
    // is the schedule kind alone, 1 to 4.
    const unsigned solo_kind = ~(unsigned)omp_sched_monotonic;

    if (argc <= 2) {
        fwrite("\nFalta iteraciones o chunk \n", 1, 28, stderr);
        exit(-1);
    }

    // strtol saturates at the range of long; saturate again at the range of
    // int so that a huge count never wraps around to a small one.
    long leido = strtol(argv[1], nullptr, 10);
    n = leido > INT_MAX ? INT_MAX : leido < INT_MIN ? INT_MIN : (int)leido;
    leido = strtol(argv[2], nullptr, 10);
    chunk = leido > INT_MAX ? INT_MAX : leido < INT_MIN ? INT_MIN : (int)leido;

    if (n > MAX_TUNETRACE_ITEMS)
        n = MAX_TUNETRACE_ITEMS;
    // A dynamic schedule needs a positive chunk: 0 can make the runtime spin
    // forever and a negative one can hand out indices outside a. 1 is what
    // OpenMP itself uses for a dynamic schedule without a chunk size.
    if (chunk < 1)
        chunk = 1;

    for (int i = 0; i < n; i++)
        a[i] = i;
    suma = 0;

    // Everything the region touches is main's and shared; the loop's i and
    // its copies of suma are its own.
#pragma omp parallel default(none) shared(a, n, chunk, suma, kind, modifier, solo_kind)
    {
#pragma omp single
        {
            printf("dyn-var (ajuste dinámico del numero de threads) dentro de la región "
                   "paralela: %d \n",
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
                   "paralela. Kind: %d, Modifier: %d \n",
                   (int)(kind & solo_kind), modifier);
            printf("Modificar run-sched-var: ");
            omp_set_schedule(omp_sched_guided, 2);
            omp_get_schedule(&kind, &modifier);
            printf("Kind despues de hacer su correspondiente set: %d, "
                   "Modifier despues de hacer set: %d \n",
                   (int)(kind & solo_kind), modifier);
        }

#pragma omp barrier

        // monotonic: since OpenMP 5.0 a plain dynamic schedule may be
        // nonmonotonic, and libomp then lets threads steal chunks out of
        // order. Chunks must go out one at a time in increasing i.
#pragma omp for schedule(monotonic : dynamic, chunk) firstprivate(suma) lastprivate(suma)
        for (int i = 0; i < n; i++) {
            suma = suma + a[i];
            printf(" thread %d suma a[%d]=%d suma=%d \n", omp_get_thread_num(), i, a[i], suma);
        }
    }

    printf("Fuera de 'parallel for' suma=%d\n", suma);
    printf("dyn-var FUERA de la región paralela: %d \n", omp_get_dynamic());
    printf("nthreads-var FUERA de la región paralela: %d \n", omp_get_max_threads());
    omp_get_schedule(&kind, &modifier);
    printf("run-sched-var dentro de la región paralela. Kind: %d. Modifier: %d \n",
           (int)(kind & solo_kind), modifier);

    // Nothing above looks at what printf returns; a write that was lost,
    // here or in the region, still leaves the error flag on stdout.
    errno = 0;
    int perdida = ferror(stdout);
    if (fclose(stdout) != 0)
        perdida = 1;
    if (perdida) {
        if (errno != 0)
            fprintf(stderr, "tunetrace: error al escribir la salida estándar: %s\n",
                    strerror(errno));
        else
            fprintf(stderr, "tunetrace: error al escribir la salida estándar\n");
        return 1;
    }
    return 0;
}
