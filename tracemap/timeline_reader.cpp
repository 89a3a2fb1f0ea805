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
#include "timeline_regions.hpp"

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
    timeline.regions = timeline_reading::timed_regions(events, timeline.recording.chunks, called);
    return timeline;
}
