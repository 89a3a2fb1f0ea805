// One region after another, each with a loop of its own kind, and last a
// region whose two threads each start a nested one: what a recorder must
// tell apart in a learner's program. Every loop runs 30 iterations from 10
// by 3 (one of them down from 97), so that its iterations' logical numbers
// are not its variable's values. With the argument "nested" inner regions
// get teams of two; without it, of one, as the runtime does by default.
// Prints, per region in order, the sum of what its loops saw, for a check
// that the recorder changed nothing. With the argument "outside" it runs
// only a loop outside every region, as a for construct with no parallel
// one around it runs: on the initial thread, alone. With "ordered", only a
// region with an ordered loop; with "unsigned", only one whose loop counts
// down an unsigned long long index. With "sections", only a combined
// parallel sections; with "task-reduction", only a region with a task
// reduction, whose loop's iterations each add in a task; with "few", only
// a static loop of three iterations on a team of four.
#include <omp.h>
#include <stdio.h>
#include <string.h>

namespace {

constexpr int first = 10, step = 3, past = 100;  // 10, 13, ..., 97

long static_loop()
{
    long sum = 0;
#pragma omp parallel num_threads(3) default(none) reduction(+ : sum)
#pragma omp for schedule(static)
    for (int i = first; i < past; i += step)
        sum += i;
    return sum;
}

long static_chunked_loop()
{
    long sum = 0;
#pragma omp parallel num_threads(3) default(none) reduction(+ : sum)
#pragma omp for schedule(static, 2)
    for (int i = first; i < past; i += step)
        sum += i;
    return sum;
}

long dynamic_nowait_loop()
{
    long sum = 0;
#pragma omp parallel num_threads(3) default(none) reduction(+ : sum)
    {
#pragma omp for schedule(dynamic, 2) nowait
        for (int i = first; i < past; i += step)
            sum += i;
    }
    return sum;
}

long guided_loop()
{
    long sum = 0;
#pragma omp parallel num_threads(3) default(none) reduction(+ : sum)
#pragma omp for schedule(guided)
    for (int i = first; i < past; i += step)
        sum += i;
    return sum;
}

long runtime_loop()
{
    long sum = 0;
#pragma omp parallel num_threads(3) default(none) reduction(+ : sum)
#pragma omp for schedule(runtime)
    for (int i = first; i < past; i += step)
        sum += i;
    return sum;
}

// A combined parallel loop that counts down: with no reduction, g++
// compiles it into one call that starts the region and the loop.
long downward_loop()
{
    long sum = 0;
#pragma omp parallel for num_threads(3) default(none) shared(sum) schedule(dynamic, 3)
    for (int i = past - step; i >= first; i -= step) {
#pragma omp atomic
        sum += i;
    }
    return sum;
}

// Every access to the sum is atomic: libomp combines a nested team's
// reduction through its own barriers, which libomp 19's Archer does not
// always show ThreadSanitizer as ordering the combining, and a race it
// cannot see past would be reported in a program that has none. Each outer
// thread counts its inner region's end, so that the call that starts it is
// not the last thing its outer region does (a tail call, whose return
// address would be in the runtime).
long nested_loops()
{
    long sum = 0;
    int inner_regions = 0;
#pragma omp parallel num_threads(2) default(none) shared(sum, inner_regions)
    {
#pragma omp parallel num_threads(2) default(none) shared(sum)
#pragma omp for schedule(dynamic)
        for (int i = first; i < past; i += step) {
#pragma omp atomic
            sum += i;
        }
#pragma omp atomic
        inner_regions++;
    }
    long total = 0;
    int counted = 0;
#pragma omp atomic read
    total = sum;
#pragma omp atomic read
    counted = inner_regions;
    return counted > 0 ? total : -1;
}

long outside_loop()
{
    long sum = 0;
#pragma omp for schedule(dynamic, 4)
    for (int i = first; i < past; i += step)
        sum += i;
    return sum;
}

// Each iteration adds its value in order: the sum is the same, and so is
// the order of the additions, whatever thread runs it.
long ordered_loop()
{
    long sum = 0;
#pragma omp parallel num_threads(3) default(none) shared(sum)
#pragma omp for schedule(static, 2) ordered
    for (int i = first; i < past; i += step) {
#pragma omp ordered
        sum = sum * 3 % 1000003 + i;
    }
    return sum;
}

// The bounds are read at run time, so that g++ counts the loop in
// unsigned long long, whose values may pass a long's, and calls libgomp's
// entry points for that; the values are the other loops' own, from 97 down
// to 10.
volatile unsigned long long highest = past - step, lowest = first;

long unsigned_loop()
{
    long sum = 0;
    unsigned long long top = highest, bottom = lowest;
#pragma omp parallel num_threads(3) default(none) shared(top, bottom) reduction(+ : sum)
#pragma omp for schedule(dynamic, 2)
    for (unsigned long long u = top; u >= bottom; u -= step)
        sum += static_cast<long>(u);
    return sum;
}

// A combined parallel sections construct, which g++ compiles into one call
// that starts the region and hands out its three sections.
long parallel_sections()
{
    long sum = 0;
#pragma omp parallel sections num_threads(3) default(none) shared(sum)
    {
#pragma omp section
        {
#pragma omp atomic
            sum += first;
        }
#pragma omp section
        {
#pragma omp atomic
            sum += step;
        }
#pragma omp section
        {
#pragma omp atomic
            sum += past;
        }
    }
    return sum;
}

// A region with a task reduction, which g++ starts through an entry point
// of its own: each iteration of its loop adds its value in a task of its
// own, and the region combines the tasks' sums at its end.
long task_reduction_loop()
{
    long sum = 0;
#pragma omp parallel num_threads(3) default(none) reduction(task, + : sum)
#pragma omp for schedule(dynamic, 2)
    for (int i = first; i < past; i += step) {
#pragma omp task default(none) firstprivate(i) in_reduction(+ : sum)
        sum += i;
    }
    return sum;
}

// A static loop of fewer iterations than the team, in chunks of two: its
// second chunk is short, and two threads have no iteration of it.
long few_iterations_loop()
{
    long sum = 0;
#pragma omp parallel num_threads(4) default(none) reduction(+ : sum)
#pragma omp for schedule(static, 2)
    for (int i = first; i < first + 3 * step; i += step)
        sum += i;
    return sum;
}

}  // namespace

int main(int argc, char *argv[])
{
    if (argc > 1 && strcmp(argv[1], "outside") == 0) {
        printf("%ld\n", outside_loop());
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "ordered") == 0) {
        printf("%ld\n", ordered_loop());
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "unsigned") == 0) {
        printf("%ld\n", unsigned_loop());
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "sections") == 0) {
        printf("%ld\n", parallel_sections());
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "task-reduction") == 0) {
        printf("%ld\n", task_reduction_loop());
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "few") == 0) {
        printf("%ld\n", few_iterations_loop());
        return 0;
    }
    if (argc > 1 && strcmp(argv[1], "nested") == 0)
        omp_set_max_active_levels(2);
    long (*const regions[])() = {static_loop, static_chunked_loop, dynamic_nowait_loop,
                                 guided_loop, runtime_loop,        downward_loop,
                                 nested_loops};
    for (auto region : regions)
        printf("%ld\n", region());
    return 0;
}
