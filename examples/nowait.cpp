// Two loops in one region, the first with nowait: no barrier between them, so
// a thread that finishes its block of the first loop starts on the second at
// once, while the others are still in the first.
#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long primera = 0;
    long segunda = 0;

#pragma omp parallel default(none) shared(n) reduction(+ : primera, segunda)
    {
#pragma omp for schedule(static) nowait
        for (int i = 0; i < n; i++)
            primera += work(1000L * (i + 1), i);

#pragma omp for schedule(static)
        for (int i = 0; i < n; i++)
            segunda += work(1000L * (n - i), i);
    }

    printf("suma del primer bucle = %ld\n", primera);
    printf("suma del segundo bucle = %ld\n", segunda);
    return finish_output();
}
