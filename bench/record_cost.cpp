// What recording an event costs its thread, against its floor: the same
// two readings of the clocks (a begin and an end) without the log. Each
// thread of a team of THREADS records CHUNKS chunks into a log of its own,
// made at its first event as the recorders make it, in alternating rounds
// with the clocks alone.
//
// Usage: record_cost [CHUNKS_PER_THREAD [ROUNDS]]   (the team: OMP_NUM_THREADS)
// Prints, over the rounds, the median and the range of the slowest
// thread's nanoseconds per event on each side and of their ratio.
#include "log.hpp"
#include "moment.hpp"

#include <omp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The nanoseconds per chunk of the thread that took longest.
double slowest(int chunks, bool record)
{
    long long longest = 0;
#pragma omp parallel reduction(max : longest)
    {
        ThreadLog *log = record ? ThreadLog::create() : nullptr;
        if (log != nullptr)
            log->enter_team(omp_get_thread_num(), 1);
        long long sink = 0;
        Moment first = now();
        for (int k = 0; k < chunks; k++) {
            Moment begin = now();
            if (log != nullptr)
                log->begin(Category::chunk, begin, k, 1);
            Moment end = now();
            if (log != nullptr)
                log->end(Category::chunk, end);
            sink += end.cpu - begin.cpu;
        }
        Moment last = now();
        if (sink < 0)
            std::puts("");
        longest = last.wall - first.wall;
    }
    return static_cast<double>(longest) / chunks;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print(const char *what, const std::vector<double> &values)
{
    std::printf("%-30s median %8.2f  min %8.2f  max %8.2f\n", what, median(values),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

}  // namespace

int main(int argc, char **argv)
{
    int chunks = argc > 1 ? std::atoi(argv[1]) : 20000;
    int rounds = argc > 2 ? std::atoi(argv[2]) : 25;
    if (chunks <= 0 || chunks > ThreadLog::capacity || rounds <= 0) {
        std::fprintf(stderr, "usage: record_cost [CHUNKS_PER_THREAD [ROUNDS]]\n");
        return 2;
    }
    slowest(chunks, false);  // the team started and warm
    std::vector<double> logged, clocks, ratio;
    for (int round = 0; round < rounds; round++) {
        // Each round's logs are new, as each run's are: its first event
        // makes each thread's log.
        bool log_first = round % 2 == 0;
        double a = slowest(chunks, log_first);
        double b = slowest(chunks, !log_first);
        double with_log = log_first ? a : b, without = log_first ? b : a;
        logged.push_back(with_log);
        clocks.push_back(without);
        ratio.push_back(with_log / without);
    }
    std::printf("T = %d, %d chunks a thread, %d rounds\n", omp_get_max_threads(), chunks, rounds);
    print("recorded, ns per chunk", logged);
    print("clocks alone, ns per chunk", clocks);
    print("recorded / clocks alone", ratio);
    return 0;
}
