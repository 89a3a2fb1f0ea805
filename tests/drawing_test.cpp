// tracemap's drawings in-process: the recorded fixtures, of both programs
// and of any program, drawn by the library in the terminal and as SVG,
// each showing what its run holds, whichever source told it.
#include <gtest/gtest.h>
#include <rapidjson/rapidjson.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <regex>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "drawing.hpp"
#include "json.hpp"
#include "process.hpp"
#include "run.hpp"
#include "timeline_reader.hpp"
#include "trace_reader.hpp"
#include "tracemap_inputs.hpp"
#include "wording.hpp"

namespace {

// A run drawn: a trace fixture, with its chunk size and its timeline when
// the case gives them, or any program's timeline alone.
struct Case {
    std::string trace;     // a fixture's name, without .txt; empty: the timeline alone
    int chunk;             // --chunk; 0: none
    std::string timeline;  // a timeline fixture's name, without .json; empty: none

    explicit Case(std::string trace_name, int chunk_size = 0, std::string timeline_name = "")
        : trace(std::move(trace_name)), chunk(chunk_size), timeline(std::move(timeline_name))
    {
    }
};

std::ostream &operator<<(std::ostream &os, const Case &c)
{
    return os << (c.trace.empty() ? "" : c.trace + " ") << (c.chunk > 0 ? "chunk " : "")
              << (c.chunk > 0 ? std::to_string(c.chunk) + " " : "") << c.timeline;
}

Run run_of(const Case &c)
{
    std::string timeline = c.timeline.empty() ? "" : timelines + "/" + c.timeline + ".json";
    if (c.trace.empty())
        return program_run(read_timeline(timeline), timeline);
    std::string path = fixtures + "/" + c.trace + ".txt";
    std::FILE *file = std::fopen(path.c_str(), "r");
    EXPECT_NE(file, nullptr) << path;
    Run run = read_trace(file);
    std::fclose(file);
    run.label = path;
    if (c.chunk > 0)
        add_chunk(run, c.chunk);
    if (!timeline.empty())
        add_timeline(run, read_timeline(timeline));
    return run;
}

// Of each thread, the iterations of each loop it ran, as the run's own
// sources say: a trace's steps, or else the loop's chunks, each marked
// '#', or '+' where they are only worked out.
std::vector<std::string> expected_rows(const Run &run, const Region &region, const Loop &loop)
{
    std::vector<std::string> rows(region.threads.size(),
                                  std::string(static_cast<std::size_t>(loop.iterations), '.'));
    if (traced(run)) {
        for (const Step &step : region.steps)
            rows[step.thread][step.i] = '#';
        return rows;
    }
    for (const LoopChunk &chunk : loop.chunks)
        for (long long i = chunk.first; i < chunk.first + chunk.count; i++)
            if (rows[chunk.thread][i] != '#')
                rows[chunk.thread][i] = chunk.derived ? '+' : '#';
    return rows;
}

// Every tag of `svg` is closed, in order, inside one <svg> element.
void expect_well_formed(const std::string &svg)
{
    static const std::regex tag("<(/?)([a-zA-Z]+)[^>]*?(/?)>");
    std::vector<std::string> open;
    int roots = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tag); it != std::sregex_iterator();
         ++it) {
        const std::smatch &m = *it;
        std::string name = m[2].str();
        if (m[1].length() > 0) {
            ASSERT_FALSE(open.empty()) << "</" << name << "> closes nothing";
            ASSERT_EQ(open.back(), name) << "</" << name << "> closes <" << open.back() << ">";
            open.pop_back();
        } else if (m[3].length() == 0) {
            roots += open.empty() ? 1 : 0;
            open.push_back(name);
        }
    }
    EXPECT_TRUE(open.empty()) << "<" << open.back() << "> is never closed";
    EXPECT_EQ(roots, 1);
}

class Recorded : public testing::TestWithParam<Case> {};

// In the terminal, each loop's map has a row per thread of the region
// marking exactly the iterations the run gives that thread, under the
// loop's heading; a traced run's heading names its program, any program's
// names each region and loop, and each thread has its line.
TEST_P(Recorded, InTheTerminalEachRowIsItsThreadsIterations)
{
    ::Run run = run_of(GetParam());
    Drawing drawing;
    drawing.runs.push_back(run);
    // Wide enough for one column to each iteration, and every heading on
    // one line.
    std::vector<std::string> lines = lines_of(terminal_map(drawing, {1000, false}));
    for (std::string &line : lines)
        line.pop_back();  // its new line
    std::size_t at = 0;
    auto find = [&](const std::string &start) {
        while (at < lines.size() && lines[at].rfind(start, 0) != 0)
            at++;
        return at < lines.size();
    };
    for (const Region &region : run.regions) {
        if (!traced(run)) {
            ASSERT_TRUE(find("Región " + std::to_string(region.number)));
        }
        for (const Loop &loop : region.loops) {
            std::string head = map_heading(run, region, loop, 1, false);
            ASSERT_TRUE(find(head)) << head;
            EXPECT_EQ(head.rfind(traced(run) ? program_name(run.program) : "Bucle ", 0), 0U);
            bool drawn = !loop.chunks.empty() && loop.iterations > 0;
            if (!drawn)
                continue;
            at += 2;  // the heading and the axis
            std::vector<std::string> rows = expected_rows(run, region, loop);
            ASSERT_LE(at + rows.size(), lines.size());
            for (std::size_t t = 0; t < rows.size(); t++) {
                std::string label = "thread " + std::to_string(t);
                EXPECT_EQ(lines[at + t].substr(0, label.size()), label);
                EXPECT_EQ(lines[at + t].substr(lines[at + t].size() - rows[t].size()), rows[t])
                    << label << " of loop " << loop.number << " of region " << region.number;
            }
            at += rows.size();
            for (std::size_t t = 0; t < rows.size(); t++)
                EXPECT_TRUE(find("thread " + std::to_string(t) + ": ")) << "its line, thread " << t;
        }
        if (region.timed) {
            ASSERT_TRUE(find("Línea de tiempo de "));
            for (int t = 0; t < region.team; t++)
                EXPECT_TRUE(find("thread " + std::to_string(t) + " ")) << "its time, thread " << t;
        }
    }
}

// A rectangle of a map: its thread's iterations first .. first + count - 1,
// and what it says when pointed at.
struct Cell {
    int thread;
    long long first, count;
    std::string title;
    bool operator<(const Cell &other) const
    {
        return std::tie(thread, first, count) < std::tie(other.thread, other.first, other.count);
    }
    bool operator==(const Cell &other) const
    {
        return std::tie(thread, first, count) == std::tie(other.thread, other.first, other.count);
    }
};

std::ostream &operator<<(std::ostream &os, const Cell &cell)
{
    return os << "{thread " << cell.thread << ", " << cell.first << " +" << cell.count << "}";
}

// The map rectangles of `svg`, in order.
std::vector<Cell> cells_of(const std::string &svg)
{
    static const std::regex cell(
        "<rect class=\"celda\" data-thread=\"(\\d+)\" data-first=\"(\\d+)\" "
        "data-count=\"(\\d+)\"[^>]*><title>([^<]*)</title>");
    std::vector<Cell> cells;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), cell); it != std::sregex_iterator();
         ++it)
        cells.push_back({std::stoi((*it)[1].str()), std::stoll((*it)[2].str()),
                         std::stoll((*it)[3].str()), (*it)[4].str()});
    std::sort(cells.begin(), cells.end());
    return cells;
}

// A trace's rectangles hold each iteration once, on the thread whose step
// has it, and each names the sum its thread printed after its last one.
void expect_traced_cells(const ::Run &run, const std::vector<Cell> &cells)
{
    const Region &region = run.regions[0];
    std::vector<const Step *> step_of(static_cast<std::size_t>(region.iterations), nullptr);
    for (const Step &step : region.steps)
        step_of[step.i] = &step;
    std::vector<int> owner(static_cast<std::size_t>(region.iterations), -1);
    const char *sum = run.program == Program::blocksum ? ", sumalocal " : ", suma ";
    for (const Cell &cell : cells) {
        for (long long i = cell.first; i < cell.first + cell.count; i++) {
            EXPECT_EQ(owner[i], -1) << "iteration " << i << " drawn twice";
            owner[i] = cell.thread;
        }
        const Step &last = *step_of[cell.first + cell.count - 1];
        EXPECT_NE(cell.title.find(sum + std::to_string(last.sum)), std::string::npos) << cell.title;
    }
    for (const Step &step : region.steps)
        EXPECT_EQ(owner[step.i], step.thread) << "iteration " << step.i;
}

// The cells a map must draw: every chunk of every loop with iterations,
// sorted as cells_of sorts the ones it finds.
std::vector<Cell> chunk_cells(const ::Run &run)
{
    std::vector<Cell> chunks;
    for (const Region &region : run.regions)
        for (const Loop &loop : region.loops)
            if (loop.iterations > 0)
                for (const LoopChunk &chunk : loop.chunks)
                    chunks.push_back({chunk.thread, chunk.first, chunk.count, ""});
    std::sort(chunks.begin(), chunks.end());
    return chunks;
}

// Any program's regions and loops stand under their headings, and every
// thread of each region's team has its row on the time axis.
void expect_program_parts(const ::Run &run, const std::string &svg)
{
    std::set<int> timed;
    static const std::regex task("<rect class=\"tarea\" data-thread=\"(\\d+)\"");
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), task); it != std::sregex_iterator();
         ++it)
        timed.insert(std::stoi((*it)[1].str()));
    Recording recording = run.recording.value_or(Recording{});
    for (const Region &region : run.regions) {
        std::string head = region_heading(run, region);
        EXPECT_NE(svg.find(">" + head.substr(0, 20)), std::string::npos) << head;
        for (const Loop &loop : region.loops)
            EXPECT_NE(svg.find(">" + loop_heading(region, loop).substr(0, 20)), std::string::npos)
                << loop_heading(region, loop);
        for (int t = 0; t < region.team; t++)
            EXPECT_TRUE(timed.count(t)) << "thread " << t << " of region " << region.number;
        EXPECT_NE(svg.find(">" + drawn_timeline_heading(recording, run, region, {}) + "<"),
                  std::string::npos);
    }
}

// As SVG, a well-formed image whose rectangles are the chunks of each
// loop, each once: for a trace, exactly the iterations its steps give each
// thread, named with the sum its thread printed after the last of them;
// any program's regions and loops under their headings, each with a row
// for every thread of its team, and its timeline.
TEST_P(Recorded, AsSvgEachRectangleIsItsThreadsIterations)
{
    ::Run run = run_of(GetParam());
    Drawing drawing;
    drawing.runs.push_back(run);
    SvgMap image = svg_map(drawing);
    ASSERT_EQ(image.pages.size(), 1U);
    const std::string &svg = image.pages[0];
    expect_well_formed(svg);
    expect_texts_inside(svg);
    EXPECT_EQ(image.width, 1280);

    std::vector<Cell> cells = cells_of(svg);
    EXPECT_EQ(cells, chunk_cells(run));
    if (traced(run))
        expect_traced_cells(run, cells);
    else
        expect_program_parts(run, svg);
}

// The size of an image's view box, and whether its width and height say
// the same.
std::pair<int, int> size_of(const std::string &svg)
{
    std::smatch m;
    EXPECT_TRUE(std::regex_search(
        svg, m, std::regex("width=\"(\\d+)\" height=\"(\\d+)\" viewBox=\"0 0 (\\d+) (\\d+)\"")));
    EXPECT_EQ(m[1].str(), m[3].str());
    EXPECT_EQ(m[2].str(), m[4].str());
    return {std::stoi(m[1].str()), std::stoi(m[2].str())};
}

// The height of every thread's row, on a map and on a timeline.
std::vector<int> row_heights(const std::string &svg)
{
    static const std::regex row("<rect class=\"(fila|tarea)\"[^>]* height=\"(\\d+)\"");
    std::vector<int> heights;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), row); it != std::sregex_iterator();
         ++it)
        heights.push_back(std::stoi((*it)[2].str()));
    return heights;
}

// On a slide too low for it, each fixture goes on pages of exactly the
// slide's size, each well-formed with every text inside and rows of at
// least 16 pixels, numbered in their root; together they draw each chunk
// once, and every region, loop and thread of any program's.
TEST_P(Recorded, OnPagesOfTheSlideEachChunkIsDrawnOnce)
{
    ::Run run = run_of(GetParam());
    Drawing drawing;
    drawing.runs.push_back(run);
    for (SlideSize slide : {SlideSize{1280, 360}, SlideSize{640, 180}}) {
        drawing.svg_size = slide;
        SvgMap image = svg_map(drawing);
        SCOPED_TRACE(std::to_string(slide.width) + "x" + std::to_string(slide.height));
        EXPECT_EQ(image.height, slide.height);
        EXPECT_GE(image.row, 16);
        std::string all;
        std::vector<Cell> cells;
        for (std::size_t page = 0; page < image.pages.size(); page++) {
            const std::string &svg = image.pages[page];
            expect_well_formed(svg);
            expect_texts_inside(svg);
            EXPECT_EQ(size_of(svg), std::make_pair(slide.width, slide.height));
            for (int height : row_heights(svg))
                EXPECT_EQ(height, image.row);
            bool numbered =
                svg.find(" data-page=\"" + std::to_string(page + 1) + "\" data-pages=\"" +
                         std::to_string(image.pages.size()) + "\"") != std::string::npos;
            EXPECT_EQ(numbered, image.pages.size() > 1) << "page " << page + 1;
            all += svg;
            for (const Cell &cell : cells_of(svg))
                cells.push_back(cell);
        }
        std::sort(cells.begin(), cells.end());
        EXPECT_EQ(cells, chunk_cells(run));
        if (!traced(run) && slide.width == 1280)
            expect_program_parts(run, all);
    }
}

// The facts of a timeline's line, as "; " parts them, after "thread 3: "
// or the team's "Cada uno de los 16 threads: ".
std::vector<std::string> facts_of(const std::string &line)
{
    std::vector<std::string> facts;
    std::string rest = line.substr(line.find(": ") + 2);
    for (std::size_t at = 0;;) {
        std::size_t end = rest.find("; ", at);
        facts.push_back(rest.substr(at, end - at));
        if (end == std::string::npos)
            return facts;
        at = end + 2;
    }
}

// The numbers a line says, in its order: durations with their unit, counts.
std::vector<std::string> numbers_of(const std::string &line)
{
    static const std::regex number("[0-9]+(,[0-9]+)?(\u00a0(µs|ms|s)\\b)?");
    std::string rest = line.substr(line.find(": ") + 2);
    std::vector<std::string> numbers;
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), number);
         it != std::sregex_iterator(); ++it)
        numbers.push_back(it->str());
    return numbers;
}

// A thread's line as it reads in a team of its own, where it says all.
std::string alone_line(const Region &region, int thread, bool chunks)
{
    Region own = region;
    own.team = 1;
    own.threads = {region.threads[thread]};
    return timeline_lines(own, chunks).at(0);
}

// Whether every thread of the team has `holds`.
template <typename Holds> bool every(const Region &region, Holds holds)
{
    for (int t = 0; t < region.team; t++)
        if (!holds(region.threads[t].time))
            return false;
    return true;
}

// A fact the team's line says of every thread that no thread's line says
// as it does alone, checked against the times of each thread.
void expect_true_of_every_thread(const Region &region, const std::string &fact)
{
    static const std::regex waited(
        "esperó( solo en la barrera (del single|explícita|del bucle|del final))?,?( siempre con "
        "CPU \\(esperando activamente\\)| siempre sin CPU \\(dormido, o el sistema no le dio "
        "CPU\\)| con CPU \\(esperando activamente\\) o sin CPU \\(dormido, o el sistema no le "
        "dio CPU\\))?");
    static const std::regex locked(
        "(en sus chunks|en el bucle|en el single|en el master|fuera de toda construcción), lo "
        "que esperó fue (.+)");
    std::smatch match;
    if (std::regex_match(fact, match, waited)) {
        ASSERT_TRUE(match[1].matched || match[3].matched) << fact;
        static const std::vector<std::string> barriers = {"del single", "explícita", "del bucle",
                                                          "del final"};
        if (match[1].matched) {
            int kind = static_cast<int>(
                std::find(barriers.begin(), barriers.end(), match[2].str()) - barriers.begin());
            EXPECT_TRUE(every(region, [&](const TimeUse &time) {
                for (int k = 0; k < barrier_kinds; k++)
                    if ((time.waits[k] > 0) != (k == kind))
                        return false;
                return true;
            })) << fact;
        }
        std::string cpu = match[3].str();
        EXPECT_TRUE(every(region, [&](const TimeUse &time) {
            double total = time.waiting() + time.past_region;
            if (cpu.empty())
                return true;
            if (time.waits_cpu < 0 || total <= 0)
                return false;
            if (cpu.find("siempre con") != std::string::npos)
                return time.waits_cpu >= total;
            if (cpu.find("siempre sin") != std::string::npos)
                return time.waits_cpu <= 0;
            return true;
        })) << fact;
    } else if (std::regex_match(fact, match, locked)) {
        static const std::vector<std::string> within = {
            "en sus chunks", "en el single", "en el master", "fuera de toda construcción"};
        int kind = match[1] == "en el bucle"
                       ? 0
                       : static_cast<int>(std::find(within.begin(), within.end(), match[1].str()) -
                                          within.begin());
        EXPECT_TRUE(every(region, [&](const TimeUse &time) {
            int waits = 0;
            for (const LockWait &wait : time.lock_waits)
                if (wait.within == kind) {
                    waits++;
                    if (lock_words(region.locks[wait.lock]) != match[2].str())
                        return false;
                }
            return waits > 0;
        })) << fact;
    } else if (fact.rfind("sus tareas, creadas en ", 0) == 0) {
        std::string place = fact.substr(std::string("sus tareas, creadas en ").size());
        for (int t = 0; t < region.team; t++) {
            EXPECT_GT(region.threads[t].time.tasks_run, 0) << fact;
            for (const Slice &slice : region.threads[t].slices)
                if (slice.activity == Activity::task) {
                    ASSERT_GE(slice.created(), 0) << fact;
                    const Code &code = region.task_places[slice.created()];
                    EXPECT_EQ(code.file.empty() ? code_words(code)
                                                : code.file.substr(code.file.rfind('/') + 1) + ":" +
                                                      std::to_string(code.line),
                              place);
                }
        }
    } else if (fact == "empezó su tarea después que la región") {
        EXPECT_TRUE(every(region, [](const TimeUse &time) { return time.before_task > 0; }));
    } else if (fact == "el sistema no le dio CPU durante parte de sus chunks") {
        EXPECT_TRUE(every(region, [](const TimeUse &time) { return time.chunks_without_cpu > 0; }));
    } else {
        ADD_FAILURE() << "the team's line says what no thread says alone: " << fact;
    }
}

// A thread's numbers are those it says alone, in their order; none is
// lost but what the team's line says, and a wait all at the one barrier
// the team's line names is said once.
void expect_its_own_numbers(const std::string &line, const std::string &whole,
                            const std::string &team)
{
    std::vector<std::string> numbers = numbers_of(line), all = numbers_of(whole),
                             shared = team.empty() ? std::vector<std::string>{} : numbers_of(team);
    std::size_t k = 0;
    for (const std::string &number : all) {
        if (k < numbers.size() && numbers[k] == number) {
            k++;
            continue;
        }
        bool repeated = k > 0 && numbers[k - 1] == number;
        EXPECT_TRUE(repeated || std::find(shared.begin(), shared.end(), number) != shared.end())
            << number << " of " << whole << " is not said:\n"
            << line << "\n"
            << team;
    }
    EXPECT_EQ(k, numbers.size()) << line << "\nalone:\n" << whole;
}

bool among(const std::vector<std::string> &facts, const std::string &fact)
{
    return std::find(facts.begin(), facts.end(), fact) != facts.end();
}

// Each fact of the team's line is one every thread says alone, or one true
// of every thread, and no thread's line repeats it; no fact of a thread's
// line is in every thread's; what on and off a CPU mean, said for the team,
// is said in no thread's line.
void expect_team_said_once(const Region &region, const std::string &team,
                           const std::vector<std::vector<std::string>> &alone,
                           const std::vector<std::vector<std::string>> &own,
                           const std::vector<std::string> &lines)
{
    for (const std::string &fact : facts_of(team)) {
        if (!std::all_of(alone.begin(), alone.end(),
                         [&](const auto &facts) { return among(facts, fact); }))
            expect_true_of_every_thread(region, fact);
        for (int t = 0; t < region.team; t++)
            EXPECT_FALSE(among(own[t], fact)) << "thread " << t << " repeats " << fact;
    }
    for (const std::string &fact : own[0])
        EXPECT_FALSE(std::all_of(own.begin(), own.end(),
                                 [&](const auto &facts) { return among(facts, fact); }))
            << "every thread says " << fact;
    for (const char *meaning : {"(esperando activamente)", "(dormido, o el sistema no le dio CPU)"})
        for (int t = 0; t < region.team && team.find(meaning) != std::string::npos; t++)
            EXPECT_EQ(lines[t].find(meaning), std::string::npos) << lines[t];
}

// Under a timeline, a team's common facts are said once, above its
// threads' lines: each fact of the team's line is one every thread says
// alone, word for word, or one its times show true of every thread; each
// thread's line says only what is not the same in every thread's line,
// with its own numbers, the ones it says alone; and no number is lost.
TEST_P(Recorded, TheTeamsLineHoldsForEveryThreadAndTheirsOnlyWhatDiffers)
{
    ::Run run = run_of(GetParam());
    if (!run.recording)
        return;
    for (const Region &region : run.regions) {
        if (!region.timed || region.team < 1)
            continue;
        SCOPED_TRACE("region " + std::to_string(region.number));
        std::vector<std::string> lines = timeline_lines(region, run.recording->chunks);
        std::string team;
        if (lines[0].rfind("Cada uno de los ", 0) == 0) {
            EXPECT_EQ(
                lines[0].rfind("Cada uno de los " + std::to_string(region.team) + " threads: ", 0),
                0U);
            EXPECT_GT(region.team, 1);
            team = lines[0];
            lines.erase(lines.begin());
        }
        ASSERT_GE(lines.size(), static_cast<std::size_t>(region.team));
        std::vector<std::vector<std::string>> alone, own;
        for (int t = 0; t < region.team; t++) {
            ASSERT_EQ(lines[t].rfind("thread " + std::to_string(t) + ": ", 0), 0U) << lines[t];
            std::string whole = alone_line(region, t, run.recording->chunks);
            if (region.team == 1) {
                EXPECT_EQ(lines[t], whole);  // a thread alone says all
            }
            alone.push_back(facts_of(whole));
            own.push_back(facts_of(lines[t]));
            expect_its_own_numbers(lines[t], whole, team);
        }
        if (!team.empty())
            expect_team_said_once(region, team, alone, own, lines);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Recorded,
    testing::Values(Case{"tunetrace-6-2-on-2"}, Case{"tunetrace-6-2-on-2", 2},
                    Case{"tunetrace-6-2-on-2", 0, tunetrace_timeline},
                    Case{"tunetrace-200-5-on-4-libomp", 5}, Case{"tunetrace-200-7-on-8", 7},
                    Case{"tunetrace-200-1-on-16"}, Case{"tunetrace-20-3-on-1"},
                    Case{"tunetrace-0-5-on-4"}, Case{"blocksum-10-on-4"},
                    Case{"blocksum-10-on-4", 0, blocksum_timeline}, Case{"blocksum-20-on-8"},
                    Case{"blocksum-0-on-4"}, Case{"", 0, "any-two-loops-libgomp"},
                    Case{"", 0, "any-static-chunk-libomp"}, Case{"", 0, "any-nested-libomp"},
                    Case{"", 0, "any-loop-outside-libgomp"}, Case{"", 0, "any-loop-outside-libomp"},
                    Case{"", 0, "any-nowait-libomp"}, Case{"", 0, "any-dynamic-16-libgomp"},
                    Case{"", 0, "any-static-16-libomp"}, Case{"", 0, "any-tasks-libomp"}));

// What is lowest on a page: the bottom of its lowest mark or row, or the
// baseline of its lowest text.
int lowest_of(const std::string &svg)
{
    static const std::regex rect("<rect [^>]*?y=\"(\\d+)\" [^>]*?height=\"(\\d+)\"");
    static const std::regex text("<text x=\"\\d+\" y=\"(\\d+)\"");
    int lowest = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), rect); it != std::sregex_iterator();
         ++it)
        lowest = std::max(lowest, std::stoi((*it)[1].str()) + std::stoi((*it)[2].str()));
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), text); it != std::sregex_iterator();
         ++it)
        lowest = std::max(lowest, std::stoi((*it)[1].str()));
    return lowest;
}

// A drawing far smaller than its slide is laid out over it: its rows
// higher, up to 40 pixels, and what is left spread between its parts, on
// one page of exactly the slide's size; one far taller goes on pages of
// that size, each as full as its parts let it, with rows of 16 pixels at
// least.
TEST(Svg, ASlideIsFilledAndWhatDoesNotFitGoesOnPagesOfItsSize)
{
    Drawing drawing;
    drawing.runs.push_back(run_of(Case{"tunetrace-6-2-on-2", 0, tunetrace_timeline}));
    drawing.svg_size = {1280, 720};
    SvgMap small = svg_map(drawing);
    ASSERT_EQ(small.pages.size(), 1U);
    EXPECT_EQ(size_of(small.pages[0]), std::make_pair(1280, 720));
    EXPECT_GT(small.row, 22);
    EXPECT_LE(small.row, 40);
    EXPECT_GE(lowest_of(small.pages[0]), 720 * 3 / 4);
    EXPECT_LE(lowest_of(small.pages[0]), 720 - 12);

    drawing.runs = {run_of(Case{"", 0, "any-nested-libomp"}),
                    run_of(Case{"tunetrace-200-1-on-16", 0, ""}),
                    run_of(Case{"", 0, "any-two-loops-libgomp"})};
    SvgMap tall = svg_map(drawing);
    ASSERT_GT(tall.pages.size(), 1U);
    EXPECT_GE(tall.row, 16);
    for (std::size_t page = 0; page < tall.pages.size(); page++) {
        const std::string &svg = tall.pages[page];
        EXPECT_EQ(size_of(svg), std::make_pair(1280, 720));
        EXPECT_LE(lowest_of(svg), 720 - 12) << "page " << page + 1;
        std::string number = " (página " + std::to_string(page + 1) + " de " +
                             std::to_string(tall.pages.size()) + ")";
        EXPECT_NE(svg.find(number + "</text>"), std::string::npos) << "page " << page + 1;
        EXPECT_NE(svg.find(number + "</title>"), std::string::npos) << "page " << page + 1;
    }
    // Without --size, one image as high as it needs.
    drawing.svg_size = {};
    SvgMap own = svg_map(drawing);
    ASSERT_EQ(own.pages.size(), 1U);
    EXPECT_GT(own.height, 720);
    EXPECT_EQ(own.row, 22);
}

// A loop of more chunks than its map has pixels (two threads taking turns
// at one iteration each) is drawn as the stretches of pixels each thread's
// chunks fill: far fewer rectangles, which still reach from its first
// iteration to its last on each thread's row.
TEST(Svg, ChunksMoreThanPixelsAreDrawnAsStretches)
{
    Timeline timeline;
    timeline.recording.chunks = true;
    Region region;
    region.timed = true;
    region.team = region.requested = 2;
    region.threads.resize(2);
    region.span = {0, 100};
    Loop loop;
    loop.number = 1;
    loop.schedule = "dynamic";
    loop.chunk_size = 1;
    loop.iterations = 4000;
    loop.events = {1, 2};
    for (int i = 0; i < 4000; i++)
        loop.chunks.push_back({i, 1, 3 + i, static_cast<std::uint16_t>(i % 2), false});
    region.loops.push_back(loop);
    timeline.regions.push_back(region);
    Drawing drawing;
    drawing.runs.push_back(program_run(timeline, "turns"));
    std::string svg = svg_map(drawing).pages.at(0);
    expect_well_formed(svg);
    std::vector<Cell> cells = cells_of(svg);
    EXPECT_LT(cells.size(), 4000U / 2);
    for (int t = 0; t < 2; t++) {
        long long from = -1, to = -1;
        for (const Cell &cell : cells)
            if (cell.thread == t) {
                from = from < 0 ? cell.first : std::min(from, cell.first);
                to = std::max(to, cell.first + cell.count);
                EXPECT_EQ(cell.title, "thread " + std::to_string(t) + ": iteraciones " +
                                          std::to_string(cell.first) + " a " +
                                          std::to_string(cell.first + cell.count - 1));
            }
        EXPECT_EQ(from, 0) << "thread " << t;
        EXPECT_EQ(to, 4000) << "thread " << t;
    }
}

// --- Compared runs --------------------------------------------------------

// A place of lab.c, as a build with debug information names it.
Code lab_code(int line)
{
    Code code;
    code.module = "/home/ana/lab";
    code.address = 4096 + line;
    code.file = "/home/ana/lab.c";
    code.line = line;
    code.function = "main";
    return code;
}

// A region of any program at `line` of lab.c on a team of two, with a loop
// at each line of `loops` of so many iterations, by halves, dynamic with
// chunks of `chunk`.
Region lab_region(int line, const std::vector<std::pair<int, long long>> &loops, int team = 2,
                  const std::string &schedule = "dynamic", long long chunk = 4)
{
    Region region;
    region.team = region.requested = team;
    region.threads.resize(static_cast<std::size_t>(team));
    region.code = lab_code(line);
    for (const auto &[at, iterations] : loops) {
        Loop loop;
        loop.number = static_cast<int>(region.loops.size()) + 1;
        loop.code = lab_code(at);
        loop.schedule = schedule;
        loop.chunk_size = chunk;
        loop.iterations = loop.seen_iterations = iterations;
        loop.events.assign(static_cast<std::size_t>(team), 1);
        long long half = iterations / team;
        for (int t = 0; t < team; t++)
            loop.chunks.push_back({t * half, t + 1 == team ? iterations - t * half : half, 1,
                                   static_cast<std::uint16_t>(t), false});
        region.loops.push_back(loop);
    }
    return region;
}

Run lab_run(const std::string &label, std::vector<Region> regions,
            const std::string &runtime = "libgomp")
{
    Timeline timeline;
    timeline.recording.chunks = true;
    timeline.recording.program = "lab";
    timeline.recording.runtime = runtime;
    for (std::size_t k = 0; k < regions.size(); k++)
        regions[k].number = static_cast<int>(k) + 1;
    timeline.regions = std::move(regions);
    return program_run(timeline, label);
}

// Compared runs are matched by the source line of each region and loop,
// never by their place in the run: each region is drawn with its
// counterparts right under it, each loop on one axis with theirs, and
// what a run lacks of another is said in one line where its counterpart
// would be.
TEST(Compared, RunsAreMatchedBySourceLineNotByPosition)
{
    std::vector<::Run> runs;
    runs.push_back(lab_run("a", {lab_region(7, {{8, 24}}), lab_region(20, {{21, 24}})}));
    runs.push_back(lab_run("b", {lab_region(20, {{21, 24}}), lab_region(7, {{8, 48}, {12, 24}})}));
    runs.push_back(lab_run("c", {lab_region(30, {{31, 24}})}));
    struct Expected {
        std::size_t run;
        int region;
        std::vector<long long> axis;
        std::vector<std::string> lacking;
    };
    const std::vector<Expected> expected = {
        {0, 0, {48}, {"a: no tiene el bucle de lab.c:12 que en «b» es el bucle 2 de la región 2"}},
        {1, 1, {48, 24}, {}},
        {2, -1, {}, {"c: no tiene la región de lab.c:7 que en «a» es la región 1"}},
        {0, 1, {24}, {}},
        {1, 0, {24}, {}},
        {2, -1, {}, {"c: no tiene la región de lab.c:20 que en «a» es la región 2"}},
        {0, -1, {}, {"a: no tiene la región de lab.c:30 que en «c» es la región 1"}},
        {1, -1, {}, {"b: no tiene la región de lab.c:30 que en «c» es la región 1"}},
        {2, 0, {24}, {}},
    };
    std::vector<DrawnRegion> drawn = drawn_regions(runs);
    ASSERT_EQ(drawn.size(), expected.size());
    for (std::size_t k = 0; k < drawn.size(); k++) {
        SCOPED_TRACE("drawn " + std::to_string(k));
        EXPECT_EQ(drawn[k].run, expected[k].run);
        EXPECT_EQ(drawn[k].region, expected[k].region);
        EXPECT_EQ(drawn[k].axis_iterations, expected[k].axis);
        EXPECT_EQ(drawn[k].lacking, expected[k].lacking);
    }

    // In the terminal, in that order; a's loop at line 8 folded as b's,
    // 48 iterations in the 31 columns left of 40: 24 in 12 columns,
    // where alone it would take 24.
    Drawing drawing;
    drawing.runs = runs;
    drawing.per_thread = false;
    std::string out = terminal_map(drawing, {200, false});
    std::size_t at = 0;
    for (const char *part :
         {"a: Región 1 (lab.c:7, en main)", "a: no tiene el bucle de lab.c:12",
          "b: Región 2 (lab.c:7, en main)", "c: no tiene la región de lab.c:7",
          "a: Región 2 (lab.c:20, en main)", "b: Región 1 (lab.c:20, en main)",
          "c: no tiene la región de lab.c:20", "a: no tiene la región de lab.c:30",
          "b: no tiene la región de lab.c:30", "c: Región 1 (lab.c:30, en main)"}) {
        std::size_t found = out.find(std::string("\n") + part, at);
        ASSERT_NE(found, std::string::npos) << part << " after " << at << " in\n" << out;
        at = found + 1;
    }
    std::string narrow = terminal_map(drawing, {40, false});
    std::size_t row = narrow.find("\nthread 0 ");
    ASSERT_NE(row, std::string::npos) << narrow;
    EXPECT_EQ(narrow.find('\n', row + 1) - row - 1, std::string("thread 0 ").size() + 12) << narrow;
    EXPECT_NE(narrow.find("Bucle 1 (lab.c:8, en main):\n  schedule(dynamic, 4), 24 iteraciones\n"
                          "  en 2 chunks; cada columna, 2\n  iteraciones\n"),
              std::string::npos)
        << narrow;

    // The SVG draws the regions in the same order, and says the same lines.
    std::string svg = svg_map(drawing).pages.at(0);
    at = 0;
    for (const char *part :
         {"a: Región 1 (lab.c:7", "a: no tiene el bucle de lab.c:12", "b: Región 2 (lab.c:7",
          "c: no tiene la región de lab.c:7", "a: Región 2 (lab.c:20", "b: Región 1 (lab.c:20",
          "c: Región 1 (lab.c:30"}) {
        std::size_t found = svg.find(part, at);
        ASSERT_NE(found, std::string::npos) << part;
        at = found + 1;
    }
}

// Compared runs of any program that no --label names are named by what
// differs between them: the schedules of their loops and their teams
// first, their runtime only where those do not tell them apart, the file
// only beside them where they do not.
TEST(Compared, LabelsNameWhatDiffers)
{
    struct Case {
        std::vector<::Run> runs;
        std::vector<std::string> labels;
    };
    auto one = [](const std::string &schedule, long long chunk, int team = 2,
                  const std::string &runtime = "libgomp") {
        return lab_run("x.json", {lab_region(7, {{8, 24}}, team, schedule, chunk)}, runtime);
    };
    const Case cases[] = {
        {{one("static", 0), one("dynamic", 4), one("guided", 0)},
         {"schedule(static)", "schedule(dynamic, 4)", "schedule(guided)"}},
        {{one("dynamic", 4, 1), one("dynamic", 4, 8)}, {"1 thread", "8 threads"}},
        {{one("static", 0, 1), one("guided", 2, 8)},
         {"schedule(static), 1 thread", "schedule(guided, 2), 8 threads"}},
        {{one("dynamic", 4, 2, "libgomp"), one("dynamic", 4, 2, "libomp")},
         {"«libgomp»", "«libomp»"}},
        {{one("dynamic", 4), one("dynamic", 4)},
         {"schedule(dynamic, 4), 2 threads (a.json)", "schedule(dynamic, 4), 2 threads (b.json)"}},
        {{one("static", 0), one("static", 0), one("dynamic", 4)},
         {"schedule(static) (a.json)", "schedule(static) (b.json)", "schedule(dynamic, 4)"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> names = {"a.json", "b.json", "c.json"};
        names.resize(c.runs.size());
        EXPECT_EQ(differing_labels(c.runs, names), c.labels);
    }
    // Over a timeline drawn alone, whose loops' headings are not drawn, the
    // region's names their schedules.
    ::Run run = lab_run("a", {lab_region(7, {{8, 24}}, 2, "static", 0)});
    EXPECT_EQ(region_heading(run, run.regions[0], false, true),
              "Región 1 (lab.c:7, en main): equipo de 2 threads, se pidieron 2; 1 bucle, "
              "schedule(static)");
    run.regions[0].loops.push_back(lab_region(7, {{9, 10}}, 2, "guided", 3).loops[0]);
    EXPECT_EQ(region_heading(run, run.regions[0], true, true),
              "a: Región 1 (lab.c:7, en main): equipo de 2 threads, se pidieron 2; 2 bucles: "
              "schedule(static) y schedule(guided, 3)");
}

// A program ended by a signal (here thread 0 of a two-thread run, in its
// last chunk): its events still open then, and only those, are marked
// where they end, with '>' in the terminal's row and a ragged edge in the
// SVG, each said in the legend; the whole run's drawing has neither.
TEST(Cut, TheEventsStillOpenAreMarkedWhereTheyEndAndNoWholeOneIs)
{
    // Events 14 to 22 are thread 0's: its region (14), its task (15), its
    // loop (17), whose chunks the runtime reported, and its last chunk (20).
    const std::set<int> cut = {14, 15, 17, 20};
    TempFile ended(changed("any-two-loops-libgomp", [&](Json &t) {
        t.set(at(t, "otherData"), "cut", "SIGABRT");
        JsonValue &events = at(t, "traceEvents");
        for (int event : cut)
            t.set(at(events[static_cast<rapidjson::SizeType>(event - 1)], "args"), "cut", true);
    })());
    std::string whole_path = timelines + "/any-two-loops-libgomp.json";
    for (const std::string &path : {ended.path(), whole_path}) {
        bool was_cut = path == ended.path();
        SCOPED_TRACE(was_cut ? "cut" : "whole");
        ::Run run = program_run(read_timeline(path), path);
        const Region &region = run.regions.at(0);
        ASSERT_EQ(region.threads.size(), 2U);
        const std::vector<int> cut_of_thread_0 =
            was_cut ? std::vector<int>{15, 17, 20} : std::vector<int>();
        EXPECT_EQ(region.threads[0].cut_events, cut_of_thread_0);
        EXPECT_TRUE(region.threads[1].cut_events.empty());
        for (int t : {0, 1}) {
            std::string marks = marks_along(*run.recording, region.threads[t], region.span,
                                            region.span.length() / 40, 40);
            // Its task ends after its chunk: the mark is where the task does.
            auto column =
                static_cast<std::size_t>(region.threads[t].task.end / (region.span.length() / 40));
            EXPECT_EQ(std::count(marks.begin(), marks.end(), cut_mark), was_cut && t == 0) << marks;
            if (was_cut && t == 0) {
                EXPECT_EQ(marks.find(cut_mark), std::min<std::size_t>(column, 39)) << marks;
            }
        }
        Drawing drawing;
        drawing.runs.push_back(run);
        drawing.parts = DrawnParts::timeline;
        for (bool colour : {false, true}) {
            std::string text = terminal_map(drawing, {100, colour});
            std::size_t rows = 0, marked = 0;
            for (const std::string &line : lines_of(text))
                if (line.rfind("thread ", 0) == 0 && line.find(':') == std::string::npos) {
                    rows++;
                    marked += line.find(cut_mark) != std::string::npos;
                }
            EXPECT_EQ(rows, 2U) << text;
            EXPECT_EQ(marked, was_cut ? 1U : 0U) << text;
            std::string flat = std::regex_replace(text, std::regex("\n  "), " ");
            EXPECT_EQ(flat.find(" · >: cortado, seguía cuando terminó el programa") !=
                          std::string::npos,
                      was_cut)
                << text;
        }
        std::string svg = svg_map(drawing).pages.at(0);
        std::set<int> edged;
        static const std::regex edge("<polyline class=\"corte\" data-thread=\"(\\d+)\" "
                                     "data-event=\"(\\d+)\"");
        for (auto it = std::sregex_iterator(svg.begin(), svg.end(), edge);
             it != std::sregex_iterator(); ++it) {
            EXPECT_EQ((*it)[1].str(), "0");
            edged.insert(std::stoi((*it)[2].str()));
        }
        // The loop is not drawn, its chunks are: no edge of its own.
        const std::set<int> edges = was_cut ? std::set<int>{15, 20} : std::set<int>();
        EXPECT_EQ(edged, edges);
        EXPECT_EQ(svg.find(">borde en zigzag: cortado, seguía cuando terminó el programa</text>") !=
                      std::string::npos,
                  was_cut);
        expect_well_formed(svg);
        expect_texts_inside(svg);
    }
}

}  // namespace
