// What one thread did, as the tool records it: an array of events filled
// only by its own thread, so recording takes no lock and allocates nothing
// once the thread has started.
#pragma once

#include <atomic>
#include <cstddef>

#include "moment.hpp"
#include "timeline_format.hpp"

// The format's words, which the recorders record events in: a barrier
// event's kind is stored in its first value, and so is a loop's schedule.
using timeline_format::Barrier;
using timeline_format::categories;
using timeline_format::Category;
using timeline_format::Mutex;
using timeline_format::Schedule;
using timeline_format::TaskWait;

// A loop's chunk size or number of iterations that the runtime does not tell.
constexpr long long unknown_count = -1;

// Added to a loop event's schedule: the loop is the second pass of a loop
// with a scan directive, whose first pass is the thread's loop before it.
constexpr long long scan_second_pass = 1 << 8;

// The taskloop a task belongs to and its share of the iterations, as
// Event holds them.
constexpr long long splits = -1;

struct TaskloopPart {
    long long taskloop = 0;    // its number in the run, from 1; 0: none
    long long first = 0;       // the first iteration the task runs, from 0
    long long count = 0;       // how many; 0 when not known yet; splits: none, the
                               // task cuts the range into other tasks of the taskloop
    long long iterations = 0;  // the taskloop's; 0 when not known
};

struct Event {
    Category category;
    bool code_is_entry;              // code is the entry of the construct's
                                     // outlined body, not a return address
    int thread;                      // the OpenMP thread number when it began
    int outer;                       // the event of its category open when it began, or -1
    int region;                      // the region whose team the thread was in; a
                                     // parallel event's is the region it is
    long long begin, end;            // nanoseconds on the monotonic clock; end 0 while open
    long long cpu_begin, cpu_end;    // the thread's CPU time then, in nanoseconds
    long long first, second, third;  // parallel: requested team, outer region,
                                     // 1 for a league plus the run-sched-var
                                     // its team was forked with (see
                                     // begin_region); implicit task: team, 1
                                     // for a team's initial task in a league;
                                     // single: 1 on the
                                     // executor; loop: schedule, chunk size,
                                     // iterations; chunk: first iteration,
                                     // count; barrier: its kind; task: its
                                     // number in the run, from 1, the
                                     // number of the thread that created
                                     // it in its team, the number of its
                                     // taskloop in the run (0: none); mutex
                                     // wait, held: its kind, the lock;
                                     // task wait: its kind
    const void *code;                // parallel, loop: the return address of the
                                     // runtime call it compiled to, or the entry
                                     // of the function the compiler outlined
                                     // its body into; task: the return address
                                     // of the call that created it; barrier:
                                     // of the barrier call, where it may be
                                     // told by its line; or null
    // A task of a taskloop: the iterations it ran, the first of them by
    // its number in the taskloop's (from 0, as a chunk's) and how many (0
    // while not told), and the taskloop's own number of iterations (0 when
    // not told: a taskloop of none makes no task). 0 for every other event.
    long long iteration_first, iteration_count, taskloop_iterations;
};

class ThreadLog {
  public:
    // Room reserved for each thread's events: address space only, since
    // the kernel gives a page of memory the first time it is written, so a
    // thread that records little costs little. A million events is five
    // thousand times more than any run of these programs makes; a thread
    // that makes more loses the rest, and the timeline says how many.
    static constexpr int capacity = timeline_format::events_per_thread;

    // A new log, added to the list of all logs; null when there is no
    // memory for it, and then every event of that thread is counted lost.
    static ThreadLog *create();
    // The first of all logs; each names the next.
    static const ThreadLog *all();
    // Events lost by threads that have no log.
    static void lose_event();
    static long long lost_without_log();

    // Under tracemap run each log is kept in a file of its own in `folder`,
    // the run's private directory, mapped shared: what a program that a
    // signal ends had recorded outlives it there, for tracemap to draw.
    // Called once, before the first log is made; a log whose file cannot be
    // made is kept in memory of its own, as it is when this is not called.
    // A child the program forks keeps its logs to itself, each copied into
    // memory of its own at the fork, and makes no files.
    static void share_in(const char *folder);
    // That folder, open, or -1.
    static int shared_folder();
    // The size of a log's file.
    static std::size_t file_bytes();
    // A log that the process `pid` left in a file, copied into this
    // process's memory at `memory` (file_bytes() long, written as it
    // likes): the first of its events that are whole and within its run,
    // which began at `earliest` on the monotonic clock, chained to `next`.
    // A program that wrote over its own log (the fault it died of) loses
    // the events from the first one damaged.
    static ThreadLog *adopt(void *memory, long long earliest, ThreadLog *next);

    // Regions are numbered from 1 in the order they begin in the process.
    static int next_region();

    // `code_is_entry`: `code` is the entry of the function the compiler
    // outlined the construct's body into, which names it better than the
    // call that started it.
    void begin(Category category, Moment moment, long long first = 0, long long second = 0,
               long long third = 0, const void *code = nullptr, bool code_is_entry = false);
    // A parallel region the thread starts: `region` from next_region(),
    // the region it is in now as its outer one. `league`: a teams
    // construct's league, whose team is its teams. `run_schedule` and
    // `run_chunk`: the run-sched-var the team is forked with, which its
    // schedule(runtime) loops follow, as omp_get_schedule tells it (its
    // kind without the monotonic modifier, 0 when not told, and its chunk
    // size), kept in the event's third beside the league's bit.
    void begin_region(Moment moment, int region, long long requested, const void *code,
                      bool code_is_entry = false, bool league = false, int run_schedule = 0,
                      int run_chunk = 0);
    // Ends the innermost open event of that category, if there is one and
    // it began in the team the thread is in now: a nested region's end does
    // not close the outer chunk the region was started from.
    void end(Category category, Moment moment);

    // An event that its caller ends by the number this returns (-1 when
    // the log is full and the event is lost): a mutex-wait or mutex-held
    // event, whose ends do not nest, since a thread lets go of its locks in
    // any order. Such events take no part in what end() closes.
    int begin_apart(Category category, Moment moment, long long first, long long second,
                    const void *code);

    // A stretch of the task `number`, created by the thread `creator` at
    // `code`; of a taskloop, `part` says which and what share of it.
    void begin_task(Moment moment, long long number, int creator, const TaskloopPart &part,
                    const void *code);
    // The iterations the task open now runs (`count` splits: none, it
    // cuts the range into other tasks), told once its stretch began.
    void tell_iterations(long long first, long long count);
    void end_apart(int k, Moment moment);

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

    // The thread's number and region in the team it is in, and back in the
    // outer one when a nested region's implicit task ends. The initial
    // thread is 0, in region 0 (none).
    void enter_team(int number, int region);
    void leave_team();
    int thread_number() const { return thread_number_; }
    int region() const { return region_; }

  private:
    ThreadLog() = default;
    static void keep_apart();
    void record(Category category, Moment moment, int region, long long first, long long second,
                long long third, const void *code, bool code_is_entry,
                const TaskloopPart *part = nullptr);

    Event *events_ = nullptr;
    int room_ = 0;
    int open_[categories] = {-1, -1, -1, -1, -1, -1,
                             -1, -1, -1, -1, -1};  // the innermost open event
    int lost_open_[categories] = {};               // begins lost while that category was open
    std::atomic<int> count_{0};
    std::atomic<long long> dropped_{0};
    ThreadLog *next_ = nullptr;
    bool shared_ = false;  // in a file of the shared folder
    static constexpr int max_depth = 128;
    int outer_numbers_[max_depth] = {};
    int outer_regions_[max_depth] = {};
    int depth_ = 0;
    int thread_number_ = 0;
    int region_ = 0;
};
