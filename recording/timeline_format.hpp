// The words of the timeline file (tracemap-timeline(5)), spelled once for
// the recorders that write it and for tracemap that reads it: the version
// of the format, the categories of events, the kinds of barrier, the
// schedules of a loop, the recorders' names and what a recorder may not
// see. Enums and arrays of C strings only, since the recorders load no C++
// runtime.
#pragma once

namespace timeline_format {

// The version of the format, in the file's top-level member of this name.
// A file without the member was written before the format carried one,
// and is of version 1. Version 2 gives each thread of the operating
// system a row of its own, its tid, and an event's thread number in its
// team in args.thread; version 1 gave that number as the tid.
constexpr int version = 2;
constexpr char version_member[] = "formatVersion";

// The events a recorder keeps of each thread; a thread that makes more
// loses the rest, counted in otherData's dropped.
constexpr int events_per_thread = 1 << 20;

// An event's `cat`: which construct it is, in words fixed for programs to
// read, beside its `name` in Spanish for people.
enum class Category : unsigned char {
    parallel,
    implicit_task,
    single,
    loop,
    chunk,
    barrier,
    master,
    task,
    mutex_wait,
    mutex_held,
    task_wait
};
constexpr int categories = 11;
constexpr const char *category_names[categories] = {
    "parallel", "implicit-task", "single",     "loop",       "chunk",    "barrier",
    "master",   "task",          "mutex-wait", "mutex-held", "task-wait"};
constexpr const char *name(Category category) { return category_names[static_cast<int>(category)]; }

// The barrier a barrier event waited at, its args.kind: the single's, the
// explicit one, the loop's, the one that ends the region, and one that is
// either an explicit one or the end of a static loop, which a recorder
// that sees only the runtime's calls cannot tell apart.
enum class Barrier : unsigned char {
    single,
    explicit_barrier,
    loop,
    region,
    explicit_or_static_loop
};
constexpr int barrier_kinds = 5;
constexpr const char *barrier_names[barrier_kinds] = {"single", "explicit", "loop", "region",
                                                      "explicit-or-static-loop"};
constexpr const char *name(Barrier barrier) { return barrier_names[static_cast<int>(barrier)]; }

// How a loop hands out its iterations, its args.schedule: unknown when the
// runtime does not tell. A sections construct is a loop whose iterations
// are its sections, handed out one at a time: its schedule is sections.
enum class Schedule { unknown, static_schedule, dynamic, guided, automatic, sections };
constexpr int schedules = 6;
constexpr const char *schedule_names[schedules] = {"unknown", "static", "dynamic",
                                                   "guided",  "auto",   "sections"};
constexpr const char *name(Schedule schedule) { return schedule_names[static_cast<int>(schedule)]; }

// What a mutex-wait or mutex-held event waited for or held, its args.kind:
// a critical section, an omp_lock_t, an omp_nest_lock_t, an ordered
// construct's turn, an atomic the runtime was called for, or the combining
// of a construct's reductions: libomp's own report of it, or the lock the
// compiler combines them under, which no construct of the source names.
enum class Mutex { critical, lock, nest_lock, ordered, atomic, reduction };
constexpr int mutex_kinds = 6;
constexpr const char *mutex_names[mutex_kinds] = {"critical", "lock",   "nest_lock",
                                                  "ordered",  "atomic", "reduction"};
constexpr const char *name(Mutex mutex) { return mutex_names[static_cast<int>(mutex)]; }

// What a task-wait event waited for, its args.kind: the tasks a taskwait
// waits for (the children of the task it is in), or those of a taskgroup
// at its end.
enum class TaskWait { taskwait, taskgroup };
constexpr int task_wait_kinds = 2;
constexpr const char *task_wait_names[task_wait_kinds] = {"taskwait", "taskgroup"};
constexpr const char *name(TaskWait wait) { return task_wait_names[static_cast<int>(wait)]; }

// The recorders, as otherData names them: `tool`, the library that wrote
// the file, and `recorder`, how it saw the run.
enum class Recorder { ompt, gomp };
constexpr int recorders = 2;
constexpr const char *tool_names[recorders] = {"libtracemap-ompt", "libtracemap-gomp"};
constexpr const char *recorder_names[recorders] = {"ompt", "gomp"};
constexpr const char *tool_name(Recorder recorder)
{
    return tool_names[static_cast<int>(recorder)];
}
constexpr const char *recorder_name(Recorder recorder)
{
    return recorder_names[static_cast<int>(recorder)];
}

// What a recorder may not see, as otherData.unseen names it.
enum class Unseen {
    master,
    static_loop,
    region_end,
    task,
    sections,
    ordered,
    doacross_loop,
    taskloop,
    atomic,
    prepared_loop
};
constexpr const char *unseen_names[] = {"master",   "static-loop",  "region-end",    "task",
                                        "sections", "ordered",      "doacross-loop", "taskloop",
                                        "atomic",   "prepared-loop"};
constexpr const char *name(Unseen unseen) { return unseen_names[static_cast<int>(unseen)]; }

// otherData's "cut" of a run whose program called exit() inside a region,
// where a signal's name says a signal ended it.
constexpr const char exit_cut[] = "exit";

}  // namespace timeline_format
