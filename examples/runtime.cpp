// schedule(runtime): the schedule is not written in the program but read,
// when the program starts, from OMP_SCHEDULE ("static", "static,4",
// "dynamic,2", "guided"...), so that one program can be run with each.
// Without it libgomp deals chunks of one iteration out as they are asked
// for (dynamic) and libomp cuts the loop into one block per thread (static).
#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long suma = 0;

#pragma omp parallel for default(none) shared(n) reduction(+ : suma) schedule(runtime)
    for (int i = 0; i < n; i++)
        suma += work(1000L * (i + 1), i);

    printf("suma = %ld\n", suma);
    return finish_output();
}
