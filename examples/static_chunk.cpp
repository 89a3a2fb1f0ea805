// schedule(static, 4): blocks of 4 iterations dealt round-robin, thread 0
// the first, thread 1 the second and so on, decided before the loop starts.
// Each thread gets some cheap and some dear iterations of the same loop.
#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long suma = 0;

#pragma omp parallel for default(none) shared(n) reduction(+ : suma) schedule(static, 4)
    for (int i = 0; i < n; i++)
        suma += work(1000L * (i + 1), i);

    printf("suma = %ld\n", suma);
    return finish_output();
}
