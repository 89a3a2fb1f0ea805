// What one thread did, as the tool records it: an array of events filled
// only by its own thread, so recording takes no lock and allocates nothing
// once the thread has started.
#pragma once

#include <atomic>

#include "moment.hpp"

enum class Category : unsigned char {
    parallel,
    implicit_task,
    single,
    loop,
    chunk,
    barrier,
    master
};
constexpr int categories = 7;

// Which barrier a barrier event waited at; stored in its first value.
enum class BarrierKind : long long { explicit_barrier, single, loop, region };

struct Event {
    Category category;
    int thread;                    // the OpenMP thread number when it began
    int outer;                     // the event of its category open when it began, or -1
    long long begin, end;          // nanoseconds on the monotonic clock; end 0 while open
    long long cpu_begin, cpu_end;  // the thread's CPU time then, in nanoseconds
    long long first, second;       // parallel: requested team; implicit task: team;
                                   // single: 1 on the executor; chunk: first
                                   // iteration, count; barrier: its kind
};

class ThreadLog {
  public:
    // Room reserved for each thread's events: address space only, since
    // the kernel gives a page of memory the first time it is written, so a
    // thread that records little costs little. A million events is five
    // thousand times more than any run of these programs makes; a thread
    // that makes more loses the rest, and the timeline says how many.
    static constexpr int capacity = 1 << 20;

    // A new log, added to the list of all logs; null when there is no
    // memory for it, and then every event of that thread is counted lost.
    static ThreadLog *create();
    // The first of all logs; each names the next.
    static const ThreadLog *all();
    // Events lost by threads that have no log.
    static void lose_event();
    static long long lost_without_log();

    void begin(Category category, Moment moment, long long first = 0, long long second = 0);
    // Ends the innermost open event of that category, if there is one.
    void end(Category category, Moment moment);

    // The events this thread has published: each is complete once counted.
    int count() const { return count_.load(std::memory_order_acquire); }
    const Event &event(int k) const { return events_[k]; }
    // Its end, which its thread may write after publishing it; 0 while open.
    long long end_of(int k) const { return __atomic_load_n(&events_[k].end, __ATOMIC_ACQUIRE); }
    // Its thread's CPU time at its end, written before the end itself:
    // valid once end_of(k) is not 0.
    long long cpu_end_of(int k) const
    {
        return __atomic_load_n(&events_[k].cpu_end, __ATOMIC_RELAXED);
    }
    long long dropped() const { return dropped_.load(std::memory_order_acquire); }
    const ThreadLog *next() const { return next_; }

    // The thread's number in the region it is in, and back in the outer
    // one when a nested region's implicit task ends. The initial thread is 0.
    void enter_team(int number);
    void leave_team();
    int thread_number() const { return thread_number_; }

    Category last_work = Category::loop;  // single right after it left the single

  private:
    ThreadLog() = default;

    Event *events_ = nullptr;
    int room_ = 0;
    int open_[categories] = {-1, -1, -1, -1, -1, -1, -1};  // the innermost open event
    int lost_open_[categories] = {};  // begins lost while that category was open
    std::atomic<int> count_{0};
    std::atomic<long long> dropped_{0};
    ThreadLog *next_ = nullptr;
    static constexpr int max_depth = 16;
    int outer_numbers_[max_depth] = {};
    int depth_ = 0;
    int thread_number_ = 0;
};
