// An ordered loop: the iterations are shared out as in any dynamic loop,
// but the ordered part of each runs in the order of the iterations, one
// thread at a time, each waiting there for the one before it. The work
// runs in parallel; only the sum, in order, takes turns. Each ordered
// part checks that it follows the one before it: the last to have run.
#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long suma = 0;
    int ultima = -1, saltos = 0;

#pragma omp parallel for default(none) shared(n, suma, ultima, saltos) ordered schedule(dynamic, 2)
    for (int i = 0; i < n; i++) {
        long value = work(1000L * (i + 1), i);
#pragma omp ordered
        {
            saltos += i != ultima + 1;
            ultima = i;
            suma += value;
        }
    }

    printf("suma = %ld\n", suma);
    printf("iteraciones fuera de orden = %d\n", saltos);
    return finish_output();
}
