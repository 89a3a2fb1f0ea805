// A taskloop: the thread of the single cuts the loop into tasks of at
// least 8 iterations (grainsize), which any thread of the team runs, the
// others at the single's barrier and the thread of the single at the
// taskgroup that ends the taskloop. Each task has its own copy of a
// firstprivate variable, so that it counts itself once, at its first
// iteration: the program prints how many tasks it made. Which thread runs
// which task changes from run to run.
#include "example.hpp"

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long suma = 0, tareas = 0;

#pragma omp parallel default(none) shared(n, suma, tareas)
#pragma omp single
    {
        bool primera = true;
#pragma omp taskloop default(none) shared(n, suma, tareas) firstprivate(primera) grainsize(8)
        for (int i = 0; i < n; i++) {
            if (primera) {
                primera = false;
#pragma omp atomic
                tareas++;
            }
            long value = work(1000L * (i + 1), i);
#pragma omp atomic
            suma += value;
        }
    }

    printf("suma = %ld\n", suma);
    printf("tareas = %ld\n", tareas);
    return finish_output();
}
