/*
 * Helpers that launch the program under test, fabricate its inputs and inspect its output. Plain
 * text inputs are assembled from line builders, while timeline inputs come from JSON fixtures that
 * are altered on the way. The timeline builders return a function instead of text, so no fixture
 * is read until a test calls it. Those that edit parsed JSON all pass a callback to one shared
 * function, which loads the fixture, applies the callback and dumps the result.
 */
#include "tracemap_inputs.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/rapidjson.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "json.hpp"
#include "process.hpp"
#include "program_lines.hpp"

Outcome tracemap(std::vector<std::string> args, Env env, const std::string &stdin_path)
{
    Launch launch;
    launch.args = std::move(args);
    launch.env = std::move(env);
    launch.stdin_path = stdin_path;
    return run(TRACEMAP, launch);
}

// Skips the first character and reads three pairs of hex digits, so "#ff8000" gives 255, 128, 0.
// Non-hex digits or a string that is too short make stoi or substr throw.
Rgb rgb_of(const std::string &hex)
{
    return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
            std::stoi(hex.substr(5, 2), nullptr, 16)};
}

std::string read_file(const std::string &path)
{
    // A file that cannot be opened yields an empty string, not an error.
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TempFile::TempFile(const std::string &content)
{
    // mkstemp overwrites the X's in place, so the name must be a writable array and is copied to
    // path_ only after the call.
    char name[] = "/tmp/tracemap-test-XXXXXX";
    int fd = mkstemp(name);
    path_ = name;
    if (fd >= 0) {
        // A short write counts as a failure too. ADD_FAILURE records it without stopping the test.
        if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
            ADD_FAILURE() << "cannot write " << path_;
        close(fd);
    }
}

// The file lives only as long as the object, so keep the object until the launched program has
// finished reading.
TempFile::~TempFile() { std::remove(path_.c_str()); }

std::string tunetrace_output(const std::string &trace, int suma)
{
    // The same values feed the opening block and the closing report, which keeps the two
    // consistent.
    const Icvs icvs = {0, 2, 2, 1};
    return joined(icv_block(icvs)) + trace + joined(closing_report(suma, icvs));
}

std::string with(std::string text, const std::string &from, const std::string &to)
{
    // Replaces the first occurrence only. If there is none, the test fails but the text comes back
    // unchanged.
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

std::string blocksum_output(const std::vector<std::pair<int, std::vector<int>>> &blocks)
{
    std::string text;
    int total = 0;
    for (const auto &[thread, iterations] : blocks) {
        // The running sum restarts with each block while the total carries on: blocks {1, 2} and
        // {3} trace sums 1, 3, 3 and end with total 6.
        int sum = 0;
        for (int i : iterations) {
            sum += i;
            text += blocksum_trace_line(thread, i, sum);
        }
        total += sum;
    }
    return text + blocksum_total_line(total);
}

std::string first_lines(const std::string &text, std::size_t count)
{
    std::string kept;
    std::vector<std::string> lines = lines_of(text);
    for (std::size_t k = 0; k < count && k < lines.size(); k++)
        kept += lines[k];
    return kept;
}

Json timeline_fixture(const std::string &name)
{
    return read_json(timelines + "/" + name + ".json");
}

JsonValue &event(Json &timeline, int number)
{
    JsonValue::Array events = elements(at(timeline, "traceEvents"));
    // Numbers start at 1. Testing for less than 1 first keeps a negative number from wrapping in
    // the unsigned cast.
    if (number < 1 || static_cast<rapidjson::SizeType>(number) > events.Size())
        throw std::out_of_range("no event " + std::to_string(number) + " in the timeline");
    return events[static_cast<rapidjson::SizeType>(number - 1)];
}

std::function<std::string()> changed(const std::string &name,
                                     const std::function<void(Json &)> &change)
{
    // Capturing by value copies the name and the callback, so the returned function may outlive
    // the arguments. Each call starts from a freshly read fixture.
    return [=] {
        Json timeline = timeline_fixture(name);
        change(timeline);
        return dump(timeline);
    };
}

std::function<std::string()> edited(const std::string &name, const std::string &from,
                                    const std::string &to)
{
    // Edits the raw text without parsing it, so the result may be deliberately malformed JSON.
    return [=] { return with(read_file(timelines + "/" + name + ".json"), from, to); };
}

std::function<std::string()> literally(const std::string &text)
{
    return [=] { return text; };
}

std::string naming(std::string text, const std::string &timeline, const std::string &trace)
{
    for (const auto &[from, to] :
         {std::pair{std::string("{timeline}"), timeline}, std::pair{std::string("{trace}"), trace}})
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    return text;
}

std::function<std::string()> added(int number, const std::function<void(JsonValue &)> &change)
{
    return changed(tunetrace_timeline, [=](Json &t) {
        Json copy = event(t, number);
        change(copy);
        // Appending at the end leaves the numbers of the existing events unchanged.
        t.append(at(t, "traceEvents"), copy);
    });
}

std::function<std::string()> twice(const std::string &name)
{
    return changed(name, [](Json &t) {
        JsonValue &events = at(t, "traceEvents");
        // Finds the latest end of the "X" events, which becomes the shift for their copies. With
        // events at 0 lasting 10 and at 4 lasting 8, the end is 12 and the copies start at 12 and
        // 16.
        double end = 0;
        for (const JsonValue &e : elements(events))
            if (at(e, "ph") == "X")
                end = std::max(end, get<double>(e, "ts") + get<double>(e, "dur"));
        // The count is taken before anything is appended; otherwise the loop would also copy its
        // own copies.
        rapidjson::SizeType count = elements(events).Size();
        for (rapidjson::SizeType k = 0; k < count; k++)
            if (at(events[k], "ph") == "X") {
                Json copy = events[k];
                copy.set(at(copy, "args"), "region", 2);
                at(copy, "ts") = get<double>(copy, "ts") + end;
                t.append(events, copy);
            }
    });
}

std::function<std::string()> setting(int number, const std::string &field,
                                     const std::optional<Json> &value)
{
    return changed(tunetrace_timeline, [=](Json &t) {
        JsonValue *object = &event(t, number);
        std::string key = field;
        // A prefix "args." redirects the change to the nested object: "args.region" sets "region"
        // inside args. The 5 is the length of that prefix.
        if (key.rfind("args.", 0) == 0) {
            object = &at(*object, "args");
            key = key.substr(5);
        }
        // An empty optional removes the field; a value adds or replaces it.
        if (!value)
            object->EraseMember(key);
        else
            t.set(*object, key, *value);
    });
}

// Does for the timeline's otherData what setting does for an event, with no prefix handling.
std::function<std::string()> saying(const std::string &key, const std::optional<Json> &value)
{
    return changed(tunetrace_timeline, [=](Json &t) {
        if (!value)
            at(t, "otherData").EraseMember(key);
        else
            t.set(at(t, "otherData"), key, *value);
    });
}

// Every text of an SVG lies inside its view box, measured as a fixed-width
// font lays it out: DejaVu Sans Mono advances 0.602 em per character.
void expect_texts_inside(const std::string &svg)
{
    std::smatch m;
    ASSERT_TRUE(std::regex_search(svg, m, std::regex("viewBox=\"0 0 (\\d+) (\\d+)\"")));
    double width = std::stod(m[1].str()), height = std::stod(m[2].str());
    static const std::regex text("<text ([^>]*)>([^<]*)</text>");
    auto attribute = [](const std::string &attributes, const char *name,
                        const std::string &or_else) {
        std::smatch a;
        std::regex pattern(std::string(" ?") + name + "=\"([^\"]*)\"");
        return std::regex_search(attributes, a, pattern) ? a[1].str() : or_else;
    };
    int texts = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
         ++it, texts++) {
        std::string attributes = (*it)[1].str();
        // An entity such as &amp; is drawn as one character, so it is collapsed to one before
        // counting.
        std::string content = std::regex_replace((*it)[2].str(), std::regex("&[a-z]+;"), "_");
        double characters = 0;
        // Skips UTF-8 continuation bytes, so a two-byte letter counts once.
        for (char c : content)
            characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
        double size = std::stod(attribute(attributes, "font-size", "12"));
        double x = std::stod(attribute(attributes, "x", "0"));
        double y = std::stod(attribute(attributes, "y", "0"));
        double extent = characters * 0.602 * size;
        std::string anchor = attribute(attributes, "text-anchor", "start");
        // The anchor decides which part of the text sits at x. Ten characters at size 12 span
        // 72.24, so with x = 100 "middle" starts at 63.88 and "end" at 27.76.
        double left = anchor == "middle" ? x - extent / 2 : anchor == "end" ? x - extent : x;
        EXPECT_GE(left, 0) << content;
        EXPECT_LE(left + extent, width) << content;
        // y is the baseline, so the top is taken as one font size above it.
        EXPECT_GE(y - size, 0) << content;
        EXPECT_LE(y, height) << content;
    }
    // Without this, an SVG in which no text matched would pass unchecked.
    EXPECT_GT(texts, 0);
}
