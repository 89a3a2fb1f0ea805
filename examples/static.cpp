// schedule(static): the loop is cut into one contiguous block per thread,
// decided before it starts. Iteration i costs in proportion to i + 1, so the
// last thread's block is the dearest and the others wait for it.
#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long suma = 0;

#pragma omp parallel for default(none) shared(n) reduction(+ : suma) schedule(static)
    for (int i = 0; i < n; i++)
        suma += work(1000L * (i + 1), i);

    printf("suma = %ld\n", suma);
    return finish_output();
}
