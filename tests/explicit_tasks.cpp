// Explicit tasks as a learner writes them: with the argument "single", one
// thread of a team of four creates 40 tasks in a single, which the team
// runs at the single's barrier, each adding its part in a critical; with "fib", a recursive
// Fibonacci whose every call above the smallest makes two tasks and waits for them at a taskwait;
// with "nowait", a team of one thread creates 40 tasks in a single nowait, and they are all still
// queued when its body ends, so that they run at the region's end; with "taskloop", a thread of a
// team of four runs two taskloops in a single, one on an int index and one on an unsigned long
// long, whose tasks count themselves at their first iteration and check that their firstprivate
// copy of an over-aligned object keeps its alignment. Prints how many tasks were created and what
// they computed (with "taskloop", the sum of the iterations and how many tasks found their copy
// misaligned), for a check that the recorder changed nothing and saw every task.
#include <omp.h>
#include <stdio.h>
#include <string.h>

#include <cstdint>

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
#pragma omp critical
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

struct alignas(64) Aligned {
    long value;
};

int misaligned = 0;  // updated atomically by the taskloops' tasks

// Counts the task at its first iteration, and its copy of `aligned` if
// misaligned.
void first_iteration(bool &first, const Aligned &aligned)
{
    if (!first)
        return;
    first = false;
#pragma omp atomic
    created++;
    if (reinterpret_cast<std::uintptr_t>(&aligned) % alignof(Aligned) != 0) {
#pragma omp atomic
        misaligned++;
    }
}

long tasks_of_taskloops()
{
    long total = 0;
    Aligned aligned{1};
#pragma omp parallel num_threads(4) default(none) shared(total) firstprivate(aligned)
#pragma omp single
    {
        bool first = true;
#pragma omp taskloop default(none) shared(total) firstprivate(first, aligned) grainsize(3)
        for (int i = 0; i < 40; i++) {
            first_iteration(first, aligned);
            long part = spin(i) + i * aligned.value;
#pragma omp atomic
            total += part;
        }
#pragma omp taskloop default(none) shared(total) firstprivate(first, aligned) num_tasks(7)
        for (unsigned long long u = 100; u > 30; u -= 2) {
            first_iteration(first, aligned);
            auto part = static_cast<long>(u);
#pragma omp atomic
            total += part;
        }
    }
    return total * 1000 + misaligned;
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
    } else if (strcmp(mode, "taskloop") == 0) {
        result = tasks_of_taskloops();
    } else {
        fprintf(stderr, "uso: explicit_tasks single|fib|nowait|taskloop\n");
        return 2;
    }
    printf("tareas creadas: %d\nresultado: %ld\n", created, result);
    return 0;
}
