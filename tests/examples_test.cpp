// tracemap run on each program of examples/, with this build's runtime and
// its recorder, as a teacher runs them. The same invariants hold for every
// example on both runtimes: the program's own output passes through first,
// untouched; every worksharing loop of its source is drawn under its own
// file and line, or, a static loop on libgomp, said not to be seen; and
// every iteration of a drawn loop is on exactly one thread of its team.
// Every other construct an example has (single, master, sections, ordered,
// tasks, taskloop, critical, lock) is shown or said not to be seen, never
// both, and each single, lock and ordered part is counted as often as it ran.
// Learners' programs, built with this configuration's compiler at each
// level of optimisation, have every region and loop named by its own line.
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "json.hpp"
#include "process.hpp"

namespace {

const bool on_libgomp = std::string(RECORDER) == "gomp";

// The OpenMP environment of a run on `threads` threads; under
// ThreadSanitizer libomp's Archer must still see the run, behind our tool,
// to tell the sanitizer about OpenMP's synchronisation.
std::vector<std::pair<std::string, std::string>> openmp_env(int threads)
{
    auto env = team_of(threads);
    if (SANITIZED_WITH_THREADS)
        env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    return env;
}

// A worksharing loop of an example's source: the line of its #pragma, and
// whether its schedule is static (as it is with no schedule clause, on
// both runtimes).
struct SourceLoop {
    int line;
    bool is_static;
};

std::vector<SourceLoop> loops_in(const std::string &source)
{
    std::ifstream file(source);
    std::vector<SourceLoop> loops;
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        number++;
        if (line.find("#pragma omp") == std::string::npos || line.find(" for") == std::string::npos)
            continue;
        bool scheduled = line.find("schedule(") != std::string::npos;
        loops.push_back({number, !scheduled || line.find("schedule(static") != std::string::npos});
    }
    return loops;
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The maps of the loops drawn: each loop's heading and the rows of its
// team, as the terminal shows them one column per iteration.
struct DrawnLoop {
    std::string heading;
    std::vector<std::string> rows;
};

std::vector<DrawnLoop> drawn_loops(const std::vector<std::string> &lines)
{
    std::vector<DrawnLoop> loops;
    for (std::size_t k = 0; k < lines.size(); k++) {
        if (lines[k].rfind("Bucle ", 0) != 0)
            continue;
        DrawnLoop loop{lines[k], {}};
        // The axis, then a row per thread of the team.
        for (std::size_t r = k + 2; r < lines.size() && lines[r].rfind("thread ", 0) == 0 &&
                                    lines[r].find(':') == std::string::npos;
             r++)
            loop.rows.push_back(lines[r].substr(lines[r].find_first_of("#+.", 7)));
        loops.push_back(loop);
    }
    return loops;
}

// The first line, where tracemap says what the recorder could not see,
// joined again where the terminal's width wrapped it.
std::string run_heading(const std::vector<std::string> &lines)
{
    std::string heading = lines.empty() ? "" : lines[0];
    for (std::size_t k = 1; k < lines.size() && lines[k].rfind("  ", 0) == 0; k++)
        heading += " " + lines[k].substr(2);
    return heading;
}

// A construct a recorder may see or not: its directive (or call) in the
// source; what the report shows of it once it is seen; and the words the
// first line names it by when it is not (none: both recorders see it).
struct Construct {
    const char *directive;
    const char *drawn;
    const char *unseen;
};

const Construct constructs[] = {
    {R"(#pragma omp single\b)", R"(^thread [0-9]+: [^;]* en el single\b)", nullptr},
    {R"(#pragma omp (master|masked)\b)", R"(^thread [0-9]+: [^;]* en el master\b)", "el master"},
    {R"(#pragma omp (parallel )?sections\b)", R"(^Bucle [^)]*\): sections, )", "los sections"},
    {R"(#pragma omp ordered\s*$)", R"(^el turno ordered de )", "las partes ordered de los bucles"},
    {R"(#pragma omp taskloop\b)", R"(creadas? en [a-z_]+\.cpp:)", "las tareas de los taskloop"},
    {R"(#pragma omp task(\s|$))", R"(en tareas: )", "las tareas explícitas"},
    {R"(#pragma omp critical\b)", R"(^el critical de )", nullptr},
    {R"(\bomp_set_lock\()", R"(^el lock de )", nullptr},
};

bool source_has(const std::string &source_text, const char *directive)
{
    return std::regex_search(source_text, std::regex(directive, std::regex::multiline));
}

bool report_shows(const std::vector<std::string> &lines, const char *drawn)
{
    const std::regex shown(drawn);
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return std::regex_search(line, shown); });
}

// Each construct of the example is either shown or named in the first line
// as not seen, never both: what is drawn is never said to be unseen.
void expect_each_construct_shown_or_said_unseen(const std::vector<std::string> &lines,
                                                const std::string &source_text)
{
    const std::string heading = run_heading(lines);
    const std::size_t list = heading.find("No se ven ni se dibujan: ");
    const std::string unseen = list == std::string::npos ? "" : heading.substr(list);
    for (const Construct &construct : constructs) {
        if (!source_has(source_text, construct.directive))
            continue;
        SCOPED_TRACE(construct.directive);
        bool shown = report_shows(lines, construct.drawn);
        bool said_unseen =
            construct.unseen != nullptr && unseen.find(construct.unseen) != std::string::npos;
        EXPECT_NE(shown, said_unseen) << heading;
    }
}

// Every single of the examples runs once: one thread of its team says it
// ran it. Every lock and critical of theirs is taken once per iteration of
// the loop it is in, an ordered part once per iteration: each lock's line
// names the line of its directive or call and as many entries as the
// loop's iterations (100, the examples' own count). A doacross loop's turn
// is the wait at its depend(sink: i - 1), which every iteration but the
// first makes (where the libgomp recorder sees it): 99 entries. An atomic
// the runtime is called for is one under its directive, or said to be
// g++'s combining of a reduction of several variables, which no directive
// names.
void expect_singles_and_locks_once(const std::vector<std::string> &lines,
                                   const std::string &source_text)
{
    std::vector<std::string> source_lines = lines_of(source_text);
    auto singles =
        std::count_if(source_lines.begin(), source_lines.end(), [](const std::string &line) {
            return std::regex_search(line, std::regex(constructs[0].directive));
        });
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string &line) {
                                return std::regex_search(line, std::regex(constructs[0].drawn));
                            }),
              singles);
    static const std::regex lock_line(
        R"(^el (critical|lock|turno ordered|atomic) de [a-z_]+\.cpp:([0-9]+): se entró ([0-9]+) )");
    const std::map<std::string, std::string> directive_of = {
        {"critical", constructs[6].directive},
        {"lock", constructs[7].directive},
        {"turno ordered", R"(#pragma omp ordered(\s*$|\s+depend\(sink\b))"}};
    for (const std::string &line : lines) {
        std::smatch match;
        if (line.rfind("la combinación de las reduction (bajo el lock de los atomic): se entró ",
                       0) == 0)
            continue;
        if (line.rfind("el ", 0) != 0 || line.find(": se entró ") == std::string::npos)
            continue;
        ASSERT_TRUE(std::regex_search(line, match, lock_line)) << line;
        int at = std::stoi(match[2]);
        ASSERT_TRUE(at >= 1 && at <= static_cast<int>(source_lines.size())) << line;
        if (match[1] == "atomic") {
            ASSERT_GE(at, 2) << line;
            EXPECT_TRUE(
                std::regex_search(source_lines[at - 2], std::regex(R"(#pragma omp atomic\b)")))
                << line << "\n"
                << source_lines[at - 2];
            continue;
        }
        EXPECT_TRUE(
            std::regex_search(source_lines[at - 1], std::regex(directive_of.at(match[1].str()))))
            << line << "\n"
            << source_lines[at - 1];
        bool sink = source_lines[at - 1].find("depend(sink") != std::string::npos;
        EXPECT_EQ(match[3].str(), sink ? "99" : "100") << line;
    }
}

// Each iteration of a loop drawn a column per iteration is on exactly one
// thread's row.
void expect_each_iteration_once(const DrawnLoop &loop, int iterations)
{
    for (int i = 0; i < iterations; i++) {
        int ran = 0;
        for (const std::string &row : loop.rows)
            ran += i < static_cast<int>(row.size()) && row[i] != '.';
        EXPECT_EQ(ran, 1) << "iteration " << i << " of " << loop.heading;
    }
}

class Examples : public testing::TestWithParam<std::string> {};

// An example that prints how many explicit tasks it made («tareas = N»)
// has them all run, each by one thread: the threads' lines count N in all,
// and call none of their time in tasks a wait.
void expect_every_task_counted(const std::string &output, const std::vector<std::string> &lines,
                               const std::string &source_text)
{
    std::smatch made;
    if (!std::regex_search(output, made, std::regex("(^|\n)tareas = ([0-9]+)\n")))
        return;
    // A count the same for every thread is said once, in the team's line.
    static const std::regex in_tasks(
        "^(thread [0-9]+|Cada uno de los ([0-9]+) threads): (.*; )?en tareas: ([0-9]+) tareas?, "
        "[^;]*");
    long counted = 0;
    for (const std::string &line : lines)
        if (std::smatch ran; std::regex_search(line, ran, in_tasks)) {
            counted += std::stol(ran[4]) * (ran[2].matched ? std::stol(ran[2]) : 1);
            EXPECT_EQ(ran[0].str().find("esper"), std::string::npos) << line;
        }
    // The tasks of a taskloop the recorder could not follow (on libgomp,
    // one with a reduction) are not counted.
    if (source_has(source_text, constructs[4].directive) &&
        run_heading(lines).find(constructs[4].unseen) != std::string::npos)
        EXPECT_LE(counted, std::stol(made[2])) << output;
    else
        EXPECT_EQ(counted, std::stol(made[2])) << output;
}

// Where the threads' tasks were created, as a thread's line (or the team's,
// for every thread) says it: each place the line of a #pragma omp task (or taskloop) of
// the example, and the tasks by place adding up to those the thread ran.
void expect_tasks_created_at_their_pragmas(const std::vector<std::string> &lines,
                                           const std::string &source_text, const std::string &name)
{
    std::vector<std::string> source_lines = lines_of(source_text);
    auto is_task_pragma = [&](const std::string &line) {
        int number = std::stoi(line);
        return number >= 1 && number <= static_cast<int>(source_lines.size()) &&
               std::regex_search(source_lines[number - 1],
                                 std::regex(R"(#pragma omp task(loop)?(\s|$))"));
    };
    const std::regex team("^Cada uno de los [0-9]+ threads: (.*; )?sus tareas, creadas en " + name +
                          R"(\.cpp:([0-9]+)(;|$))");
    bool said_for_the_team = false;
    for (const std::string &line : lines)
        if (std::smatch match; std::regex_search(line, match, team)) {
            said_for_the_team = true;
            EXPECT_TRUE(is_task_pragma(match[2])) << line;
        }
    static const std::regex ran(
        R"(^thread [0-9]+: (.*; )?en tareas: ([0-9]+) tareas?, [^;(]*(\(([^)]*)\))?)");
    const std::regex one_place("^creadas? en " + name + R"(\.cpp:([0-9]+)$)");
    const std::regex by_place("([0-9]+) (creadas? )?en " + name + R"(\.cpp:([0-9]+))");
    for (const std::string &line : lines) {
        std::smatch match;
        if (!std::regex_search(line, match, ran))
            continue;
        ASSERT_NE(match[3].matched, said_for_the_team) << line;
        if (said_for_the_team)
            continue;
        const std::string places = match[4].str();
        if (std::smatch place; std::regex_match(places, place, one_place)) {
            EXPECT_TRUE(is_task_pragma(place[1])) << line;
            continue;
        }
        long tasks = 0;
        for (auto it = std::sregex_iterator(places.begin(), places.end(), by_place);
             it != std::sregex_iterator(); ++it) {
            tasks += std::stol((*it)[1].str());
            EXPECT_TRUE(is_task_pragma((*it)[3].str())) << line;
        }
        EXPECT_EQ(tasks, std::stol(match[2].str())) << line;
    }
}

// A dynamic loop's heading gives the chunk size its #pragma asks for,
// which libomp does not report but its chunks show.
void expect_dynamic_chunk_sizes(const std::vector<DrawnLoop> &drawn, const std::string &source_text,
                                const std::string &name)
{
    std::vector<std::string> source_lines = lines_of(source_text);
    const std::regex dynamic_clause(R"(schedule\(dynamic, [0-9]+\))");
    for (const DrawnLoop &loop : drawn) {
        std::smatch place;
        ASSERT_TRUE(std::regex_search(loop.heading, place, std::regex(name + R"(\.cpp:([0-9]+))")));
        int line = std::stoi(place[1]);
        // The #pragma's line, or the one above the for's.
        for (int pragma : {line, line - 1}) {
            std::smatch clause;
            if (pragma >= 1 && pragma <= static_cast<int>(source_lines.size()) &&
                std::regex_search(source_lines[pragma - 1], clause, dynamic_clause)) {
                EXPECT_NE(loop.heading.find(clause[0].str()), std::string::npos) << loop.heading;
            }
        }
    }
}

TEST_P(Examples, EveryLoopIsDrawnUnderItsLineOrSaidNotToBeSeen)
{
    const std::string name = GetParam();
    // Under ThreadSanitizer, Archer takes libomp's reuse of a completed
    // task's memory for a race in the program (see ompt_test's Tasks).
    if (SANITIZED_WITH_THREADS && name == "tasks")
        GTEST_SKIP() << "libomp's reuse of task memory is reported as a race under Archer";
    // Nor does ThreadSanitizer take libomp's doacross waits (depend(sink))
    // for the synchronization they are: the example's ordered reads and
    // writes of the prefix are reported as races, the program alone too.
    if (SANITIZED_WITH_THREADS && name == "doacross")
        GTEST_SKIP() << "libomp's doacross waits are not seen as synchronization by "
                        "ThreadSanitizer";
    const std::string program = std::string(EXAMPLES_DIR) + "/" + name;
    const std::string source = std::string(EXAMPLES_SOURCE) + "/" + name + ".cpp";
    auto env = openmp_env(4);
    env.emplace_back("COLUMNS", "300");  // a column per iteration

    Launch alone;
    alone.env = env;
    Outcome plain = run(program, alone);
    ASSERT_EQ(plain.status, 0) << plain.err;

    Launch traced;
    traced.args = {"run", "--", program};
    traced.env = env;
    Outcome outcome = run(TRACEMAP, traced);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    ASSERT_EQ(outcome.out.substr(0, plain.out.size()), plain.out);
    std::vector<std::string> lines = lines_of(outcome.out.substr(plain.out.size()));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].rfind("«" + name + "» en «", 0), 0U) << lines[0];

    // Every region's team, no larger than it asked for, has a row in each
    // of its loops' maps.
    std::regex region_line(
        "^Región [0-9]+ \\(" + name +
        R"(\.cpp:[0-9]+, en [^)]*\)(, anidada en la región [0-9]+ por su thread [0-9]+)?: equipo de ([0-9]+) threads?, se pidieron ([0-9]+); )");
    std::vector<int> teams;
    for (const std::string &line : lines)
        if (std::smatch match; std::regex_search(line, match, region_line)) {
            teams.push_back(std::stoi(match[2]));
            EXPECT_LE(teams.back(), std::stoi(match[3])) << line;
        } else {
            EXPECT_NE(line.rfind("Región ", 0), 0U) << "a region not named by its line: " << line;
        }
    EXPECT_FALSE(teams.empty()) << outcome.out;

    std::ifstream source_file(source);
    const std::string source_text((std::istreambuf_iterator<char>(source_file)),
                                  std::istreambuf_iterator<char>());
    std::vector<DrawnLoop> drawn = drawn_loops(lines);
    std::set<int> drawn_lines;
    for (const DrawnLoop &loop : drawn) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(loop.heading, match,
                                      std::regex("\\(" + name + R"(\.cpp:([0-9]+), en ([^(),]+))")))
            << loop.heading;
        drawn_lines.insert(std::stoi(match[1]));
        // The function is the source's, not one the compiler outlined.
        EXPECT_NE(source_text.find(" " + match[2].str() + "("), std::string::npos) << loop.heading;
        std::smatch count;
        ASSERT_TRUE(
            std::regex_search(loop.heading, count, std::regex(" ([0-9]+) (iteraciones|secciones)")))
            << loop.heading;
        int iterations = std::stoi(count[1]);
        // A sections construct is drawn as a loop of its sections: all of
        // the source's, each run once.
        if (count[2] == "secciones") {
            static const std::regex section(R"(#pragma omp section\s*$)", std::regex::multiline);
            EXPECT_EQ(iterations, std::distance(std::sregex_iterator(source_text.begin(),
                                                                     source_text.end(), section),
                                                std::sregex_iterator()))
                << loop.heading;
        }
        ASSERT_FALSE(loop.rows.empty()) << loop.heading;
        EXPECT_NE(std::find(teams.begin(), teams.end(), static_cast<int>(loop.rows.size())),
                  teams.end())
            << loop.heading;
        expect_each_iteration_once(loop, iterations);
    }

    // Each loop of the source, by its #pragma's line or the for's under it.
    for (const SourceLoop &loop : loops_in(source)) {
        bool seen = drawn_lines.count(loop.line) + drawn_lines.count(loop.line + 1) > 0;
        if (on_libgomp && loop.is_static)
            EXPECT_FALSE(seen) << "line " << loop.line;
        else
            EXPECT_TRUE(seen) << "line " << loop.line << "\n" << outcome.out;
    }
    expect_dynamic_chunk_sizes(drawn, source_text, name);
    expect_every_task_counted(plain.out, lines, source_text);
    expect_each_construct_shown_or_said_unseen(lines, source_text);
    expect_singles_and_locks_once(lines, source_text);
    expect_tasks_created_at_their_pragmas(lines, source_text, name);
    bool any_static = false;
    for (const SourceLoop &loop : loops_in(source))
        any_static |= loop.is_static;
    if (on_libgomp && any_static) {
        EXPECT_NE(run_heading(lines).find(
                      "los bucles static y auto que g++ compila en línea (sin llamar a libgomp, "
                      "así que sus iteraciones no aparecen; se ven con schedule(runtime) "
                      "y OMP_SCHEDULE=static, o compilando con clang)"),
                  std::string::npos)
            << run_heading(lines);
    }
}

// Every example but the one of a million chunks, whose map is the
// benchmark's.
std::vector<std::string> example_names()
{
    std::vector<std::string> names;
    if (DIR *directory = opendir(EXAMPLES_SOURCE)) {
        while (dirent *entry = readdir(directory)) {
            std::string file = entry->d_name;
            if (file.size() > 4 && file.compare(file.size() - 4, 4, ".cpp") == 0 &&
                file != "million_chunks.cpp")
                names.push_back(file.substr(0, file.size() - 4));
        }
        closedir(directory);
    }
    std::sort(names.begin(), names.end());
    return names;
}

INSTANTIATE_TEST_SUITE_P(Each, Examples, testing::ValuesIn(example_names()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

// --loop FILE:LINE draws that loop alone, under its region; --region N
// that region alone.
TEST(Examples, LoopAndRegionChooseWhatIsDrawn)
{
    const std::string program = std::string(EXAMPLES_DIR) + "/two_loops";
    auto env = openmp_env(2);
    Launch launch;
    launch.env = env;
    launch.args = {"run", "--loop", "two_loops.cpp:18", "--", program};
    Outcome loop = run(TRACEMAP, launch);
    ASSERT_EQ(loop.status, 0) << loop.err;
    std::vector<std::string> lines = lines_of(loop.out);
    auto headings = std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
        return line.rfind("Bucle ", 0) == 0;
    });
    EXPECT_EQ(headings, 1) << loop.out;
    // The dynamic loop: the second on libomp, the first that libgomp sees.
    EXPECT_TRUE(std::regex_search(loop.out, std::regex("\nBucle [12] \\(two_loops\\.cpp:18, en ")))
        << loop.out;

    launch.args = {"run", "--loop", "two_loops.cpp:99", "--", program};
    Outcome nowhere = run(TRACEMAP, launch);
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_NE(nowhere.err.find("tracemap: --loop two_loops.cpp:99: ningún bucle de la ejecución "
                               "está ahí; los hay en two_loops.cpp:"),
              std::string::npos)
        << nowhere.err;

    launch.args = {"run", "--region", "2", "--", program};
    Outcome region = run(TRACEMAP, launch);
    EXPECT_EQ(region.status, 2);
    EXPECT_EQ(region.err, "tracemap: --region 2: la ejecución tiene 1 región\n");
}

// On a slide too small for it, the loop and the region chosen are drawn on
// pages of exactly the slide's size, which one line on standard error
// names after all that the program printed and the map, the last line.
TEST(Examples, PagesOfASlideAreSaidAfterTheProgramsOutputAndTheMap)
{
    const std::string program = std::string(EXAMPLES_DIR) + "/two_loops";
    char directory[] = "/tmp/tracemap-examples-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string svg = std::string(directory) + "/mapa.svg";
    Launch launch;
    launch.env = openmp_env(2);
    // Standard error on standard output, to see where the line comes.
    const std::string script = "exec \"$0\" run --svg \"$1\" --size 320x180 --loop "
                               "two_loops.cpp:18 --region 1 -- \"$2\" 2>&1";
    launch.args = {"-c", script, TRACEMAP, svg, program};
    Outcome merged = run("/bin/sh", launch);
    ASSERT_EQ(merged.status, 0) << merged.out;
    std::vector<std::string> lines = lines_of(merged.out);
    ASSERT_GT(lines.size(), 3U);
    EXPECT_EQ(lines[0], "suma del primer bucle = 43248");
    EXPECT_EQ(lines[1], "suma del segundo bucle = 43248");
    std::smatch said;
    ASSERT_TRUE(std::regex_match(lines.back(), said,
                                 std::regex("tracemap: el dibujo no cabe en 320x180 con letra de "
                                            "14 píxeles y filas de 16: va en ([0-9]+) páginas, "
                                            "(de )?(.*)-1\\.svg (a|y) (.*)-([0-9]+)\\.svg")))
        << lines.back();
    EXPECT_EQ(said[3].str(), std::string(directory) + "/mapa");
    EXPECT_EQ(said[5].str(), std::string(directory) + "/mapa");
    int pages = std::stoi(said[1].str());
    EXPECT_EQ(std::stoi(said[6].str()), pages);
    for (std::size_t k = 0; k + 1 < lines.size(); k++)
        EXPECT_NE(lines[k].rfind("tracemap: ", 0), 0U) << lines[k];
    for (int page = 1; page <= pages; page++) {
        std::string name = std::string(directory) + "/mapa-" + std::to_string(page) + ".svg";
        std::ifstream file(name);
        std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(image.find("width=\"320\" height=\"180\" viewBox=\"0 0 320 180\""),
                  std::string::npos)
            << name;
        std::remove(name.c_str());
    }
    EXPECT_EQ(rmdir(directory), 0);
}

// Microseconds as tracemap writes a duration: "812 µs", "8,05 ms", "1,20 s".
double microseconds_of(const std::string &text)
{
    std::smatch match;
    if (!std::regex_match(text, match, std::regex("([0-9]+)(?:,([0-9]+))?\u00a0(µs|ms|s)")))
        return -1;
    double value = std::stod(match[1].str() + "." + (match[2].matched ? match[2].str() : "0"));
    return value * (match[3] == "µs" ? 1 : match[3] == "ms" ? 1e3 : 1e6);
}

// A nowait loop chosen with --loop has a window of its own: it ends where
// its last thread left it, by the timeline's own loop events, though other
// threads were by then in the next loop. g++ compiles these static loops
// without libgomp: only libomp shows them.
TEST(Examples, ANowaitLoopsWindowEndsWithItsLastThread)
{
    if (on_libgomp)
        GTEST_SKIP() << "libgomp does not see static loops";
    const std::string program = std::string(EXAMPLES_DIR) + "/nowait";
    char directory[] = "/tmp/tracemap-examples-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string prefix = std::string(directory) + "/run";
    Launch launch;
    launch.env = openmp_env(4);
    launch.args = {"run", "--save", prefix, "--", program};
    Outcome ran = run(TRACEMAP, launch);
    ASSERT_EQ(ran.status, 0) << ran.err;
    // Each thread's first loop event is the first loop's, its second the
    // second's.
    Json timeline = read_json(prefix + ".json");
    double region_begin = -1;
    std::map<int, std::vector<std::pair<double, double>>> loops;  // by thread
    for (const JsonValue &e : elements(at(timeline, "traceEvents"))) {
        if (!has(e, "cat"))
            continue;
        std::string kind = get<std::string>(e, "cat");
        double begin = get<double>(e, "ts");
        if (kind == "parallel")
            region_begin = begin;
        else if (kind == "loop")
            loops[get<int>(e, "args", "thread")].emplace_back(begin, begin + get<double>(e, "dur"));
    }
    ASSERT_GE(region_begin, 0);
    double ends[2] = {0, 0};
    for (auto &[thread, spans] : loops) {
        ASSERT_EQ(spans.size(), 2u) << "thread " << thread;
        std::sort(spans.begin(), spans.end());
        for (int k = 0; k < 2; k++)
            ends[k] = std::max(ends[k], spans[k].second - region_begin);
    }
    launch.env.emplace_back("COLUMNS", "1000");
    for (int k = 0; k < 2; k++) {
        std::string line = k == 0 ? "14" : "18";
        SCOPED_TRACE(line);
        launch.args = {"--loop", "nowait.cpp:" + line, "--window",
                       "loop",   "--timeline",         prefix + ".json"};
        Outcome drawn = run(TRACEMAP, launch);
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        std::smatch match;
        ASSERT_TRUE(std::regex_search(drawn.out, match,
                                      std::regex("Se dibuja el bucle, de [^\n]* a ([^\n]*)\n")))
            << drawn.out;
        // Three significant digits: within half a percent.
        EXPECT_NEAR(microseconds_of(match[1].str()), ends[k], ends[k] * 0.005 + 0.5) << drawn.out;
    }
    std::remove((prefix + ".txt").c_str());
    std::remove((prefix + ".json").c_str());
    rmdir(directory);
}

// A schedule(runtime) loop runs with the schedule OMP_SCHEDULE names, on
// both runtimes: its heading names it with its chunk size (on libomp,
// told by the loop's chunks or by the run-sched-var its team was forked
// with), and every iteration is on one thread.
TEST(Examples, ARuntimeScheduleIsTheOneOmpScheduleNames)
{
    const struct {
        const char *omp_schedule, *heading;
    } cases[] = {
        {"static", "schedule(static), 100 iteraciones en 4 chunks"},
        {"static,4", "schedule(static, 4), 100 iteraciones en 25 chunks"},
        {"dynamic,3", "schedule(dynamic, 3), 100 iteraciones en 34 chunks"},
        {"guided,2", "schedule(guided, 2), 100 iteraciones"},
        // Chunks that do not tell the size (one block per thread, as a
        // plain static gives; one chunk), which the run-sched-var does.
        {"static,25", "schedule(static, 25), 100 iteraciones en 4 chunks"},
        {"dynamic,200", "schedule(dynamic, 200), 100 iteraciones en 1 chunk"},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.omp_schedule);
        Launch launch;
        launch.env = openmp_env(4);
        launch.env.emplace_back("OMP_SCHEDULE", one.omp_schedule);
        launch.env.emplace_back("COLUMNS", "300");  // a column per iteration
        launch.args = {"run", "--only", "map", "--", std::string(EXAMPLES_DIR) + "/runtime"};
        Outcome outcome = run(TRACEMAP, launch);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        std::vector<DrawnLoop> drawn = drawn_loops(lines_of(outcome.out));
        ASSERT_EQ(drawn.size(), 1U) << outcome.out;
        EXPECT_NE(
            drawn[0].heading.find("Bucle 1 (runtime.cpp:14, en main): " + std::string(one.heading)),
            std::string::npos)
            << drawn[0].heading;
        EXPECT_EQ(drawn[0].rows.size(), 4U) << outcome.out;
        expect_each_iteration_once(drawn[0], 100);
    }
}

// --chunk states the chunk size the run was made with, in any program as
// in tunetrace: loops whose chunks contradict it are refused, with status
// 2, and a run that agrees with it is drawn.
TEST(Examples, ChunkIsCheckedAgainstTheLoops)
{
    const std::string program = std::string(EXAMPLES_DIR) + "/dynamic";
    Launch launch;
    launch.env = openmp_env(2);
    launch.args = {"run", "--chunk", "5", "--", program};
    Outcome wrong = run(TRACEMAP, launch);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "tracemap: el bucle 1 es de chunks de 2 iteraciones, y --chunk dice 5\n");
    EXPECT_EQ(wrong.out.find("Bucle 1"), std::string::npos) << wrong.out;

    launch.args = {"run", "--chunk", "2", "--", program};
    Outcome agreeing = run(TRACEMAP, launch);
    ASSERT_EQ(agreeing.status, 0) << agreeing.err;
    EXPECT_NE(agreeing.out.find("schedule(dynamic, 2)"), std::string::npos) << agreeing.out;
}

// A loop met outside every region, which no region's drawing holds, is
// counted in the first line; the same loop met in the region is drawn.
TEST(Examples, ALoopOutsideEveryRegionIsCountedNotDrawn)
{
    Launch launch;
    launch.env = openmp_env(2);
    launch.env.emplace_back("COLUMNS", "300");  // the first line on one line
    launch.args = {"run", "--", std::string(EXAMPLES_DIR) + "/orphaned"};
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::string> lines = lines_of(outcome.out);
    ASSERT_GT(lines.size(), 2U) << outcome.out;
    // After the program's two lines.
    EXPECT_NE(lines[2].find("»: 1 región paralela, 1 bucle; fuera de toda región paralela, 1 "
                            "bucle más, que no se dibuja. "),
              std::string::npos)
        << lines[2];
    auto loops = std::count_if(lines.begin(), lines.end(), [](const std::string &line) {
        return line.rfind("Bucle ", 0) == 0;
    });
    EXPECT_EQ(loops, 1) << outcome.out;
}

// The levels of optimisation each learner's program is built at, and the
// program built at one.
std::vector<std::string> learner_levels()
{
    std::vector<std::string> levels;
    std::istringstream list(LEARNER_LEVELS);
    for (std::string level; std::getline(list, level, ',');)
        levels.push_back(level);
    return levels;
}

std::string learner_program(const std::string &name, const std::string &level)
{
    return std::string(LEARNER_PROGRAMS_DIR) + "/" + name + "_" + level;
}

std::string learner_source(const std::string &name, const char *extension = ".cpp")
{
    return std::string(LEARNER_SOURCES) + "/" + name + extension;
}

// A directive of a source that starts a region, a loop or both (a combined
// parallel loop), by the line of its #pragma.
struct Directive {
    int line;
    bool region;
    bool loop;
    bool sections = false;

    // Whether a loop named by `named` is this directive's: a loop by its
    // #pragma's line or its for's, the next; a sections construct, which
    // has no for, by its #pragma's alone.
    bool names_loop(int named) const
    {
        return loop && (named == line || (!sections && named == line + 1));
    }
};

std::vector<Directive> directives_in(const std::string &source)
{
    std::vector<Directive> directives;
    for (const SourceLoop &loop : loops_in(source))
        directives.push_back({loop.line, false, true});
    std::ifstream file(source);
    int number = 0;
    for (std::string line; std::getline(file, line);) {
        number++;
        // A sections construct is drawn as a loop of its sections, where
        // the runtime tells of them, named by its #pragma's line.
        bool sections = line.find("#pragma omp") != std::string::npos &&
                        line.find(" sections") != std::string::npos;
        if (sections)
            directives.push_back({number, false, true, true});
        if (line.find("#pragma omp parallel") == std::string::npos)
            continue;
        auto loop = std::find_if(directives.begin(), directives.end(),
                                 [&](const Directive &found) { return found.line == number; });
        if (loop != directives.end())
            loop->region = true;
        else
            directives.push_back({number, true, false});
    }
    return directives;
}

// A learner's program, built at each level of optimisation.
class LearnerPrograms : public testing::TestWithParam<std::string> {};

// Loops back to back with constant bounds: each is named by its own line,
// its #pragma's or its for's, in order.
TEST_P(LearnerPrograms, BackToBackLoopsAreNamedByTheirOwnLines)
{
    Launch launch;
    launch.env = openmp_env(3);
    launch.args = {"run", "--only", "map", "--", learner_program("constant_loops", GetParam())};
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::vector<int> named;
    for (const DrawnLoop &loop : drawn_loops(lines_of(outcome.out))) {
        std::smatch match;
        ASSERT_TRUE(std::regex_search(loop.heading, match,
                                      std::regex(R"(\(constant_loops\.cpp:([0-9]+), en main\))")))
            << loop.heading;
        named.push_back(std::stoi(match[1]));
    }
    std::vector<SourceLoop> written = loops_in(learner_source("constant_loops"));
    ASSERT_EQ(named.size(), written.size()) << outcome.out;
    for (std::size_t k = 0; k < named.size(); k++)
        EXPECT_TRUE(named[k] == written[k].line || named[k] == written[k].line + 1)
            << "loop " << k + 1 << " named by line " << named[k] << ", written at "
            << written[k].line << "\n"
            << outcome.out;
}

// The name of the function whose definition, starting at the left edge of
// `source`, holds line `number`.
std::string function_around(const std::string &source, int number)
{
    std::ifstream file(source);
    std::string function;
    const std::regex definition(R"(^[A-Za-z_].*\b([A-Za-z_][A-Za-z_0-9]*)\([^;]*$)");
    int count = 0;
    for (std::string line; count < number && std::getline(file, line);) {
        count++;
        std::smatch match;
        if (std::regex_search(line, match, definition))
            function = match[1];
    }
    return function;
}

// Every region of the source is drawn once, named by its #pragma's line,
// and so is every loop, by its #pragma's line or its for's: never by a
// line before it, the function's or a statement's that the compiler moved;
// and each by the function it is written in, though that function is
// inlined into the region that calls it.
TEST_P(LearnerPrograms, EveryRegionAndLoopIsNamedByItsPragmaOrFor)
{
    Launch launch;
    launch.env = openmp_env(3);
    launch.env.emplace_back("COLUMNS", "300");  // each heading on one line
    launch.args = {"run", "--only", "map", "--", learner_program("named_constructs", GetParam())};
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string source = learner_source("named_constructs");
    const std::vector<Directive> written = directives_in(source);
    std::vector<int> regions, loops;
    const std::regex heading(
        R"(^(Región|Bucle) [^(]*\(named_constructs\.cpp:([0-9]+), en (.+?)\): )");
    for (const std::string &line : lines_of(outcome.out)) {
        std::smatch match;
        if (!std::regex_search(line, match, heading))
            continue;
        bool region = match[1] == "Región";
        int named = std::stoi(match[2]);
        auto directive = std::find_if(written.begin(), written.end(), [&](const Directive &d) {
            return region ? d.region && named == d.line : d.names_loop(named);
        });
        if (directive == written.end()) {
            ADD_FAILURE() << "named by no directive of its kind: " << line << "\n" << outcome.out;
            continue;
        }
        (region ? regions : loops).push_back(directive->line);
        const std::string function = function_around(source, directive->line), drawn = match[3];
        EXPECT_TRUE(drawn == function || drawn.rfind(function + "(", 0) == 0)
            << "written in " << function << ": " << line << "\n"
            << outcome.out;
    }
    std::vector<int> written_regions, written_loops;
    for (const Directive &directive : written) {
        if (directive.region)
            written_regions.push_back(directive.line);
        if (directive.loop)
            written_loops.push_back(directive.line);
    }
    std::sort(regions.begin(), regions.end());
    std::sort(loops.begin(), loops.end());
    std::sort(written_regions.begin(), written_regions.end());
    std::sort(written_loops.begin(), written_loops.end());
    EXPECT_EQ(regions, written_regions) << outcome.out;
    EXPECT_EQ(loops, written_loops) << outcome.out;
}

// A program in C that runs its regions in source order, each chosen by a
// switch: each region is named by its #pragma's line, and each loop by its
// #pragma's or its for's. Where clang makes one call of libomp for several
// regions, the call's line is none of theirs: such a region is named by its
// function alone, and said to be started from a shared call, never by
// another region's line. libgomp names every region by its body. Under
// AddressSanitizer gcc's C gives a loop inside a region neither a line of
// its own before its call nor a scope that begins after it: its name is not
// checked there (tracemap(1) says so).
TEST_P(LearnerPrograms, RegionsInCAreNamedByTheirPragmaOrSaidToShareTheirCall)
{
    const bool loops_named = !(on_libgomp && SANITIZED_WITH_ADDRESSES);
    Launch launch;
    launch.env = openmp_env(3);
    launch.env.emplace_back("COLUMNS", "300");  // each heading on one line
    launch.args = {"run", "--only", "map", "--", learner_program("menu_regions", GetParam())};
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    std::vector<int> written_regions;
    std::vector<Directive> written_loops;
    for (const Directive &directive : directives_in(learner_source("menu_regions", ".c"))) {
        if (directive.region)
            written_regions.push_back(directive.line);
        if (directive.loop)
            written_loops.push_back(directive);
    }
    std::sort(written_regions.begin(), written_regions.end());
    const std::regex region_heading(
        R"(^Región ([0-9]+) \((menu_regions\.c:([0-9]+), en main|en main, desde una llamada )"
        R"(compartida con otras regiones)\))");
    const std::regex loop_heading(R"(^Bucle [^(]*\(menu_regions\.c:([0-9]+), en [a-z_]+\))");
    std::size_t regions = 0;
    for (const std::string &line : lines_of(outcome.out)) {
        std::smatch match;
        if (std::regex_search(line, match, loop_heading)) {
            int named = std::stoi(match[1]);
            EXPECT_TRUE(!loops_named ||
                        std::any_of(written_loops.begin(), written_loops.end(),
                                    [&](const Directive &d) { return d.names_loop(named); }))
                << line << "\n"
                << outcome.out;
            continue;
        }
        if (line.rfind("Región ", 0) != 0)
            continue;
        ASSERT_TRUE(std::regex_search(line, match, region_heading)) << line << "\n" << outcome.out;
        ASSERT_LT(regions, written_regions.size()) << outcome.out;
        if (match[3].matched)
            EXPECT_EQ(std::stoi(match[3]), written_regions[regions]) << line << "\n" << outcome.out;
        else
            EXPECT_FALSE(on_libgomp) << line << "\n" << outcome.out;
        regions++;
    }
    EXPECT_EQ(regions, written_regions.size()) << outcome.out;
}

INSTANTIATE_TEST_SUITE_P(Levels, LearnerPrograms, testing::ValuesIn(learner_levels()),
                         [](const testing::TestParamInfo<std::string> &info) {
                             return info.param;
                         });

// --save keeps the program's own output and its timeline, which draws again
// as it drew the first time.
// The tasks of a timeline's taskloops, each of which must say its
// taskloop and that taskloop's `iterations`: by task number the iterations
// it ran (first -1 where it does not say them), those that only split the
// range, and the taskloops' numbers.
struct TaskloopTasks {
    struct Share {
        int first = -1, count = 0;
    };
    std::map<int, Share> tasks;
    std::set<int> splitting, taskloops;
};

TaskloopTasks taskloop_tasks(const std::string &path, int iterations)
{
    TaskloopTasks seen;
    Json timeline = read_json(path);
    for (const JsonValue &e : elements(at(timeline, "traceEvents"))) {
        if (!has(e, "cat") || get<std::string>(e, "cat") != "task")
            continue;
        const JsonValue &args = at(e, "args");
        EXPECT_TRUE(has(args, "taskloop"));
        if (!has(args, "taskloop"))
            continue;
        seen.taskloops.insert(get<int>(args, "taskloop"));
        EXPECT_EQ(get<int>(args, "iterations"), iterations);
        int task = get<int>(args, "task");
        if (has(args, "splits")) {
            seen.splitting.insert(task);
            continue;
        }
        TaskloopTasks::Share &share = seen.tasks[task];
        if (has(args, "count")) {
            share.first = get<int>(args, "first");
            share.count = get<int>(args, "count");
        }
    }
    return seen;
}

// The taskloop example's tasks, on teams of 1, 4 and 16 threads: as many
// as the program counts, all of its one taskloop at its line; each runs
// between 8 and 15 of its 100 iterations, as grainsize(8) asks, and every
// iteration is run by exactly one task. libomp tells no task's iterations
// when it runs every task at once, on a team of one thread; libgomp tells
// each task's on every team. The report says the taskloop as its tasks.
TEST(Examples, ATaskloopRunsEachIterationOnceInTasksOfItsGrainsize)
{
    const std::string program = std::string(EXAMPLES_DIR) + "/taskloop";
    char directory[] = "/tmp/tracemap-examples-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string prefix = std::string(directory) + "/run";
    for (int threads : {1, 4, 16}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        Launch launch;
        launch.env = openmp_env(threads);
        launch.env.emplace_back("COLUMNS", "1000");
        launch.args = {"run", "--save", prefix, "--", program};
        Outcome ran = run(TRACEMAP, launch);
        ASSERT_EQ(ran.status, 0) << ran.err;
        std::smatch made;
        ASSERT_TRUE(std::regex_search(ran.out, made, std::regex("\ntareas = ([0-9]+)\n")))
            << ran.out;
        const long tasks_made = std::stol(made[1]);
        TaskloopTasks seen = taskloop_tasks(prefix + ".json", 100);
        const auto &tasks = seen.tasks;
        const auto &splitting = seen.splitting;
        const auto &taskloops = seen.taskloops;
        EXPECT_EQ(taskloops.size(), 1u);
        EXPECT_EQ(static_cast<long>(tasks.size()), tasks_made);
        bool told = on_libgomp || threads > 1;
        std::vector<int> runs(100, 0);
        for (const auto &[task, share] : tasks) {
            if (!told) {
                EXPECT_EQ(share.count, 0) << "task " << task;
                continue;
            }
            ASSERT_GE(share.first, 0) << "task " << task;
            EXPECT_GE(share.count, 8) << "task " << task;
            EXPECT_LE(share.count, 15) << "task " << task;
            for (int i = share.first; i < share.first + share.count && i < 100; i++)
                runs[static_cast<std::size_t>(i)]++;
        }
        for (int i = 0; told && i < 100; i++)
            EXPECT_EQ(runs[static_cast<std::size_t>(i)], 1) << "iteration " << i;
        const std::string said = "\nel taskloop de taskloop.cpp:19: 100 iteraciones en " +
                                 std::to_string(tasks_made) + " tareas, ";
        auto at_line = ran.out.find(said);
        ASSERT_NE(at_line, std::string::npos) << ran.out;
        std::string line = ran.out.substr(at_line + said.size(),
                                          ran.out.find('\n', at_line + 1) - at_line - said.size());
        const std::regex sizes(told ? "^de ([89]|1[0-5])( [oa] ([89]|1[0-5]))? iteraciones"
                                    : "^de las que el runtime no dijo qué iteraciones hizo cada "
                                      "una");
        EXPECT_TRUE(std::regex_search(line, sizes)) << line;
        // libomp's tasks that only split the range for others, said apart.
        EXPECT_EQ(line.find(", y " + std::to_string(splitting.size()) + " tarea") !=
                      std::string::npos,
                  !splitting.empty())
            << line;
    }
    std::remove((prefix + ".txt").c_str());
    std::remove((prefix + ".json").c_str());
    rmdir(directory);
}

TEST(Examples, SaveKeepsTheOutputAndTheTimeline)
{
    const std::string program = std::string(EXAMPLES_DIR) + "/dynamic";
    char directory[] = "/tmp/tracemap-examples-XXXXXX";
    ASSERT_NE(mkdtemp(directory), nullptr);
    std::string prefix = std::string(directory) + "/run";
    Launch launch;
    launch.env = openmp_env(3);
    launch.args = {"run", "--save", prefix, "--", program, "30"};
    Outcome first = run(TRACEMAP, launch);
    ASSERT_EQ(first.status, 0) << first.err;
    std::ifstream kept(prefix + ".txt");
    std::stringstream output;
    output << kept.rdbuf();
    EXPECT_EQ(first.out.substr(0, output.str().size()), output.str());
    EXPECT_EQ(output.str(), "suma = " + first.out.substr(7, first.out.find('\n') - 7) + "\n");
    launch.args = {"--timeline", prefix + ".json"};
    Outcome again = run(TRACEMAP, launch);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, first.out.substr(output.str().size()));
    std::remove((prefix + ".txt").c_str());
    std::remove((prefix + ".json").c_str());
    rmdir(directory);
}

}  // namespace
