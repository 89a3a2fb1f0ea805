/*
 * Checks the outer members of a parsed timeline and the facts in its otherData, and stores those
 * facts in the recording of a new Timeline; of the events it asks only that they be an array.
 * read_document settles the format version first, then the document's shape, and then has
 * read_other_data check the fields one at a time, so the first fault found decides the message.
 * The two is_..._member functions list the keys that this code looks up, and must change together
 * with those lookups.
 */
#include "timeline_document.hpp"

#include <algorithm>
#include <climits>
#include <iterator>
#include <string>
#include <string_view>

#include "json_value.hpp"
#include "loops.hpp"
#include "run.hpp"
#include "timeline_fields.hpp"
#include "timeline_format.hpp"

namespace timeline_reading {

namespace {

// Shared by two refusals: a document of the wrong shape and a tool that is not in tool_names.
const char not_a_timeline[] = "no es un timeline de libtracemap-ompt ni de libtracemap-gomp";

// A file of another version of the format is refused as such, before
// anything it holds is judged by this one.
void check_version(const Value &version, const std::string &path)
{
    // The type is tested first because a string keeps its content in `text` too, and "1" in quotes
    // would otherwise pass the comparison below.
    if (!version.is_integer())
        refuse(path, std::string("no tiene «") + timeline_format::version_member + "» entero");
    // Version 1 gave each event the thread's number in its team as its
    // tid; it is read as well.
    if (version.text != "1" && version.text != std::to_string(timeline_format::version))
        refuse(path, "es de la versión " + version.text +
                         " del formato, y esta versión de tracemap lee la 1 y la " +
                         std::to_string(timeline_format::version));
}

// `what` completes the sentence after the key: "chunks" with "true o false" asks for a «chunks»
// true o false. Since this does not return, callers can use the pointer they have just tested.
[[noreturn]] void missing(const std::string &path, const char *key, const char *what)
{
    refuse(path, std::string("no tiene en «otherData» un «") + key + "» " + what);
}

// The signal that ended the program before it wrote its timeline, when
// tracemap wrote it from what was recorded; "" for a whole run.
std::string cut_of(const Value &about, const std::string &path)
{
    const Value *cut = about.find("cut");
    if (cut == nullptr)
        return "";
    // An empty name is refused because cut_of returns "" to mean that the run was whole; accepting
    // it would make a cut run look complete.
    if (!cut->is_string() || cut->text.empty())
        missing(path, "cut", "que sea el nombre de una señal, o exit");
    return cut->text;
}

Timeline read_other_data(const Value &about, const UnseenNames &names, const std::string &path)
{
    Timeline timeline;
    Recording &recording = timeline.recording;
    recording.label = path;
    using timeline_format::tool_names;
    // A tool that is absent or not text is treated as one not found in the list, so both cases end
    // in the same refusal.
    const std::string *tool = text_member(about, "tool");
    const char *const *known = tool == nullptr
                                   ? std::end(tool_names)
                                   : std::find(std::begin(tool_names), std::end(tool_names), *tool);
    if (known == std::end(tool_names))
        refuse(path, not_a_timeline);
    recording.tool = *tool;
    // The two arrays run in parallel: the tool's position in tool_names picks its recorder, so an
    // entry added to one needs its partner at the same index in the other.
    const char *recorder = timeline_format::recorder_names[known - std::begin(tool_names)];
    const std::string *said = text_member(about, "recorder");
    if (said == nullptr || *said != recorder)
        refuse(path, "no tiene en «otherData» «recorder»: «" + std::string(recorder) + "», el de " +
                         recording.tool);
    const std::string *program = text_member(about, "program");
    const std::string *runtime = text_member(about, "runtime");
    if (program == nullptr)
        missing(path, "program", "de texto");
    if (runtime == nullptr)
        missing(path, "runtime", "de texto");
    recording.program = *program;
    recording.runtime = *runtime;
    // yyyymm, as _OPENMP gives the version.
    const Value *openmp = about.find("openmp");
    long long version = 0;
    // The range alone would let impossible months through, so the last two digits are tested too:
    // 202011 gives 11 and passes, while 202013 and 202000 give 13 and 0 and are refused. The value
    // is only checked, not kept in the recording.
    if (openmp == nullptr || !integer_in(*openmp, 199701, 999912, version) || version % 100 < 1 ||
        version % 100 > 12)
        missing(path, "openmp", "que sea una versión aaaamm");
    const Value *chunks = about.find("chunks");
    if (chunks == nullptr || !chunks->is_boolean())
        missing(path, "chunks", "true o false");
    recording.chunks = chunks->truth();
    const Value *unseen = about.find("unseen");
    // The member is checked here, but its texts come from `names`, which must have been filled
    // from the same document.
    if (unseen == nullptr || !unseen->is_array() || !names.all_texts())
        missing(path, "unseen", "que sea una lista de textos");
    recording.unseen = names.names();
    recording.unseen_more = names.more();
    // Loops that the recorder counted outside every region, where it
    // records none; said only when there are some.
    if (const Value *outside = about.find("loops_outside");
        outside != nullptr && !integer_in(*outside, 0, max_iterations, recording.loops_outside))
        missing(path, "loops_outside", "entero de 0 en adelante");
    // Absence is fine here and leaves the recording's initial value; a member that is present must
    // still be a valid count.
    if (const Value *untold = about.find("tasks_unseen");
        untold != nullptr && !integer_in(*untold, 0, LLONG_MAX, recording.tasks_unseen))
        missing(path, "tasks_unseen", "entero de 0 en adelante");
    recording.cut = cut_of(about, path);
    const Value *dropped = about.find("dropped");
    // Unlike the two counts above, this one must be present even when it is 0. A count above 0 is
    // stored and not refused here.
    if (dropped == nullptr || !integer_in(*dropped, 0, LLONG_MAX, recording.dropped))
        missing(path, "dropped", "entero de 0 en adelante");
    return timeline;
}

}  // namespace

// Only words the reason and throws nothing. The singular is for exactly 1: 0 and 5 both take
// "eventos".
std::string incomplete(long long dropped)
{
    return "está incompleto: su registro perdió " + std::to_string(dropped) +
           (dropped == 1 ? " evento" : " eventos") +
           ", y sin ellos no puede dibujarse ni compararse con la traza";
}

bool is_document_member(const std::string &key)
{
    return key == "traceEvents" || key == "displayTimeUnit" || key == "otherData" ||
           key == timeline_format::version_member;
}

// Holds the eleven keys that read_other_data and cut_of look up, the optional ones included.
bool is_other_data_member(const std::string &key)
{
    static constexpr std::string_view read[] = {
        "tool",   "recorder",      "program",      "runtime", "openmp", "chunks",
        "unseen", "loops_outside", "tasks_unseen", "cut",     "dropped"};
    return std::find(std::begin(read), std::end(read), key) != std::end(read);
}

Timeline read_document(const Value &document, const UnseenNames &unseen, bool foreign,
                       const std::string &path)
{
    const Value *version =
        document.is_object() ? document.find(timeline_format::version_member) : nullptr;
    if (version != nullptr)
        check_version(*version, path);
    const Value *events = document.find("traceEvents"), *about = document.find("otherData");
    // Three members are required and the version is an optional fourth, so the exact size leaves
    // no room for extra keys. With an unknown key in place of displayTimeUnit the size would still
    // be right, and the unit test further down would refuse the document.
    if (!document.is_object() || foreign || document.size() != (version != nullptr ? 4 : 3) ||
        events == nullptr || !events->is_array() || about == nullptr || !about->is_object())
        refuse(path, not_a_timeline);
    Timeline timeline = read_other_data(*about, unseen, path);
    const std::string *unit = text_member(document, "displayTimeUnit");
    if (unit == nullptr || *unit != "ns")
        refuse(path, "no tiene «displayTimeUnit»: «ns»");
    return timeline;
}

}  // namespace timeline_reading
