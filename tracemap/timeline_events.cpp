#include "timeline_events.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <iterator>
#include <string>
#include <vector>

#include "json_value.hpp"
#include "loops.hpp"
#include "run.hpp"
#include "text.hpp"
#include "timeline_fields.hpp"
#include "timeline_format.hpp"

namespace timeline_reading {

namespace {

using timeline_format::Category;

// The names of the process and of the threads, for viewers: checked, then
// left alone.
void read_metadata(const Value &event, Place &place)
{
    const std::string *name = text_member(event, "name");
    if (name == nullptr)
        place.refuse("no tiene «name» de texto");
    if (*name != "process_name" && *name != "thread_name" && *name != "thread_sort_index")
        place.refuse("es un metadato " + quoted(*name) + ", que ningún timeline tiene");
    place.what = *name;
    integer(event, "tid", 0, INT_MAX, place);
    const Value &args = args_of(event, place);
    if (*name == "thread_sort_index")
        integer(args, "sort_index", 0, INT_MAX, place);
    else if (text_member(args, "name") == nullptr)
        place.refuse("no tiene en «args» un «name» de texto");
}

// The CPU time the event's thread used in it, when the recorder tells it
// (-1 when not): as exact as a time, and never more than the event lasted.
double cpu_time(const Value &args, Span span, const Place &place)
{
    if (!args.contains("cpu"))
        return -1;
    double cpu = microseconds(args, "cpu", place);
    if (cpu > span.length())
        place.refuse("tiene en «args» «cpu» " + args.find("cpu")->text +
                     ", más que su «dur»: un thread no usa más CPU que el tiempo que pasa");
    return cpu;
}

// The region whose team the event's thread was in; 1 in a timeline that
// does not number them, which has one region; 0 for a construct met
// outside any region, which no region's drawing holds.
long long region_of(const Value &args, const Place &place)
{
    return args.contains("region") ? integer(args, "region", 0, INT_MAX, place) : 1;
}

// Where the construct is in the program, when the recorder says it: the
// ELF file and the address in it, both or neither.
Code code_of(const Value &args, const Place &place)
{
    Code code;
    bool module = args.contains("module"), address = args.contains("address");
    if (module != address)
        place.refuse("tiene en «args» «module» o «address» sin el otro");
    const Value *entry = args.find("entry");
    if (entry != nullptr && !module)
        place.refuse("tiene en «args» «entry» sin «address»");
    if (!module)
        return code;
    const std::string *path = text_member(args, "module");
    if (path == nullptr || path->empty())
        place.refuse("no tiene en «args» un «module» de texto");
    code.module = *path;
    code.address = integer(args, "address", 0, LLONG_MAX, place);
    if (entry != nullptr && !entry->is_boolean())
        place.refuse("no tiene en «args» un «entry» true o false");
    code.entry = entry != nullptr && entry->truth();
    return code;
}

// What a loop event says of its loop; a timeline that does not say the
// schedule has none of it.
LoopFacts loop_facts(const Value &args, const Place &place)
{
    using timeline_format::schedule_names;
    LoopFacts facts;
    if (args.contains("schedule")) {
        const std::string *schedule = text_member(args, "schedule");
        if (schedule == nullptr || std::find(std::begin(schedule_names), std::end(schedule_names),
                                             *schedule) == std::end(schedule_names))
            place.refuse(
                "no tiene en «args» un «schedule» static, dynamic, guided, auto, sections o "
                "unknown");
        facts.schedule = *schedule;
    }
    if (args.contains("chunk_size"))
        facts.chunk_size = integer(args, "chunk_size", 0, max_iterations, place);
    if (args.contains("iterations"))
        facts.iterations = integer(args, "iterations", 0, max_iterations, place);
    facts.code = code_of(args, place);
    return facts;
}

// What a mutex-wait or mutex-held event says of its lock: its kind, the
// lock, a named critical's name, where the construct is.
Events::LockFacts lock_facts(const Value &args, const Place &place)
{
    using timeline_format::mutex_names;
    const std::string *kind = text_member(args, "kind");
    const char *const *known =
        kind == nullptr ? std::end(mutex_names)
                        : std::find(std::begin(mutex_names), std::end(mutex_names), *kind);
    if (known == std::end(mutex_names))
        place.refuse("no tiene en «args» un «kind» critical, lock, nest_lock, ordered o atomic");
    Events::LockFacts facts{static_cast<Mutex>(known - std::begin(mutex_names)),
                            integer(args, "lock", 0, LLONG_MAX, place), "", Code{}};
    if (args.contains("name")) {
        const std::string *name = text_member(args, "name");
        if (name == nullptr || name->empty())
            place.refuse("no tiene en «args» un «name» de texto");
        if (facts.kind != Mutex::critical)
            place.refuse("tiene en «args» «name», que solo tiene un critical");
        facts.name = *name;
    }
    facts.code = code_of(args, place);
    return facts;
}

Slice slice_of(Activity activity, Span span, int event)
{
    Slice made;
    made.activity = activity;
    made.span = span;
    made.event = event;
    return made;
}

// A complete event: a construct on a thread, from ts for dur.
void read_complete(const Value &event, Place &place, Events &events)
{
    using timeline_format::category_names;
    const std::string *category = text_member(event, "cat");
    if (category == nullptr)
        place.refuse("no tiene «cat» de texto");
    const char *const *known =
        std::find(std::begin(category_names), std::end(category_names), *category);
    if (known == std::end(category_names))
        place.refuse("tiene «cat» " + quoted(*category) + ", que ningún timeline tiene");
    place.what = *category;
    if (text_member(event, "name") == nullptr)
        place.refuse("no tiene «name» de texto");
    long long thread = integer(event, "tid", 0, max_threads_drawn - 1, place);
    Span span;
    span.begin = microseconds(event, "ts", place);
    span.end = span.begin + microseconds(event, "dur", place);
    const Value &args = args_of(event, place);
    double cpu = cpu_time(args, span, place);
    long long region = region_of(args, place);
    std::vector<Slice> &slices = events.slices[{region, thread}];
    std::size_t before = slices.size();
    switch (static_cast<Category>(known - std::begin(category_names))) {
    case Category::parallel:
        events.regions.push_back(
            {place.event, thread, integer(args, "requested", 1, INT_MAX, place), region,
             args.contains("outer") ? integer(args, "outer", 0, INT_MAX, place) : 0, span,
             code_of(args, place)});
        break;
    case Category::implicit_task:
        events.tasks.push_back(
            {place.event, thread, integer(args, "team", 1, INT_MAX, place), region, span});
        events.tasks_in[region].push_back(events.tasks.size() - 1);
        break;
    case Category::chunk: {
        Slice chunk = slice_of(Activity::chunk, span, place.event);
        chunk.first = integer(args, "first", 0, max_iterations, place);
        chunk.count = integer(args, "count", 1, max_iterations, place);
        slices.push_back(chunk);
        break;
    }
    case Category::single: {
        const Value *executor = args.find("executor");
        if (executor == nullptr || !executor->is_boolean())
            place.refuse("no tiene en «args» un «executor» true o false");
        slices.push_back(slice_of(executor->truth() ? Activity::single : Activity::other_single,
                                  span, place.event));
        break;
    }
    case Category::barrier: {
        const std::string *kind = text_member(args, "kind");
        Slice wait = slice_of(Activity::wait, span, place.event);
        int known = 0;
        while (known < barrier_kinds &&
               (kind == nullptr || *kind != barrier_name(static_cast<Barrier>(known))))
            known++;
        if (known == barrier_kinds)
            place.refuse("no tiene en «args» un «kind» explicit, single, loop, region o "
                         "explicit-or-static-loop");
        wait.barrier = static_cast<Barrier>(known);
        if (Code code = code_of(args, place); !code.module.empty())
            events.barrier_calls.emplace(place.event, code);
        slices.push_back(wait);
        break;
    }
    case Category::loop:
        slices.push_back(slice_of(Activity::loop, span, place.event));
        events.loops.emplace(place.event, loop_facts(args, place));
        events.loops_outside += region == 0;
        break;
    case Category::master:
        slices.push_back(slice_of(Activity::master, span, place.event));
        break;
    case Category::task: {
        Slice task = slice_of(Activity::task, span, place.event);
        task.first = integer(args, "task", 1, LLONG_MAX, place);
        code_of(args, place);
        if (args.contains("entry"))
            place.refuse("tiene en «args» «entry», y una tarea se crea en una llamada");
        slices.push_back(task);
        break;
    }
    case Category::mutex_wait:
    case Category::mutex_held:
        events.locks.emplace(place.event, lock_facts(args, place));
        slices.push_back(slice_of(static_cast<Category>(known - std::begin(category_names)) ==
                                          Category::mutex_wait
                                      ? Activity::mutex_wait
                                      : Activity::mutex_held,
                                  span, place.event));
        break;
    }
    if (slices.size() > before)
        slices.back().cpu = cpu;
}

}  // namespace

void read_event(const Value &event, Place place, Events &events)
{
    if (!event.is_object())
        place.refuse("no es un objeto");
    const std::string *phase = text_member(event, "ph");
    if (phase == nullptr || (*phase != "X" && *phase != "M"))
        place.refuse("no es un evento completo («ph»: «X») ni un metadato («ph»: «M»)");
    long long pid = integer(event, "pid", 0, LLONG_MAX, place);
    if (events.pid < 0)
        events.pid = pid;
    else if (pid != events.pid)
        place.refuse("es del proceso " + std::to_string(pid) + ", y los anteriores del " +
                     std::to_string(events.pid));
    if (*phase == "M")
        read_metadata(event, place);
    else
        read_complete(event, place, events);
}

}  // namespace timeline_reading
