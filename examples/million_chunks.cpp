// schedule(dynamic, 1) over a million cheap iterations: a million chunks, one
// request to the runtime for each, so that the runtime's own cost of handing
// out chunks (and of recording them) is most of the run.
#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 1000000, 100000000);
    long suma = 0;

#pragma omp parallel for default(none) shared(n) reduction(+ : suma) schedule(dynamic, 1)
    for (int i = 0; i < n; i++)
        suma += work(16, i);

    printf("suma = %ld\n", suma);
    return finish_output();
}
