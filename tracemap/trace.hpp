// Reading the standard output of tunetrace or blocksum back into the
// schedule it shows: which thread ran which iteration, with what sum.
#pragma once

#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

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
};

// What a thread did, drawn from a schedule.
struct ThreadSummary {
    int iterations = 0;
    int chunks = 0;          // runs of consecutive iterations
    long long last_sum = 0;  // its running sum after its last iteration
};

std::vector<ThreadSummary> summarise(const Schedule &schedule);

// The thread that ran the last iteration (tunetrace: whose private suma
// survives the loop); -1 when there are no iterations.
int last_iteration_thread(const Schedule &schedule);

// Input that no run of either program can have written.
struct InputError : std::runtime_error {
    int line;  // 0 when the input as a whole is at fault
    InputError(int line, const std::string &message) : std::runtime_error(message), line(line) {}
};

// Reads the whole of `input` and checks it against everything a real run
// guarantees; throws InputError at the first contradiction.
Schedule read_schedule(std::istream &input);
