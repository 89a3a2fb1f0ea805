// Loops that libgomp only prepares: a static loop with an inclusive scan,
// whose prefix sums each thread works out in two passes with barriers
// between them, in a region of its own, and then, built by g++, a static
// loop with a task reduction.
// g++ starts each with a call to GOMP_loop_start that hands out no chunk
// (its bounds are not the loop's) and runs the loop inline; a recorder must
// let all of it pass. An ordinary dynamic loop follows, which a recorder
// sees. Prints the scan's last prefix sums and the reduction's sum, the
// same in every run, then one line per iteration of the dynamic loop with
// the thread that ran it, "i thread".
#include <omp.h>
#include <stdio.h>

namespace {

constexpr int length = 100, last_iterations = 30;

// Read at run time, so that the compiler knows nothing of the bounds.
volatile int bound = length;

}  // namespace

int main()
{
    static long values[length], prefix[length];
    int ran_by[last_iterations];
    for (int i = 0; i < length; i++)
        values[i] = i % 7 + 1;
    long scanned = 0, reduced = 0;
    int past = bound;
    // Combined with its region: clang 19 gets the sums of a scan wrong in a
    // loop of a region of its own.
#pragma omp parallel for reduction(inscan, + : scanned) default(none) shared(values, prefix, past)
    for (int i = 0; i < past; i++) {
        scanned += values[i];
#pragma omp scan inclusive(scanned)
        prefix[i] = scanned;
    }
#pragma omp parallel default(none) shared(values, ran_by, past, reduced)
    {
#ifndef __clang__
        // clang has libomp combine a task reduction in a way
        // ThreadSanitizer takes for a race, and has no such call.
#pragma omp for reduction(task, + : reduced)
        for (int i = 0; i < past; i++)
            reduced += values[i];
#endif
#pragma omp for schedule(dynamic, 2)
        for (int i = 0; i < last_iterations; i++)
            ran_by[i] = omp_get_thread_num();
    }
#ifdef __clang__
    for (int i = 0; i < length; i++)
        reduced += values[i];
#endif
    printf("%ld %ld %ld %ld\n", prefix[0], prefix[length / 2], prefix[length - 1], reduced);
    for (int i = 0; i < last_iterations; i++)
        printf("%d %d\n", i, ran_by[i]);
    return 0;
}
