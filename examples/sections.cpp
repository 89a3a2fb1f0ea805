// Sections: a fixed number of blocks of code, each a section, handed out
// to the team's threads, each section to one thread, whichever asks
// first. Here three sections sum the first half of the iterations, the
// next quarter and the last, and a fourth thread, on a team of four, has
// no section to run: it waits at the barrier that ends the construct.
#include "example.hpp"

namespace {

long sum_of(int from, int to)
{
    long sum = 0;
    for (int i = from; i < to; i++)
        sum += work(1000L * (i + 1), i);
    return sum;
}

}  // namespace

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long mitad = 0, tercer_cuarto = 0, ultimo_cuarto = 0;

#pragma omp parallel default(none) shared(n, mitad, tercer_cuarto, ultimo_cuarto)
#pragma omp sections
    {
#pragma omp section
        mitad = sum_of(0, n / 2);
#pragma omp section
        tercer_cuarto = sum_of(n / 2, 3 * n / 4);
#pragma omp section
        ultimo_cuarto = sum_of(3 * n / 4, n);
    }

    printf("suma = %ld\n", mitad + tercer_cuarto + ultimo_cuarto);
    return finish_output();
}
