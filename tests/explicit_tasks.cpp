// Explicit tasks as a learner writes them: with the argument "single", one
// thread of a team of four creates 40 tasks in a single, which the team
// runs at the single's barrier; with "fib", a recursive Fibonacci whose
// every call above the smallest makes two tasks and waits for them at a
// taskwait; with "nowait", a team of one thread creates 40 tasks in a
// single nowait, and they are all still queued when its body ends, so that
// they run at the region's end. Prints how many tasks were created and what
// they computed, for
// a check that the recorder changed nothing and saw every task.
#include <omp.h>
#include <stdio.h>
#include <string.h>

namespace {

int created = 0;  // updated atomically by the tasks' creators

long spin(long seed)
{
    long value = seed;
    for (int k = 0; k < 20000; k++)
        value = (value * 1103515245 + 12345) % 2147483648L;
    return value % 7;
}

long tasks_in_a_single(int count)
{
    long total = 0;
#pragma omp parallel num_threads(4) default(none) shared(count, total, created)
#pragma omp single
    for (int k = 0; k < count; k++) {
#pragma omp atomic
        created++;
#pragma omp task default(none) firstprivate(k) shared(total)
        {
            long part = spin(k);
#pragma omp atomic
            total += part;
        }
    }
    return total;
}

long tasks_left_at_the_end(int count)
{
    long total = 0;
#pragma omp parallel num_threads(1) default(none) shared(count, total, created)
#pragma omp single nowait
    for (int k = 0; k < count; k++) {
#pragma omp atomic
        created++;
#pragma omp task default(none) firstprivate(k) shared(total)
        {
            long part = spin(k);
#pragma omp atomic
            total += part;
        }
    }
    return total;
}

long fib(int n)
{
    if (n < 2)
        return n;
    long a = 0, b = 0;
#pragma omp atomic
    created += 2;
#pragma omp task default(none) firstprivate(n) shared(a)
    a = fib(n - 1);
#pragma omp task default(none) firstprivate(n) shared(b)
    b = fib(n - 2);
#pragma omp taskwait
    return a + b;
}

long recursive_tasks(int n)
{
    long result = 0;
#pragma omp parallel num_threads(4) default(none) shared(n, result)
#pragma omp single
    result = fib(n);
    return result;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *mode = argc == 2 ? argv[1] : "";
    long result = 0;
    if (strcmp(mode, "single") == 0) {
        result = tasks_in_a_single(40);
    } else if (strcmp(mode, "fib") == 0) {
        result = recursive_tasks(12);
    } else if (strcmp(mode, "nowait") == 0) {
        result = tasks_left_at_the_end(40);
    } else {
        fprintf(stderr, "uso: explicit_tasks single|fib|nowait\n");
        return 2;
    }
    printf("tareas creadas: %d\nresultado: %ld\n", created, result);
    return 0;
}
