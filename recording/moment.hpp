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

// A moment on the monotonic clock alone, its CPU time left 0: for the
// events whose CPU time the timeline does not tell, a wait for a lock, a
// critical section or an ordered turn and the time it was held, whose
// boundaries then cost a read in the vDSO and no system call. What the
// thread consumed meanwhile is in the chunk, task or implicit task it
// waited in.
inline Moment wall_now()
{
    timespec wall{};
    clock_gettime(CLOCK_MONOTONIC, &wall);
    return {static_cast<long long>(wall.tv_sec) * 1000000000 + wall.tv_nsec, 0};
}
