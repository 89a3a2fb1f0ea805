// schedule(dynamic, 2): chunks of 2 iterations handed out while the loop
// runs, each to whichever thread asks first. A thread that drew cheap
// iterations comes back sooner and gets more of them.
#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long suma = 0;

#pragma omp parallel for default(none) shared(n) reduction(+ : suma) schedule(dynamic, 2)
    for (int i = 0; i < n; i++)
        suma += work(1000L * (i + 1), i);

    printf("suma = %ld\n", suma);
    return finish_output();
}
