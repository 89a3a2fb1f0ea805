// Regions and loops as a learner writes them, each after statements of its
// own: an orphaned loop first in a function called from two places, a loop
// after a call that the compiler may make after the loop has started, one
// whose variable is declared at the top of the function, a combined loop in
// a function the compiler may inline, loops back to back. Built at each
// level of optimisation, every one must be named by its #pragma's line or
// by its for's, and so must a region whose body opens with a single and a
// loop bounded by a vector's size. No loop is static, so that both
// recorders see them all.
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>

#include <cstddef>
#include <vector>

static long checksum(const long *values, int n)
{
    long sum = 0;
#pragma omp parallel for default(none) shared(values, n) schedule(dynamic, 3) reduction(+ : sum)
    for (int i = 0; i < n; i++)
        sum += values[i] % 7;
    return sum;
}

// Orphaned: the loop binds to the team of the region it is called from;
// called outside every region, its one thread runs it alone (and no
// region's drawing holds it).
static long scale(long *values, int n, long factor)
{
    long scaled = 0;
#pragma omp for schedule(guided)
    for (int i = 0; i < n; i++) {
        values[i] *= factor;
        scaled++;
    }
    return scaled;
}

int main(int argc, char *argv[])
{
    int n = argc > 1 ? static_cast<int>(strtol(argv[1], nullptr, 10)) : 24;
    long *values = static_cast<long *>(calloc(n, sizeof(long)));
    long total = 0;
    int k;
    for (k = 0; k < n; k++)
        values[k] = k;
    double start = omp_get_wtime();
    total -= scale(values, n, 1);
#pragma omp parallel num_threads(3) default(none) shared(values, n) private(k) reduction(+ : total)
    {
        total += scale(values, n, 2);
        int me = omp_get_thread_num();
#pragma omp for schedule(dynamic, 2)
        for (int i = 0; i < n; i++)
            total += values[i];
        total += me;
#pragma omp for schedule(dynamic) nowait
        for (k = 0; k < n; k++)
            values[k] -= 1;
#pragma omp barrier
#pragma omp for schedule(runtime)
        for (int i = n - 1; i >= 0; i--)
            total += values[i];
    }
    // A body that opens with a construct of its own: an optimising g++
    // writes the lines it starts with at the body's entry, after the
    // region's.
    long team = 0;
#pragma omp parallel num_threads(2) default(none) shared(team)
    {
#pragma omp single
        team = omp_get_num_threads();
    }
    total += team;
    // A bound that calls a function inlined from a header, whose code g++
    // mixes with the loop's call.
    std::vector<long> kept(values, values + n);
#pragma omp parallel default(none) shared(kept) reduction(+ : total)
    {
#pragma omp for schedule(dynamic, 4) nowait
        for (std::size_t i = 0; i < kept.size(); i++)
            total += kept[i];
    }
    printf("%ld %ld %d\n", total, checksum(values, n), omp_get_wtime() >= start);
    free(values);
    return 0;
}
