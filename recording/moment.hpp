// A moment of a thread, as the recorders read it at each boundary of an
// event: where it is on the monotonic clock, which every thread shares, and
// how much CPU time the thread has consumed so far on its own CPU clock.
#pragma once

#include <ctime>

struct Moment {
    long long wall;  // nanoseconds on the monotonic clock
    long long cpu;   // nanoseconds of CPU time of the calling thread
};

// Read by the thread the moment is of: its CPU clock is its own. The
// monotonic clock first, then the CPU clock, at every boundary alike, so
// that between two boundaries the CPU clock counts no more than the time
// the monotonic one does, but for what the thread spent between the two
// reads at the later boundary. The monotonic clock is read in the vDSO;
// Linux has no such shortcut for a thread's CPU clock, which is a system
// call, the only one a recorder makes while the program runs.
inline Moment now()
{
    timespec wall{}, cpu{};
    clock_gettime(CLOCK_MONOTONIC, &wall);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return {static_cast<long long>(wall.tv_sec) * 1000000000 + wall.tv_nsec,
            static_cast<long long>(cpu.tv_sec) * 1000000000 + cpu.tv_nsec};
}
