#include "timeline_events.hpp"

#include <algorithm>
#include <array>
#include <climits>
#include <cstddef>
#include <iterator>
#include <malloc.h>
#include <new>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <type_traits>
#include <utility>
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
using ArgFields = decltype(EventFields::args);

// The categories' names, to be compared with an event's without measuring
// them each time.
constexpr auto category_words = [] {
    std::array<std::string_view, timeline_format::categories> words{};
    for (int k = 0; k < timeline_format::categories; k++)
        words[k] = timeline_format::category_names[k];
    return words;
}();

// The event's args, an object; or the event refused.
const ArgFields &args_of(const EventFields &event, const Place &place)
{
    const Scalar *args = event.members.find(Member::args);
    if (args == nullptr || !args->is_object())
        place.refuse("no tiene «args»");
    return event.args;
}

// The names of the process and of the threads, for viewers: checked, then
// left alone.
void read_metadata(const EventFields &event, Place &place)
{
    const std::string *name = text_member(event.members, Member::name);
    if (name == nullptr)
        place.refuse("no tiene «name» de texto");
    if (*name != "process_name" && *name != "thread_name" && *name != "thread_sort_index")
        place.refuse("es un metadato " + quoted(*name) + ", que ningún timeline tiene");
    place.what = *name;
    integer(event.members, Member::tid, 0, INT_MAX, place);
    const ArgFields &args = args_of(event, place);
    if (*name == "thread_sort_index")
        integer(args, Arg::sort_index, 0, INT_MAX, place);
    else if (text_member(args, Arg::name) == nullptr)
        place.refuse("no tiene en «args» un «name» de texto");
}

// The CPU time the event's thread used in it, when the recorder tells it
// (-1 when not): as exact as a time, and never more than the event lasted.
double cpu_time(const ArgFields &args, Span span, const Place &place)
{
    if (!args.contains(Arg::cpu))
        return -1;
    double cpu = microseconds(args, Arg::cpu, place);
    if (cpu > span.length())
        place.refuse("tiene en «args» «cpu» " + args.find(Arg::cpu)->text +
                     ", más que su «dur»: un thread no usa más CPU que el tiempo que pasa");
    return cpu;
}

// The region whose team the event's thread was in; 1 in a timeline that
// does not number them, which has one region; 0 for a construct met
// outside any region, which no region's drawing holds.
long long region_of(const ArgFields &args, const Place &place)
{
    return args.contains(Arg::region) ? integer(args, Arg::region, 0, INT_MAX, place) : 1;
}

// Where the construct is in the program, when the recorder says it: the
// ELF file and the address in it, both or neither.
Code code_of(const ArgFields &args, const Place &place)
{
    Code code;
    bool module = args.contains(Arg::module), address = args.contains(Arg::address);
    if (module != address)
        place.refuse("tiene en «args» «module» o «address» sin el otro");
    const Scalar *entry = args.find(Arg::entry);
    if (entry != nullptr && !module)
        place.refuse("tiene en «args» «entry» sin «address»");
    if (!module)
        return code;
    const std::string *path = text_member(args, Arg::module);
    if (path == nullptr || path->empty())
        place.refuse("no tiene en «args» un «module» de texto");
    code.module = *path;
    code.address = integer(args, Arg::address, 0, LLONG_MAX, place);
    if (entry != nullptr && !entry->is_boolean())
        place.refuse("no tiene en «args» un «entry» true o false");
    code.entry = entry != nullptr && entry->truth();
    return code;
}

// What a loop event says of its loop; a timeline that does not say the
// schedule has none of it.
LoopFacts loop_facts(const ArgFields &args, const Place &place)
{
    using timeline_format::schedule_names;
    LoopFacts facts;
    if (args.contains(Arg::schedule)) {
        const std::string *schedule = text_member(args, Arg::schedule);
        if (schedule == nullptr || std::find(std::begin(schedule_names), std::end(schedule_names),
                                             *schedule) == std::end(schedule_names))
            place.refuse(
                "no tiene en «args» un «schedule» static, dynamic, guided, auto, sections o "
                "unknown");
        facts.schedule = *schedule;
    }
    if (args.contains(Arg::chunk_size))
        facts.chunk_size = integer(args, Arg::chunk_size, 0, max_iterations, place);
    if (args.contains(Arg::iterations))
        facts.iterations = integer(args, Arg::iterations, 0, max_iterations, place);
    if (args.contains(Arg::pass))
        facts.second_pass = integer(args, Arg::pass, 1, 2, place) == 2;
    facts.code = code_of(args, place);
    return facts;
}

// What a mutex-wait or mutex-held event says of its lock: its kind, the
// lock, a named critical's name, where the construct is.
Events::LockFacts lock_facts(const ArgFields &args, const Place &place)
{
    using timeline_format::mutex_names;
    const std::string *kind = text_member(args, Arg::kind);
    const char *const *known =
        kind == nullptr ? std::end(mutex_names)
                        : std::find(std::begin(mutex_names), std::end(mutex_names), *kind);
    if (known == std::end(mutex_names))
        place.refuse(
            "no tiene en «args» un «kind» critical, lock, nest_lock, ordered, atomic o reduction");
    Events::LockFacts facts{static_cast<Mutex>(known - std::begin(mutex_names)),
                            integer(args, Arg::lock, 0, LLONG_MAX, place), "", Code{}};
    if (args.contains(Arg::name)) {
        const std::string *name = text_member(args, Arg::name);
        if (name == nullptr || name->empty())
            place.refuse("no tiene en «args» un «name» de texto");
        if (facts.kind != Mutex::critical)
            place.refuse("tiene en «args» «name», que solo tiene un critical");
        facts.name = *name;
    }
    facts.code = code_of(args, place);
    return facts;
}

// A parallel event's region, its number `region`, begun by `thread`.
Events::Region region_of_event(const ArgFields &args, const Place &place, long long thread,
                               long long region, Span span)
{
    const Scalar *league = args.find(Arg::league);
    if (league != nullptr && !league->is_boolean())
        place.refuse("no tiene en «args» un «league» true o false");
    // The run-sched-var: one of the kinds omp_get_schedule tells, with its
    // chunk size, or neither.
    std::string run_schedule;
    if (args.contains(Arg::run_schedule) || args.contains(Arg::run_chunk_size)) {
        const std::string *kind = text_member(args, Arg::run_schedule);
        if (kind == nullptr ||
            (*kind != "static" && *kind != "dynamic" && *kind != "guided" && *kind != "auto") ||
            !args.contains(Arg::run_chunk_size))
            place.refuse("no tiene en «args» un «run_schedule» static, dynamic, guided o auto "
                         "con su «run_chunk_size»");
        run_schedule = *kind;
    }
    long long run_chunk_size =
        run_schedule.empty() ? 0 : integer(args, Arg::run_chunk_size, 0, INT_MAX, place);
    return {place.event,
            thread,
            integer(args, Arg::requested, 1, INT_MAX, place),
            region,
            args.contains(Arg::outer) ? integer(args, Arg::outer, 0, INT_MAX, place) : 0,
            span,
            code_of(args, place),
            league != nullptr && league->truth(),
            args.contains(Arg::cut),
            run_schedule,
            run_chunk_size};
}

Slice slice_of(Activity activity, Span span, int event)
{
    Slice made;
    made.activity = activity;
    made.span = span;
    made.event = event;
    return made;
}

// What a task event of a taskloop's task says of its share: its
// iterations, both or neither, within the taskloop's when it says them.
TaskloopShare taskloop_share(const ArgFields &args, const Place &place)
{
    TaskloopShare share;
    share.taskloop = integer(args, Arg::taskloop, 1, LLONG_MAX, place);
    if (args.contains(Arg::first) != args.contains(Arg::count))
        place.refuse("tiene en «args» «first» o «count» sin el otro");
    if (args.contains(Arg::first)) {
        share.first = integer(args, Arg::first, 0, max_iterations, place);
        share.count = integer(args, Arg::count, 1, max_iterations, place);
    }
    if (args.contains(Arg::iterations))
        share.iterations = integer(args, Arg::iterations, 1, max_iterations, place);
    if (const Scalar *splits = args.find(Arg::splits); splits != nullptr) {
        if (!splits->is_boolean())
            place.refuse("no tiene en «args» un «splits» true o false");
        share.splits = splits->truth();
    }
    if (share.splits && share.count > 0)
        place.refuse("tiene en «args» «splits» y también iteraciones: una tarea que reparte el "
                     "rango de su taskloop entre otras no hace ninguna");
    if (share.iterations > 0 && share.first + share.count > share.iterations)
        place.refuse("hace las iteraciones " + std::to_string(share.first) + "–" +
                     std::to_string(share.first + share.count - 1) + " de un taskloop de " +
                     std::to_string(share.iterations) + ", que acaba en la " +
                     std::to_string(share.iterations - 1));
    return share;
}

// A task event's stretch of its task: its number, who created it, and
// where, into `events`.
Slice task_of(const ArgFields &args, Span span, const Place &place, Events &events)
{
    Slice task = slice_of(Activity::task, span, place.event);
    task.first = integer(args, Arg::task, 1, LLONG_MAX, place);
    if (args.contains(Arg::creator))
        task.creator = static_cast<int>(integer(args, Arg::creator, 0, INT_MAX, place));
    events.task_codes.emplace(place.event, code_of(args, place));
    if (args.contains(Arg::entry))
        place.refuse("tiene en «args» «entry», y una tarea se crea en una llamada");
    // Its iterations mean something only with its taskloop, as a chunk's
    // args mean nothing on a barrier.
    if (args.contains(Arg::taskloop))
        events.taskloop_shares.emplace(place.event, taskloop_share(args, place));
    return task;
}

// A task-wait event's wait, its kind in `first`.
Slice task_wait_of(const ArgFields &args, Span span, const Place &place)
{
    using timeline_format::task_wait_names;
    const std::string *kind = text_member(args, Arg::kind);
    const char *const *known =
        kind == nullptr ? std::end(task_wait_names)
                        : std::find(std::begin(task_wait_names), std::end(task_wait_names), *kind);
    if (known == std::end(task_wait_names))
        place.refuse("no tiene en «args» un «kind» taskwait o taskgroup");
    Slice wait = slice_of(Activity::task_wait, span, place.event);
    wait.first = known - std::begin(task_wait_names);
    return wait;
}

// A thread of a team runs on one thread of the operating system: its
// events are in one row. (One row may hold several threads of a team: a
// league that libgomp runs on the host runs its teams one after another
// on the initial thread.)
void place_row(Events &events, long long region, long long thread, long long row,
               const Place &place)
{
    auto [row_of, new_thread] = events.row_of.try_emplace({region, thread}, row);
    if (!new_thread && row_of->second != row)
        place.refuse("pone el thread " + std::to_string(thread) + " de la región " +
                     std::to_string(region) + " en la fila («tid») " + std::to_string(row) +
                     ", y un evento anterior en la " + std::to_string(row_of->second) +
                     ": un thread de un equipo no pasa de una fila a otra");
}

// The row of a complete event's thread, its tid, and whether the event
// says the thread's number in its team in its args, as version 2 of the
// format does (version 1 gave that number as the tid, below
// max_timeline_threads); the first event of each kind kept for the
// version to judge once it is known.
std::pair<bool, long long> row_of_event(const EventFields &event, const Place &place,
                                        Events &events)
{
    const Scalar *given_args = event.members.find(Member::args);
    bool numbered =
        given_args != nullptr && given_args->is_object() && event.args.contains(Arg::thread);
    long long row = integer(event.members, Member::tid, 0,
                            numbered ? INT_MAX : max_timeline_threads - 1, place);
    std::pair<int, std::string> &first = numbered ? events.first_numbered : events.first_unnumbered;
    if (first.first == 0)
        first = {place.event, place.what};
    return {numbered, row};
}

// The category of a complete event, which its place then names it by.
Category category_of(const EventFields &event, Place &place)
{
    const std::string *category = text_member(event.members, Member::cat);
    if (category == nullptr)
        place.refuse("no tiene «cat» de texto");
    const std::string_view *known =
        std::find(category_words.begin(), category_words.end(), *category);
    if (known == category_words.end())
        place.refuse("tiene «cat» " + quoted(*category) + ", que ningún timeline tiene");
    place.what = *category;
    return static_cast<Category>(known - category_words.begin());
}

// An event still open when the program was ended, which ends at the last
// moment recorded: counted, for a check that the timeline is of such a run.
void count_cut(const ArgFields &args, Place &place, Events &events)
{
    if (const Scalar *cut = args.find(Arg::cut); cut != nullptr) {
        if (!cut->is_boolean() || !cut->truth())
            place.refuse("tiene en «args» un «cut» que no es true");
        events.cut++;
        events.cut_events.push_back(place.event);
    }
}

// A complete event: a construct on a thread, from ts for dur.
void read_complete(const EventFields &event, Place &place, Events &events)
{
    const Category read_category = category_of(event, place);
    if (text_member(event.members, Member::name) == nullptr)
        place.refuse("no tiene «name» de texto");
    auto [numbered, row] = row_of_event(event, place, events);
    Span span;
    span.begin = microseconds(event.members, Member::ts, place);
    span.end = span.begin + microseconds(event.members, Member::dur, place);
    Events::RowEvents &in_row = events.row_events[row];
    in_row.count++;
    in_row.last_begin = std::max(in_row.last_begin, span.begin);
    const ArgFields &args = args_of(event, place);
    long long thread =
        numbered ? integer(args, Arg::thread, 0, max_timeline_threads - 1, place) : row;
    double cpu = cpu_time(args, span, place);
    long long region = region_of(args, place);
    count_cut(args, place, events);
    SliceBlocks &slices = events.slices_of(region, thread);
    std::size_t before = slices.size();
    switch (read_category) {
    case Category::parallel:
        events.regions.push_back(region_of_event(args, place, thread, region, span));
        break;
    case Category::implicit_task:
        events.tasks.push_back(
            {place.event, thread, integer(args, Arg::team, 1, INT_MAX, place), region, span});
        events.tasks_in[region].push_back(events.tasks.size() - 1);
        break;
    case Category::chunk: {
        Slice chunk = slice_of(Activity::chunk, span, place.event);
        chunk.first = integer(args, Arg::first, 0, max_iterations, place);
        chunk.count = integer(args, Arg::count, 1, max_iterations, place);
        slices.push_back(chunk);
        break;
    }
    case Category::single: {
        const Scalar *executor = args.find(Arg::executor);
        if (executor == nullptr || !executor->is_boolean())
            place.refuse("no tiene en «args» un «executor» true o false");
        slices.push_back(slice_of(executor->truth() ? Activity::single : Activity::other_single,
                                  span, place.event));
        break;
    }
    case Category::barrier: {
        const std::string *kind = text_member(args, Arg::kind);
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
    case Category::task:
        slices.push_back(task_of(args, span, place, events));
        break;
    case Category::task_wait:
        slices.push_back(task_wait_of(args, span, place));
        break;
    case Category::mutex_wait:
    case Category::mutex_held:
        events.locks.emplace(place.event, lock_facts(args, place));
        slices.push_back(slice_of(read_category == Category::mutex_wait ? Activity::mutex_wait
                                                                        : Activity::mutex_held,
                                  span, place.event));
        break;
    }
    // A region's thread is the one that started it, in the outer team.
    if (numbered)
        place_row(events,
                  read_category == Category::parallel ? events.regions.back().outer : region,
                  thread, row, place);
    if (slices.size() > before)
        slices.back().cpu = cpu;
}

}  // namespace

// Blocks of the last size are mapped; the first few, small, come from
// malloc, as most threads of a timeline of many regions need no more.
constexpr std::size_t mapped_block = 4096;
static_assert(std::is_trivially_copyable_v<Slice> && std::is_trivially_destructible_v<Slice>);

void SliceBlocks::add_block()
{
    std::size_t size = blocks_.empty() ? first_block : blocks_.back().size * 2;
    size = size < last_block ? size : last_block;
    void *room = nullptr;
    if (size >= mapped_block) {
        room = mmap(nullptr, size * sizeof(Slice), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (room == MAP_FAILED)
            throw std::bad_alloc();
    } else {
        room = ::operator new(size * sizeof(Slice));
    }
    blocks_.push_back({static_cast<Slice *>(room), size});
    used_ = 0;
}

void SliceBlocks::free_block(const Block &block)
{
    // Slices are trivially destroyed: the room is all there is to free.
    if (block.size >= mapped_block)
        munmap(block.slices, block.size * sizeof(Slice));
    else
        ::operator delete(block.slices);
}

SliceBlocks::~SliceBlocks()
{
    for (const Block &block : blocks_)
        free_block(block);
}

std::vector<Slice> SliceBlocks::take()
{
    std::vector<Slice> all;
    all.reserve(count_);
    for (std::size_t k = 0; k < blocks_.size(); k++) {
        const Block &block = blocks_[k];
        all.insert(all.end(), block.slices,
                   block.slices + (k + 1 == blocks_.size() ? used_ : block.size));
        free_block(block);
    }
    blocks_.clear();
    used_ = count_ = 0;
    return all;
}

void Events::settle()
{
    for (auto &[key, blocks] : gathered)
        slices.emplace(key, blocks.take());
    gathered.clear();
    // The small blocks, freed into malloc's heap, given back to the
    // system: what comes next, the loops' chunks, is mapped apart.
    malloc_trim(0);
}

void check_numbering(const Events &events, long long version, const std::string &path)
{
    auto [event, what] = version >= 2 ? events.first_unnumbered : events.first_numbered;
    if (event == 0)
        return;
    Place place{path, event, what};
    if (version >= 2)
        place.refuse("no tiene en «args» un «thread»: en la versión 2 del formato cada evento "
                     "dice el número de su thread en su equipo");
    place.refuse("tiene en «args» un «thread», que solo tienen los timelines de la versión 2 del "
                 "formato");
}

void read_event(const EventFields &event, Place place, Events &events)
{
    if (!event.object)
        place.refuse("no es un objeto");
    const std::string *phase = text_member(event.members, Member::ph);
    if (phase == nullptr || (*phase != "X" && *phase != "M"))
        place.refuse("no es un evento completo («ph»: «X») ni un metadato («ph»: «M»)");
    long long pid = integer(event.members, Member::pid, 0, LLONG_MAX, place);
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
