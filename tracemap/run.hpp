// What tracemap knows of one execution of an OpenMP program: its regions,
// their loops and the chunks of each, and from its timeline what each
// thread of the team did when. Of tunetrace and blocksum their trace says
// which thread ran which iteration with what sum, and so the chunks of
// their one loop, as its tramos until the chunk size is known. The readers
// fill it and check it, and the drawings and the wording read nothing else.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "timeline_format.hpp"

// `other` is any OpenMP program, seen through its timeline only.
enum class Program { tunetrace, blocksum, other };

const char *program_name(Program program);

// The most rows a map draws: a team of tunetrace may be larger than the
// machine, but no thread beyond this one is drawn.
constexpr int max_threads_drawn = 4096;

// The most threads a timeline's team may have, as many as a recorder gives
// rows of their own in a viewer. Each thread of a team has an implicit task
// event of its own, so a timeline's rows are never more than its events.
constexpr int max_timeline_threads = 1 << 16;

struct Span {
    double begin = 0, end = 0;  // microseconds from the parallel region's begin
    double length() const { return end - begin; }
};

// One trace line: thread `thread` added a[i] and its sum became `sum`.
struct Step {
    int thread;
    int i;
    long long sum;
    int line;  // 1-based line number in the input
};

// What a thread was doing, as the timeline says; other_single is a single
// that another thread of the team ran, which this one only passed; task is
// a stretch of an explicit task that the thread ran.
// mutex_wait is a wait for a lock, a critical section or an ordered turn,
// nested in the construct that waited; mutex_held the time it held it.
// A byte, as a barrier's kind is: a timeline of a million chunks keeps a
// million slices.
enum class Activity : unsigned char {
    chunk,
    loop,
    single,
    master,
    wait,
    other_single,
    task,
    mutex_wait,
    mutex_held,
    task_wait  // a wait for tasks: at a taskwait, or at a taskgroup's end
};

// The barriers a thread waits at, as the timeline format has them: the
// single's, the explicit one, the loop's and the one that ends the region.
using Barrier = timeline_format::Barrier;
using timeline_format::barrier_kinds;

// A barrier as the timeline file names it: single, explicit, loop, region.
const char *barrier_name(Barrier barrier);

struct Slice {
    Span span;
    double cpu = -1;                 // microseconds its thread was on a CPU in it; -1: unknown
    long long first = 0, count = 0;  // a chunk's iterations; a task's number in `first`;
                                     // a task wait's kind (TaskWait) in `first`
    int event = 0;                   // its place in the file's traceEvents, from 1
    // An explicit task's: the number of the thread that created it in the
    // region's team; -1 when the recorder did not say.
    int creator = -1;
    // Its place in one of the region's lists, which its activity says: a
    // loop's or a chunk's loop in `loops`, a mutex wait's or hold's lock in
    // `locks`, an explicit task's place of creation in `task_places`; -1
    // when it has none. One field for the three keeps a slice, of which a
    // timeline of a million chunks keeps a million, at 56 bytes.
    int place = -1;
    Activity activity = Activity::chunk;
    Barrier barrier = Barrier::single;  // a wait's
    // A chunk the runtime did not report, worked out; a loop none of whose
    // chunks it reported, drawn whole.
    bool derived = false;
    // The second pass of a loop with a scan directive: its loop slice and
    // its chunks, whose iterations the first pass's chunks hold already;
    // and, as a chunk of no iterations (`first` -1), the step between the
    // passes that the runtime runs on one thread.
    bool repeated = false;

    int loop() const
    {
        return activity == Activity::chunk || activity == Activity::loop ? place : -1;
    }
    int lock() const
    {
        return activity == Activity::mutex_wait || activity == Activity::mutex_held ? place : -1;
    }
    int created() const { return activity == Activity::task ? place : -1; }
};

// What a stretch of a taskloop's task says of its share of the taskloop:
// the taskloop's number in the run, the iterations the task ran (numbered
// from 0 as a loop's; `count` 0: not said), whether it ran none but cut
// the range into other tasks of the taskloop, and the taskloop's number of
// iterations (0: not said).
struct TaskloopShare {
    long long taskloop = 0, first = 0, count = 0, iterations = 0;
    bool splits = false;
    bool operator==(const TaskloopShare &other) const
    {
        return taskloop == other.taskloop && first == other.first && count == other.count &&
               iterations == other.iterations && splits == other.splits;
    }
};

// Where a construct is in the program: the address the recorder saw (the
// return address of the runtime call it compiled to, or the entry of the
// function its body was outlined into, in its ELF file) and what the
// file's debug information says of it.
struct Code {
    std::string module;  // the ELF file's path; empty when the recorder did not say
    long long address = -1;
    bool entry = false;  // the address is a function's entry, not a return address
    std::string file;    // the source file; empty without debug information
    int line = 0;
    std::string compiled_in;  // the compilation's folder, which a relative `file` is in
    std::string function;     // empty when not even the symbol table names it
    // Its call is one the compiler made for it and other regions, whose
    // line is none of theirs: it has no file and line.
    bool shared_call = false;
};

using Mutex = timeline_format::Mutex;

// A lock as a thread waited for it or held it: each place in the program
// (a critical construct, a call of omp_set_lock) of each lock, since a
// critical's unnamed lock is the same for every unnamed critical.
struct Lock {
    Mutex kind = Mutex::critical;
    long long identity = 0;  // the lock, the same in every place that takes it
    std::string name;        // a named critical's name
    Code code;               // where it is taken; no module when the recorder did not say
    // An atomic lock taken by no atomic construct, as its source line
    // shows: the one g++ combines reductions under.
    bool combines_reductions = false;
    int entries = 0;  // holds, by every thread
    double waited = 0, longest = 0;
};

// The time a thread waited for one lock, within what it was doing then.
struct LockWait {
    int lock;  // in the region's locks
    // 0: in chunks (or the loop), 1: the single, 2: the master, 3: its
    // task alone, 4: an explicit task it ran (wherever it ran it)
    int within;
    double time;
};

// One chunk of a loop, on the thread that ran it.
// One chunk of a loop, on the thread that ran it: 24 bytes, one for each
// chunk of a timeline beside its slice. A traced chunk's running sum is
// its thread's step at its last iteration (sum_after).
struct LoopChunk {
    long long first = 0, count = 0;
    int event = 0;             // its chunk event; 0 when derived or traced
    std::uint16_t thread = 0;  // below max_timeline_threads, as every thread of a team
    bool derived = false;      // worked out from the schedule's rule, not reported
};
static_assert(max_timeline_threads - 1 <= UINT16_MAX && max_threads_drawn - 1 <= UINT16_MAX,
              "a chunk's thread fits its 16 bits");

// One worksharing loop of a region, as the team met it: every thread meets
// the region's loops in the same order, so the k-th loop of each thread is
// the same loop.
struct Loop {
    int number = 0;  // from 1, within its region
    Code code;
    std::string schedule;           // static, dynamic, guided, auto, or unknown
    long long chunk_size = 0;       // as the loop asked for it; 0 when not said
    long long iterations = -1;      // -1 when the runtime does not say
    std::vector<LoopChunk> chunks;  // by first iteration
    // What of its iterations the chunks show: all; all, with those of a
    // static schedule worked out; all, worked out for the one thread of a
    // team of one, which the runtime did not report; or only some (none,
    // when the runtime reports no chunks). A trace shows all, as chunks
    // once the chunk size is known, and until then as tramos: each run of
    // consecutive iterations of one thread.
    enum class Seen { all, derived, alone, part, tramos } seen = Seen::all;
    long long seen_iterations = 0;  // in reported chunks
    bool scan = false;              // run in two passes, for a scan directive
    Span span;                      // from its first thread's start to its last one's end
    std::vector<int> events;        // its loop event on each thread of the team; 0: none
};

// Where a thread's time in the region went, each moment counted once: in
// a construct first (a chunk, or the loop when the runtime gives no
// chunks; the single; the master), then at a barrier, then in its task.
struct TimeUse {
    double chunks = 0, single = 0, master = 0;
    double waits[barrier_kinds] = {};  // at each barrier, within the region
    // Of the waits at a loop's barrier, those at the one that ends a
    // sections construct, which a recorder names as a loop's.
    double sections_waits = 0;
    double outside = 0;      // in its task, in no construct and at no barrier
    double before_task = 0;  // from the region's begin to its task's
    double past_region = 0;  // waits after the region's end, which are not in it
    // Of the time in chunks and at barriers, how much its thread was on a
    // CPU; -1 when the timeline does not say.
    double chunks_cpu = -1, waits_cpu = -1;
    // Time in chunks that took far longer than their CPU time: the thread
    // was not running for that long.
    double chunks_without_cpu = 0;
    // Running explicit tasks, wherever they ran (in a construct or at a
    // barrier, whose wait they cut short): work, and never counted as the
    // construct's or the wait's; and how many tasks the thread ran.
    double tasks = 0;
    long long tasks_run = 0;
    // How many explicit tasks the thread created, wherever they ran; -1
    // when the recorder did not say who created them.
    long long tasks_created = -1;
    // At each kind of wait for tasks (taskwait, taskgroup), the time it
    // ran no task.
    double task_waits[timeline_format::task_wait_kinds] = {};
    // Waits for locks, critical sections and ordered turns, inside the
    // time counted above: by lock and by what they were within.
    std::vector<LockWait> lock_waits;

    double waiting() const;
};

// One thread of a region: what the trace shows of it, summed up, and what
// the timeline shows, when there is one.
struct Thread {
    int iterations = 0;
    int runs = 0;               // runs of consecutive iterations ("tramos")
    int chunks = 0;             // chunks of the region's chunk size; 0 when it is unknown
    int first = -1, last = -1;  // its first and last iteration; -1 without any
    long long last_sum = 0;     // its running sum after its last iteration

    Span task;  // its implicit task
    int task_event = 0;
    // Its task had not begun when a signal ended the program: it has one
    // of no length at the region's end.
    bool unbegun = false;
    std::vector<Slice> slices;  // its constructs and waits, in the file's order
    TimeUse time;
    // Its events still open when the program was ended (its task's, its
    // slices'), by event, in order: each ends where the recording stopped.
    std::vector<int> cut_events;
    // Its recorder's log filled before its task ended: it is known only up
    // to `known_until`, the last moment an event of it began.
    bool log_filled = false;
    double known_until = 0;

    bool was_cut(int event) const;
};

// One parallel region. A traced one (tunetrace's, blocksum's) keeps its
// trace lines as the evidence its sums are checked against, and what they
// say of its one loop.
struct Region {
    std::vector<Step> steps;  // its trace lines, in input order
    int iterations = 0;       // traced: the iterations are 0 .. iterations - 1
    int printed = 0;          // traced: threads 0 .. printed - 1 reach up to the last that printed
    int chunk = 0;            // traced: the chunk size its loop ran with; 0 when unknown

    bool timed = false;  // whether a timeline gave the team and its times
    int requested = 0;   // the team the region asked for
    // The run-sched-var its team was forked with, which its
    // schedule(runtime) loops follow: its schedule (empty when the
    // timeline does not say) and chunk size.
    std::string run_schedule;
    long long run_chunk_size = 0;
    int team = 0;  // the team it got
    Span span;
    int number = 1;          // from 1, in the order the regions began
    int outer = 0;           // the region it is nested in; 0 when none
    int opener = 0;          // the thread of the outer team that began it
    bool cut = false;        // still running when a signal ended the program
    bool lost = false;       // of a timeline whose recorder lost events
    bool league = false;     // a teams construct's league, whose threads are its
                             // teams' initial threads, each numbered by its team
    bool in_league = false;  // nested in a league: begun by the team `opener`
    int event = 0;           // its parallel event in the timeline
    double began = 0;        // microseconds from the run's first event
    Code code;
    std::vector<Loop> loops;  // in the order its threads met them; a traced region's one
    std::vector<Lock> locks;  // in the order the file first names them
    // Where its explicit tasks were created, each place once, in the order
    // the file first names them.
    std::vector<Code> task_places;
    // The call of each barrier wait whose recorder told it, by event: its
    // line may tell whether the source wrote it.
    std::map<int, Code> barrier_calls;
    // Its taskloops, in the order the file first names them: each a loop
    // of its tasks, each task one chunk of its iterations.
    struct TaskloopTask {
        long long task;
        int thread;
        long long first, count;
        int event;  // its first stretch's
    };
    struct Taskloop {
        long long number = 0;
        int event = 0;                    // the first stretch of its first task
        int place = -1;                   // where its tasks were created, in task_places
        long long iterations = 0;         // 0: not said
        std::vector<TaskloopTask> tasks;  // those that ran iterations, by their first
        long long cutters = 0;            // tasks that only cut the range for others
        long long untold = 0;             // tasks whose iterations the recorder did not say
        long long missing = 0;            // of its iterations, those no task ran
    };
    std::vector<Taskloop> taskloops;

    // Threads 0 .. max(printed, team) - 1.
    std::vector<Thread> threads;
};

// What a timeline says of how it was recorded: the file's own text, to be
// shown only quoted.
struct Recording {
    std::string label;  // the file's name, in messages
    std::string tool, program, runtime;
    std::vector<std::string> unseen;  // what the recorder cannot see, each once
    long long unseen_more = 0;        // names its list gave past the most kept
    bool chunks = false;              // whether the runtime reported each chunk
    long long loops_outside = 0;      // loops run outside every parallel region: not drawn
    long long tasks_unseen = 0;       // explicit tasks created that the recorder could not follow
    // The signal that ended the program before it wrote its timeline, by
    // name, when tracemap wrote it from what was recorded until then.
    std::string cut;
    // Events the recorder lost once a thread's log was full: each thread is
    // known up to its last event recorded, and what came after is not.
    long long dropped = 0;
};

struct Run {
    std::string label;  // what names it in messages and drawings
    Program program = Program::tunetrace;
    std::vector<Region> regions;  // in the order they ran; each program opens one
    long long reported = 0;       // the closing report's suma, or the total line's
    int reported_line = 0;
    int runtime_lines = 0;                       // lines the OpenMP runtime wrote itself, skipped
    std::size_t regions_run = 0, loops_run = 0;  // any program: all it ran, drawn or not
    std::size_t leagues_run = 0;                 // of regions_run, teams constructs' leagues
    std::optional<Recording> recording;          // with a timeline
};

// Whether the run was read from its trace (tunetrace's or blocksum's
// output), which says each thread's sums; otherwise its timeline alone
// tells of it.
bool traced(const Run &run);

// Sums up each thread of `region` from what it holds: the iterations, runs
// and sums of the trace, the chunks once the chunk size is known, where
// its time went once the region is timed. Done again after each source is
// added.
void summarise(Region &region);

// Where the time of each thread of a timed `region` went, as summarise
// finds it: again once a barrier is named anew.
void time_threads(Region &region);

// Which of the thread's slices wait at the barrier that ends a sections
// construct, one flag a slice: a wait at a loop's barrier whose loop, the
// one the thread met last, is a sections construct, which the recorders
// name as a loop's.
std::vector<bool> sections_barriers(const Thread &thread, const std::vector<Loop> &loops);

// The thread that ran the last iteration (tunetrace: whose private suma
// survives the loop); -1 when there are no iterations.
int last_iteration_thread(const Region &region);

// The loop that a traced region's lines show, from its steps: a chunk for
// each stretch of consecutive iterations of one thread, cut where a chunk
// of the region's chunk size begins (tunetrace's chunks, or its tramos
// while the size is unknown; blocksum's blocks, one to a thread). What the
// timeline said of the loop, when it was added, is kept.
void trace_loop(Region &region);

// Adds the chunk size the run was made with, once the run agrees: in a
// trace every run of consecutive iterations of one thread starts where a
// chunk does; of any other program, every loop that says its chunk size
// says that one, and each of its chunks starts where one of that size
// does. Throws InputError at the first line or loop that contradicts it.
void add_chunk(Run &run, int chunk);

// What a timeline tells of its run: how it was recorded, and its regions,
// timed, in the order they began, with the team and what each of its
// threads did.
struct Timeline {
    Recording recording;
    std::vector<Region> regions;
};

// Any OpenMP program's run, from its timeline alone: its regions, each
// summed up, and what it ran in all. Its code is not located yet.
Run program_run(Timeline timeline, const std::string &label);

// Adds the timeline of the run, once it tells of the same run as the
// trace, which opens one region. The trace says which program ran, whatever the timeline calls it:
// the timeline has only constructs of that program, a team that holds every
// thread that printed (for blocksum, the team whose blocks the trace
// shows), and chunks that cover every iteration once, each on the thread
// that printed its lines. Its loop, when it has one, becomes the trace's:
// where it is and when each thread met it, with the chunks the trace
// shows. Throws InputError naming both sources at the first
// contradiction.
void add_timeline(Run &run, Timeline timeline);

// The chunk size a timed tunetrace run shows: every chunk the runtime
// reported has that many iterations, but the one that ends the loop, which
// may have fewer. 0 when the chunks do not say (none reported, or sizes
// that no one chunk size gives).
int chunk_of_timeline(const Region &region);
