// Inputs for tracemap's tests: real runs' lines built from their parts,
// the recorded fixtures, and timelines changed into ones no recorder
// writes.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "json.hpp"
#include "process.hpp"

using Env = std::vector<std::pair<std::string, std::string>>;

// tracemap started as a user starts it, on a wide terminal unless `env`
// says otherwise, reading `stdin_path`.
Outcome tracemap(std::vector<std::string> args, Env env = {{"COLUMNS", "1000"}},
                 const std::string &stdin_path = "/dev/null");

inline const std::string fixtures = FIXTURES;
// Timelines written by hand as the recorders write them, for two of the
// trace fixtures.
inline const std::string timelines = fixtures + "/timelines";
inline const std::string tunetrace_timeline = "tunetrace-6-2-on-2";
inline const std::string blocksum_timeline = "blocksum-10-on-4";

std::string read_file(const std::string &path);

using Rgb = std::array<int, 3>;

// The sRGB of an SVG colour, "#RRGGBB".
Rgb rgb_of(const std::string &hex);

// A file that goes away with the test.
class TempFile {
  public:
    explicit TempFile(const std::string &content = "");
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Lines of a real tunetrace run on two threads: the ICV block and the
// closing report around the trace lines given.
std::string tunetrace_output(const std::string &trace, int suma);

// `text` with the first `from` in it made `to`.
std::string with(std::string text, const std::string &from, const std::string &to);

// A blocksum run: its trace lines, then the total of their last sums.
std::string blocksum_output(const std::vector<std::pair<int, std::vector<int>>> &blocks);

std::string first_lines(const std::string &text, std::size_t count);

// Four trace lines of two threads, lines 7 to 10 of tunetrace_output.
inline const std::string good_trace = " thread 0 suma a[0]=0 suma=0 \n"
                                      " thread 1 suma a[2]=2 suma=2 \n"
                                      " thread 0 suma a[1]=1 suma=1 \n"
                                      " thread 1 suma a[3]=3 suma=5 \n";

Json timeline_fixture(const std::string &name);

// Event `number` of traceEvents, counted from 1 as tracemap counts them.
JsonValue &event(Json &timeline, int number);

// The timeline of fixture `name` as `change` leaves it.
std::function<std::string()> changed(const std::string &name,
                                     const std::function<void(Json &)> &change);

// The text of fixture `name` with the first `from` made `to`.
std::function<std::string()> edited(const std::string &name, const std::string &from,
                                    const std::string &to);

std::function<std::string()> literally(const std::string &text);

// `text` with {timeline} and {trace} made the files' names.
std::string naming(std::string text, const std::string &timeline, const std::string &trace);

// A copy of event `number` of tunetrace's fixture, changed, added at the
// end (as event 24).
std::function<std::string()> added(int number, const std::function<void(JsonValue &)> &change);

// Fixture `name` with a second region after its own: a copy of each of its
// complete events, numbered region 2, added at the end.
std::function<std::string()> twice(const std::string &name);

// One field of event `number` of tunetrace's fixture set to `value`
// ("args.x" for a member of its args; `removed` takes it away). A list is
// given as Json::array({...}): a braced {1} here is the 1 itself.
std::function<std::string()> setting(int number, const std::string &field,
                                     const std::optional<Json> &value);

// One member of otherData of tunetrace's fixture set to `value`, as
// setting() sets it.
std::function<std::string()> saying(const std::string &key, const std::optional<Json> &value);

inline const std::optional<Json> removed;
inline const std::string not_a_timeline =
    "el timeline {timeline} no es un timeline de libtracemap-ompt ni de libtracemap-gomp";
inline const std::string both = " (timeline {timeline}, traza {trace})";

// Every text of an SVG lies inside its view box, measured as a fixed-width
// font lays it out.
void expect_texts_inside(const std::string &svg);
