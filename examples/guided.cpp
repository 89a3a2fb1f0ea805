// schedule(guided): chunks handed out while the loop runs, to whichever
// thread asks first, each about what is left divided by the team size: large
// chunks at first, shrinking towards single iterations at the end.
#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long suma = 0;

#pragma omp parallel for default(none) shared(n) reduction(+ : suma) schedule(guided)
    for (int i = 0; i < n; i++)
        suma += work(1000L * (i + 1), i);

    printf("suma = %ld\n", suma);
    return finish_output();
}
