// What one thread did, as the tool records it: a fixed array of events,
// filled only by its own thread, so recording takes no lock and allocates
// nothing once the thread has started.
#pragma once

#include <atomic>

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
    int thread;               // the OpenMP thread number when it began
    long long begin, end;     // nanoseconds on the monotonic clock; end 0 while open
    long long first, second;  // parallel: requested team; implicit task: team;
                              // single: 1 on the executor; chunk: first
                              // iteration, count; barrier: its kind
};

class ThreadLog {
  public:
    // Far more than any run of these programs makes: 200 chunks at most.
    static constexpr int capacity = 1024;

    // A new log, added to the list of all logs.
    static ThreadLog *create();
    // The first of all logs; each names the next.
    static const ThreadLog *all();

    void begin(Category category, long long time, long long first = 0, long long second = 0);
    // Ends the open event of that category, if there is one.
    void end(Category category, long long time);

    // The events this thread has published: each is complete once counted.
    int count() const { return count_.load(std::memory_order_acquire); }
    const Event &event(int k) const { return events_[k]; }
    // Its end, which its thread may write after publishing it; 0 while open.
    long long end_of(int k) const { return __atomic_load_n(&events_[k].end, __ATOMIC_ACQUIRE); }
    int dropped() const { return dropped_; }
    const ThreadLog *next() const { return next_; }

    int thread_number = 0;                // in the current region; the initial thread is 0
    Category last_work = Category::loop;  // single right after it left the single

  private:
    ThreadLog() = default;

    Event events_[capacity]{};
    int open_[categories] = {-1, -1, -1, -1, -1, -1, -1};  // index of the open event
    std::atomic<int> count_{0};
    int dropped_ = 0;
    ThreadLog *next_ = nullptr;
};
