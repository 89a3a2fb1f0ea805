// An orphaned loop: the for construct is in a function of its own, outside
// the text of any parallel construct, and binds to the team of the thread
// that calls it. Called from inside the region, the team shares its
// iterations out; called before it, outside every region, the calling
// thread runs them all, alone.
#include "example.hpp"

// Adds the work of n iterations to *suma: each thread sums its own
// iterations, then adds them in one atomic update.
static void sum_work(int n, long *suma)
{
    long mine = 0;
#pragma omp for schedule(dynamic, 4)
    for (int i = 0; i < n; i++)
        mine += work(1000L * (i + 1), i);
#pragma omp atomic
    *suma += mine;
}

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long sola = 0;
    long equipo = 0;

    sum_work(n, &sola);

#pragma omp parallel default(none) shared(n, equipo)
    sum_work(n, &equipo);

    printf("suma fuera de toda región = %ld\n", sola);
    printf("suma en la región = %ld\n", equipo);
    return finish_output();
}
