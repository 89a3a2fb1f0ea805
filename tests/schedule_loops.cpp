// One loop of 60 iterations under the schedule named by its argument, on a
// team: afterwards, one line per iteration with the thread that ran it,
// "i thread". Each schedule compiles into its own entry points of the
// runtime, which a recorder must all see: a loop alone in its region is
// compiled as a combined parallel loop, so the others count the threads
// that arrived after it.
#include <omp.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int iterations = 60;

void monotonic_dynamic(int *ran_by)
{
    int arrived = 0;
#pragma omp parallel default(none) shared(ran_by, arrived)
    {
#pragma omp for schedule(monotonic : dynamic, 3)
        for (int i = 0; i < iterations; i++)
            ran_by[i] = omp_get_thread_num();
#pragma omp atomic
        arrived++;
    }
}

void dynamic(int *ran_by)
{
    int arrived = 0;
#pragma omp parallel default(none) shared(ran_by, arrived)
    {
#pragma omp for schedule(dynamic, 3)
        for (int i = 0; i < iterations; i++)
            ran_by[i] = omp_get_thread_num();
#pragma omp atomic
        arrived++;
    }
}

void monotonic_guided(int *ran_by)
{
    int arrived = 0;
#pragma omp parallel default(none) shared(ran_by, arrived)
    {
#pragma omp for schedule(monotonic : guided, 2)
        for (int i = 0; i < iterations; i++)
            ran_by[i] = omp_get_thread_num();
#pragma omp atomic
        arrived++;
    }
}

void guided(int *ran_by)
{
    int arrived = 0;
#pragma omp parallel default(none) shared(ran_by, arrived)
    {
#pragma omp for schedule(guided)
        for (int i = 0; i < iterations; i++)
            ran_by[i] = omp_get_thread_num();
#pragma omp atomic
        arrived++;
    }
}

void monotonic_runtime(int *ran_by)
{
    int arrived = 0;
#pragma omp parallel default(none) shared(ran_by, arrived)
    {
#pragma omp for schedule(monotonic : runtime)
        for (int i = 0; i < iterations; i++)
            ran_by[i] = omp_get_thread_num();
#pragma omp atomic
        arrived++;
    }
}

void runtime(int *ran_by)
{
    int arrived = 0;
#pragma omp parallel default(none) shared(ran_by, arrived)
    {
#pragma omp for schedule(runtime)
        for (int i = 0; i < iterations; i++)
            ran_by[i] = omp_get_thread_num();
#pragma omp atomic
        arrived++;
    }
}

void parallel_for_dynamic(int *ran_by)
{
#pragma omp parallel for default(none) shared(ran_by) schedule(dynamic, 4)
    for (int i = 0; i < iterations; i++)
        ran_by[i] = omp_get_thread_num();
}

void parallel_for_runtime(int *ran_by)
{
#pragma omp parallel for default(none) shared(ran_by) schedule(runtime)
    for (int i = 0; i < iterations; i++)
        ran_by[i] = omp_get_thread_num();
}

const struct {
    const char *name;
    void (*run)(int *ran_by);
} schedules[] = {
    {"monotonic-dynamic", monotonic_dynamic},       {"dynamic", dynamic},
    {"monotonic-guided", monotonic_guided},         {"guided", guided},
    {"monotonic-runtime", monotonic_runtime},       {"runtime", runtime},
    {"parallel-for-dynamic", parallel_for_dynamic}, {"parallel-for-runtime", parallel_for_runtime},
};

}  // namespace

int main(int argc, char *argv[])
{
    const char *schedule = argc > 1 ? argv[1] : "";
    for (const auto &loop : schedules) {
        if (strcmp(loop.name, schedule) != 0)
            continue;
        int ran_by[iterations];
        loop.run(ran_by);
        for (int i = 0; i < iterations; i++)
            printf("%d %d\n", i, ran_by[i]);
        return 0;
    }
    fprintf(stderr, "schedule_loops: unknown schedule %s\n", schedule);
    return 2;
}
