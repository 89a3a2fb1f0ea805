// A parallel region nested in another: an outer team of two, each of whose
// threads starts an inner region for its half of the work. With the default
// of one active level the inner regions get a team of one thread each;
// OMP_MAX_ACTIVE_LEVELS=2 gives each inner region a team of its own.
#include <omp.h>

#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    const int partes = 2;
    long suma = 0;

#pragma omp parallel for num_threads(partes) default(none) shared(n) reduction(+ : suma)
    for (int p = 0; p < partes; p++) {
#pragma omp parallel for default(none) shared(n, p) reduction(+ : suma) schedule(static)
        for (int i = 0; i < n; i++)
            suma += work(1000L * (i + 1), p * n + i);
    }

    printf("suma = %ld\n", suma);
    printf("niveles paralelos activos como máximo = %d\n", omp_get_max_active_levels());
    return finish_output();
}
