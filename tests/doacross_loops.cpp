// Doacross loops: ordered(1), each iteration waiting in an ordered
// construct for the one before it (depend(sink: i - 1)) and then telling
// its own done (depend(source)). libgomp starts them through entry points
// of their own, one for each schedule and index type, and hands out their
// chunks through the same _next calls as any other loop's, which a
// recorder must let pass. One region runs such a loop under each schedule,
// with a long index and with one that g++ counts in unsigned long long,
// then one two loops deep, ordered(2), whose every wait names an iteration
// by two values (13 loops built by g++, 11 by clang), and then an ordinary
// dynamic loop.
// Prints one line per doacross loop, a value that each iteration builds
// from the one before it, so the same in every run in which the order
// held; then one line per iteration of the dynamic loop with the thread
// that ran it, "i thread".
#include <omp.h>
#include <stdio.h>

namespace {

constexpr int length = 40, last_iterations = 30;

// Read at run time, so that g++ knows nothing of the bounds and counts an
// unsigned long long index as such.
volatile int bound = length;

// The ordered constructs order the iterations in a way that
// ThreadSanitizer cannot see: the chain is read and written atomically,
// which costs the order nothing.
template <typename Index> long chained(long *chain, Index i)
{
    long before = 0;
#pragma omp atomic read
    before = chain[i - 1];
    long value = before * 3 % 1000003 + static_cast<long>(i);
#pragma omp atomic write
    chain[i] = value;
    return value;
}

template <typename Index> void static_loop(long *chain)
{
    Index past = static_cast<Index>(bound);
#pragma omp for ordered(1) schedule(static)
    for (Index i = 1; i < past; i++) {
#pragma omp ordered depend(sink : i - 1)
        chained(chain, i);
#pragma omp ordered depend(source)
    }
}

template <typename Index> void static_chunked_loop(long *chain)
{
    Index past = static_cast<Index>(bound);
#pragma omp for ordered(1) schedule(static, 2)
    for (Index i = 1; i < past; i++) {
#pragma omp ordered depend(sink : i - 1)
        chained(chain, i);
#pragma omp ordered depend(source)
    }
}

template <typename Index> void dynamic_loop(long *chain)
{
    Index past = static_cast<Index>(bound);
#pragma omp for ordered(1) schedule(dynamic, 3)
    for (Index i = 1; i < past; i++) {
#pragma omp ordered depend(sink : i - 1)
        chained(chain, i);
#pragma omp ordered depend(source)
    }
}

template <typename Index> void guided_loop(long *chain)
{
    Index past = static_cast<Index>(bound);
#pragma omp for ordered(1) schedule(guided)
    for (Index i = 1; i < past; i++) {
#pragma omp ordered depend(sink : i - 1)
        chained(chain, i);
#pragma omp ordered depend(source)
    }
}

template <typename Index> void runtime_loop(long *chain)
{
    Index past = static_cast<Index>(bound);
#pragma omp for ordered(1) schedule(runtime)
    for (Index i = 1; i < past; i++) {
#pragma omp ordered depend(sink : i - 1)
        chained(chain, i);
#pragma omp ordered depend(source)
    }
}

// Two loops deep: iteration (i, j) waits for (i - 1, j) and for (i, j - 1)
// (none for j = 0, the first of its row), so that each wait hands the
// runtime both values; the chain is built at j = 1.
void two_deep_loop(long *chain)
{
    long past = bound;
#pragma omp for ordered(2) schedule(dynamic, 2)
    for (long i = 1; i < past; i++)
        for (long j = 0; j < 2; j++) {
#pragma omp ordered depend(sink : i - 1, j) depend(sink : i, j - 1)
            if (j == 1)
                chained(chain, i);
#pragma omp ordered depend(source)
        }
}

// A task reduction has g++ start the loop through the entry point that
// takes the schedule as a number. The sum, shared, starts from 0 in each
// such loop, and is kept in the chain's first place. Built by g++ only:
// clang has libomp combine a task reduction in a way ThreadSanitizer takes
// for a race, and has no such entry point.
#ifndef __clang__
long sum = 0;

template <typename Index> void task_reduction_loop(long *chain)
{
    Index past = static_cast<Index>(bound);
#pragma omp for ordered(1) schedule(dynamic) reduction(task, + : sum)
    for (Index i = 1; i < past; i++) {
#pragma omp ordered depend(sink : i - 1)
        sum += chained(chain, i);
#pragma omp ordered depend(source)
    }
#pragma omp barrier
    if (omp_get_thread_num() == 0) {
        chain[0] = sum;
        sum = 0;
    }
}
#endif

using Loop = void (*)(long *chain);
const Loop loops[] = {
    static_loop<long>,
    static_loop<unsigned long long>,
    static_chunked_loop<long>,
    static_chunked_loop<unsigned long long>,
    dynamic_loop<long>,
    dynamic_loop<unsigned long long>,
    guided_loop<long>,
    guided_loop<unsigned long long>,
    runtime_loop<long>,
    runtime_loop<unsigned long long>,
    two_deep_loop,
#ifndef __clang__
    task_reduction_loop<long>,
    task_reduction_loop<unsigned long long>,
#endif
};
constexpr int loop_count = sizeof loops / sizeof loops[0];

}  // namespace

int main()
{
    static long chains[loop_count][length];
    int ran_by[last_iterations];
    for (auto &chain : chains)
        chain[0] = 1;
#pragma omp parallel default(none) shared(chains, ran_by, loops)
    {
        for (int k = 0; k < loop_count; k++)
            loops[k](chains[k]);
#pragma omp for schedule(dynamic, 2)
        for (int i = 0; i < last_iterations; i++)
            ran_by[i] = omp_get_thread_num();
    }
    for (auto &chain : chains)
        printf("%ld %ld\n", chain[0], chain[length - 1]);
    for (int i = 0; i < last_iterations; i++)
        printf("%d %d\n", i, ran_by[i]);
    return 0;
}
