// Explicit tasks: one thread of the team, in a single, splits the
// iterations in two halves, each a task, and each task splits its half
// again, down to pieces of at most 8 iterations, which it sums itself; a
// taskwait waits for both halves before adding them up. The other threads
// of the team run the tasks at the single's barrier, where they would
// otherwise wait.
#include "example.hpp"

namespace {

const int piece = 8;

long sum_of(int from, int to, long &tasks)
{
    if (to - from <= piece) {
        long sum = 0;
        for (int i = from; i < to; i++)
            sum += work(1000L * (i + 1), i);
        return sum;
    }
    int middle = from + (to - from) / 2;
    long left = 0, right = 0, left_tasks = 0, right_tasks = 0;
#pragma omp task default(none) shared(left, left_tasks) firstprivate(from, middle)
    left = sum_of(from, middle, left_tasks);
#pragma omp task default(none) shared(right, right_tasks) firstprivate(middle, to)
    right = sum_of(middle, to, right_tasks);
#pragma omp taskwait
    tasks += 2 + left_tasks + right_tasks;
    return left + right;
}

}  // namespace

int main(int argc, char *argv[])
{
    int n = iteration_count(argc, argv, 100, 10000);
    long suma = 0, tareas = 0;

#pragma omp parallel default(none) shared(n, suma, tareas)
#pragma omp single
    suma = sum_of(0, n, tareas);

    printf("suma = %ld\n", suma);
    printf("tareas = %ld\n", tareas);
    return finish_output();
}
