/* A learner's exercises in C, one region each, chosen in turn by an if
 * chain in main: the layout an optimising compiler gives such code moves each
 * region's call away from its #pragma, next to code of other lines, and a
 * region that is the last thing it does may end in a jump to the runtime.
 * Built at each level of optimisation, every region and loop must be named
 * by its #pragma's line or by its for's, and each sections construct by
 * its own directive's. The sections of exercise 3 update atomically:
 * clang 19 at -O2 reads both sections' elements before it picks its own,
 * which ThreadSanitizer, through Archer, reports as racing with the other
 * section's write. */
#include <omp.h>
#include <stdio.h>

#define N 40

static double values[N];

static void add(int i) { values[i] += i % 7; }

// An orphaned loop, the first thing its function does: gcc's C gives the
// loop's scope an empty range at the function's entry.
void scale_values(double factor);
void scale_values(double factor)
{
#pragma omp for schedule(dynamic, 4)
    for (int i = 0; i < N; i++)
        values[i] *= factor;
}

int main(int argc, char *argv[])
{
    double sum = 0;
    int rounds = argc > 1 ? argc - 1 : 9;
    for (int round = 0; round < rounds; round++) {
        int exercise = argc > 1 ? argv[round + 1][0] - '0' : round;
        if (exercise == 0) {
#pragma omp parallel for schedule(dynamic, 3)
            for (int i = 0; i < N; i++)
                add(i);
        } else if (exercise == 1) {
#pragma omp parallel for schedule(guided) reduction(+ : sum)
            for (int i = 0; i < N; i++)
                sum += values[i];
        } else if (exercise == 2) {
#pragma omp parallel
            {
#pragma omp for schedule(dynamic)
                for (int i = 0; i < N; i++)
                    add(i);
#pragma omp single
                add(1);
            }
        } else if (exercise == 3) {
#pragma omp parallel sections
            {
#pragma omp section
                {
#pragma omp atomic
                    values[2] += 2;
                }
#pragma omp section
                {
#pragma omp atomic
                    values[3] += 3;
                }
            }
        } else if (exercise == 4) {
#pragma omp parallel
            {
#pragma omp master
                add(4);
#pragma omp barrier
            }
        } else if (exercise == 5) {
            // A combined loop that g++ starts with a call of its own, on
            // the region's line, after constants of its body.
            int escaped = 0;
#pragma omp parallel for schedule(dynamic) reduction(+ : escaped)
            for (int i = 0; i < N; i++) {
                double x = 0, y = 0;
                int k = 0;
                while (x * x + y * y < 4.0 && k < 50) {
                    double t = x * x - y * y + values[i];
                    y = 2 * x * y + 0.5;
                    x = t;
                    k++;
                }
                escaped += k < 50;
            }
            sum += escaped;
        } else if (exercise == 6) {
#pragma omp parallel
            scale_values(1.5);
        } else if (exercise == 7) {
            // A region whose body is one sections construct, which g++
            // starts with the region.
#pragma omp parallel
            {
#pragma omp sections
                {
#pragma omp section
                    {
#pragma omp atomic
                        values[5] += 5;
                    }
#pragma omp section
                    {
#pragma omp atomic
                        values[6] += 6;
                    }
                }
            }
        } else {
#pragma omp parallel for schedule(runtime) reduction(+ : sum)
            for (int i = 0; i < N; i++)
                sum += values[i] * 2;
        }
    }
    printf("%.0f %.0f\n", sum, values[N - 1]);
    return 0;
}
