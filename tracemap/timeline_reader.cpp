// Reading a timeline file as strictly as a trace is read: a bounded number
// of bytes and of nesting levels, every field of its type and range, and
// events that make one parallel region. Text from the file reaches a
// message only quoted, and no library's exception leaves this file.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <rapidjson/encodings.h>
#include <rapidjson/rapidjson.h>
#include <rapidjson/reader.h>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "bounded_file.hpp"
#include "input.hpp"
#include "json_value.hpp"
#include "loops.hpp"
#include "run.hpp"
#include "timeline_events.hpp"
#include "timeline_fields.hpp"
#include "timeline_format.hpp"
#include "timeline_reader.hpp"

namespace {

// A timeline nests four deep (the document, traceEvents, an event, its
// args); members that readers ignore may nest a little deeper, no more.
constexpr int max_depth = 16;

const char *const tools[] = {"libtracemap-ompt", "libtracemap-gomp"};
const char not_a_timeline[] = "no es un timeline de libtracemap-ompt ni de libtracemap-gomp";

using timeline_format::Category;
using timeline_reading::Events;
using timeline_reading::integer_in;
using timeline_reading::Place;
using timeline_reading::read_event;
using timeline_reading::refuse;
using timeline_reading::text_member;
using timeline_reading::Value;

// Follows the parser through the document: each element of traceEvents is
// read as it closes and then dropped, so that what is kept is the slices,
// never the JSON of the events. The first fault of an event is kept for
// later: a timeline that lost events says so before any of them is blamed.
class DocumentReader : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, DocumentReader> {
  public:
    explicit DocumentReader(const std::string &path) : path_(path) {}

    bool Null() { return scalar(Value::Kind::null, "null"); }
    bool Bool(bool value) { return scalar(Value::Kind::boolean, value ? "true" : "false"); }
    // Numbers come as their text (kParseNumbersAsStringsFlag).
    bool RawNumber(const char *text, rapidjson::SizeType length, bool /*copy*/)
    {
        return scalar(Value::Kind::number, {text, length});
    }
    bool String(const char *text, rapidjson::SizeType length, bool /*copy*/)
    {
        return scalar(Value::Kind::string, {text, length});
    }
    bool Key(const char *text, rapidjson::SizeType length, bool /*copy*/)
    {
        key_.assign(text, length);
        if (open_.size() == 1) {
            bool known = key_ == "traceEvents" || key_ == "displayTimeUnit" ||
                         key_ == "otherData" || key_ == timeline_format::version_member;
            if (!known || !members_.insert(key_).second)
                foreign_ = true;
        }
        return true;
    }
    bool StartObject() { return start(Value::Kind::object); }
    bool EndObject(rapidjson::SizeType /*members*/) { return end(); }
    bool StartArray() { return start(Value::Kind::array); }
    bool EndArray(rapidjson::SizeType /*elements*/) { return end(); }

    // What made the parser stop early, if the reader did: the document
    // nests too deep.
    const std::string &stopped() const { return stopped_; }
    const Value &document() const { return document_; }

    // The document as a whole: the version of its format, first, since
    // another version may differ in anything else; its other three
    // members, what otherData says of the run, and then the first fault of
    // an event, if any.
    Timeline finish(const Value &document) const
    {
        const Value *version =
            document.is_object() ? document.find(timeline_format::version_member) : nullptr;
        if (version != nullptr)
            check_version(*version);
        const Value *events = document.find("traceEvents"), *about = document.find("otherData");
        if (!document.is_object() || foreign_ || document.size() != (version != nullptr ? 4 : 3) ||
            events == nullptr || !events->is_array() || about == nullptr || !about->is_object())
            refuse(path_, not_a_timeline);
        Timeline timeline = read_other_data(*about);
        const std::string *unit = text_member(document, "displayTimeUnit");
        if (unit == nullptr || *unit != "ns")
            refuse(path_, "no tiene «displayTimeUnit»: «ns»");
        if (!fault_.empty())
            throw InputError(0, fault_);
        return timeline;
    }

    Events &events() { return events_; }

  private:
    // A file of another version of the format is refused as such, before
    // anything it holds is judged by this one.
    void check_version(const Value &version) const
    {
        if (!version.is_integer())
            refuse(path_, std::string("no tiene «") + timeline_format::version_member + "» entero");
        if (version.text != std::to_string(timeline_format::version))
            refuse(path_, "es de la versión " + version.text +
                              " del formato, y esta versión de tracemap lee la " +
                              std::to_string(timeline_format::version));
    }

    [[noreturn]] void missing(const char *key, const char *what) const
    {
        refuse(path_, std::string("no tiene en «otherData» un «") + key + "» " + what);
    }

    Timeline read_other_data(const Value &about) const
    {
        Timeline timeline;
        Recording &recording = timeline.recording;
        recording.label = path_;
        const std::string *tool = text_member(about, "tool");
        if (tool == nullptr ||
            std::find(std::begin(tools), std::end(tools), *tool) == std::end(tools))
            refuse(path_, not_a_timeline);
        recording.tool = *tool;
        const char *recorder = recording.tool == tools[0] ? "ompt" : "gomp";
        const std::string *said = text_member(about, "recorder");
        if (said == nullptr || *said != recorder)
            refuse(path_, "no tiene en «otherData» «recorder»: «" + std::string(recorder) +
                              "», el de " + recording.tool);
        const std::string *program = text_member(about, "program");
        const std::string *runtime = text_member(about, "runtime");
        if (program == nullptr)
            missing("program", "de texto");
        if (runtime == nullptr)
            missing("runtime", "de texto");
        recording.program = *program;
        recording.runtime = *runtime;
        // yyyymm, as _OPENMP gives the version.
        const Value *openmp = about.find("openmp");
        long long version = 0;
        if (openmp == nullptr || !integer_in(*openmp, 199701, 999912, version) ||
            version % 100 < 1 || version % 100 > 12)
            missing("openmp", "que sea una versión aaaamm");
        const Value *chunks = about.find("chunks");
        if (chunks == nullptr || !chunks->is_boolean())
            missing("chunks", "true o false");
        recording.chunks = chunks->truth();
        const Value *unseen = about.find("unseen");
        if (unseen == nullptr || !unseen->is_array() ||
            !std::all_of(unseen->begin(), unseen->end(),
                         [](const auto &thing) { return thing.second.is_string(); }))
            missing("unseen", "que sea una lista de textos");
        for (const auto &thing : *unseen)
            recording.unseen.push_back(thing.second.text);
        // Loops that the recorder counted outside every region, where it
        // records none; said only when there are some.
        if (const Value *outside = about.find("loops_outside");
            outside != nullptr && !integer_in(*outside, 0, max_iterations, recording.loops_outside))
            missing("loops_outside", "entero de 0 en adelante");
        const Value *dropped = about.find("dropped");
        if (dropped == nullptr || !dropped->is_integer() || dropped->text[0] == '-')
            missing("dropped", "entero de 0 en adelante");
        if (dropped->text != "0")
            refuse(path_, "está incompleto: su registro perdió " + dropped->text +
                              (dropped->text == "1" ? " evento" : " eventos") +
                              ", y sin ellos no puede dibujarse ni compararse con la traza");
        return timeline;
    }

    // An element of traceEvents, read and dropped.
    void take_event(const Value &event)
    {
        int number = ++read_;
        if (!fault_.empty())
            return;
        try {
            read_event(event, Place{path_, number, ""}, events_);
        } catch (const InputError &error) {
            fault_ = error.what();
        }
    }

    // Where the value that begins now goes: the document, the one element
    // of traceEvents being read, or a new member of the container it is in.
    Value &next_value()
    {
        if (open_.empty())
            return document_;
        if (open_.size() == 2 && open_[1] == events_array_)
            return event_;
        Value &in = *open_.back();
        return in.append(in.is_object() ? std::string_view(key_) : std::string_view());
    }

    bool scalar(Value::Kind kind, std::string_view text)
    {
        Value &value = next_value();
        value.reset(kind, text);
        if (&value == &event_)
            take_event(event_);
        return true;
    }

    bool start(Value::Kind kind)
    {
        if (open_.size() >= max_depth) {
            stopped_ = "anida más de " + std::to_string(max_depth) +
                       " niveles de objetos y listas, más que ningún timeline";
            return false;
        }
        Value &opened = next_value();
        opened.reset(kind);
        if (open_.size() == 1 && key_ == "traceEvents" && kind == Value::Kind::array)
            events_array_ = &opened;
        open_.push_back(&opened);
        return true;
    }

    bool end()
    {
        const Value *done = open_.back();
        open_.pop_back();
        if (done == &event_)
            take_event(event_);
        if (done == events_array_)
            events_array_ = nullptr;
        return true;
    }

    const std::string &path_;
    // The containers being filled, outermost first. Each is the document,
    // the event or a member of the one before it, which gains no member
    // while it is open, so that the pointer stays good.
    std::vector<Value *> open_;
    const Value *events_array_ = nullptr;  // traceEvents, while it is open
    std::string key_;                      // the key of the value being read
    Value document_;
    Value event_;  // the element of traceEvents being read
    std::set<std::string> members_;
    bool foreign_ = false;  // a member no timeline has, or one given twice
    int read_ = 0;          // elements of traceEvents so far
    std::string stopped_;
    std::string fault_;
    Events events_;
};

const char *category_of(Activity activity)
{
    static const Category categories[] = {Category::chunk,  Category::loop,    Category::single,
                                          Category::master, Category::barrier, Category::single};
    return timeline_format::name(categories[static_cast<int>(activity)]);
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
std::vector<const Events::Task *> team_of(const Events &events, const Events::Region &region,
                                          const std::string &path)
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

// A thread's slices: inside its task (which began with the region or
// after), and never two of one kind at once (two chunks, two waits).
void check_slices(const std::vector<Slice> &slices, const Events::Task &task, bool chunks,
                  const std::string &path)
{
    std::map<std::string, std::vector<const Slice *>> by_kind;
    for (const Slice &slice : slices) {
        Place place{path, slice.event, category_of(slice.activity)};
        if (slice.span.begin < task.span.begin || slice.span.end > task.span.end)
            place.refuse("queda fuera de la tarea implícita de su thread (evento " +
                         std::to_string(task.event) + ")");
        if (slice.activity == Activity::chunk && !chunks)
            place.refuse("contradice «chunks»: false, que dice que el runtime no informa de "
                         "cada chunk");
        by_kind[place.what].push_back(&slice);
    }
    for (auto &[kind, same] : by_kind) {
        std::sort(same.begin(), same.end(), [](const Slice *a, const Slice *b) {
            return std::tie(a->span.begin, a->span.end, a->event) <
                   std::tie(b->span.begin, b->span.end, b->event);
        });
        for (std::size_t k = 1; k < same.size(); k++)
            if (same[k]->span.begin < same[k - 1]->span.end)
                Place{path, same[k]->event, kind}.refuse("se solapa con el evento " +
                                                         std::to_string(same[k - 1]->event) +
                                                         ", del mismo tipo y en el mismo thread");
    }
}

Span relative(Span span, double origin) { return {span.begin - origin, span.end - origin}; }

// The regions, by number: each numbered once, from 1 with none left out,
// nested only in one that began before it; one that no region is nested
// in opened by the initial thread, 0. A program may open none, and run
// only loops outside every region, but events of a region need it.
std::vector<const Events::Region *> regions_of(const Events &events, const std::string &path)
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
        regions.push_back(region);
    }
    for (const auto &[key, slices] : events.slices)
        if (!slices.empty() && (key.first > static_cast<long long>(regions.size())))
            Place{path, slices[0].event, category_of(slices[0].activity)}.refuse(
                "es de la región " + std::to_string(key.first) + ", que el timeline no tiene");
    for (const Events::Task &task : events.tasks)
        if (task.region > static_cast<long long>(regions.size()))
            Place{path, task.event, timeline_format::name(Category::implicit_task)}.refuse(
                "es de la región " + std::to_string(task.region) + ", que el timeline no tiene");
    return regions;
}

// One region, timed, its times from its own begin. Its threads' slices
// are moved out of the events, which no other region shares.
Region timed_region(Events &events, const Events::Region &opened, bool chunks,
                    const std::string &path)
{
    std::vector<const Events::Task *> tasks = team_of(events, opened, path);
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
        if (slices != events.slices.end()) {
            check_slices(slices->second, task, chunks, path);
            thread.slices = std::move(slices->second);
            for (Slice &slice : thread.slices)
                slice.span = relative(slice.span, span.begin);
        }
        timed.threads.push_back(std::move(thread));
    }
    gather_loops(timed, events.loops, path);
    return timed;
}

}  // namespace

Timeline read_timeline(const std::string &path, const std::string &name)
{
    const std::string &called = name.empty() ? path : name;
    BoundedFile file(path, max_timeline_bytes);
    if (!file.opened())
        refuse(path, std::string("no se puede leer: ") + std::strerror(file.error()));
    DocumentReader reader(called);
    rapidjson::Reader parser;
    // Iteratively, so that no nesting exhausts the stack before the reader
    // stops it; strict UTF-8, as RFC 8259 has it; numbers as they are written.
    constexpr unsigned flags = rapidjson::kParseIterativeFlag |
                               rapidjson::kParseValidateEncodingFlag |
                               rapidjson::kParseNumbersAsStringsFlag;
    bool parsed = !parser.Parse<flags>(file, reader).IsError();
    if (file.too_long())
        refuse(called, "pasa de " + std::to_string(max_timeline_bytes) +
                           " bytes, más que el timeline de cualquier ejecución");
    if (file.error() != 0)
        refuse(called, std::string("no se puede leer: ") + std::strerror(file.error()));
    if (!reader.stopped().empty())
        refuse(called, reader.stopped());
    if (!parsed)
        refuse(called, "no es JSON válido: ¿está cortado?");
    Timeline timeline = reader.finish(reader.document());
    Events &events = reader.events();
    timeline.recording.loops_outside += events.loops_outside;
    for (const Events::Region *region : regions_of(events, called))
        timeline.regions.push_back(
            timed_region(events, *region, timeline.recording.chunks, called));
    return timeline;
}
