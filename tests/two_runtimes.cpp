// A team of two in a program that needs both OpenMP runtimes: its calls
// bind to whichever of them the dynamic loader looks in first for each.
#include <cstdio>

int main()
{
    int threads = 0;
#pragma omp parallel num_threads(2) default(none) shared(threads)
    {
#pragma omp atomic
        threads++;
    }
    std::printf("%d hilos\n", threads);
    return 0;
}
