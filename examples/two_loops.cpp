// Two loops sharing one team: the threads started for the region run both,
// a static loop and then, after the barrier that ends the first, a dynamic
// one. No thread is started or ended between them.
#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long primera = 0;
    long segunda = 0;

#pragma omp parallel default(none) shared(n) reduction(+ : primera, segunda)
    {
#pragma omp for schedule(static)
        for (int i = 0; i < n; i++)
            primera += work(1000L * (i + 1), i);

#pragma omp for schedule(dynamic, 4)
        for (int i = 0; i < n; i++)
            segunda += work(1000L * (i + 1), i);
    }

    printf("suma del primer bucle = %ld\n", primera);
    printf("suma del segundo bucle = %ld\n", segunda);
    return finish_output();
}
