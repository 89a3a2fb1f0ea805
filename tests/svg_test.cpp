// tracemap's SVG image as a teacher puts it on a slide: every mark stands
// out from its row, nothing vanishes, each chunk is one rectangle, the axes
// carry units, and the picture is the size asked with every text inside.
#include <gtest/gtest.h>
#include <rapidjson/rapidjson.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "json.hpp"
#include "process.hpp"
#include "tracemap_inputs.hpp"

namespace {

using Attributes = std::map<std::string, std::string>;

// The elements named `tag` in `svg`, each with its attributes and, for one
// with content, its text.
std::vector<Attributes> elements(const std::string &svg, const std::string &tag)
{
    static const std::regex attribute("([a-z-]+)=\"([^\"]*)\"");
    std::regex element("<" + tag + " ([^>]*?)/?>([^<]*)");
    std::vector<Attributes> found;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), element);
         it != std::sregex_iterator(); ++it) {
        Attributes attributes;
        std::string text = (*it)[1].str();
        for (auto a = std::sregex_iterator(text.begin(), text.end(), attribute);
             a != std::sregex_iterator(); ++a)
            attributes[(*a)[1].str()] = (*a)[2].str();
        attributes["#text"] = (*it)[2].str();
        found.push_back(attributes);
    }
    return found;
}

std::vector<Attributes> of_class(const std::string &svg, const std::string &name)
{
    std::vector<Attributes> found;
    for (const Attributes &rect : elements(svg, "rect"))
        if (rect.count("class") && rect.at("class") == name)
            found.push_back(rect);
    return found;
}

int number(const Attributes &element, const std::string &name)
{
    return std::stoi(element.at(name));
}

// Relative luminance of an sRGB colour "#rrggbb", as WCAG 2.x defines it.
double luminance(const std::string &colour)
{
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    Rgb rgb = rgb_of(colour);
    for (int k = 0; k < 3; k++) {
        double c = rgb[k] / 255.0;
        c = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
        sum += weights[k] * c;
    }
    return sum;
}

double contrast(const std::string &a, const std::string &b)
{
    double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// --- Colours as a viewer with a colour vision deficiency sees them --------

// Linear-light sRGB, each component from 0 to 1.
using Linear = std::array<double, 3>;

Linear linear_of(const std::string &colour)
{
    Linear out{};
    Rgb rgb = rgb_of(colour);
    for (std::size_t k = 0; k < 3; k++) {
        double c = rgb[k] / 255.0;
        out[k] = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    }
    return out;
}

// How each common colour vision deficiency shows a colour: the matrices of
// Machado, Oliveira and Fernandes for severity 1.0 ("A physiologically-based
// model for simulation of color vision deficiency", IEEE Transactions on
// Visualization and Computer Graphics 15(6), 2009, table 1), applied to
// linear-light sRGB; and normal vision.
struct Vision {
    const char *name;
    double matrix[3][3];
};
const Vision visions[] = {
    {"normal", {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"protanopia",
     {{0.152286, 1.052583, -0.204868},
      {0.114503, 0.786281, 0.099216},
      {-0.003882, -0.048116, 1.051998}}},
    {"deuteranopia",
     {{0.367322, 0.860646, -0.227968},
      {0.280085, 0.672501, 0.047413},
      {-0.011820, 0.042940, 0.968881}}},
    {"tritanopia",
     {{1.255528, -0.076749, -0.178779},
      {-0.078411, 0.930809, 0.147602},
      {0.004733, 0.691367, 0.303900}}},
};

Linear seen_by(const Vision &vision, const Linear &colour)
{
    Linear out{};
    for (std::size_t i = 0; i < 3; i++) {
        double sum = 0;
        for (std::size_t j = 0; j < 3; j++)
            sum += vision.matrix[i][j] * colour[j];
        out[i] = std::clamp(sum, 0.0, 1.0);
    }
    return out;
}

// CIELAB (D65 white) of a linear-light sRGB colour.
struct Lab {
    double l, a, b;
};

Lab lab_of(const Linear &c)
{
    double xyz[3] = {0.4124564 * c[0] + 0.3575761 * c[1] + 0.1804375 * c[2],
                     0.2126729 * c[0] + 0.7151522 * c[1] + 0.0721750 * c[2],
                     0.0193339 * c[0] + 0.1191920 * c[1] + 0.9503041 * c[2]};
    const double white[3] = {0.95047, 1.0, 1.08883};
    double f[3];
    for (int k = 0; k < 3; k++) {
        double t = xyz[k] / white[k];
        f[k] = t > 216.0 / 24389 ? std::cbrt(t) : (24389.0 / 27 * t + 16) / 116;
    }
    return {116 * f[1] - 16, 500 * (f[0] - f[1]), 200 * (f[1] - f[2])};
}

// CIEDE2000's colour difference (Sharma, Wu and Dalal, "The CIEDE2000
// color-difference formula", Color Research & Application 30(1), 2005).
double ciede2000(const Lab &one, const Lab &other)
{
    const double pi = std::acos(-1.0);
    auto radians = [pi](double degrees) { return degrees * pi / 180; };
    auto degrees = [pi](double angle) { return std::fmod(angle * 180 / pi + 360, 360); };
    auto pow7 = [](double x) { return std::pow(x, 7); };
    double mean_c = (std::hypot(one.a, one.b) + std::hypot(other.a, other.b)) / 2;
    double g = 0.5 * (1 - std::sqrt(pow7(mean_c) / (pow7(mean_c) + pow7(25))));
    double a1 = (1 + g) * one.a, a2 = (1 + g) * other.a;
    double c1 = std::hypot(a1, one.b), c2 = std::hypot(a2, other.b);
    double h1 = c1 == 0 ? 0 : degrees(std::atan2(one.b, a1));
    double h2 = c2 == 0 ? 0 : degrees(std::atan2(other.b, a2));
    double dh = 0, mean_h = h1 + h2;
    if (c1 * c2 != 0) {
        dh = h2 - h1;
        dh += dh > 180 ? -360 : dh < -180 ? 360 : 0;
        mean_h = std::abs(h1 - h2) <= 180 ? (h1 + h2) / 2
                 : h1 + h2 < 360          ? (h1 + h2 + 360) / 2
                                          : (h1 + h2 - 360) / 2;
    }
    double dl = other.l - one.l, dc = c2 - c1;
    double dbig_h = 2 * std::sqrt(c1 * c2) * std::sin(radians(dh / 2));
    double mean_l = (one.l + other.l) / 2, mean_cp = (c1 + c2) / 2;
    double t = 1 - 0.17 * std::cos(radians(mean_h - 30)) + 0.24 * std::cos(radians(2 * mean_h)) +
               0.32 * std::cos(radians(3 * mean_h + 6)) - 0.20 * std::cos(radians(4 * mean_h - 63));
    double rotation = 30 * std::exp(-std::pow((mean_h - 275) / 25, 2));
    double rc = 2 * std::sqrt(pow7(mean_cp) / (pow7(mean_cp) + pow7(25)));
    double sl = 1 + 0.015 * std::pow(mean_l - 50, 2) / std::sqrt(20 + std::pow(mean_l - 50, 2));
    double sc = 1 + 0.045 * mean_cp, sh = 1 + 0.015 * mean_cp * t;
    double rt = -std::sin(radians(2 * rotation)) * rc;
    return std::sqrt(std::pow(dl / sl, 2) + std::pow(dc / sc, 2) + std::pow(dbig_h / sh, 2) +
                     rt * (dc / sc) * (dbig_h / sh));
}

double difference(const Vision &vision, const Linear &one, const Linear &other)
{
    return ciede2000(lab_of(seen_by(vision, one)), lab_of(seen_by(vision, other)));
}

// How far apart two marks of different threads, or a mark and a row's
// background, must be for every vision: a CIEDE2000 difference of 15.
// CIEDE2000 rather than CIE76, whose plain distance in CIELAB makes
// saturated colours (yellows, blues) seem far more apart than they look; 1
// is about the least difference seen between large patches side by side,
// and marks a few pixels wide on a projected slide need many times that
// (the difference that is seen grows as marks shrink: Stone, Szafir and
// Setlur, "An engineering model for color difference as a function of
// size", 2014). Okabe and Ito's eight colours come to 10.9 under
// tritanopia and 11.6 under deuteranopia.
constexpr double least_difference = 15;

// The colour a mark shows as a whole: its fill and its outline (centred
// on its edge, 1 pixel thick unless it says otherwise) mixed in linear
// light by the area each covers, as an eye sees a mark a few pixels wide.
Linear seen_whole(const Attributes &mark)
{
    double width = number(mark, "width"), height = number(mark, "height");
    double stroke = mark.count("stroke-width") ? std::stod(mark.at("stroke-width")) : 1;
    double inside = std::max(0.0, width - stroke) * std::max(0.0, height - stroke);
    double share = inside / ((width + stroke) * (height + stroke));
    Linear fill = linear_of(mark.at("fill")), edge = linear_of(mark.at("stroke")), out{};
    for (std::size_t k = 0; k < 3; k++)
        out[k] = share * fill[k] + (1 - share) * edge[k];
    return out;
}

// Under every vision, `one` and `other` at least least_difference apart.
void expect_apart(const Linear &one, const Linear &other, const std::string &what)
{
    for (const Vision &vision : visions)
        EXPECT_GE(difference(vision, one, other), least_difference)
            << what << " under " << vision.name;
}

// Each two of `colours` (named by their fills) apart, and each apart from
// every background.
void expect_all_apart(const std::map<std::string, Linear> &colours,
                      const std::set<std::string> &backgrounds, const std::string &where)
{
    for (auto one = colours.begin(); one != colours.end(); ++one) {
        for (auto other = std::next(one); other != colours.end(); ++other) {
            std::string pair = one->first;
            pair.append(" and ").append(other->first).append(where);
            expect_apart(one->second, other->second, pair);
        }
        for (const std::string &background : backgrounds) {
            std::string on = one->first;
            on.append(where).append(" on ").append(background);
            expect_apart(one->second, linear_of(background), on);
        }
    }
}

// Under each vision, the colours of any two threads, and each against every
// row background and white, are at least least_difference apart: as
// filled, and as the marks show them whole, mark by mark of one size (so
// that dense marks, mostly outline, are compared as they are drawn).
// Returns the threads' colours seen.
std::set<std::string> expect_threads_told_apart(const std::string &svg)
{
    std::set<std::string> backgrounds = {"#ffffff"};
    for (const char *kind : {"fila", "tarea"})
        for (const Attributes &row : of_class(svg, kind))
            backgrounds.insert(row.at("fill"));
    // By size (width, height, outline), each colour as its marks show it.
    std::map<std::string, std::map<std::string, Linear>> by_size;
    std::map<std::string, Linear> fills;
    for (const char *kind : {"celda", "tiempo"})
        for (const Attributes &mark : of_class(svg, kind)) {
            // A thread's colour; a derived chunk is drawn paler on purpose.
            if (mark.at("fill").rfind('#', 0) != 0 || mark.count("fill-opacity"))
                continue;
            fills.emplace(mark.at("fill"), linear_of(mark.at("fill")));
            std::string size = mark.at("width") + "x" + mark.at("height") + "/" +
                               (mark.count("stroke-width") ? mark.at("stroke-width") : "1");
            by_size[size].emplace(mark.at("fill"), seen_whole(mark));
        }
    expect_all_apart(fills, backgrounds, "");
    for (const auto &[size, seen] : by_size)
        expect_all_apart(seen, backgrounds, " in marks of " + size);
    std::set<std::string> colours;
    for (const auto &fill : fills)
        colours.insert(fill.first);
    return colours;
}

// A fill as a colour: a pattern's is the one its ground is painted in.
std::string ground(const std::string &svg, const std::string &fill)
{
    std::smatch m;
    if (fill.rfind("url(#", 0) != 0)
        return fill;
    std::string id = fill.substr(5, fill.size() - 6);
    EXPECT_TRUE(std::regex_search(
        svg, m,
        std::regex("<pattern id=\"" + id + "\"[^>]*><rect [^>]*fill=\"(#[0-9a-fA-F]{6})\"")))
        << fill;
    return m[1].str();
}

std::string svg_of(const std::vector<std::string> &args, Outcome *outcome = nullptr)
{
    TempFile svg;
    std::vector<std::string> command = {"--svg", svg.path()};
    command.insert(command.end(), args.begin(), args.end());
    Outcome drawn = tracemap(command);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    if (outcome != nullptr)
        *outcome = drawn;
    else
        EXPECT_EQ(drawn.err, "");
    return read_file(svg.path());
}

// The pages tracemap wrote for `--svg` to `path`: the one image there,
// or, of a drawing on several pages, path-1, path-2, …, which are then
// removed; the file at `path` must then be left as it was (empty).
std::vector<std::string> pages_at(const std::string &path)
{
    std::string one = read_file(path);
    if (!one.empty())
        return {one};
    std::vector<std::string> pages;
    for (int page = 1; access((path + "-" + std::to_string(page)).c_str(), F_OK) == 0; page++) {
        std::string name = path + "-" + std::to_string(page);
        pages.push_back(read_file(name));
        std::remove(name.c_str());
    }
    return pages;
}

// All the pages tracemap draws with `args` to one --svg, one after another.
std::string pages_of(const std::vector<std::string> &args, Outcome &outcome)
{
    TempFile svg;
    std::vector<std::string> command = {"--svg", svg.path()};
    command.insert(command.end(), args.begin(), args.end());
    outcome = tracemap(command);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::string all;
    for (const std::string &page : pages_at(svg.path()))
        all += page;
    return all;
}

const std::string tunetrace_trace = fixtures + "/tunetrace-6-2-on-2.txt";
const std::string tunetrace_times = timelines + "/tunetrace-6-2-on-2.json";
const std::string blocksum_trace = fixtures + "/blocksum-10-on-4.txt";
const std::string blocksum_times = timelines + "/blocksum-10-on-4.json";

// The trace of fixture `name` (tunetrace on 8 threads, chunk `chunk`) with
// a timeline that fits it: each chunk a microsecond after the one before,
// on the thread that printed it, between the waits every region has.
std::string timeline_for(const std::string &trace, int chunk, int team)
{
    std::map<int, int> owner;
    static const std::regex step(" thread (\\d+) suma a\\[(\\d+)\\]=");
    for (auto it = std::sregex_iterator(trace.begin(), trace.end(), step);
         it != std::sregex_iterator(); ++it)
        owner[std::stoi((*it)[2].str())] = std::stoi((*it)[1].str());
    int chunks = (static_cast<int>(owner.size()) + chunk - 1) / chunk;
    double loop_end = 10 + chunks, end = loop_end + 5;
    Json timeline = timeline_fixture(tunetrace_timeline);
    Json events = Json::array();
    auto slice = [&](int t, const char *cat, double ts, double dur, const Json &args) {
        events.append(events, Json::object({{"name", cat},
                                            {"cat", cat},
                                            {"ph", "X"},
                                            {"ts", ts},
                                            {"dur", dur},
                                            {"pid", 4242},
                                            {"tid", t},
                                            {"args", args}}));
    };
    for (int t = 0; t < team; t++) {
        events.append(
            events,
            Json::object({{"name", "thread_name"},
                          {"ph", "M"},
                          {"pid", 4242},
                          {"tid", t},
                          {"args", Json::object({{"name", "thread " + std::to_string(t)}})}}));
    }
    slice(0, "parallel", 1, end, Json::object({{"requested", team}}));
    for (int t = 0; t < team; t++) {
        slice(t, "implicit-task", 1, end - 1, Json::object({{"team", team}}));
        slice(t, "single", 2, 1, Json::object({{"executor", t == 0}}));
        slice(t, "barrier", 3, 3, Json::object({{"kind", "single"}}));
        slice(t, "barrier", 6, 4, Json::object({{"kind", "explicit"}}));
        std::vector<int> mine;
        for (int k = 0; k < chunks; k++)
            if (owner[k * chunk] == t)
                mine.push_back(k);
        double loop_to = mine.empty() ? 10.5 : 11 + mine.back();
        slice(t, "loop", 10, loop_to - 10, Json::object());
        for (int k : mine) {
            int count = std::min(chunk, static_cast<int>(owner.size()) - k * chunk);
            slice(t, "chunk", 10 + k, 1, Json::object({{"first", k * chunk}, {"count", count}}));
        }
        slice(t, "barrier", loop_to, loop_end - loop_to, Json::object({{"kind", "loop"}}));
        slice(t, "barrier", loop_end, end - 1 - loop_end, Json::object({{"kind", "region"}}));
    }
    timeline.assign(at(timeline, "traceEvents"), events);
    return dump(timeline);
}

// Every mark, and every swatch of a legend, has a contrast of at least 3:1
// with every row background and with white, by its fill or its outline.
void expect_marks_stand_out(const std::string &svg)
{
    std::set<std::string> backgrounds = {"#ffffff"};
    for (const char *kind : {"fila", "tarea"})
        for (const Attributes &row : of_class(svg, kind))
            backgrounds.insert(row.at("fill"));
    int marks = 0;
    for (const char *kind : {"celda", "tiempo"})
        for (const Attributes &mark : of_class(svg, kind)) {
            marks++;
            EXPECT_GE(number(mark, "width"), 2) << "a mark too thin to be seen";
            std::string fill = ground(svg, mark.at("fill"));
            std::string edge = mark.count("stroke") ? mark.at("stroke") : fill;
            for (const std::string &background : backgrounds)
                EXPECT_GE(std::max(contrast(fill, background), contrast(edge, background)), 3.0)
                    << fill << " outlined " << edge << " on " << background;
        }
    EXPECT_GT(marks, 0);
}

TEST(Svg, EveryMarkStandsOutAndEachWaitKindHasItsOwnFill)
{
    expect_marks_stand_out(svg_of({"--chunk", "7", fixtures + "/tunetrace-200-7-on-8.txt"}));
    expect_marks_stand_out(svg_of({"--timeline", blocksum_times, blocksum_trace}));
    std::string svg = svg_of({"--timeline", tunetrace_times, tunetrace_trace});
    expect_marks_stand_out(svg);

    // The fixture waits at all four kinds of barrier: each is told by its
    // own fill, none a thread's colour, and each has its swatch.
    std::map<std::string, std::set<std::string>> fills;
    for (const Attributes &mark : of_class(svg, "tiempo"))
        if (mark.count("data-wait"))
            fills[mark.at("data-wait")].insert(mark.at("fill"));
    ASSERT_EQ(fills.size(), 4u);
    std::set<std::string> distinct;
    for (const auto &[kind, fill] : fills) {
        ASSERT_EQ(fill.size(), 1u) << kind;
        distinct.insert(*fill.begin());
        EXPECT_EQ(fill.begin()->find("url(#"), 0u) << kind;
    }
    EXPECT_EQ(distinct.size(), 4u);
    std::set<std::string> swatches;
    for (const Attributes &rect : elements(svg, "rect"))
        if (!rect.count("class"))
            swatches.insert(rect.at("fill"));
    for (const std::string &fill : distinct)
        EXPECT_EQ(swatches.count(fill), 1u) << fill;

    // The legend says what each mark drawn and each blank is.
    const std::string in_task = std::string("el fondo de su fila: en su tarea implícita, ") +
                                "fuera de toda construcción y de toda barrera";
    for (const std::string &text :
         {std::string("un chunk, del color de su thread"), std::string("el single"),
          std::string("espera en una barrera explícita"),
          std::string("espera en la barrera al final del single"),
          std::string("espera en la barrera al final del bucle"),
          std::string("espera en la barrera al final de la región"), in_task,
          std::string("en blanco: su tarea implícita aún no ha empezado o ya acabó")})
        EXPECT_NE(svg.find(">" + text + "</text>"), std::string::npos) << text;
}

// Each thread's colour stays apart from every other's and from the rows'
// backgrounds under each colour vision deficiency, also where hundreds of
// chunks leave each mark a couple of pixels wide: in the map, at the usual
// size and on a small slide, and in the timeline.
TEST(Svg, ThreadsStayApartUnderEachColourVisionDeficiencyAtAnyDensity)
{
    // The differences of Sharma, Wu and Dalal's test pairs.
    const struct {
        Lab one, other;
        double difference;
    } pairs[] = {{{50, 2.6772, -79.7751}, {50, 0, -82.7485}, 2.0425},
                 {{50, 0, 0}, {50, -1, 2}, 2.3669},
                 {{50, 2.5, 0}, {73, 25, -18}, 27.1492},
                 {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082}};
    for (const auto &pair : pairs)
        EXPECT_NEAR(ciede2000(pair.one, pair.other), pair.difference, 1e-4);

    const std::string trace = fixtures + "/tunetrace-200-1-on-16.txt";
    TempFile dense(timeline_for(read_file(trace), 1, 16));
    Outcome small;
    for (const std::string &svg :
         {svg_of({"--chunk", "1", trace}),
          pages_of({"--size", "640x360", "--chunk", "1", trace}, small),
          svg_of({"--only", "timeline", "--chunk", "1", "--timeline", dense.path(), trace})}) {
        EXPECT_EQ(expect_threads_told_apart(svg).size(), 8u);
        int narrow = 0;
        for (const char *kind : {"celda", "tiempo"})
            for (const Attributes &mark : of_class(svg, kind))
                narrow += number(mark, "width") < 6 ? 1 : 0;
        EXPECT_GT(narrow, 100) << "marks a few pixels wide";
    }
}

// A run a signal ended: every mark still stands out, and the ragged edge
// of each event still open then, its legend's swatch's too, stands out by
// its dark line on every row and on white, where its teeth reach past the
// mark, and is as deep as a mark is wide at least.
TEST(Svg, TheRaggedEdgeOfAnEventCutShortStandsOut)
{
    TempFile ended(changed("any-two-loops-libgomp", [](Json &t) {
        t.set(at(t, "otherData"), "cut", "SIGABRT");
        JsonValue &events = at(t, "traceEvents");
        // Thread 0's region, task, loop and last chunk.
        for (rapidjson::SizeType event : {14U, 15U, 17U, 20U})
            t.set(at(events[event - 1], "args"), "cut", true);
    })());
    std::string svg = svg_of({"--only", "timeline", "--timeline", ended.path()});
    expect_marks_stand_out(svg);
    std::set<std::string> grounds = {"#ffffff"};
    for (const char *kind : {"fila", "tarea"})
        for (const Attributes &row : of_class(svg, kind))
            grounds.insert(row.at("fill"));
    std::vector<Attributes> edges = elements(svg, "polyline");
    // The task's and the chunk's, and the legend's.
    ASSERT_EQ(edges.size(), 3U) << svg;
    for (const Attributes &edge : edges) {
        EXPECT_GE(std::stod(edge.at("stroke-width")), 1.5);
        std::vector<int> xs;
        static const std::regex point("(\\d+),(\\d+)");
        const std::string &points = edge.at("points");
        for (auto it = std::sregex_iterator(points.begin(), points.end(), point);
             it != std::sregex_iterator(); ++it)
            xs.push_back(std::stoi((*it)[1].str()));
        ASSERT_GE(xs.size(), 3U);
        EXPECT_GE(*std::max_element(xs.begin(), xs.end()) - *std::min_element(xs.begin(), xs.end()),
                  2);
        for (const std::string &background : grounds)
            EXPECT_GE(contrast(edge.at("stroke"), background), 3.0) << background;
    }
}

// Time in a thread's task is a background that stands apart from the white
// before it began and after it ended (at least 1.5:1), and every mark still
// stands out on it.
TEST(Svg, TimeInATaskStandsApartFromTheWhiteAroundIt)
{
    std::string svg = svg_of({"--timeline", tunetrace_times, tunetrace_trace});
    std::vector<Attributes> rows = of_class(svg, "tarea");
    ASSERT_FALSE(rows.empty());
    for (const Attributes &row : rows)
        EXPECT_GE(contrast(row.at("fill"), "#ffffff"), 1.5) << row.at("fill");
    expect_marks_stand_out(svg);
    expect_threads_told_apart(svg);
}

// A wait for the critical of lock 1 over the first half of `chunk`, on its
// thread, with no CPU time.
Json critical_wait_over(const JsonValue &chunk)
{
    Json wait = chunk;
    wait.set(wait, "cat", "mutex-wait");
    wait.set(wait, "dur", get<double>(wait, "dur") / 2);
    JsonValue &args = at(wait, "args");
    args.EraseMember("first");
    args.EraseMember("count");
    wait.set(args, "cpu", 0);
    wait.set(args, "kind", "critical");
    wait.set(args, "lock", 1);
    return wait;
}

// A wait for a lock inside a chunk: drawn over the chunk, with a fill of
// its own that stands out, its pattern defined, and its swatch in the
// legend; in the terminal, marked where it takes most of a column.
TEST(Svg, AWaitForALockIsDrawnOverItsChunkWithAFillOfItsOwn)
{
    Json timeline = timeline_fixture("tunetrace-6-2-on-2");
    JsonValue &events = at(timeline, "traceEvents");
    for (rapidjson::SizeType k = 0, count = events.Size(); k < count; k++)
        if (value_or<std::string>(events[k], "cat", "") == "chunk") {
            timeline.append(events, critical_wait_over(events[k]));
        }
    TempFile file(dump(timeline));
    std::string svg = svg_of({"--timeline", file.path(), tunetrace_trace});
    expect_marks_stand_out(svg);
    int locks = 0;
    for (const Attributes &mark : of_class(svg, "tiempo"))
        if (mark.count("data-wait") && mark.at("data-wait") == "mutex") {
            locks++;
            EXPECT_EQ(mark.at("fill"), "url(#espera-mutex)");
        }
    EXPECT_GT(locks, 0);
    EXPECT_NE(svg.find("<pattern id=\"espera-mutex\""), std::string::npos);
    EXPECT_NE(svg.find(">espera de un lock, un critical o un turno ordered, dentro de lo que "
                       "hacía</text>"),
              std::string::npos);
    std::set<std::string> swatches;
    for (const Attributes &rect : elements(svg, "rect"))
        if (!rect.count("class"))
            swatches.insert(rect.at("fill"));
    EXPECT_EQ(swatches.count("url(#espera-mutex)"), 1u);

    Outcome drawn = tracemap({"--timeline", file.path(), tunetrace_trace});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_TRUE(std::regex_search(drawn.out, std::regex("\nthread [01] [^\n]*!"))) << drawn.out;
    // Both threads waited for the one critical in their chunks: the team's
    // line names it, and each thread's line says how long.
    EXPECT_NE(drawn.out.find("\nCada uno de los 2 threads: en sus chunks, lo que esperó fue el "
                             "critical\n"),
              std::string::npos)
        << drawn.out;
    EXPECT_NE(drawn.out.find("\nthread 0: 20\u00a0µs en chunks, de ellos 10\u00a0µs esperando y "
                             "4\u00a0µs en el single;"),
              std::string::npos)
        << drawn.out;
    EXPECT_NE(drawn.out.find("\nthread 1: 9,8\u00a0µs en chunks, de ellos 4,9\u00a0µs esperando;"),
              std::string::npos)
        << drawn.out;
}

// The shape each pattern of `svg` draws over its ground, by the pattern's
// id, its colours and sizes aside: each bar as upright (as high as the
// tile), level (as wide) or a block, each circle as a dot or a ring, each
// path by its strokes. Two kinds of one shape are told apart by lightness
// alone.
std::map<std::string, std::string> pattern_shapes(const std::string &svg)
{
    static const std::regex pattern("<pattern id=\"([a-z-]+)\" width=\"([0-9.]+)\" "
                                    "height=\"([0-9.]+)\"[^>]*><rect [^>]*/>(.*?)</pattern>");
    static const std::regex part("<(rect|circle|path) ([^>]*?)/>");
    std::map<std::string, std::string> shapes;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), pattern);
         it != std::sregex_iterator(); ++it) {
        const std::string tile_width = (*it)[2].str(), tile_height = (*it)[3].str();
        std::string drawn = (*it)[4].str();
        std::vector<std::string> parts;
        for (auto p = std::sregex_iterator(drawn.begin(), drawn.end(), part);
             p != std::sregex_iterator(); ++p) {
            std::string tag = (*p)[1].str();
            Attributes shape = elements((*p)[0].str(), tag).at(0);
            if (tag == "rect")
                parts.push_back(shape.at("height") == tile_height ? "upright bar"
                                : shape.at("width") == tile_width ? "level bar"
                                                                  : "block");
            else if (tag == "circle")
                parts.push_back(shape.count("fill") && shape.at("fill") == "none" ? "ring" : "dot");
            else
                parts.push_back("strokes " + shape.at("d"));
        }
        std::sort(parts.begin(), parts.end());
        std::string said;
        for (const std::string &one : parts)
            said += one + "; ";
        shapes[(*it)[1].str()] = said;
    }
    return shapes;
}

// Every kind of mark that has a pattern has a shape of its own, so that
// no two are told apart by lightness alone (a lock's wait from the single,
// a wait for tasks from a task, a barrier not told apart from an explicit
// one), on a drawing that shows them all: explicit tasks, a taskwait and a
// critical's wait in the single, and one barrier its recorder could not name.
TEST(Svg, NoTwoKindsOfMarkShareAPatternsShape)
{
    Json timeline = timeline_fixture("any-tasks-libomp");
    JsonValue &events = at(timeline, "traceEvents");
    rapidjson::SizeType executor = events.Size();
    for (rapidjson::SizeType k = 0, count = events.Size(); k < count; k++)
        if (value_or<std::string>(events[k], "cat", "") == "single" &&
            get<bool>(events[k], "args", "executor"))
            executor = k;
    ASSERT_LT(executor, events.Size());
    const Json single = events[executor];
    int tid = get<int>(single, "tid");
    for (rapidjson::SizeType k = 0, count = events.Size(); k < count; k++) {
        JsonValue &event = events[k];
        if (value_or<std::string>(event, "cat", "") == "barrier" && get<int>(event, "tid") != tid &&
            get<std::string>(event, "args", "kind") == "region") {
            timeline.set(at(event, "args"), "kind", "explicit-or-static-loop");
            break;
        }
    }
    // In the single, before its first task and then inside one.
    auto inside_single = [&](const char *category, double from, double length, const Json &args) {
        Json event = single;
        event.set(event, "cat", category);
        event.set(event, "ts", get<double>(single, "ts") + from);
        event.set(event, "dur", length);
        event.set(event, "args", args);
        timeline.append(events, event);
    };
    inside_single("mutex-wait", 10, 50,
                  Json::object({{"kind", "critical"}, {"lock", 1}, {"region", 1}, {"cpu", 0}}));
    inside_single("task-wait", 634, 512, Json::object({{"kind", "taskwait"}, {"region", 1}}));
    TempFile file(dump(timeline));
    std::string svg = svg_of({"--timeline", file.path()});
    expect_marks_stand_out(svg);

    std::map<std::string, std::string> shapes = pattern_shapes(svg);
    const char *const kinds[] = {
        "single",          "master",       "tarea",         "espera-single",
        "espera-explicit", "espera-loop",  "espera-region", "espera-explicit-or-static-loop",
        "espera-mutex",    "espera-tareas"};
    EXPECT_EQ(shapes.size(), std::size(kinds));
    for (const char *kind : kinds)
        EXPECT_EQ(shapes.count(kind), 1u) << kind << " not drawn";
    for (auto one = shapes.begin(); one != shapes.end(); ++one)
        for (auto other = std::next(one); other != shapes.end(); ++other)
            EXPECT_NE(one->second, other->second)
                << one->first << " and " << other->first << " share a shape";
}

// A named critical's waits and holds, in each chunk, of which the first
// are told by no place (libomp tells some by an address of its own): one
// lock, named and placed, entered once for each hold, in the team's line
// and in its own.
TEST(Svg, ACriticalsWaitsOfNoPlaceAreItsOnePlacesByItsName)
{
    Json timeline = timeline_fixture("tunetrace-6-2-on-2");
    JsonValue &events = at(timeline, "traceEvents");
    int waits = 0;
    for (rapidjson::SizeType k = 0, count = events.Size(); k < count; k++)
        if (value_or<std::string>(events[k], "cat", "") == "chunk") {
            Json wait = critical_wait_over(events[k]);
            JsonValue &args = at(wait, "args");
            wait.set(args, "name", "suma");
            if (waits++ > 0) {
                wait.set(args, "module", "/nonexistent/lab");
                wait.set(args, "address", 4660);
            }
            Json hold = wait;
            hold.set(hold, "cat", "mutex-held");
            hold.set(hold, "ts", get<double>(wait, "ts") + get<double>(wait, "dur"));
            hold.set(hold, "dur", get<double>(wait, "dur") / 2);
            timeline.append(events, wait);
            timeline.append(events, hold);
        }
    ASSERT_GT(waits, 2);
    TempFile file(dump(timeline));
    Outcome drawn = tracemap({"--timeline", file.path(), tunetrace_trace});
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_NE(drawn.out.find("\nel critical «suma» de «lab+0x1234»: se entró " +
                             std::to_string(waits) + " veces; "),
              std::string::npos)
        << drawn.out;
    EXPECT_EQ(drawn.out.find("\nel critical «suma»:"), std::string::npos) << drawn.out;
    EXPECT_NE(drawn.out.find("lo que esperó fue el critical «suma» de «lab+0x1234»\n"),
              std::string::npos)
        << drawn.out;
}

// Singles, masters and chunks are drawn over the waits, at least 2 px
// wide however short they were.
TEST(Svg, ConstructsAreDrawnOverWaits)
{
    std::string svg = svg_of({"--timeline", blocksum_times, blocksum_trace});
    bool seen_construct = false;
    int waits_after = 0;
    std::string last_thread;
    for (const Attributes &mark : of_class(svg, "tiempo")) {
        if (mark.at("data-thread") != last_thread)
            seen_construct = false;
        last_thread = mark.at("data-thread");
        if (mark.count("data-wait"))
            waits_after += seen_construct ? 1 : 0;
        else
            seen_construct = true;
    }
    EXPECT_EQ(waits_after, 0);
    EXPECT_NE(svg.find("url(#master)"), std::string::npos);
    // blocksum's blocks are summed where nothing is drawn, and it has no
    // chunk and no single.
    EXPECT_NE(svg.find(">el master</text>"), std::string::npos);
    EXPECT_NE(svg.find("(ahí suma blocksum su bloque)</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">un chunk, del color de su thread</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">el single</text>"), std::string::npos);
}

// Without the chunk size, one rectangle per tramo: as many as the summary
// counts.
TEST(Svg, OneRectanglePerTramoWithoutTheChunkSize)
{
    std::string fixture = fixtures + "/tunetrace-200-7-on-8.txt";
    Outcome outcome;
    std::string svg = svg_of({fixture}, &outcome);
    int tramos = 0;
    static const std::regex counted("en (\\d+) tramos?,");
    for (auto it = std::sregex_iterator(outcome.out.begin(), outcome.out.end(), counted);
         it != std::sregex_iterator(); ++it)
        tramos += std::stoi((*it)[1].str());
    std::vector<Attributes> cells = of_class(svg, "celda");
    EXPECT_EQ(static_cast<int>(cells.size()), tramos);
    EXPECT_NE(svg.find("<title>thread 1: a[49] a a[55], suma 364</title>"), std::string::npos);
}

// Time ticks of 1, 2 or 5 × 10^k µs, written as durations are; compared
// runs on one time axis; a window starts the axis at its begin and clips
// what is drawn.
TEST(Svg, TimeAxisHasUnitsAndIsSharedAndWindowed)
{
    std::string svg = svg_of({"--no-summary", "--timeline", tunetrace_times, "--timeline",
                              blocksum_times, tunetrace_trace, blocksum_trace});
    static const std::regex tick(">(\\d+)\u00a0µs</text>");
    std::vector<int> ticks;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tick); it != std::sregex_iterator();
         ++it)
        ticks.push_back(std::stoi((*it)[1].str()));
    // Two axes of 40 µs, ticks 5 µs apart.
    ASSERT_EQ(ticks.size() % 2, 0u);
    ASSERT_GE(ticks.size(), 8u);
    for (std::size_t k = 0; k < ticks.size(); k++)
        EXPECT_EQ(ticks[k], static_cast<int>(k % (ticks.size() / 2)) * ticks[1]) << k;
    EXPECT_TRUE(ticks[1] == 1 || ticks[1] == 2 || ticks[1] == 5 || ticks[1] == 10) << ticks[1];
    EXPECT_NE(svg.find(">tiempo</text>"), std::string::npos);
    // One scale: the same tick falls at the same x in both.
    std::map<std::string, std::set<std::string>> x_of;
    for (const Attributes &text : elements(svg, "text"))
        if (text.at("#text").find("µs") != std::string::npos)
            x_of[text.at("#text")].insert(text.at("x"));
    for (const auto &[label, xs] : x_of)
        EXPECT_EQ(xs.size(), 1u) << label;

    std::string window =
        svg_of({"--window", "12-30", "--timeline", tunetrace_times, tunetrace_trace});
    std::smatch first;
    ASSERT_TRUE(
        std::regex_search(window, first, std::regex(">tiempo</text>\n<text [^>]*>([^<]*)<")));
    EXPECT_EQ(first[1].str(), "12\u00a0µs");
    int left = 1280, right = 0;
    for (const Attributes &row : of_class(window, "tarea")) {
        left = std::min(left, number(row, "x"));
        right = std::max(right, number(row, "x") + number(row, "width"));
    }
    for (const Attributes &mark : of_class(window, "tiempo")) {
        EXPECT_GE(number(mark, "x"), left);
        EXPECT_LE(number(mark, "x") + number(mark, "width"), right + 1);
    }
    // The legend names what the window shows: the loop's barrier, not the
    // single's, which is over by 8 µs.
    EXPECT_NE(window.find(">espera en la barrera al final del bucle<"), std::string::npos);
    EXPECT_EQ(window.find(">espera en la barrera al final del single<"), std::string::npos);
    EXPECT_EQ(window.find("data-wait=\"single\""), std::string::npos);
    // The chunk of a[0] and a[1] ends at 18 µs: it is drawn from 12 on.
    EXPECT_NE(window.find("thread 0: chunk de a[0] a a[1], 8\u00a0µs"), std::string::npos);
}

// A loop and its counterparts in compared runs share one iteration axis:
// the same iteration's tick at the same x in each, and each loop's rows as
// long as its share of the longest one's iterations; loops that are no
// counterparts (of two programs) each fill the width.
TEST(Svg, IterationAxisIsSharedByALoopAndItsCounterparts)
{
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<double> shares;  // of the width, each map's rows in order
        bool counterparts;
    } cases[] = {
        {"tunetrace of 6 and 20",
         {fixtures + "/tunetrace-6-2-on-2.txt", fixtures + "/tunetrace-20-3-on-1.txt"},
         {6.0 / 20, 1},
         true},
        {"blocksum of 20 and 10",
         {fixtures + "/blocksum-20-on-8.txt", fixtures + "/blocksum-10-on-4.txt"},
         {1, 10.0 / 20},
         true},
        {"loops of two programs",
         {"--timeline", timelines + "/any-dynamic-16-libgomp.json", "--timeline",
          timelines + "/any-lab-dynamic4-libgomp.json"},
         {1, 1},
         false},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.what);
        std::vector<std::string> args{"--no-summary", "--only", "map"};
        args.insert(args.end(), one.args.begin(), one.args.end());
        std::string svg = svg_of(args);
        std::vector<int> widths;  // of each map's first row
        for (const Attributes &row : of_class(svg, "fila"))
            if (row.at("data-thread") == "0")
                widths.push_back(number(row, "width"));
        ASSERT_EQ(widths.size(), one.shares.size());
        int widest = *std::max_element(widths.begin(), widths.end());
        for (std::size_t k = 0; k < widths.size(); k++)
            EXPECT_NEAR(static_cast<double>(widths[k]) / widest, one.shares[k], 0.01) << k;
        if (!one.counterparts)
            continue;
        std::map<std::string, std::set<std::string>> x_of;
        for (const Attributes &text : elements(svg, "text"))
            if (std::all_of(text.at("#text").begin(), text.at("#text").end(),
                            [](char c) { return c >= '0' && c <= '9'; }))
                x_of[text.at("#text")].insert(text.at("x"));
        ASSERT_FALSE(x_of.empty());
        for (const auto &[label, xs] : x_of)
            EXPECT_EQ(xs.size(), 1u) << label;
    }
}

TEST(Svg, OnlyDrawsThePartsAsked)
{
    std::string map = svg_of({"--only", "map", "--timeline", tunetrace_times, tunetrace_trace});
    EXPECT_FALSE(of_class(map, "celda").empty());
    EXPECT_TRUE(of_class(map, "tiempo").empty());
    EXPECT_EQ(map.find("Línea de tiempo de"), std::string::npos);
    std::string times =
        svg_of({"--only", "timeline", "--timeline", tunetrace_times, tunetrace_trace});
    EXPECT_TRUE(of_class(times, "celda").empty());
    EXPECT_FALSE(of_class(times, "tiempo").empty());
}

// --no-summary keeps headings, axes and legends and no sentence.
TEST(Svg, NoSummaryLeavesOutEverySentence)
{
    std::string svg = svg_of({"--no-summary", "--timeline", tunetrace_times, tunetrace_trace});
    for (const char *sentence : {"iteraciones en", "coincide", "sobrevive", "ocupado"})
        EXPECT_EQ(svg.find(sentence), std::string::npos) << sentence;
    for (const char *kept : {"Línea de tiempo de", ">tiempo<", ">iteración<", "el single"})
        EXPECT_NE(svg.find(kept), std::string::npos) << kept;
}

// Every mark and every text of a page inside its view box.
void expect_all_inside(const std::string &svg, int width, int height)
{
    expect_texts_inside(svg);
    for (const Attributes &rect : elements(svg, "rect")) {
        if (!rect.count("x") || !rect.count("y"))
            continue;  // the background, and the patterns' tiles
        EXPECT_GE(std::stoi(rect.at("x")), 0);
        EXPECT_LE(std::stoi(rect.at("x")) + std::stoi(rect.at("width")), width);
        EXPECT_GE(std::stoi(rect.at("y")), 0);
        EXPECT_LE(std::stoi(rect.at("y")) + std::stoi(rect.at("height")), height);
    }
}

struct SizeCase {
    const char *name;
    std::vector<std::string> args;
    int width, height;  // 0: the picture's own height
    bool fits;          // false: on several pages
};

// The size asked is the picture's, and each page's when it goes on
// several, every font at least 14 px, every text and mark inside; the
// usual slides fit 1280x720, and a drawing that cannot be fitted goes on
// pages of that size, which a line on standard error names after the map.
TEST(Svg, SizeIsTheOneAskedWithEveryTextInside)
{
    TempFile wide(timeline_for(read_file(fixtures + "/tunetrace-200-7-on-8.txt"), 7, 8));
    std::string run = fixtures + "/tunetrace-200-7-on-8.txt";
    std::vector<std::string> three = {"--only",
                                      "map",
                                      "--no-summary",
                                      fixtures + "/tunetrace-200-1-on-16.txt",
                                      run,
                                      fixtures + "/tunetrace-200-5-on-4-libomp.txt"};
    std::vector<std::string> timed = {"--chunk",    "7",         "--no-summary",
                                      "--timeline", wide.path(), run};
    auto sized = [](std::vector<std::string> args, const char *size) {
        args.insert(args.begin(), {"--size", size});
        return args;
    };
    const SizeCase cases[] = {
        {"one run, its own size", timed, 1280, 0, true},
        {"one run with its timeline on a slide", sized(timed, "1280x720"), 1280, 720, true},
        {"three runs' maps on a slide", sized(three, "1280x720"), 1280, 720, true},
        {"all of it at full HD", sized({"--timeline", wide.path(), run}, "1920x1080"), 1920, 1080,
         true},
        {"long names on a small screen", sized(three, "640x360"), 640, 360, false},
        {"the smallest", sized({"--timeline", wide.path(), run}, "320x180"), 320, 180, false},
        {"the window of a run's loop, its timeline alone",
         sized({"--only", "timeline", "--window", "loop", "--timeline", wide.path(), run},
               "640x360"),
         640, 360, false},
        {"a region of two runs, in a window of microseconds",
         sized({"--region", "1", "--window", "100-40000", "--label", "static", "--label", "guided",
                "--timeline", timelines + "/any-lab-static-libgomp.json", "--timeline",
                timelines + "/any-lab-guided-libgomp.json"},
               "800x450"),
         800, 450, false},
    };
    for (const SizeCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempFile svg;
        std::vector<std::string> command = {"--svg", svg.path()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        Outcome outcome = tracemap(command);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::vector<std::string> pages = pages_at(svg.path());
        ASSERT_FALSE(pages.empty());
        EXPECT_EQ(pages.size() == 1, c.fits);
        for (const std::string &page : pages) {
            std::smatch m;
            ASSERT_TRUE(
                std::regex_search(page, m, std::regex("width=\"(\\d+)\" height=\"(\\d+)\"")));
            EXPECT_EQ(std::stoi(m[1].str()), c.width);
            if (c.height > 0) {
                EXPECT_EQ(std::stoi(m[2].str()), c.height);
            }
            for (const Attributes &text : elements(page, "text"))
                EXPECT_GE(number(text, "font-size"), 14) << text.at("#text");
            expect_all_inside(page, c.width, std::stoi(m[2].str()));
        }
        std::string all;
        for (const std::string &page : pages)
            all += page;
        expect_marks_stand_out(all);
        expect_threads_told_apart(all);
        if (c.fits) {
            EXPECT_EQ(outcome.err, "");
        } else {
            std::string first = svg.path() + "-1",
                        last = svg.path() + "-" + std::to_string(pages.size());
            std::string said = "tracemap: el dibujo no cabe en " + std::to_string(c.width) + "x";
            said += std::to_string(c.height) + " con letra de 14 píxeles y filas de 16: va en ";
            said += std::to_string(pages.size()) + " páginas, ";
            said += pages.size() == 2 ? first : "de " + first;
            said += pages.size() == 2 ? " y " : " a ";
            said += last;
            EXPECT_EQ(outcome.err, said + "\n");
        }
    }
}

// The width and height of a PNG image, from its header.
std::pair<int, int> png_size(const std::string &png)
{
    EXPECT_GE(png.size(), 24U);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    auto at = [&png](std::size_t offset) {
        unsigned value = 0;
        for (std::size_t k = 0; k < 4; k++)
            value = value << 8 | static_cast<unsigned char>(png[offset + k]);
        return static_cast<int>(value);
    };
    return {at(16), at(20)};
}

// Three runs of one learner's loop, whose cost grows with i, under static,
// dynamic,4 and guided, compared as a teacher puts them on a slide: every
// page exactly 1280x720 as librsvg renders it, no letter below 14 pixels,
// no text or mark cut at an edge; the timelines alone on one slide.
TEST(Svg, ThreeSchedulesOfOneProgramOnSlidesOfExactlyTheirSize)
{
    ASSERT_EQ(access("/usr/bin/rsvg-convert", X_OK), 0)
        << "rsvg-convert (Debian's librsvg2-bin) is needed";
    std::vector<std::string> runs = {"--label",    "static",
                                     "--label",    "dynamic,4",
                                     "--label",    "guided",
                                     "--timeline", timelines + "/any-lab-static-libgomp.json",
                                     "--timeline", timelines + "/any-lab-dynamic4-libgomp.json",
                                     "--timeline", timelines + "/any-lab-guided-libgomp.json"};
    std::vector<std::string> timelines_alone = runs;
    timelines_alone.insert(timelines_alone.begin(), {"--only", "timeline", "--no-summary"});
    for (const auto &args : {runs, timelines_alone}) {
        TempFile svg;
        std::vector<std::string> command = {"--svg", svg.path(), "--size", "1280x720"};
        command.insert(command.end(), args.begin(), args.end());
        Outcome outcome = tracemap(command);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        std::vector<std::string> pages = pages_at(svg.path());
        if (args == timelines_alone) {
            EXPECT_EQ(pages.size(), 1U);
            EXPECT_EQ(outcome.err, "");
        }
        for (std::size_t page = 0; page < pages.size(); page++) {
            SCOPED_TRACE("page " + std::to_string(page + 1));
            for (const Attributes &text : elements(pages[page], "text"))
                EXPECT_GE(number(text, "font-size"), 14) << text.at("#text");
            expect_all_inside(pages[page], 1280, 720);
            for (const char *kind : {"fila", "tarea"})
                for (const Attributes &row : of_class(pages[page], kind))
                    EXPECT_GE(number(row, "height"), 16);
            TempFile image(pages[page]), png;
            Launch convert;
            convert.args = {"-b", "white", "-o", png.path(), image.path()};
            Outcome converted = run("/usr/bin/rsvg-convert", convert);
            EXPECT_EQ(converted.status, 0) << converted.err;
            EXPECT_EQ(converted.err, "");
            EXPECT_EQ(png_size(read_file(png.path())), std::make_pair(1280, 720));
        }
    }
}

}  // namespace
