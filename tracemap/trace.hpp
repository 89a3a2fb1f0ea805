// Reading the standard output of tunetrace or blocksum back into the
// schedule it shows: which thread ran which iteration, with what sum.
#pragma once

#include <cstdio>
#include <vector>

#include "input.hpp"

enum class Program { tunetrace, blocksum };

const char *program_name(Program program);

// One trace line: thread `thread` added a[i] and its sum became `sum`.
struct Step {
    int thread;
    int i;
    long long sum;
    int line;  // 1-based line number in the input
};

struct Schedule {
    Program program = Program::tunetrace;
    std::vector<Step> steps;  // in input order
    int iterations = 0;       // the iterations are 0 .. iterations - 1
    int threads = 0;          // rows to draw: threads 0 .. threads - 1
    long long reported = 0;   // the closing report's suma, or the total line's
    int reported_line = 0;
    int runtime_lines = 0;  // lines the OpenMP runtime wrote itself, skipped
};

// The most rows a map draws: a team of tunetrace may be larger than the
// machine, but no thread beyond this one is drawn.
constexpr int max_threads_drawn = 4096;

// What a thread did, drawn from a schedule.
struct ThreadSummary {
    int iterations = 0;
    int runs = 0;            // runs of consecutive iterations ("tramos")
    long long last_sum = 0;  // its running sum after its last iteration
};

std::vector<ThreadSummary> summarise(const Schedule &schedule);

// The thread that ran the last iteration (tunetrace: whose private suma
// survives the loop); -1 when there are no iterations.
int last_iteration_thread(const Schedule &schedule);

// Reads `input` line by line and checks each against everything a real run
// guarantees; throws InputError at the first contradiction, having read no
// further. What it keeps is bounded by what a real run prints.
Schedule read_schedule(std::FILE *input);
