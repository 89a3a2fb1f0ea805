#include "log.hpp"
#include "moment.hpp"
#include "timeline_format.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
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

// The shared folder, open, and the number of the next log's file in it.
int shared = -1;
std::atomic<int> files{0};

// A log's room in a new file of the shared folder, log-PID-N, mapped
// shared; MAP_FAILED when it cannot be made. The file is sparse: its pages
// are given as the log fills them, as anonymous memory's are.
void *shared_log_memory()
{
    char name[64];
    std::snprintf(name, sizeof name, "log-%ld-%d", static_cast<long>(getpid()),
                  files.fetch_add(1, std::memory_order_relaxed));
    int fd = openat(shared, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return MAP_FAILED;
    void *memory = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(log_bytes)) == 0)
        memory =
            mmap(nullptr, log_bytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_NORESERVE, fd, 0);
    close(fd);
    if (memory == MAP_FAILED)
        unlinkat(shared, name, 0);
    return memory;
}

// An event as its recorder writes it, which a program that scribbled over
// its own memory may have damaged: every value the timeline's writer looks
// a name up by or counts with within its bounds, its times within the
// run's first 2^50 ns (thirteen days) of `earliest`, and its outer event
// before it.
bool whole(const Event &event, int k, long long earliest)
{
    constexpr long long span = 1LL << 50;
    constexpr long long cpu_bound = 1LL << 55;
    auto kind_below = [&](int kinds) { return event.first >= 0 && event.first < kinds; };
    bool kind = true;
    switch (event.category) {
    case Category::barrier:
        kind = kind_below(timeline_format::barrier_kinds);
        break;
    case Category::loop:
        kind = kind_below(timeline_format::schedules);
        break;
    case Category::mutex_wait:
    case Category::mutex_held:
        kind = kind_below(timeline_format::mutex_kinds);
        break;
    case Category::task_wait:
        kind = kind_below(timeline_format::task_wait_kinds);
        break;
    case Category::chunk:
        kind = event.first >= 0 && event.second >= 0 && event.first <= LLONG_MAX - event.second;
        break;
    default:
        kind = static_cast<int>(event.category) < categories;
        break;
    }
    return kind && event.thread >= 0 && event.outer >= -1 && event.outer < k &&
           event.begin >= earliest && event.begin - earliest < span &&
           (event.end == 0 || (event.end >= event.begin && event.end - earliest < span)) &&
           event.cpu_begin >= 0 && event.cpu_begin < cpu_bound && event.cpu_end >= 0 &&
           event.cpu_end < cpu_bound;
}

}  // namespace

void ThreadLog::share_in(const char *folder)
{
    // A file size limit below a log's size would end the program with
    // SIGXFSZ as the first log's file is made; a file system without room
    // for a good many logs' pages, with SIGBUS as one is filled. Logs are
    // then kept in memory, as they are outside tracemap run.
    constexpr unsigned long long room = 1ULL << 30;
    rlimit limit{};
    struct statvfs space{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < log_bytes) ||
        statvfs(folder, &space) != 0 || space.f_frsize == 0 ||
        space.f_bavail < room / space.f_frsize)
        return;
    shared = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (shared >= 0)
        pthread_atfork(nullptr, nullptr, keep_apart);
}

// In a child the program forked, which has only the thread that forked:
// each shared log is moved into memory of the child's own, in place, so
// that what the child records never reaches the parent's files, and the
// child makes none. A log that cannot be copied is replaced, in place, by
// an empty one with no room, which loses the child's events rather than
// write them into the parent's file.
void ThreadLog::keep_apart()
{
    shared = -1;
    for (ThreadLog *log = logs.load(std::memory_order_acquire); log != nullptr; log = log->next_) {
        if (!log->shared_)
            continue;
        void *copy = mmap(nullptr, log_bytes, PROT_READ | PROT_WRITE,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (copy != MAP_FAILED) {
            std::size_t used =
                header_bytes + sizeof(Event) * static_cast<std::size_t>(log->count());
            std::memcpy(copy, static_cast<void *>(log), used);
            // Over the shared mapping, at the same address: every pointer
            // to the log and into its events stays valid.
            if (mremap(copy, log_bytes, log_bytes, MREMAP_MAYMOVE | MREMAP_FIXED, log) !=
                MAP_FAILED) {
                log->shared_ = false;
                continue;
            }
            munmap(copy, log_bytes);
        }
        ThreadLog *next = log->next_;
        if (mmap(log, header_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED,
                 -1, 0) == MAP_FAILED)
            continue;
        auto *empty = new (static_cast<void *>(log)) ThreadLog;
        empty->next_ = next;
    }
}

int ThreadLog::shared_folder() { return shared; }

std::size_t ThreadLog::file_bytes() { return log_bytes; }

ThreadLog *ThreadLog::adopt(void *memory, long long earliest, ThreadLog *next)
{
    // The recorder's object, as its process left it: its own pointers are
    // of that process, and are set again here.
    auto *log = static_cast<ThreadLog *>(memory);
    log->events_ = reinterpret_cast<Event *>(static_cast<char *>(memory) + header_bytes);
    log->room_ = capacity;
    log->next_ = next;
    log->shared_ = false;
    int count = log->count_.load(std::memory_order_relaxed);
    count = count < 0 ? 0 : count > capacity ? capacity : count;
    int valid = 0;
    while (valid < count && whole(log->events_[valid], valid, earliest))
        valid++;
    log->count_.store(valid, std::memory_order_relaxed);
    if (log->dropped_.load(std::memory_order_relaxed) < 0)
        log->dropped_.store(0, std::memory_order_relaxed);
    return log;
}

ThreadLog *ThreadLog::create()
{
    // Placement new into the mapping: the tool needs nothing of the C++
    // runtime, which would cost every program it is loaded into the time
    // to load it. Without memory the thread records nothing; the program
    // runs on.
    void *memory = shared >= 0 ? shared_log_memory() : MAP_FAILED;
    bool in_file = memory != MAP_FAILED;
    if (!in_file)
        memory = mmap(nullptr, log_bytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (memory == MAP_FAILED)
        return nullptr;
    auto *log = new (memory) ThreadLog;
    log->shared_ = in_file;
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
                       long long second, long long third, const void *code, bool code_is_entry,
                       const TaskloopPart *part)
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
        0,        first,         second,         third, code,   0,           0, 0};
    if (part != nullptr) {
        events_[k].iteration_first = part->first;
        events_[k].iteration_count = part->count;
        events_[k].taskloop_iterations = part->iterations;
    }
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
    events_[k] = {category, false, thread_number_, -1, region_, moment.wall, 0, moment.cpu,
                  0,        first, second,         0,  code,    0,           0, 0};
    count_.store(k + 1, std::memory_order_release);
    return k;
}

void ThreadLog::begin_task(Moment moment, long long number, int creator, const TaskloopPart &part,
                           const void *code)
{
    record(Category::task, moment, region_, number, creator, part.taskloop, code, false, &part);
}

void ThreadLog::tell_iterations(long long first, long long count)
{
    int open = open_[static_cast<int>(Category::task)];
    if (open < 0 || lost_open_[static_cast<int>(Category::task)] > 0)
        return;
    // Told after the event was published: the first before the count,
    // which the writer reads first.
    Event &event = events_[open];
    __atomic_store_n(&event.iteration_first, first, __ATOMIC_RELAXED);
    __atomic_store_n(&event.iteration_count, count, __ATOMIC_RELEASE);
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
