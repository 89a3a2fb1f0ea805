#include "timeline_regions.hpp"

#include <algorithm>
#include <cstddef>
#include <deque>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "loops.hpp"
#include "run.hpp"
#include "timeline_events.hpp"
#include "timeline_fields.hpp"
#include "timeline_format.hpp"
#include "timeline_reader.hpp"

namespace timeline_reading {

namespace {

using timeline_format::Category;

// The category of the events that make a slice of this activity.
Category category_of_slice(Activity activity)
{
    static const Category categories[] = {
        Category::chunk,      Category::loop,     Category::single, Category::master,
        Category::barrier,    Category::single,   Category::task,   Category::mutex_wait,
        Category::mutex_held, Category::task_wait};
    return categories[static_cast<int>(activity)];
}

// The same, as a message names the event.
const char *category_of(Activity activity)
{
    return timeline_format::name(category_of_slice(activity));
}

std::string threads_text(long long count)
{
    return std::to_string(count) + (count == 1 ? " thread" : " threads");
}

// " en la región 2", said only once a timeline has more than one: a
// timeline of one region says nothing of numbers.
std::string in_region(const Events::Region &region, bool preposition = true)
{
    if (region.number == 1)
        return "";
    return (preposition ? " en la región " : " ") + std::to_string(region.number);
}

// A region's team: one implicit task for each thread of a team no larger
// than it asked for, all of them of that region.
// A cut region's thread that had not begun its implicit task when the
// program was ended has one of no length at the region's end, in
// `unbegun`, which keeps it; so does, when events were lost (`lost`), a
// thread whose log had filled before its task began.
std::vector<const Events::Task *> team_of(const Events &events, const Events::Region &region,
                                          bool lost, const std::string &path,
                                          std::deque<Events::Task> &unbegun)
{
    std::map<long long, const Events::Task *> by_thread;
    if (auto in = events.tasks_in.find(region.number); in != events.tasks_in.end())
        for (std::size_t k : in->second) {
            const Events::Task &task = events.tasks[k];
            if (!by_thread.emplace(task.thread, &task).second)
                Place{path, task.event, timeline_format::name(Category::implicit_task)}.refuse(
                    "es una segunda tarea implícita del thread " + std::to_string(task.thread) +
                    in_region(region));
        }
    if (by_thread.empty())
        refuse(path, "no tiene ninguna tarea implícita" + in_region(region));
    const Events::Task &first = *by_thread.begin()->second;
    long long team = first.team;
    std::string threads = threads_text(team);
    for (const auto &[thread, task] : by_thread)
        if (task->team != team)
            Place{path, task->event, timeline_format::name(Category::implicit_task)}.refuse(
                "da un equipo de " + threads_text(task->team) + ", y el evento " +
                std::to_string(first.event) + " uno de " + std::to_string(team));
    if (team > region.requested)
        refuse(path, "da un equipo de " + threads + ", y la región" + in_region(region, false) +
                         " pidió " + std::to_string(region.requested));
    std::vector<const Events::Task *> tasks;
    for (long long t = 0; t < team; t++) {
        auto task = by_thread.find(t);
        if (task == by_thread.end() && (region.cut || lost)) {
            unbegun.push_back(
                {region.event, t, team, region.number, {region.span.end, region.span.end}});
            tasks.push_back(&unbegun.back());
            continue;
        }
        if (task == by_thread.end())
            refuse(path, "da un equipo de " + threads +
                             ", pero no tiene la tarea implícita del "
                             "thread " +
                             std::to_string(t) + in_region(region));
        tasks.push_back(task->second);
    }
    for (const auto &[thread, task] : by_thread)
        if (thread >= team)
            Place{path, task->event, timeline_format::name(Category::implicit_task)}.refuse(
                "es del thread " + std::to_string(thread) + ", fuera del equipo de " + threads);
    return tasks;
}

// A thread's waits for tasks hold none of its task stretches: a task run
// inside a wait ends the wait's stretch. The one a wait may overlap is the
// stretch of the task that waits, which holds it whole.
// A stretch overlaps a wait without holding it whole just when it begins or
// ends inside it: the begins and the ends, sorted, tell in a search which
// waits need the stretch named, since a thread of a recursive program has
// hundreds of thousands of each.
void check_task_waits(const std::vector<const Slice *> &waits,
                      const std::vector<const Slice *> &tasks, const std::string &path)
{
    std::vector<double> begins, ends;
    for (const Slice *task : tasks) {
        begins.push_back(task->span.begin);
        ends.push_back(task->span.end);
    }
    std::sort(begins.begin(), begins.end());
    std::sort(ends.begin(), ends.end());
    auto any_inside = [](const std::vector<double> &sorted, const Span &span) {
        auto after = std::upper_bound(sorted.begin(), sorted.end(), span.begin);
        return after != sorted.end() && *after < span.end;
    };
    for (const Slice *wait : waits) {
        if (!any_inside(begins, wait->span) && !any_inside(ends, wait->span))
            continue;
        for (const Slice *task : tasks)
            if (task->span.begin < wait->span.end && wait->span.begin < task->span.end &&
                (task->span.begin > wait->span.begin || task->span.end < wait->span.end))
                Place{path, wait->event, timeline_format::name(Category::task_wait)}.refuse(
                    "tiene dentro la tarea explícita del evento " + std::to_string(task->event) +
                    ", que acaba esa espera al empezar");
    }
}

bool earlier(const Slice *a, const Slice *b)
{
    return std::tie(a->span.begin, a->span.end, a->event) <
           std::tie(b->span.begin, b->span.end, b->event);
}

// A thread's slices of one kind, which may not overlap: those of one
// category, or a category's and one lock's for the holds of locks. Met in
// the thread's order, which is mostly their time order already: then the
// first overlap is found as they come, and only a kind that comes out of
// order is gathered and sorted.
struct SameKind {
    std::string name;  // the category's, and the lock's after a space
    const Slice *last = nullptr;
    bool in_order = true;
    const Slice *overlap = nullptr, *overlapped = nullptr;  // the first
    std::vector<const Slice *> slices;                      // all, once out of order

    void add(const Slice *slice, const std::vector<Slice> &all, Category category)
    {
        if (in_order && last != nullptr && !earlier(last, slice)) {
            // Sorted, the first overlap may be another.
            in_order = false;
            overlap = overlapped = nullptr;
            for (const Slice &before : all) {
                if (&before == slice)
                    break;
                if (before.activity != Activity::mutex_held &&
                    category_of_slice(before.activity) == category)
                    slices.push_back(&before);
            }
        }
        if (in_order && last != nullptr && overlap == nullptr && slice->span.begin < last->span.end)
            overlap = slice, overlapped = last;
        if (!in_order)
            slices.push_back(slice);
        last = slice;
    }
    void add_held(const Slice *slice)
    {
        slices.push_back(slice);
        in_order = false;
    }

    // Refuses the first overlap in time order.
    void check(const std::string &path)
    {
        std::string kind = name.substr(0, name.find(' '));
        if (!in_order) {
            if (!std::is_sorted(slices.begin(), slices.end(), earlier))
                std::sort(slices.begin(), slices.end(), earlier);
            for (std::size_t k = 1; k < slices.size() && overlap == nullptr; k++)
                if (slices[k]->span.begin < slices[k - 1]->span.end)
                    overlap = slices[k], overlapped = slices[k - 1];
        }
        if (overlap != nullptr)
            Place{path, overlap->event, kind}.refuse("se solapa con el evento " +
                                                     std::to_string(overlapped->event) +
                                                     ", del mismo tipo y en el mismo thread");
    }
};

// A thread's slices: inside its task (which began with the region or
// after), and never two of one kind at once (two chunks, two waits, two
// combinings of reductions), but for the holds of different locks, which
// a thread may keep at once. The
// kinds are checked in the order of their names.
void check_slices(const std::vector<Slice> &slices, const Events::Task &task, bool chunks,
                  const Events &events, const std::string &path)
{
    std::vector<SameKind> by_category(timeline_format::categories);
    std::map<long long, SameKind> holds;  // by lock
    std::vector<const Slice *> waits, tasks;
    for (const Slice &slice : slices) {
        auto refuse_slice = [&](const std::string &why) {
            Place{path, slice.event, category_of(slice.activity)}.refuse(why);
        };
        if (slice.span.begin < task.span.begin || slice.span.end > task.span.end)
            refuse_slice("queda fuera de la tarea implícita de su thread (evento " +
                         std::to_string(task.event) + ")");
        if (slice.activity == Activity::task && slice.creator >= task.team)
            refuse_slice("la crea, según «creator», el thread " + std::to_string(slice.creator) +
                         ", fuera del equipo de " + threads_text(task.team));
        if (slice.activity == Activity::chunk && !chunks)
            refuse_slice("contradice «chunks»: false, que dice que el runtime no informa de "
                         "cada chunk");
        if (slice.activity == Activity::task_wait)
            waits.push_back(&slice);
        if (slice.activity == Activity::task)
            tasks.push_back(&slice);
        if (slice.activity == Activity::mutex_held) {
            // A thread combines one construct's reductions at a time,
            // whatever lock it does it under.
            const Events::LockFacts &lock = events.locks.at(slice.event);
            holds[lock.kind == Mutex::reduction ? -1 : lock.identity].add_held(&slice);
        } else {
            Category category = category_of_slice(slice.activity);
            by_category[static_cast<int>(category)].add(&slice, slices, category);
        }
    }
    check_task_waits(waits, tasks, path);
    std::vector<SameKind *> kinds;
    for (int c = 0; c < timeline_format::categories; c++)
        if (by_category[c].last != nullptr) {
            by_category[c].name = timeline_format::category_names[c];
            kinds.push_back(&by_category[c]);
        }
    for (auto &[lock, same] : holds) {
        same.name =
            std::string(timeline_format::name(Category::mutex_held)) + " " + std::to_string(lock);
        kinds.push_back(&same);
    }
    std::sort(kinds.begin(), kinds.end(),
              [](const SameKind *a, const SameKind *b) { return a->name < b->name; });
    for (SameKind *kind : kinds)
        kind->check(path);
}

// A lock as the waits and holds of every place that takes it know it: its
// kind and its identity.
using LockKey = std::pair<int, long long>;
LockKey key_of(const Events::LockFacts &lock)
{
    return {static_cast<int>(lock.kind), lock.identity};
}

// Each lock's one place among the waits and holds of `order` (slice,
// event): the facts of one of its events that has one, or null where it
// has several. Not a reduction's combining, which is no lock of the
// program's.
std::map<LockKey, const Events::LockFacts *>
lock_places(const std::vector<std::pair<const Slice *, int>> &order,
            const std::map<int, Events::LockFacts> &facts)
{
    std::map<LockKey, const Events::LockFacts *> placed;
    for (const auto &[slice, event] : order) {
        const Events::LockFacts &lock = facts.at(event);
        if (lock.kind == Mutex::reduction || lock.code.module.empty())
            continue;
        auto [at, added] = placed.emplace(key_of(lock), &lock);
        if (!added && at->second != nullptr &&
            (at->second->code.module != lock.code.module ||
             at->second->code.address != lock.code.address))
            at->second = nullptr;
    }
    return placed;
}

// The region's locks, each place of each lock once, in the order the file
// first names them, and each wait's and hold's place among them. A wait or
// hold of no place (libomp tells some criticals and some calls of
// omp_set_lock by an address of its own) is its lock's one place, where
// the region's others give it one.
void gather_locks(Region &region, const std::map<int, Events::LockFacts> &facts)
{
    std::vector<std::pair<const Slice *, int>> order;
    for (Thread &thread : region.threads)
        for (Slice &slice : thread.slices)
            if (slice.activity == Activity::mutex_wait || slice.activity == Activity::mutex_held)
                order.emplace_back(&slice, slice.event);
    std::sort(order.begin(), order.end(),
              [](const auto &a, const auto &b) { return a.second < b.second; });
    std::map<LockKey, const Events::LockFacts *> placed = lock_places(order, facts);
    std::map<std::tuple<int, long long, std::string, long long>, int> places;
    std::map<int, int> lock_of_event;
    for (const auto &[slice, event] : order) {
        const Events::LockFacts *facts_of_event = &facts.at(event);
        if (facts_of_event->code.module.empty())
            if (auto one = placed.find(key_of(*facts_of_event));
                one != placed.end() && one->second != nullptr)
                facts_of_event = one->second;
        const Events::LockFacts &lock = *facts_of_event;
        auto key = std::make_tuple(static_cast<int>(lock.kind), lock.identity, lock.code.module,
                                   lock.code.address);
        auto [at, added] = places.emplace(key, static_cast<int>(region.locks.size()));
        if (added) {
            Lock made;
            made.kind = lock.kind;
            made.identity = lock.identity;
            made.name = lock.name;
            made.code = lock.code;
            region.locks.push_back(made);
        }
        lock_of_event[event] = at->second;
    }
    for (Thread &thread : region.threads)
        for (Slice &slice : thread.slices)
            if (auto at = lock_of_event.find(slice.event); at != lock_of_event.end())
                slice.place = at->second;
}

// Where the region's explicit tasks were created, each place once, in the
// order the file first names them, and each task stretch's place among
// them; a stretch whose recorder named no place has none.
void gather_task_places(Region &region, const std::map<int, Code> &codes)
{
    std::vector<Slice *> order;
    for (Thread &thread : region.threads)
        for (Slice &slice : thread.slices)
            if (slice.activity == Activity::task)
                order.push_back(&slice);
    std::sort(order.begin(), order.end(),
              [](const Slice *a, const Slice *b) { return a->event < b->event; });
    std::map<std::pair<std::string, long long>, int> places;
    for (Slice *slice : order) {
        auto code = codes.find(slice->event);
        if (code == codes.end() || code->second.module.empty())
            continue;
        auto [at, added] = places.emplace(std::make_pair(code->second.module, code->second.address),
                                          static_cast<int>(region.task_places.size()));
        if (added)
            region.task_places.push_back(code->second);
        slice->place = at->second;
    }
}

// "las iteraciones 8–15", "la iteración 8".
std::string iterations_text(long long first, long long count)
{
    return count == 1 ? "la iteración " + std::to_string(first)
                      : "las iteraciones " + std::to_string(first) + "–" +
                            std::to_string(first + count - 1);
}

// What each task of the region says of its taskloop, by task number, from
// its first stretch: every other stretch of it must say the same.
struct TaskSeen {
    TaskloopShare share;
    int event;
    int thread;
    int place;
};

std::map<long long, TaskSeen> tasks_seen(const Region &region,
                                         const std::map<int, TaskloopShare> &shares,
                                         const std::string &path)
{
    std::vector<std::pair<int, const Slice *>> order;  // by event
    for (std::size_t t = 0; t < region.threads.size(); t++)
        for (const Slice &slice : region.threads[t].slices)
            if (slice.activity == Activity::task)
                order.emplace_back(static_cast<int>(t), &slice);
    std::sort(order.begin(), order.end(),
              [](const auto &a, const auto &b) { return a.second->event < b.second->event; });
    std::map<long long, TaskSeen> tasks;
    for (const auto &[thread, slice] : order) {
        auto said = shares.find(slice->event);
        TaskloopShare share = said == shares.end() ? TaskloopShare{} : said->second;
        auto [seen, added] = tasks.try_emplace(
            slice->first, TaskSeen{share, slice->event, thread, slice->created()});
        if (!added && !(seen->second.share == share))
            Place{path, slice->event, timeline_format::name(Category::task)}.refuse(
                "es un tramo de la tarea " + std::to_string(slice->first) +
                " que dice de su taskloop otra cosa que su tramo del evento " +
                std::to_string(seen->second.event));
    }
    return tasks;
}

// A taskloop's tasks, in the order of their iterations: no two run the
// same one. Iterations that none ran are counted.
void check_taskloop(Region::Taskloop &taskloop, const std::string &path)
{
    std::sort(taskloop.tasks.begin(), taskloop.tasks.end(),
              [](const Region::TaskloopTask &a, const Region::TaskloopTask &b) {
                  return a.first < b.first;
              });
    long long ran = 0;
    for (std::size_t k = 0; k < taskloop.tasks.size(); k++) {
        const Region::TaskloopTask &task = taskloop.tasks[k];
        ran += task.count;
        if (k == 0)
            continue;
        const Region::TaskloopTask &before = taskloop.tasks[k - 1];
        long long overlap = before.first + before.count - task.first;
        if (overlap > 0)
            Place{path, task.event, timeline_format::name(Category::task)}.refuse(
                "es de la tarea " + std::to_string(task.task) + ", que hace " +
                iterations_text(task.first, std::min(overlap, task.count)) + " del taskloop " +
                std::to_string(taskloop.number) + ", que ya hace la tarea " +
                std::to_string(before.task) + ": en un taskloop cada iteración se hace una vez");
    }
    taskloop.missing =
        taskloop.iterations > 0 && taskloop.untold == 0 ? taskloop.iterations - ran : 0;
}

// The region's taskloops, each a loop of its tasks: every stretch of a
// task says the same share of the same taskloop, the tasks of a taskloop
// say the same number of its iterations, and no two of them run the same
// iteration. Iterations that no task ran (a cancelled taskloop's, or those
// of tasks the recorder could not follow) are counted, not refused; where
// some tasks do not say theirs, none are.
void gather_taskloops(Region &region, const std::map<int, TaskloopShare> &shares,
                      const std::string &path)
{
    std::map<long long, std::size_t> by_number;
    for (const auto &[number, seen] : tasks_seen(region, shares, path)) {
        if (seen.share.taskloop == 0)
            continue;
        auto [at, added] = by_number.try_emplace(seen.share.taskloop, region.taskloops.size());
        if (added) {
            Region::Taskloop taskloop;
            taskloop.number = seen.share.taskloop;
            taskloop.event = seen.event;
            taskloop.iterations = seen.share.iterations;
            region.taskloops.push_back(taskloop);
        }
        Region::Taskloop &taskloop = region.taskloops[at->second];
        if (taskloop.place < 0)
            taskloop.place = seen.place;
        if (seen.share.iterations != taskloop.iterations)
            Place{path, seen.event, timeline_format::name(Category::task)}.refuse(
                "dice que el taskloop " + std::to_string(taskloop.number) + " tiene " +
                std::to_string(seen.share.iterations) + " iteraciones, y otra de sus tareas " +
                std::to_string(taskloop.iterations));
        if (seen.share.splits)
            taskloop.cutters++;
        else if (seen.share.count == 0)
            taskloop.untold++;
        else
            taskloop.tasks.push_back(
                {number, seen.thread, seen.share.first, seen.share.count, seen.event});
    }
    // In the order the run numbered them.
    std::sort(
        region.taskloops.begin(), region.taskloops.end(),
        [&](const Region::Taskloop &a, const Region::Taskloop &b) { return a.number < b.number; });
    for (Region::Taskloop &taskloop : region.taskloops)
        check_taskloop(taskloop, path);
}

Span relative(Span span, double origin) { return {span.begin - origin, span.end - origin}; }

// The regions, by number: each numbered once, from 1 with none left out,
// nested only in one that began before it; one that no region is nested
// in opened by the initial thread, 0. A program may open none, and run
// only loops outside every region, but events of a region need it,
// unless the region began after the log of the thread that opened it
// filled (`lost`): those events are left out, since their region is not
// known.
std::vector<const Events::Region *> regions_of(const Events &events, bool lost,
                                               const std::string &path)
{
    bool in_a_region = !events.tasks.empty() ||
                       std::any_of(events.slices.begin(), events.slices.end(),
                                   [](const auto &slices) { return slices.first.first > 0; });
    if (events.regions.empty() && in_a_region)
        refuse(path, timeline_without_region);
    std::map<long long, const Events::Region *> by_number;
    for (const Events::Region &region : events.regions)
        if (auto [at, added] = by_number.emplace(region.number, &region); !added)
            Place{path, region.event, timeline_format::name(Category::parallel)}.refuse(
                "es una segunda región paralela con el número " + std::to_string(region.number) +
                ", como el evento " + std::to_string(at->second->event));
    std::vector<const Events::Region *> regions;
    for (const auto &[number, region] : by_number) {
        Place place{path, region->event, timeline_format::name(Category::parallel)};
        if (number != static_cast<long long>(regions.size()) + 1)
            place.refuse("es la región " + std::to_string(number) + ", pero no hay región " +
                         std::to_string(regions.size() + 1));
        if (region->outer >= number)
            place.refuse("está anidada en la región " + std::to_string(region->outer) +
                         ", que no empezó antes que ella");
        if (region->outer == 0 && region->thread != 0)
            place.refuse("es del thread " + std::to_string(region->thread) +
                         ", pero la región la abre el thread 0");
        // A teams construct is met only outside every parallel region.
        if (region->league && region->outer != 0)
            place.refuse("es una liga de equipos anidada en la región " +
                         std::to_string(region->outer) +
                         ", y una liga solo empieza fuera de toda región");
        regions.push_back(region);
    }
    for (const auto &[key, slices] : events.slices)
        if (!lost && !slices.empty() && (key.first > static_cast<long long>(regions.size())))
            Place{path, slices[0].event, category_of(slices[0].activity)}.refuse(
                "es de la región " + std::to_string(key.first) + ", que el timeline no tiene");
    for (const Events::Task &task : events.tasks)
        if (!lost && task.region > static_cast<long long>(regions.size()))
            Place{path, task.event, timeline_format::name(Category::implicit_task)}.refuse(
                "es de la región " + std::to_string(task.region) + ", que el timeline no tiene");
    return regions;
}

// The thread's events among `cut`, all the events still open when the
// program was ended, in order.
void mark_cut(Thread &thread, const std::vector<int> &cut)
{
    if (cut.empty())
        return;
    auto was_cut = [&](int event) { return std::binary_search(cut.begin(), cut.end(), event); };
    if (!thread.unbegun && was_cut(thread.task_event))
        thread.cut_events.push_back(thread.task_event);
    for (const Slice &slice : thread.slices)
        if (was_cut(slice.event))
            thread.cut_events.push_back(slice.event);
    std::sort(thread.cut_events.begin(), thread.cut_events.end());
}

// Whether the log of thread `t` of `opened` filled before its task in the
// region ended, and so from when nothing more is known of it. Of a thread
// whose log filled before its task began nothing is known in the region; a
// row whose log holds all it can filled at its last begin, and is drawn up
// to the last thing known of it: the end of that last event.
void mark_log_filled(Thread &thread, const Events &events, const Events::Region &opened,
                     long long t, const Events::Task &task, bool lost)
{
    if (thread.unbegun && lost && !opened.cut)
        thread.log_filled = true;
    auto row = events.row_of.find({opened.number, t});
    if (row == events.row_of.end())
        return;
    auto in_row = events.row_events.find(row->second);
    if (in_row == events.row_events.end() ||
        in_row->second.count < timeline_format::events_per_thread ||
        in_row->second.last_begin >= task.span.end)
        return;
    thread.log_filled = true;
    thread.known_until = in_row->second.last_begin - opened.span.begin;
    double known = thread.known_until;
    for (const Slice &slice : thread.slices)
        if (slice.span.begin >= thread.known_until)
            known = std::max(known, slice.span.end);
    thread.task.end = std::min(thread.task.end, known);
}

// One region, timed, its times from its own begin. Its threads' slices
// are moved out of the events, which no other region shares.
Region timed_region(Events &events, const Events::Region &opened, bool chunks, bool lost,
                    const std::string &path)
{
    std::deque<Events::Task> unbegun;
    std::vector<const Events::Task *> tasks = team_of(events, opened, lost, path, unbegun);
    long long team = static_cast<long long>(tasks.size());
    Span span = opened.span;
    Region timed;
    timed.timed = true;
    timed.number = static_cast<int>(opened.number);
    timed.outer = static_cast<int>(opened.outer);
    timed.opener = static_cast<int>(opened.thread);
    timed.event = opened.event;
    timed.began = span.begin;
    timed.code = opened.code;
    timed.requested = static_cast<int>(opened.requested);
    timed.league = opened.league;
    timed.cut = opened.cut;
    timed.run_schedule = opened.run_schedule;
    timed.run_chunk_size = opened.run_chunk_size;
    timed.team = static_cast<int>(team);
    timed.span = relative(span, span.begin);
    for (auto at = events.slices.lower_bound({opened.number, 0});
         at != events.slices.end() && at->first.first == opened.number; ++at)
        if (at->first.second >= team && !at->second.empty())
            Place{path, at->second[0].event, category_of(at->second[0].activity)}.refuse(
                "es del thread " + std::to_string(at->first.second) + ", fuera del equipo de " +
                threads_text(team) + in_region(opened));
    for (long long t = 0; t < team; t++) {
        const Events::Task &task = *tasks[t];
        if (task.span.begin < span.begin)
            Place{path, task.event, timeline_format::name(Category::implicit_task)}.refuse(
                "empieza antes que la región paralela");
        auto slices = events.slices.find({opened.number, t});
        Thread thread;
        thread.task = relative(task.span, span.begin);
        thread.task_event = task.event;
        thread.unbegun = task.event == opened.event;
        if (slices != events.slices.end()) {
            check_slices(slices->second, task, chunks, events, path);
            thread.slices = std::move(slices->second);
            for (Slice &slice : thread.slices)
                slice.span = relative(slice.span, span.begin);
        }
        mark_cut(thread, events.cut_events);
        mark_log_filled(thread, events, opened, t, task, lost);
        timed.threads.push_back(std::move(thread));
    }
    gather_loops(timed, events.loops, path);
    gather_locks(timed, events.locks);
    gather_task_places(timed, events.task_codes);
    gather_taskloops(timed, events.taskloop_shares, path);
    for (const Thread &thread : timed.threads)
        for (const Slice &slice : thread.slices)
            if (auto code = events.barrier_calls.find(slice.event);
                code != events.barrier_calls.end())
                timed.barrier_calls.emplace(slice.event, code->second);
    return timed;
}

}  // namespace

std::vector<Region> timed_regions(Events &events, bool chunks, bool lost, const std::string &path)
{
    std::vector<Region> timed;
    for (const Events::Region *region : regions_of(events, lost, path))
        timed.push_back(timed_region(events, *region, chunks, lost, path));
    for (Region &region : timed)
        region.in_league = region.outer > 0 && timed[region.outer - 1].league;
    // A taskloop's tasks are those of the team that met it.
    std::map<long long, int> region_of_taskloop;
    for (const Region &region : timed)
        for (const Region::Taskloop &taskloop : region.taskloops)
            if (auto [at, added] = region_of_taskloop.try_emplace(taskloop.number, region.number);
                !added) {
                Place{path, taskloop.event, timeline_format::name(Category::task)}.refuse(
                    "es de una tarea del taskloop " + std::to_string(taskloop.number) +
                    " en la región " + std::to_string(region.number) +
                    ", y otras de sus tareas son de la región " + std::to_string(at->second));
            }
    return timed;
}

}  // namespace timeline_reading
