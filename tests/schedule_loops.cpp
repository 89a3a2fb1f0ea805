// One loop of 60 iterations under the schedule named by its argument, on a
// team: afterwards, one line per iteration with the thread that ran it,
// "i thread". Each schedule compiles into its own entry points of the
// runtime, which a recorder must all see: a loop alone in its region is
// compiled as a combined parallel loop, so the others count the threads
// that arrived after it.
#include <omp.h>
#include <stdio.h>
#include <string.h>

enum { iterations = 60 };

int main(int argc, char *argv[])
{
    int ran_by[iterations];
    int arrived = 0;
    const char *schedule = argc > 1 ? argv[1] : "";
    if (strcmp(schedule, "monotonic-dynamic") == 0) {
#pragma omp parallel default(none) shared(ran_by, arrived)
        {
#pragma omp for schedule(monotonic : dynamic, 3)
            for (int i = 0; i < iterations; i++)
                ran_by[i] = omp_get_thread_num();
#pragma omp atomic
            arrived++;
        }
    } else if (strcmp(schedule, "dynamic") == 0) {
#pragma omp parallel default(none) shared(ran_by, arrived)
        {
#pragma omp for schedule(dynamic, 3)
            for (int i = 0; i < iterations; i++)
                ran_by[i] = omp_get_thread_num();
#pragma omp atomic
            arrived++;
        }
    } else if (strcmp(schedule, "monotonic-guided") == 0) {
#pragma omp parallel default(none) shared(ran_by, arrived)
        {
#pragma omp for schedule(monotonic : guided, 2)
            for (int i = 0; i < iterations; i++)
                ran_by[i] = omp_get_thread_num();
#pragma omp atomic
            arrived++;
        }
    } else if (strcmp(schedule, "guided") == 0) {
#pragma omp parallel default(none) shared(ran_by, arrived)
        {
#pragma omp for schedule(guided)
            for (int i = 0; i < iterations; i++)
                ran_by[i] = omp_get_thread_num();
#pragma omp atomic
            arrived++;
        }
    } else if (strcmp(schedule, "monotonic-runtime") == 0) {
#pragma omp parallel default(none) shared(ran_by, arrived)
        {
#pragma omp for schedule(monotonic : runtime)
            for (int i = 0; i < iterations; i++)
                ran_by[i] = omp_get_thread_num();
#pragma omp atomic
            arrived++;
        }
    } else if (strcmp(schedule, "runtime") == 0) {
#pragma omp parallel default(none) shared(ran_by, arrived)
        {
#pragma omp for schedule(runtime)
            for (int i = 0; i < iterations; i++)
                ran_by[i] = omp_get_thread_num();
#pragma omp atomic
            arrived++;
        }
    } else if (strcmp(schedule, "parallel-for-dynamic") == 0) {
#pragma omp parallel for default(none) shared(ran_by) schedule(dynamic, 4)
        for (int i = 0; i < iterations; i++)
            ran_by[i] = omp_get_thread_num();
    } else if (strcmp(schedule, "parallel-for-runtime") == 0) {
#pragma omp parallel for default(none) shared(ran_by) schedule(runtime)
        for (int i = 0; i < iterations; i++)
            ran_by[i] = omp_get_thread_num();
    } else {
        fprintf(stderr, "schedule_loops: unknown schedule %s\n", schedule);
        return 2;
    }
    for (int i = 0; i < iterations; i++)
        printf("%d %d\n", i, ran_by[i]);
    return 0;
}
