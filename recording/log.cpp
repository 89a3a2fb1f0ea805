#include "log.hpp"
#include "moment.hpp"

#include <sys/mman.h>

#include <atomic>
#include <cstddef>
#include <new>

namespace {

// Logs are pushed onto this list as threads start, without a lock, and
// never removed: the timeline is written from them at the very end.
std::atomic<ThreadLog *> logs{nullptr};
std::atomic<long long> lost{0};
std::atomic<int> regions{0};

// A log and the room for its events, in one mapping of reserved address
// space that the kernel fills with memory page by page: the header on the
// first page, the events after it. No malloc: a worker's first calloc would
// make glibc create a malloc arena for its thread, a mapping of 128 MiB
// trimmed at once, and the team's threads would do so all at the same
// moment, each waiting for the others on the process's address space.
constexpr std::size_t header_bytes =
    (sizeof(ThreadLog) + alignof(Event) - 1) / alignof(Event) * alignof(Event);
constexpr std::size_t log_bytes =
    header_bytes + sizeof(Event) * static_cast<std::size_t>(ThreadLog::capacity);

}  // namespace

ThreadLog *ThreadLog::create()
{
    // Placement new into the mapping: the tool needs nothing of the C++
    // runtime, which would cost every program it is loaded into the time
    // to load it. Without memory the thread records nothing; the program
    // runs on.
    void *memory = mmap(nullptr, log_bytes, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    auto *log = new (memory) ThreadLog;
    log->events_ = reinterpret_cast<Event *>(static_cast<char *>(memory) + header_bytes);
    log->room_ = capacity;
    log->next_ = logs.load(std::memory_order_relaxed);
    while (!logs.compare_exchange_weak(log->next_, log, std::memory_order_release,
                                       std::memory_order_relaxed)) {
    }
    return log;
}

const ThreadLog *ThreadLog::all() { return logs.load(std::memory_order_acquire); }

void ThreadLog::lose_event() { lost.fetch_add(1, std::memory_order_relaxed); }

long long ThreadLog::lost_without_log() { return lost.load(std::memory_order_acquire); }

int ThreadLog::next_region() { return regions.fetch_add(1, std::memory_order_relaxed) + 1; }

void ThreadLog::begin_region(Moment moment, int region, long long requested, const void *code,
                             bool code_is_entry, bool league, int run_schedule, int run_chunk)
{
    long long run = run_schedule > 0 && run_schedule < 8 && run_chunk >= 0
                        ? run_schedule << 1 | static_cast<long long>(run_chunk) << 8
                        : 0;
    record(Category::parallel, moment, region, requested, region_, (league ? 1 : 0) | run, code,
           code_is_entry);
}

void ThreadLog::begin(Category category, Moment moment, long long first, long long second,
                      long long third, const void *code, bool code_is_entry)
{
    record(category, moment, region_, first, second, third, code, code_is_entry);
}

void ThreadLog::record(Category category, Moment moment, int region, long long first,
                       long long second, long long third, const void *code, bool code_is_entry)
{
    int k = count_.load(std::memory_order_relaxed);
    int &open = open_[static_cast<int>(category)];
    if (k == room_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        // Its end must not close the event it would have been inside.
        if (open >= 0)
            lost_open_[static_cast<int>(category)]++;
        return;
    }
    events_[k] = {
        category, code_is_entry, thread_number_, open,  region, moment.wall, 0, moment.cpu,
        0,        first,         second,         third, code};
    open = k;
    count_.store(k + 1, std::memory_order_release);
}

void ThreadLog::end(Category category, Moment moment)
{
    int c = static_cast<int>(category);
    if (lost_open_[c] > 0) {
        lost_open_[c]--;
        return;
    }
    int &open = open_[c];
    if (open < 0)
        return;
    // A parallel event is ended in the region it was started from; every
    // other in the region it began in.
    if (category != Category::parallel && events_[open].region != region_)
        return;
    // The event was published open; its end is published by the next
    // release of the count, or found open when the timeline is written.
    // The CPU time goes first: whoever sees the end sees it too.
    __atomic_store_n(&events_[open].cpu_end, moment.cpu, __ATOMIC_RELAXED);
    __atomic_store_n(&events_[open].end, moment.wall, __ATOMIC_RELEASE);
    open = events_[open].outer;
}

int ThreadLog::begin_apart(Category category, Moment moment, long long first, long long second,
                           const void *code)
{
    int k = count_.load(std::memory_order_relaxed);
    if (k == room_) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return -1;
    }
    events_[k] = {category,   false, thread_number_, -1,     region_, moment.wall, 0,
                  moment.cpu, 0,     first,          second, 0,       code};
    count_.store(k + 1, std::memory_order_release);
    return k;
}

void ThreadLog::end_apart(int k, Moment moment)
{
    if (k < 0 || k >= count_.load(std::memory_order_relaxed))
        return;
    __atomic_store_n(&events_[k].cpu_end, moment.cpu, __ATOMIC_RELAXED);
    __atomic_store_n(&events_[k].end, moment.wall, __ATOMIC_RELEASE);
}

void ThreadLog::enter_team(int number, int region)
{
    if (depth_ < max_depth) {
        outer_numbers_[depth_] = thread_number_;
        outer_regions_[depth_] = region_;
    }
    depth_++;
    thread_number_ = number;
    region_ = region;
}

void ThreadLog::leave_team()
{
    if (depth_ == 0)
        return;
    depth_--;
    thread_number_ = depth_ < max_depth ? outer_numbers_[depth_] : 0;
    region_ = depth_ < max_depth ? outer_regions_[depth_] : 0;
}
