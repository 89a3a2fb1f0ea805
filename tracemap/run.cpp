#include "run.hpp"

#include <algorithm>

const char *program_name(Program program)
{
    return program == Program::tunetrace ? "tunetrace" : "blocksum";
}

void summarise(Region &region)
{
    for (Thread &thread : region.threads) {
        thread.iterations = thread.runs = thread.chunks = 0;
        thread.first = thread.last = -1;
        thread.last_sum = 0;
    }
    for (const Step &step : region.steps) {
        Thread &thread = region.threads[step.thread];
        if (thread.first < 0)
            thread.first = step.i;
        if (step.i != thread.last + 1 || thread.last < 0)
            thread.runs++;
        // A thread's iterations increase, so a new chunk is a new i / chunk.
        if (region.chunk > 0 &&
            (thread.last < 0 || step.i / region.chunk != thread.last / region.chunk))
            thread.chunks++;
        thread.iterations++;
        thread.last = step.i;
        thread.last_sum = step.sum;
    }
    // Work the runtime does not report, such as blocksum's own blocks, is
    // busy time too: all of the task that was not spent waiting.
    for (Thread &thread : region.threads) {
        thread.waiting = 0;
        for (const Slice &slice : thread.slices)
            if (slice.activity == Activity::wait)
                thread.waiting += slice.span.length();
        thread.busy = region.timed ? std::max(0.0, thread.task.length() - thread.waiting) : 0;
    }
}

int last_iteration_thread(const Region &region)
{
    for (const Step &step : region.steps)
        if (step.i == region.iterations - 1)
            return step.thread;
    return -1;
}
