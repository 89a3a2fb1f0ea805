// Reading a timeline file as strictly as a trace is read: a bounded number
// of bytes (bounded_file) and of nesting levels, every field of its type
// and range (timeline_fields), each event checked as it closes
// (timeline_events), the document as a whole (timeline_document), and
// events that make parallel regions (timeline_regions). Here, the parse:
// RapidJSON's events taken into the typed fields of one element of
// traceEvents at a time (timeline_events), and what the document says of
// the run into JSON values (json_value). Text from the file reaches a
// message only quoted, and no library's exception leaves the reader.
#include <cstddef>
#include <cstring>
#include <iterator>
#include <rapidjson/encodings.h>
#include <rapidjson/rapidjson.h>
#include <rapidjson/reader.h>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bounded_file.hpp"
#include "input.hpp"
#include "json_value.hpp"
#include "run.hpp"
#include "timeline_document.hpp"
#include "timeline_events.hpp"
#include "timeline_fields.hpp"
#include "timeline_format.hpp"
#include "timeline_reader.hpp"
#include "timeline_regions.hpp"

namespace {

// A timeline nests four deep (the document, traceEvents, an event, its
// args); members that readers ignore may nest a little deeper, no more.
constexpr int max_depth = 16;

using timeline_reading::EventFields;
using timeline_reading::Events;
using timeline_reading::Member;
using timeline_reading::Place;
using timeline_reading::read_event;
using timeline_reading::refuse;
using timeline_reading::Scalar;
using timeline_reading::Value;

// Follows the parser through the document: each element of traceEvents is
// taken into its typed fields as it is parsed, checked as it closes and
// then dropped, so that what is kept is the slices, never the JSON of the
// events. The rest of the document, a few members, is kept as values. The
// first fault of an event is kept for later: a timeline that lost events
// says so before any of them is blamed.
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
        std::string_view key(text, length);
        if (depth_ == 0 && skipped_ > 0)
            return true;
        if (depth_ == 1) {
            member_ = event_.members.index(key);
        } else if (depth_ == 2 && in_args_) {
            arg_ = event_.args.index(key);
        } else if (depth_ == 0) {
            key_.assign(text, length);
            if (open_.size() == 1) {
                if (!timeline_reading::is_document_member(key_) || !members_.insert(key_).second)
                    foreign_ = true;
            }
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

    // The document as a whole, and then the first fault of an event, if
    // any.
    Timeline finish(const Value &document) const
    {
        Timeline timeline = timeline_reading::read_document(document, unseen_, foreign_, path_);
        if (!fault_.empty() && timeline.recording.dropped > 0)
            refuse(path_, timeline_reading::incomplete(timeline.recording.dropped));
        if (!fault_.empty())
            throw InputError(0, fault_);
        const Value *version = document.find(timeline_format::version_member);
        timeline_reading::check_numbering(
            events_, version != nullptr ? std::stoll(version->text) : 1, path_);
        return timeline;
    }

    Events &events() { return events_; }

  private:
    // An element of traceEvents, read and dropped.
    void take_event()
    {
        int number = ++read_;
        if (!fault_.empty())
            return;
        try {
            read_event(event_, Place{path_, number, ""}, events_);
        } catch (const InputError &error) {
            fault_ = error.what();
        }
    }

    // Whether the value that begins now is an element of traceEvents.
    bool at_event() const { return depth_ == 0 && open_.size() == 2 && open_[1] == events_array_; }

    // The field of the event that the value beginning now gives, if it
    // gives one: a member of the event, or of its args.
    Scalar *event_field()
    {
        if (depth_ == 1 && member_ < std::size(timeline_reading::member_names))
            return &event_.members.give(member_);
        if (depth_ == 2 && in_args_ && arg_ < std::size(timeline_reading::arg_names))
            return &event_.args.give(arg_);
        return nullptr;
    }

    // Whether the value that begins now is an element of otherData's
    // unseen, the only container opened at that depth.
    bool in_unseen() const { return depth_ == 0 && open_.size() == 3; }

    // Where a value of the document that begins now goes: the document, or
    // a member of the document or of otherData that a timeline has (the
    // one before of that key, which JSON parsers would let the last
    // replace); null for anything else, which nothing reads and which is
    // passed over as it is parsed, so that a file's unknown members,
    // however large, take no room.
    Value *next_value()
    {
        if (open_.empty())
            return &document_;
        Value &in = *open_.back();
        bool known = open_.size() == 1 ? timeline_reading::is_document_member(key_)
                                       : timeline_reading::is_other_data_member(key_);
        if (!known)
            return nullptr;
        if (Value *before = in.find(key_); before != nullptr)
            return before;
        return &in.append(key_);
    }

    // Whether the container that begins now, at `opened`, holds values
    // that are read: the document, its otherData and otherData's unseen
    // (whose elements go to unseen_, not to its value), and traceEvents,
    // whose elements are the events. Any other is kept as what it is,
    // without its members, which nothing reads.
    bool opens(Value::Kind kind) const
    {
        switch (open_.size()) {
        case 0:
            return kind == Value::Kind::object;
        case 1:
            return (key_ == "otherData" && kind == Value::Kind::object) ||
                   (key_ == "traceEvents" && kind == Value::Kind::array);
        case 2:
            return open_[1]->is_object() && key_ == "unseen" && kind == Value::Kind::array;
        default:
            return false;
        }
    }

    bool scalar(Value::Kind kind, std::string_view text)
    {
        if (depth_ > 0) {
            if (Scalar *field = event_field(); field != nullptr) {
                field->kind = kind;
                // Into the room the field's last text left: appending to
                // an empty string copies, where assigning checks for overlap.
                field->text.clear();
                field->text.append(text.data(), text.size());
            }
        } else if (skipped_ > 0) {
            return true;
        } else if (at_event()) {
            event_.object = false;
            take_event();
        } else if (in_unseen()) {
            unseen_.add(kind == Value::Kind::string, text);
        } else if (Value *value = next_value(); value != nullptr) {
            value->reset(kind, text);
        }
        return true;
    }

    bool start(Value::Kind kind)
    {
        if (open_.size() + skipped_ + depth_ >= max_depth) {
            stopped_ = "anida más de " + std::to_string(max_depth) +
                       " niveles de objetos y listas, más que ningún timeline";
            return false;
        }
        if (depth_ > 0) {
            if (Scalar *field = event_field(); field != nullptr) {
                field->kind = kind;
                field->text.clear();
                if (depth_ == 1 && member_ == static_cast<std::size_t>(Member::args) &&
                    kind == Value::Kind::object) {
                    in_args_ = true;
                    event_.args.clear();
                }
            }
            depth_++;
        } else if (skipped_ > 0) {
            skipped_++;
        } else if (at_event()) {
            event_.object = kind == Value::Kind::object;
            event_.members.clear();
            event_.args.clear();
            // An element that is a list gives no field.
            member_ = std::size(timeline_reading::member_names);
            depth_ = 1;
        } else if (in_unseen()) {
            unseen_.add(false, {});
            skipped_ = 1;
        } else {
            Value *opened = next_value();
            if (opened != nullptr)
                opened->reset(kind);
            if (opened == nullptr || !opens(kind)) {
                skipped_ = 1;
                return true;
            }
            if (open_.size() == 1 && key_ == "traceEvents")
                events_array_ = opened;
            if (open_.size() == 2)
                unseen_.clear();
            open_.push_back(opened);
        }
        return true;
    }

    bool end()
    {
        if (depth_ > 0) {
            if (--depth_ == 1)
                in_args_ = false;
            if (depth_ == 0)
                take_event();
            return true;
        }
        if (skipped_ > 0) {
            skipped_--;
            return true;
        }
        const Value *done = open_.back();
        open_.pop_back();
        if (done == events_array_)
            events_array_ = nullptr;
        return true;
    }

    const std::string &path_;
    // The containers of the document being filled, outermost first. Each
    // is the document or a member of the one before it, which gains no
    // member while it is open, so that the pointer stays good.
    std::vector<Value *> open_;
    const Value *events_array_ = nullptr;  // traceEvents, while it is open
    // How deep the parse is in a container of the document passed over:
    // 0 outside one.
    std::size_t skipped_ = 0;
    std::string key_;  // the key of the document's value being read
    Value document_;
    timeline_reading::UnseenNames unseen_;  // what otherData's unseen lists
    // The element of traceEvents being read, and how deep the parse is in
    // it: 0 outside it, 1 in its members, 2 in a member's (its args').
    EventFields event_;
    std::size_t depth_ = 0;
    std::size_t member_ = 0, arg_ = 0;  // the field the key just read names
    bool in_args_ = false;              // in the event's args, the last given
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
    // Strict UTF-8, as RFC 8259 has it; numbers as they are written. The
    // parser recurses, one call for each level of nesting, and the reader
    // stops it at max_depth, long before the stack would run out.
    constexpr unsigned flags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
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
    events.settle();
    timeline.recording.loops_outside += events.loops_outside;
    if (events.cut > 0 && timeline.recording.cut.empty())
        refuse(called,
               "tiene eventos cortados («cut» en sus «args»), pero su «otherData» no "
               "dice que una señal o un exit() terminara el programa antes de acabar («cut»)");
    // What a thread did after its log filled is not known: events of
    // others that depend on it (a region it opened, a team it was in) may
    // seem wrong for that alone, and the loss is said in place of them.
    try {
        timeline.regions = timeline_reading::timed_regions(events, timeline.recording.chunks,
                                                           timeline.recording.dropped > 0, called);
    } catch (const InputError &) {
        if (timeline.recording.dropped > 0)
            refuse(called, timeline_reading::incomplete(timeline.recording.dropped));
        throw;
    }
    for (Region &region : timeline.regions)
        region.lost = timeline.recording.dropped > 0;
    return timeline;
}
