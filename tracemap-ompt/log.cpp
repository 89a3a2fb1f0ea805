#include "log.hpp"

#include <cstdlib>
#include <new>

namespace {

// Logs are pushed onto this list as threads start, without a lock, and
// never removed: the timeline is written from them at the very end.
std::atomic<ThreadLog *> logs{nullptr};

}  // namespace

ThreadLog *ThreadLog::create()
{
    // calloc and placement new: the tool needs nothing of the C++ runtime,
    // which would cost every program it is loaded into the time to load it.
    void *memory = std::calloc(1, sizeof(ThreadLog));
    if (memory == nullptr)
        std::abort();
    auto *log = new (memory) ThreadLog;
    log->next_ = logs.load(std::memory_order_relaxed);
    while (!logs.compare_exchange_weak(log->next_, log, std::memory_order_release,
                                       std::memory_order_relaxed)) {
    }
    return log;
}

const ThreadLog *ThreadLog::all() { return logs.load(std::memory_order_acquire); }

void ThreadLog::begin(Category category, long long time, long long first, long long second)
{
    int k = count_.load(std::memory_order_relaxed);
    if (k == capacity) {
        dropped_++;
        return;
    }
    events_[k] = {category, thread_number, time, 0, first, second};
    open_[static_cast<int>(category)] = k;
    count_.store(k + 1, std::memory_order_release);
}

void ThreadLog::end(Category category, long long time)
{
    int &open = open_[static_cast<int>(category)];
    if (open < 0)
        return;
    // The event was published open; its end is published by the next
    // release of the count, or found open when the timeline is written.
    __atomic_store_n(&events_[open].end, time, __ATOMIC_RELEASE);
    open = -1;
}
