// tracemap fed with recorded and live output of tunetrace and blocksum: every
// cell of the map, in the terminal and in the SVG, must match the trace, and
// input that no run can produce must be refused with its line number.
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include "json.hpp"
#include "process.hpp"
#include "program_lines.hpp"
#include "tracemap_inputs.hpp"

namespace {

// The trace as the test reads it, independently of tracemap: who ran each
// iteration, and what the last line reported.
struct Trace {
    std::vector<int> owner;
    int threads = 0;
};

Trace trace_of(const std::string &output)
{
    Trace trace;
    std::map<int, int> owner;
    for (const std::string &line : lines_of(output)) {
        if (std::optional<Step> step = step_of(line)) {
            owner[step->i] = step->thread;
            trace.threads = std::max(trace.threads, step->thread + 1);
        }
    }
    trace.owner.assign(owner.size(), -1);
    for (const auto &[i, thread] : owner)
        trace.owner.at(i) = thread;
    return trace;
}

// The rows of a plain terminal map, thread number to cells.
std::map<int, std::string> rows_of(const std::string &map)
{
    static const std::regex row("thread +(\\d+) +([#.]+)\n");
    std::map<int, std::string> rows;
    std::smatch m;
    for (const std::string &line : lines_of(map))
        if (std::regex_match(line, m, row))
            rows[std::stoi(m[1].str())] = m[2].str();
    return rows;
}

// Every cell of a map folded `per_column` iterations to a column is marked
// exactly when the thread ran one of those iterations.
void expect_cells(const std::map<int, std::string> &rows, const Trace &trace, int per_column)
{
    int n = static_cast<int>(trace.owner.size());
    ASSERT_EQ(static_cast<int>(rows.size()), trace.threads);
    for (const auto &[thread, cells] : rows) {
        ASSERT_EQ(static_cast<int>(cells.size()), (n + per_column - 1) / per_column);
        for (int c = 0; c < static_cast<int>(cells.size()); c++) {
            bool ran = false;
            for (int i = c * per_column; i < std::min(n, (c + 1) * per_column); i++)
                ran = ran || trace.owner[i] == thread;
            EXPECT_EQ(cells[c], ran ? '#' : '.') << "thread " << thread << ", column " << c;
        }
    }
}

// The SVG must parse, and its rectangles of the map cover every iteration
// once, each at the thread that ran it.
void expect_svg(const std::string &path, const Trace &trace)
{
    ASSERT_EQ(access("/usr/bin/xmllint", X_OK), 0) << "xmllint (Debian's libxml2-utils) is needed";
    Launch lint;
    lint.args = {"--noout", path};
    Outcome parsed = run("/usr/bin/xmllint", lint);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.err, "");

    static const std::regex cell("<rect class=\"celda\" data-thread=\"(\\d+)\" "
                                 "data-first=\"(\\d+)\" data-count=\"(\\d+)\"");
    std::string svg = read_file(path);
    std::vector<int> owner(trace.owner.size(), -1);
    int covered = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), cell); it != std::sregex_iterator();
         ++it) {
        int first = std::stoi((*it)[2].str()), count = std::stoi((*it)[3].str());
        EXPECT_GT(count, 0);
        ASSERT_LE(first + count, static_cast<int>(owner.size()));
        for (int i = first; i < first + count; i++, covered++) {
            EXPECT_EQ(owner[i], -1) << "iteration " << i << " drawn twice";
            owner[i] = std::stoi((*it)[1].str());
        }
    }
    EXPECT_EQ(covered, static_cast<int>(trace.owner.size()));
    EXPECT_EQ(owner, trace.owner);
    expect_texts_inside(svg);
}

class Recorded : public testing::TestWithParam<const char *> {};

TEST_P(Recorded, MapMatchesTheTraceInTerminalAndSvg)
{
    std::string fixture = fixtures + "/" + GetParam() + ".txt";
    Trace trace = trace_of(read_file(fixture));
    TempFile svg;
    Outcome outcome = tracemap({"--svg", svg.path(), fixture});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    expect_cells(rows_of(outcome.out), trace, 1);
    expect_svg(svg.path(), trace);
}

TEST_P(Recorded, FoldsColumnsEvenlyOnANarrowTerminal)
{
    std::string fixture = fixtures + "/" + GetParam() + ".txt";
    Outcome outcome = tracemap({fixture}, {{"COLUMNS", "40"}});
    EXPECT_EQ(outcome.status, 0);
    std::smatch m;
    // The heading wraps at 40 columns, so the fold may be on its second line.
    int per_column = 1;
    if (std::regex_search(outcome.out, m, std::regex("cada columna,\\s+(\\d+)\\s+iteraci")))
        per_column = std::stoi(m[1].str());
    std::map<int, std::string> rows = rows_of(outcome.out);
    for (const auto &[thread, cells] : rows)
        EXPECT_LE(static_cast<int>(cells.size()) + 10, 40) << "wider than the terminal";
    expect_cells(rows, trace_of(read_file(fixture)), per_column);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Recorded,
                         testing::Values("tunetrace-6-2-on-2", "tunetrace-200-7-on-8",
                                         "tunetrace-200-1-on-16", "tunetrace-200-5-on-4-libomp",
                                         "tunetrace-20-3-on-1", "tunetrace-0-5-on-4",
                                         "blocksum-20-on-8", "blocksum-10-on-4", "blocksum-5-on-8",
                                         "blocksum-4-on-8", "blocksum-0-on-4"));

// The picture in the README is what tracemap draws for its fixture.
TEST(Svg, ReadmePictureIsCurrent)
{
    TempFile svg;
    Outcome outcome =
        tracemap({"--chunk", "7", "--svg", svg.path(), fixtures + "/tunetrace-200-7-on-8.txt"});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(read_file(svg.path()), read_file(EXAMPLE_SVG))
        << "regenerate it: tracemap --chunk 7 --svg tracemap/example.svg "
           "tests/fixtures/tunetrace-200-7-on-8.txt";
}

// The whole output for the two worked examples.
TEST(Summary, WorkedExamples)
{
    Outcome tunetrace = tracemap({fixtures + "/tunetrace-6-2-on-2.txt"});
    EXPECT_EQ(tunetrace.out,
              "tunetrace, 6 iteraciones; imprimieron los threads 0 y 1; cada columna, 1 "
              "iteración\n"
              "         0\n"
              "thread 0 ##..##\n"
              "thread 1 ..##..\n"
              "\n"
              "thread 0: 4 iteraciones en 2 tramos, suma=10\n"
              "thread 1: 2 iteraciones en 1 tramo, suma=5\n"
              "La última iteración, la 5, la ejecutó el thread 0: su suma privada, 10, es la que "
              "sobrevive al bucle (lastprivate).\n"
              "El informe final dice suma=10: coincide.\n");

    Outcome blocksum = tracemap({fixtures + "/blocksum-5-on-8.txt"});
    EXPECT_EQ(blocksum.out,
              "blocksum, 5 iteraciones; imprimieron los threads 0 a 4; cada columna, 1 iteración\n"
              "         0\n"
              "thread 0 #....\n"
              "thread 1 .#...\n"
              "thread 2 ..#..\n"
              "thread 3 ...#.\n"
              "thread 4 ....#\n"
              "\n"
              "thread 0: 1 iteración, a[0], sumalocal=0\n"
              "thread 1: 1 iteración, a[1], sumalocal=1\n"
              "thread 2: 1 iteración, a[2], sumalocal=2\n"
              "thread 3: 1 iteración, a[3], sumalocal=3\n"
              "thread 4: 1 iteración, a[4], sumalocal=4\n"
              "Sumas parciales: 0 + 1 + 2 + 3 + 4 = 10.\n"
              "El master imprime suma=10: coincide.\n");
}

TEST(Summary, EmptyLoops)
{
    Outcome tunetrace = tracemap({fixtures + "/tunetrace-0-5-on-4.txt"});
    EXPECT_EQ(tunetrace.out, "tunetrace, sin iteraciones\n\n"
                             "Sin iteraciones ningún thread copia su suma: queda el 0 inicial.\n"
                             "El informe final dice suma=0: coincide.\n");
    Outcome blocksum = tracemap({fixtures + "/blocksum-0-on-4.txt"});
    EXPECT_EQ(blocksum.out, "blocksum, sin iteraciones\n\n"
                            "Sin iteraciones todas las sumas parciales son 0.\n"
                            "El master imprime suma=0: coincide.\n");
}

struct LiveCase {
    const char *program;
    std::vector<std::string> args;
    int threads;
};

std::ostream &operator<<(std::ostream &os, const LiveCase &c)
{
    os << c.program;
    for (const auto &arg : c.args)
        os << " " << arg;
    return os << " on " << c.threads;
}

class Live : public testing::TestWithParam<LiveCase> {};

// Straight from a run of the program, whatever the team and the schedule.
TEST_P(Live, MapsWhateverTheProgramPrinted)
{
    const LiveCase &c = GetParam();
    Launch launch;
    launch.args = c.args;
    launch.env = team_of(c.threads);
    Outcome program = run(std::string(c.program) == "tunetrace" ? TUNETRACE : BLOCKSUM, launch);
    ASSERT_EQ(program.status, 0);
    TempFile recorded(program.out), svg;
    Outcome outcome = tracemap({"--svg=" + svg.path()}, {{"COLUMNS", "1000"}}, recorded.path());
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    Trace trace = trace_of(program.out);
    expect_cells(rows_of(outcome.out), trace, 1);
    expect_svg(svg.path(), trace);
}

std::vector<LiveCase> live_cases()
{
    std::vector<LiveCase> cases;
    for (int threads : {1, 3, 16, 64}) {
        cases.push_back({"tunetrace", {"200", "1"}, threads});
        cases.push_back({"tunetrace", {"200", "7"}, threads});
        cases.push_back({"tunetrace", {"5", "2"}, threads});
        cases.push_back({"blocksum", {"20"}, threads});
        cases.push_back({"blocksum", {"7"}, threads});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, Live, testing::ValuesIn(live_cases()));

// No real run is refused, under any environment that changes the ICVs or
// makes the runtime write lines of its own, with standard error apart or
// merged into standard output (as `2>&1` or `|&` do).
const Env live_environments[] = {
    {{"OMP_NUM_THREADS", "4,2"}},
    {{"OMP_NUM_THREADS", "8,3,2"}, {"OMP_MAX_ACTIVE_LEVELS", "3"}},
    {{"OMP_NUM_THREADS", "64"}, {"OMP_DYNAMIC", "true"}},
    {{"OMP_NUM_THREADS", "8"}, {"OMP_THREAD_LIMIT", "2"}},
    {{"OMP_MAX_ACTIVE_LEVELS", "0"}},
    {{"OMP_SCHEDULE", "static"}},
    {{"OMP_SCHEDULE", "static,3"}},
    {{"OMP_SCHEDULE", "dynamic,5"}},
    {{"OMP_SCHEDULE", "guided,2"}},
    {{"OMP_SCHEDULE", "auto"}},
    {{"OMP_SCHEDULE", "monotonic:dynamic,4"}},
    {{"OMP_SCHEDULE", "nonmonotonic:guided"}},
    {{"OMP_SCHEDULE", "trapezoidal"}},
    {{"OMP_SCHEDULE", "bogus"}},
    // With more threads, one's affinity line may land inside another's
    // line, which no reader can take apart.
    {{"OMP_DISPLAY_AFFINITY", "true"}, {"OMP_NUM_THREADS", "1"}},
    {{"OMP_TOOL_VERBOSE_INIT", "stdout"}},
    {{"OMP_DISPLAY_ENV", "verbose"}},
    {{"OMP_NUM_THREADS", "1"}},
    {},
};
const std::vector<std::string> live_commands[] = {
    {TUNETRACE, "200", "7"}, {TUNETRACE, "6", "2"}, {TUNETRACE, "0", "3"},
    {BLOCKSUM, "20"},        {BLOCKSUM, "5"},       {BLOCKSUM, "3"},
};

class LiveEnvironment : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(LiveEnvironment, IsAccepted)
{
    const Env &env = live_environments[std::get<0>(GetParam())];
    const std::vector<std::string> &command = live_commands[std::get<1>(GetParam())];
    static const std::regex skipped_note(
        "tracemap: \\(entrada estándar\\): se salta(n \\d+ líneas| 1 línea) del propio runtime "
        "de OpenMP\n");
    for (bool merged : {false, true}) {
        Launch launch;
        launch.env = env;
        launch.args = {"-c", merged ? "exec \"$0\" \"$@\" 2>&1" : "exec \"$0\" \"$@\""};
        launch.args.insert(launch.args.end(), command.begin(), command.end());
        Outcome program = run("/bin/sh", launch);
        ASSERT_EQ(program.status, 0) << program.err;
        TempFile recorded(program.out);
        Outcome outcome = tracemap({}, {{"COLUMNS", "100"}}, recorded.path());
        std::string what = command[0] + (merged ? " 2>&1, " : ", ") +
                           (env.empty() ? "" : env[0].first + "=" + env[0].second);
        EXPECT_EQ(outcome.status, 0) << what << "\n" << outcome.err << program.out;
        EXPECT_TRUE(outcome.err.empty() || std::regex_match(outcome.err, skipped_note))
            << what << "\n"
            << outcome.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Environments, LiveEnvironment,
    testing::Combine(testing::Range(0, static_cast<int>(std::size(live_environments))),
                     testing::Range(0, static_cast<int>(std::size(live_commands)))));

// A refusal goes to standard error, naming where the input is at fault,
// with status 2 and nothing drawn; every refusal of the readers is checked
// word for word in-process.
TEST(BadInput, GoesToStandardErrorWithStatus2AndNothingDrawn)
{
    TempFile repeated(tunetrace_output(good_trace + " thread 2 suma a[2]=2 suma=2 \n", 5));
    TempFile cut(dump(timeline_fixture(tunetrace_timeline)).substr(0, 1000));
    TempFile elsewhere(changed(tunetrace_timeline, [](Json &t) {
        at(event(t, 12), "args", "first") = 2;
        at(event(t, 21), "args", "first") = 0;
    })());
    std::string trace = fixtures + "/tunetrace-6-2-on-2.txt";
    const std::string repeated_error = "11: la iteración 2 ya apareció en la línea 8\n";
    struct Case {
        std::vector<std::string> args;
        std::string stdin_path, error;
    } cases[] = {
        {{}, repeated.path(), "tracemap: (entrada estándar):" + repeated_error},
        {{repeated.path()}, "/dev/null", "tracemap: " + repeated.path() + ":" + repeated_error},
        {{"--timeline", cut.path(), trace},
         "/dev/null",
         "tracemap: el timeline " + cut.path() + " no es JSON válido: ¿está cortado?\n"},
        {{"--timeline", elsewhere.path(), trace},
         "/dev/null",
         "tracemap: " + trace +
             ":9: el timeline da la iteración 2 al thread 0, pero en la traza la suma el thread 1" +
             naming(both, elsewhere.path(), trace) + "\n"},
    };
    for (const Case &c : cases) {
        Outcome outcome = tracemap(c.args, {{"COLUMNS", "1000"}}, c.stdin_path);
        EXPECT_EQ(outcome.status, 2) << c.error;
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.error);
    }
}

// The runtimes' own lines, on standard output or on a merged standard
// error, are skipped and counted; the map is the one without them.
TEST(Input, RuntimeLinesAreSkippedAndCounted)
{
    const std::string blocksum = read_file(fixtures + "/blocksum-10-on-4.txt");
    const std::string tunetrace = read_file(fixtures + "/tunetrace-6-2-on-2.txt");
    struct Case {
        std::string input;
        std::string plain;
        int skipped;
    };
    const Case cases[] = {
        {"OMP: pid 7 tid 7 thread 0 bound to OS proc set {0-7}\n"
         "OMP: pid 7 tid 9 thread 1 bound to OS proc set {0-7}\n" +
             tunetrace,
         tunetrace, 2},
        {"\nlibgomp: Invalid value for environment variable OMP_NUM_THREADS\n" + blocksum, blocksum,
         2},
        {"----- START LOGGING OF TOOL REGISTRATION -----\n"
         "Search for OMP tool in current address space... Failed.\n"
         "No OMP_TOOL_LIBRARIES defined.\n"
         "----- END LOGGING OF TOOL REGISTRATION -----\n" +
             tunetrace,
         tunetrace, 4},
        {"\nOPENMP DISPLAY ENVIRONMENT BEGIN\n   _OPENMP='201611'\n"
         "OPENMP DISPLAY ENVIRONMENT END\n\n\n" +
             blocksum,
         blocksum, 6},
        {"level 1 thread 0x7f0c2a1b7740 affinity 0-7\n" + blocksum, blocksum, 1},
    };
    for (const Case &c : cases) {
        TempFile with_runtime(c.input), without(c.plain);
        Outcome outcome = tracemap({}, {{"COLUMNS", "1000"}}, with_runtime.path());
        Outcome plain = tracemap({}, {{"COLUMNS", "1000"}}, without.path());
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.out, plain.out);
        std::string lines = c.skipped == 1 ? "se salta 1 línea"
                                           : "se saltan " + std::to_string(c.skipped) + " líneas";
        EXPECT_EQ(outcome.err,
                  "tracemap: (entrada estándar): " + lines + " del propio runtime de OpenMP\n");
    }
}

// Endless input ends at the first line that no run prints, long before a
// memory limit far below what reading it all would take.
TEST(Input, EndlessInputStopsAtOnce)
{
    struct Case {
        std::string command;
        std::string error;
    };
    const Case cases[] = {
        {"yes hola", "1: no es una línea de tunetrace ni de blocksum: «hola»"},
        {"cat /dev/zero",
         "1: la línea pasa de 4096 bytes, más que cualquier línea de una ejecución"},
        {"yes 'OMP: Info #1: hola'",
         "4097: más de 4096 líneas del runtime: ninguna ejecución escribe tantas"},
        {"yes ' thread 0 suma de a[0]=0 sumalocal=0 '",
         "2: la iteración 0 ya apareció en la línea 1"},
    };
    for (const Case &c : cases) {
        Launch launch;
        // The sanitizers reserve terabytes of address space: no limit there.
        std::string limit = SANITIZED ? "" : "ulimit -v 200000; ";
        launch.args = {"-c", limit + c.command + " | \"$0\"", TRACEMAP};
        Outcome outcome = run("/bin/sh", launch);
        EXPECT_EQ(outcome.status, 2) << c.command << "\n" << outcome.err;
        EXPECT_EQ(outcome.err, "tracemap: (entrada estándar):" + c.error + "\n") << c.command;
    }
}

// A run of consecutive iterations of one thread is a "tramo"; with the
// chunk size given, the real chunks are counted, drawn apart, and checked.
TEST(Chunks, AreCountedDrawnApartAndChecked)
{
    std::string fixture = fixtures + "/tunetrace-200-7-on-8.txt";
    TempFile svg;
    Outcome outcome = tracemap({"--chunk", "7", "--svg", svg.path(), fixture});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(
        outcome.out.find("tunetrace, 200 iteraciones, chunk 7; imprimieron los threads 0 a 7"),
        std::string::npos);
    EXPECT_NE(outcome.out.find("thread 0: 67 iteraciones en 10 chunks (2 tramos), suma=10289\n"),
              std::string::npos);
    EXPECT_NE(outcome.out.find("thread 1: 7 iteraciones en 1 chunk (1 tramo), suma=364\n"),
              std::string::npos);
    EXPECT_EQ(outcome.out.find(" chunks\n"), std::string::npos);
    // Each chunk is one rectangle, from a multiple of 7, apart from the
    // next one of its row.
    static const std::regex rectangle("data-thread=\"(\\d+)\" data-first=\"(\\d+)\" "
                                      "data-count=\"(\\d+)\" x=\"(\\d+)\" y=\"\\d+\" "
                                      "width=\"(\\d+)\"");
    std::string picture = read_file(svg.path());
    std::map<int, std::pair<int, int>> extent;  // by first iteration: x and width
    for (auto it = std::sregex_iterator(picture.begin(), picture.end(), rectangle);
         it != std::sregex_iterator(); ++it) {
        int first = std::stoi((*it)[2].str()), count = std::stoi((*it)[3].str());
        EXPECT_EQ(first % 7, 0) << first;
        EXPECT_EQ(count, first == 196 ? 4 : 7) << first;
        extent[first] = {std::stoi((*it)[4].str()), std::stoi((*it)[5].str())};
    }
    ASSERT_EQ(extent.size(), 29u);
    for (auto next = std::next(extent.begin()); next != extent.end(); ++next) {
        const auto &[x, width] = std::prev(next)->second;
        EXPECT_GE(width, 2);
        EXPECT_LT(x + width, next->second.first) << "chunk from " << next->first;
    }

    // A chunk size that the trace contradicts, or blocksum, which has none.
    Outcome wrong = tracemap({"--chunk", "5", fixture});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_TRUE(
        std::regex_match(wrong.err, std::regex("tracemap: " + fixture +
                                               ":\\d+: el thread \\d+ empieza un tramo en la "
                                               "iteración \\d+, pero con chunks de 5 todo tramo "
                                               "empieza en un múltiplo de 5\n")))
        << wrong.err;
    Outcome blocks = tracemap({"--chunk", "2", fixtures + "/blocksum-10-on-4.txt"});
    EXPECT_EQ(blocks.status, 2);
    EXPECT_EQ(blocks.err, "tracemap: " + fixtures +
                              "/blocksum-10-on-4.txt: blocksum reparte bloques, no chunks: "
                              "--chunk solo vale para tunetrace\n");
}

// Several inputs stack on one iteration axis, each with its label and its
// summary, under one title; --no-summary leaves the per-thread lines out.
TEST(Comparison, StacksInputsUnderOneTitle)
{
    std::string one = fixtures + "/tunetrace-200-1-on-16.txt";
    std::string seven = fixtures + "/tunetrace-200-7-on-8.txt";
    TempFile svg;
    Outcome outcome =
        tracemap({"--svg", svg.path(), "--title", "chunk 1 frente a chunk 7", "--chunk", "1",
                  "--chunk", "7", "--label", "chunk 1", "--label", "chunk 7", one, seven});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    std::vector<std::string> lines = lines_of(outcome.out);
    ASSERT_GT(lines.size(), 3u);
    EXPECT_EQ(lines[0], "chunk 1 frente a chunk 7\n");
    EXPECT_EQ(lines[2].substr(0, 47), "chunk 1: tunetrace, 200 iteraciones, chunk 1; i");
    EXPECT_NE(outcome.out.find("\nchunk 7: tunetrace, 200 iteraciones, chunk 7; imprimieron los "
                               "threads 0 a 7"),
              std::string::npos);
    std::string picture = read_file(svg.path());
    EXPECT_NE(picture.find("<title>chunk 1 frente a chunk 7</title>"), std::string::npos);
    // The label is said once: the heading already names the chunk.
    EXPECT_NE(picture.find(">tunetrace, 200 iteraciones, chunk 7; imprimieron"), std::string::npos);
    EXPECT_EQ(picture.find("chunk 7: tunetrace"), std::string::npos);
    expect_texts_inside(picture);

    Outcome bare = tracemap({"--svg", svg.path(), "--no-summary", one, seven});
    EXPECT_EQ(bare.status, 0);
    EXPECT_EQ(lines_of(bare.out)[0], "Comparación: " + one + " y " + seven + "\n");
    EXPECT_EQ(bare.out.find("iteraciones en"), std::string::npos);
    EXPECT_NE(bare.out.find("El informe final dice suma=10289: coincide."), std::string::npos);
    EXPECT_EQ(read_file(svg.path()).find("iteraciones en"), std::string::npos);

    for (const auto &[args, error] :
         {std::pair{std::vector<std::string>{"--label", "a", one, seven},
                    "tracemap: hay 1 --label para 2 entradas\n"},
          std::pair{std::vector<std::string>{"--chunk", "1", "--chunk", "7", one},
                    "tracemap: hay 2 --chunk para 1 entradas\n"},
          std::pair{std::vector<std::string>{"--chunk", "0", one},
                    "tracemap: --chunk necesita un número de iteraciones positivo, no «0»\n"},
          std::pair{std::vector<std::string>{"-", "-"},
                    "tracemap: la entrada estándar solo puede leerse una vez\n"}}) {
        Outcome refused = tracemap(args);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err.substr(0, std::string(error).size()), error);
    }
}

// At any width from 40 columns every line fits, wrapping between words; one
// column per iteration as soon as the width allows it.
TEST(Width, EveryLineFitsAndIterationsGetAColumnWhenTheyCan)
{
    std::string fixture = fixtures + "/tunetrace-200-7-on-8.txt";
    for (int width : {40, 60, 80, 120, 208, 209, 300}) {
        Outcome outcome = tracemap({"--chunk", "7", fixture}, {{"COLUMNS", std::to_string(width)}});
        EXPECT_EQ(outcome.status, 0);
        for (const std::string &line : lines_of(outcome.out)) {
            std::size_t characters = 0;
            for (char c : line)
                characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80 && c != '\n' ? 1 : 0;
            EXPECT_LE(characters, static_cast<std::size_t>(width)) << line;
            EXPECT_NE(line.substr(0, line.size() - 1).back(), ' ') << "a line ends in a blank";
        }
        // "thread 0 " takes 9 columns, so 209 show the 200 iterations one each.
        bool one_each = outcome.out.find("cada columna, 1 iteración") != std::string::npos;
        EXPECT_EQ(one_each, width >= 209) << width;
    }
}

// The colours xterm gives the indices 16 to 255, which no terminal theme
// changes (0 to 15 are the theme's): a 6 × 6 × 6 cube, then 24 greys.
Rgb xterm_colour(int index)
{
    static const int cube[] = {0, 95, 135, 175, 215, 255};
    if (index >= 232) {
        int grey = 8 + 10 * (index - 232);
        return {grey, grey, grey};
    }
    int k = index - 16;
    return {cube[k / 36], cube[k / 6 % 6], cube[k % 6]};
}

// How far apart two colours are in sRGB, squared.
int squared_distance(const Rgb &a, const Rgb &b)
{
    int sum = 0;
    for (int c = 0; c < 3; c++)
        sum += (a[c] - b[c]) * (a[c] - b[c]);
    return sum;
}

// A thread's colour in the SVG, "#RRGGBB", and in the terminal, an xterm
// colour index, or -1 for the terminal's own text colour.
struct ThreadColour {
    std::string svg;
    int terminal;
    bool operator==(const ThreadColour &other) const
    {
        return svg == other.svg && terminal == other.terminal;
    }
};

std::ostream &operator<<(std::ostream &os, const ThreadColour &c)
{
    return os << c.svg << " and " << c.terminal;
}

// The colour of each thread of a 16-thread run, drawn in a terminal and in
// an SVG; a thread with cells of two colours in either fails.
void read_thread_colours(std::map<int, ThreadColour> &colours)
{
    std::string fixture = fixtures + "/tunetrace-200-1-on-16.txt";
    TempFile svg;
    Launch launch;
    launch.args = {"--svg", svg.path(), fixture};
    launch.out = Stdout::terminal;
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0);

    static const std::regex cell("data-thread=\"(\\d+)\"[^>]*fill=\"(#[0-9A-F]{6})\"");
    std::string picture = read_file(svg.path());
    std::map<int, std::set<std::string>> fills;
    for (auto it = std::sregex_iterator(picture.begin(), picture.end(), cell);
         it != std::sregex_iterator(); ++it)
        fills[std::stoi((*it)[1].str())].insert((*it)[2].str());

    // A cell where the thread ran is a block, after the escape that sets its
    // colour, if any.
    static const std::regex row("thread (\\d+) +([^\r\n]*)");
    static const std::regex block("(\x1b\\[38;5;(\\d+)m)?\u2588");
    std::map<int, std::set<int>> codes;
    for (const std::string &line : lines_of(outcome.out)) {
        std::smatch m;
        if (!std::regex_search(line, m, row, std::regex_constants::match_continuous))
            continue;
        int thread = std::stoi(m[1].str());
        std::string cells = m[2].str();
        for (auto it = std::sregex_iterator(cells.begin(), cells.end(), block);
             it != std::sregex_iterator(); ++it)
            codes[thread].insert((*it)[1].matched ? std::stoi((*it)[2].str()) : -1);
    }

    ASSERT_EQ(fills.size(), 16u);
    ASSERT_EQ(codes.size(), 16u);
    for (int thread = 0; thread < 16; thread++) {
        ASSERT_EQ(fills[thread].size(), 1u) << "thread " << thread << " in the SVG";
        ASSERT_EQ(codes[thread].size(), 1u) << "thread " << thread << " in the terminal";
        colours[thread] = {*fills[thread].begin(), *codes[thread].begin()};
    }
}

// Neighbours differ in the terminal and in the SVG, the first eight threads
// all do, and from thread 8 on the colours repeat.
TEST(Colour, OnePerThreadNeighboursApartRepeatingAfterEight)
{
    std::map<int, ThreadColour> colours;
    ASSERT_NO_FATAL_FAILURE(read_thread_colours(colours));
    for (int thread = 0; thread < 16; thread++) {
        for (int other = thread + 1; other < std::min(thread + 8, 16); other++) {
            EXPECT_NE(colours[thread].svg, colours[other].svg)
                << "threads " << thread << " and " << other << " in the SVG";
            EXPECT_NE(colours[thread].terminal, colours[other].terminal)
                << "threads " << thread << " and " << other << " in the terminal";
        }
        if (thread >= 8) {
            EXPECT_EQ(colours[thread], colours[thread - 8]) << "thread " << thread;
        }
    }
}

// The terminal shows each thread in the xterm colour nearest to its SVG
// colour; black alone is the terminal's own text colour, which a dark
// terminal shows light.
TEST(Colour, TerminalShowsTheXtermColourNearestTheSvgOne)
{
    std::map<int, ThreadColour> colours;
    ASSERT_NO_FATAL_FAILURE(read_thread_colours(colours));
    for (const auto &[thread, colour] : colours) {
        if (colour.terminal < 0) {
            EXPECT_EQ(colour.svg, "#000000") << "thread " << thread << " without a colour";
            continue;
        }
        EXPECT_GE(colour.terminal, 16) << "thread " << thread << ": a colour the theme sets";
        Rgb svg = rgb_of(colour.svg);
        int nearest = squared_distance(svg, xterm_colour(16));
        for (int index = 17; index < 256; index++)
            nearest = std::min(nearest, squared_distance(svg, xterm_colour(index)));
        EXPECT_EQ(squared_distance(svg, xterm_colour(colour.terminal)), nearest)
            << "thread " << thread << ": " << colour.svg << " drawn as xterm colour "
            << colour.terminal;
    }
}

// The cells of a coloured terminal row: each glyph with the SGR parameters
// it is written in ("" for none).
std::vector<std::pair<std::string, std::string>> coloured_cells(const std::string &row)
{
    static const std::regex cell("\x1b\\[([0-9;]*)m([^\x1b]+?)\x1b\\[0m|([^\x1b])");
    std::vector<std::pair<std::string, std::string>> cells;
    for (auto it = std::sregex_iterator(row.begin(), row.end(), cell); it != std::sregex_iterator();
         ++it)
        cells.emplace_back((*it)[3].matched ? (*it)[3].str() : (*it)[2].str(), (*it)[1].str());
    return cells;
}

// In colour a wait keeps its mark, dim and in its thread's colour, the one
// its chunks are drawn in: a thread's row reads as its own throughout.
TEST(Colour, AWaitKeepsItsThreadsColourDimmed)
{
    Launch launch;
    launch.args = {"--no-summary",
                   "--only",
                   "timeline",
                   "--timeline",
                   timelines + "/tunetrace-6-2-on-2.json",
                   fixtures + "/tunetrace-6-2-on-2.txt"};
    launch.out = Stdout::terminal;
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    static const std::regex row("thread (\\d+) (.*)");
    int rows = 0, waits = 0;
    for (std::string line : lines_of(outcome.out)) {
        // A terminal ends its lines with \r\n.
        line.erase(line.find_last_not_of("\r\n") + 1);
        std::smatch m;
        if (!std::regex_match(line, m, row))
            continue;
        rows++;
        std::set<std::string> chunks;
        std::vector<std::string> dimmed;
        for (const auto &[glyph, sgr] : coloured_cells(m[2].str())) {
            if (glyph == "\u2588")
                chunks.insert(sgr);
            if (glyph.size() == 1 && std::string("-=~_").find(glyph) != std::string::npos) {
                waits++;
                dimmed.push_back(sgr);
            }
        }
        ASSERT_EQ(chunks.size(), 1u) << line;
        std::string colour = *chunks.begin();
        ASSERT_EQ(colour.rfind("38;5;", 0), 0u) << line;
        for (const std::string &sgr : dimmed)
            EXPECT_EQ(sgr, "2;" + colour) << line;
    }
    EXPECT_EQ(rows, 2) << outcome.out;
    EXPECT_GT(waits, 0) << outcome.out;
}

// A program on neither OpenMP runtime that a recorder knows (here a shell
// that prints a saved trace) still gets its map; tracemap run says why
// there is no timeline, and ends with status 3.
TEST(Run, WithoutARecorderDrawsTheMapAndSaysWhy)
{
    Launch launch;
    launch.args = {"run", "--", "sh", "-c", "cat \"$0\"", fixtures + "/tunetrace-6-2-on-2.txt"};
    Outcome outcome = run(TRACEMAP, launch);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_NE(outcome.out.find("tunetrace, 6 iteraciones"), std::string::npos);
    EXPECT_NE(outcome.out.find("El informe final dice suma="), std::string::npos);
    EXPECT_EQ(outcome.err, "tracemap: no hay timeline: sh no enlaza libgomp ni libomp, los "
                           "runtimes de OpenMP cuyas ejecuciones se saben registrar\n");

    for (const auto &[args, error] :
         {std::pair{std::vector<std::string>{"run", TUNETRACE, "12", "3"},
                    "tracemap: tracemap run necesita -- PROGRAMA [ARGUMENTOS...]\n"},
          std::pair{std::vector<std::string>{"run", "a.txt", "--", TUNETRACE, "1", "1"},
                    "tracemap: tracemap run dibuja la ejecución que hace: sin FICHERO ni "
                    "--timeline\n"},
          std::pair{std::vector<std::string>{"run", "--", "/no/such/program"},
                    "tracemap: no se puede ejecutar /no/such/program: No such file or "
                    "directory\n"}}) {
        Launch wrong;
        wrong.args = args;
        Outcome refused = run(TRACEMAP, wrong);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.err.substr(0, std::string(error).size()), error);
    }
}

// --region and --loop choose in a run of tunetrace as in any program's:
// its one region is region 1, and a loop it does not have is refused with
// status 2, as any program's is.
TEST(Run, RegionAndLoopChooseInATraceAsInAnyProgram)
{
    for (const auto &[options, error] :
         {std::pair{std::vector<std::string>{"--region", "7"},
                    "tracemap: --region 7: la ejecución tiene 1 región\n"},
          std::pair{std::vector<std::string>{"--region", "7", "--loop", "nowhere.cpp:3"},
                    "tracemap: --region 7: la ejecución tiene 1 región\n"},
          std::pair{std::vector<std::string>{"--loop", "nowhere.cpp:3"},
                    "tracemap: --loop nowhere.cpp:3: ningún bucle de la ejecución está ahí\n"}}) {
        Launch launch;
        launch.args = {"run"};
        launch.args.insert(launch.args.end(), options.begin(), options.end());
        for (std::string word : {"--", "sh", "-c", "cat \"$0\""})
            launch.args.push_back(word);
        launch.args.push_back(fixtures + "/tunetrace-6-2-on-2.txt");
        Outcome refused = run(TRACEMAP, launch);
        EXPECT_EQ(refused.status, 2) << options[0];
        EXPECT_EQ(refused.err, error);
        EXPECT_EQ(refused.out.find("tunetrace, 6 iteraciones"), std::string::npos);
    }
    Launch first;
    first.args = {"run", "--region", "1",          "--",
                  "sh",  "-c",       "cat \"$0\"", fixtures + "/tunetrace-6-2-on-2.txt"};
    Outcome drawn = run(TRACEMAP, first);
    EXPECT_EQ(drawn.status, 3);
    EXPECT_NE(drawn.out.find("tunetrace, 6 iteraciones"), std::string::npos);
}

// A program that loads no OpenMP runtime and prints no run (a system
// program, a script) runs to its end, its output passed through untouched,
// however long, and its standard error and failure its own; tracemap run
// then says in one line that it loaded no runtime, with the likely reason
// for a program file that links neither, and ends with status 3.
TEST(Run, AProgramOnNoOpenMPRuntimeRunsToItsEnd)
{
    TempDirectory scripts;
    auto script = [&](const std::string &name, const std::string &text) {
        std::string path = scripts.path() + "/" + name;
        std::ofstream(path) << "#!/bin/sh\n" << text;
        chmod(path.c_str(), 0755);
        return path;
    };
    std::string lines;
    for (int i = 1; i <= 20000; i++)
        lines += std::to_string(i) + "\n";
    const std::string no_runtime = " no carga ningún runtime de OpenMP",
                      built_without = "; no enlaza libgomp ni libomp, seguramente porque se "
                                      "compiló sin -fopenmp (o no tiene ninguna construcción "
                                      "de OpenMP)";
    struct Case {
        std::vector<std::string> command;
        std::string out, err;
        int status;
    };
    const Case cases[] = {
        {{"/bin/echo", "hola"},
         "hola\n",
         "tracemap: no hay timeline: echo" + no_runtime + built_without + "\n",
         3},
        {{"true"}, "", "tracemap: no hay timeline: true" + no_runtime + built_without + "\n", 3},
        {{script("lines.sh", "seq 20000\necho 'su error' >&2\n")},
         lines,
         "su error\ntracemap: no hay timeline: lines.sh" + no_runtime + "\n",
         3},
        {{script("fails.sh", "echo hola\nexit 4\n")},
         "hola\n",
         "tracemap: " + scripts.path() + "/fails.sh acabó con estado 4\n",
         1},
        // A signal is named, never counted as a status: exit 139 is no
        // SIGSEGV.
        {{script("segv.sh", "ulimit -c 0\necho hola\nkill -SEGV $$\n")},
         "hola\n",
         "tracemap: " + scripts.path() + "/segv.sh terminó por la señal SIGSEGV (violación de " +
             "segmento)\n",
         1},
        {{script("exits139.sh", "exit 139\n")},
         "",
         "tracemap: " + scripts.path() + "/exits139.sh acabó con estado 139\n",
         1},
        {{script("abort.sh", "ulimit -c 0\nkill -ABRT $$\n")},
         "",
         "tracemap: " + scripts.path() + "/abort.sh terminó por la señal SIGABRT (abortado)\n",
         1},
        {{script("usr1.sh", "kill -USR1 $$\n")},
         "",
         "tracemap: " + scripts.path() + "/usr1.sh terminó por la señal SIGUSR1\n",
         1},
        // Where nothing of tracemap's follows, a last line without its new
        // line is left as it is.
        {{script("unended.sh", "printf hola\n")},
         "hola",
         "tracemap: no hay timeline: unended.sh" + no_runtime + "\n",
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command[0]);
        Launch launch;
        launch.args = {"run", "--"};
        launch.args.insert(launch.args.end(), c.command.begin(), c.command.end());
        Outcome outcome = run(TRACEMAP, launch);
        EXPECT_EQ(outcome.status, c.status);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, c.err);
    }
}

// Whether the process `pid` has ended, or ends before the hang limit: its
// pidfd becomes readable then, even while it is a zombie that its new
// parent has not reaped yet.
bool ends(pid_t pid)
{
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0)
        return errno == ESRCH;
    pollfd ending{fd, POLLIN, 0};
    bool ended = poll(&ending, 1, 60000) == 1;
    close(fd);
    return ended;
}

// A signal that would end tracemap run goes on to the program; tracemap
// waits for it, removes its temporary files and ends with that signal.
// SIGKILL, which no process can catch, ends the program all the same. The
// program here tells its process number on standard error, then waits.
TEST(Run, PassesStopSignalsOnAndLeavesNothingBehind)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1, SIGALRM, SIGPIPE, SIGKILL}) {
        TempDirectory tmpdir;
        int told[2];
        ASSERT_EQ(pipe(told), 0);
        pid_t tracemap_pid = fork();
        ASSERT_GE(tracemap_pid, 0);
        if (tracemap_pid == 0) {
            dup2(told[1], STDERR_FILENO);
            close(told[0]);
            close(told[1]);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            setenv("TMPDIR", tmpdir.path().c_str(), 1);
            execl(TRACEMAP, TRACEMAP, "run", "--", "/bin/sh", "-c", "echo $$ >&2; exec sleep 600",
                  static_cast<char *>(nullptr));
            _exit(127);
        }
        close(told[1]);
        std::string line;
        char c = 0;
        while (read(told[0], &c, 1) == 1 && c != '\n')
            line += c;
        ASSERT_FALSE(line.empty()) << "the program did not start";
        pid_t program = std::stoi(line);
        ASSERT_EQ(kill(tracemap_pid, signal), 0);
        int status = 0;
        ASSERT_EQ(waitpid(tracemap_pid, &status, 0), tracemap_pid);
        // The program's end closes the pipe's last writing end. A program
        // still running after far longer than its end can take is ended
        // here, so that the test fails rather than waits for it.
        std::string rest;
        pollfd ending{told[0], POLLIN, 0};
        while (poll(&ending, 1, 60000) == 1 && read(told[0], &c, 1) == 1)
            rest += c;
        close(told[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << strsignal(signal) << ": " << status << " " << rest;
        if (!ends(program)) {
            ADD_FAILURE() << strsignal(signal) << ": the program is still running";
            kill(program, SIGKILL);
        }
        // Only a signal it can catch lets tracemap remove its directory.
        if (signal != SIGKILL) {
            EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{}) << strsignal(signal);
        }
        for (const std::string &left : tmpdir.entries())
            std::filesystem::remove_all(tmpdir.path() + "/" + left);
    }
}

// When what reads tracemap's output goes away, the program, whose output
// has nowhere to go, and tracemap end by SIGPIPE, as a plain pipe would have
// ended the program, and nothing is left behind.
TEST(Run, AReaderThatGoesAwayEndsTheProgramAndTracemap)
{
    TempDirectory tmpdir;
    Launch launch;
    launch.args = {"run", "--", "/bin/sh", "-c", "exec yes"};
    launch.env = {{"TMPDIR", tmpdir.path()}};
    launch.out = Stdout::broken_pipe;
    Outcome outcome = run(TRACEMAP, launch);
    EXPECT_FALSE(outcome.hung);
    EXPECT_FALSE(outcome.exited) << outcome.err;
    EXPECT_EQ(outcome.signal, SIGPIPE) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{});
}

// Output that begins as a run's and goes on with what no run prints ends
// the program as soon as the reader refuses it, within a memory limit far
// below what keeping it would take, and leaves the run saved before as it
// was.
TEST(Run, EndsAProgramWhoseOutputIsRefused)
{
    struct Case {
        std::string command;
        std::string error;
    };
    const Case cases[] = {
        {"sh -c 'echo \" thread 0 suma de a[0]=0 sumalocal=0 \"; exec yes'",
         "tracemap: sh -c echo \" thread 0 suma de a[0]=0 sumalocal=0 \"; exec yes:2: no es una "
         "línea de tunetrace ni de blocksum: «y»\n"},
        {"yes ' thread 0 suma de a[0]=0 sumalocal=0 '",
         "tracemap: yes  thread 0 suma de a[0]=0 sumalocal=0 :2: la iteración 0 ya apareció en "
         "la línea 1\n"},
    };
    for (const Case &c : cases) {
        TempDirectory tmpdir, saved;
        std::string prefix = saved.path() + "/run";
        std::ofstream(prefix + ".txt") << "old trace\n";
        std::ofstream(prefix + ".json") << "old timeline\n";
        Launch launch;
        std::string limit = SANITIZED ? "" : "ulimit -v 400000; ";
        launch.args = {"-c", limit + "exec \"$0\" run --save \"$1\" -- " + c.command, TRACEMAP,
                       prefix};
        launch.env = {{"TMPDIR", tmpdir.path()}};
        Outcome outcome = run("/bin/sh", launch);
        EXPECT_EQ(outcome.status, 2) << c.command;
        EXPECT_EQ(outcome.err, c.error);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{});
        EXPECT_EQ(read_file(prefix + ".txt"), "old trace\n");
        EXPECT_EQ(read_file(prefix + ".json"), "old timeline\n");
        EXPECT_EQ(saved.entries(), (std::vector<std::string>{"run.json", "run.txt"}));
    }
}

// --save writes each file beside its place and renames it there: a link
// planted at the place is replaced, not followed. A run without a timeline
// (here a trace played back by cat, which no OpenMP runtime loads a tool
// into) is not saved beside a timeline already there, whoever's it is:
// tracemap removes no file it did not write, and says so in one line.
TEST(Run, SavesWithoutFollowingLinksOrMixingRuns)
{
    TempDirectory tmpdir, saved;
    std::string prefix = saved.path() + "/run", victim = saved.path() + "/victim";
    std::string fixture = fixtures + "/tunetrace-6-2-on-2.txt";
    std::ofstream(victim) << "precious\n";
    ASSERT_EQ(symlink(victim.c_str(), (prefix + ".txt").c_str()), 0);
    Launch launch;
    launch.args = {"run", "--save", prefix, "--", "cat", fixture};
    launch.env = {{"TMPDIR", tmpdir.path()}, {"PATH", "/usr/bin:/bin"}};
    Outcome outcome = run(TRACEMAP, launch);
    EXPECT_EQ(outcome.status, 3) << outcome.err;
    EXPECT_NE(outcome.out.find("tunetrace, 6 iteraciones"), std::string::npos);
    EXPECT_EQ(read_file(victim), "precious\n");
    struct stat info{};
    ASSERT_EQ(lstat((prefix + ".txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(read_file(prefix + ".txt"), read_file(fixture));
    EXPECT_EQ(saved.entries(), (std::vector<std::string>{"run.txt", "victim"}));
    EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{});

    std::ofstream(prefix + ".txt") << "a trace\n";
    std::ofstream(prefix + ".json") << "a timeline of the user's\n";
    Outcome refused = run(TRACEMAP, launch);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.out.find("tunetrace, 6 iteraciones"), std::string::npos);
    EXPECT_EQ(refused.err, "tracemap: no se guarda la ejecución: no tiene timeline y ya existe " +
                               prefix + ".json, que tracemap no borra\n");
    EXPECT_EQ(read_file(prefix + ".txt"), "a trace\n");
    EXPECT_EQ(read_file(prefix + ".json"), "a timeline of the user's\n");
    EXPECT_EQ(saved.entries(), (std::vector<std::string>{"run.json", "run.txt", "victim"}));
    EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{});
}

// A copy of the program's output that cannot be written (a full $TMPDIR,
// here a file size limit) fails the saving alone: the run is read to its
// end and drawn, and one line says why it was not kept.
TEST(Run, ACopyThatCannotBeWrittenFailsOnlyTheSaving)
{
    TempDirectory tmpdir, saved;
    std::string prefix = saved.path() + "/run", trace = saved.path() + "/trace";
    Launch printing;
    printing.args = {"200", "7"};
    printing.env = team_of(2);
    Outcome printed = run(TUNETRACE, printing);
    ASSERT_EQ(printed.status, 0);
    ASSERT_GT(printed.out.size(), 4096U);
    std::ofstream(trace) << printed.out;
    Launch launch;
    launch.args = {"-c", "ulimit -f 4 && exec \"$0\" run --save \"$1\" -- cat \"$2\"", TRACEMAP,
                   prefix, trace};
    launch.env = {{"TMPDIR", tmpdir.path()}, {"PATH", "/usr/bin:/bin"}};
    Outcome outcome = run("/bin/bash", launch);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.out.find("tunetrace, 200 iteraciones; "), std::string::npos)
        << outcome.out.substr(0, 200);
    EXPECT_TRUE(std::regex_match(
        outcome.err, std::regex("tracemap: no se puede guardar la ejecución: no se pudo copiar la "
                                "salida del programa en " +
                                tmpdir.path() + "/tracemap-run-[^/]+: File too large\n")))
        << outcome.err;
    EXPECT_EQ(saved.entries(), std::vector<std::string>{"trace"});
    EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{});
}

// The heading lists the threads that printed: runs of three or more as a
// range, the others one by one.
TEST(Summary, HeadingListsThePrintingThreads)
{
    std::string trace;
    const int printers[] = {0, 1, 3, 4, 5};
    for (int i = 0; i < 5; i++)
        trace += tunetrace_trace_line(printers[i], i, i);
    TempFile input(with(tunetrace_output(trace, 4), "FUERA de la región paralela: 2 ",
                        "FUERA de la región paralela: 6 "));
    Outcome outcome = tracemap({input.path()});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(lines_of(outcome.out).at(0),
              "tunetrace, 5 iteraciones; imprimieron los threads 0, 1 y 3 a 5; cada columna, 1 "
              "iteración\n");
}

TEST(Input, FromStandardInputOrAFile)
{
    std::string fixture = fixtures + "/blocksum-10-on-4.txt";
    Outcome from_file = tracemap({fixture});
    Outcome from_stdin = tracemap({}, {{"COLUMNS", "1000"}}, fixture);
    Outcome from_dash = tracemap({"-"}, {{"COLUMNS", "1000"}}, fixture);
    EXPECT_EQ(from_file.status, 0);
    EXPECT_EQ(from_stdin.out, from_file.out);
    EXPECT_EQ(from_dash.out, from_file.out);

    TempFile bad("hola\n");
    Outcome named = tracemap({bad.path()});
    EXPECT_EQ(named.err, "tracemap: " + bad.path() +
                             ":1: no es una línea de tunetrace ni de blocksum: «hola»\n");
}

TEST(Usage, MistakesAreRefused)
{
    struct Case {
        std::vector<std::string> args;
        std::string error_start;
    };
    for (const Case &c :
         {Case{{"--bogus"}, "tracemap: opción desconocida: --bogus\n"},
          Case{{"--svg"}, "tracemap: falta el argumento de --svg\n"},
          Case{{"/no/such/file"},
               "tracemap: no se puede abrir /no/such/file: No such file or directory\n"},
          Case{{fixtures},
               "tracemap: " + fixtures + ": no se puede leer la entrada: Is a directory\n"},
          Case{{""}, "tracemap: el nombre del fichero de entrada está vacío\n"},
          Case{{"--svg", ""}, "tracemap: --svg necesita el nombre de un fichero, no «»\n"},
          Case{{"--svg="}, "tracemap: --svg necesita el nombre de un fichero, no «»\n"},
          Case{{"--svg", "-"}, "tracemap: --svg necesita el nombre de un fichero, no «-»\n"},
          Case{{"--only", "mapa"}, "tracemap: --only necesita map o timeline, no «mapa»\n"},
          Case{{"--only", "timeline"},
               "tracemap: --only timeline necesita --timeline, o tracemap run\n"},
          Case{{"--window", "loop"},
               "tracemap: --window recorta el timeline: necesita --timeline, o tracemap run\n"},
          Case{{"--window", "20-10", "--timeline", "t.json"},
               "tracemap: --window necesita loop o DESDE-HASTA en microsegundos, con DESDE menor "
               "que HASTA, no «20-10»\n"},
          Case{{"--window", "-5-10"}, "tracemap: --window necesita loop o DESDE-HASTA"},
          Case{{"--window", "5-"}, "tracemap: --window necesita loop o DESDE-HASTA"},
          Case{{"--size", "1280x720"},
               "tracemap: --size es el tamaño de la imagen: necesita --svg\n"},
          Case{{"--region", "0", "--timeline", "t.json"},
               "tracemap: --region necesita el número de una región, de 1 en adelante, no «0»\n"},
          Case{{"--loop", "main.cpp", "--timeline", "t.json"},
               "tracemap: --loop necesita FICHERO:LÍNEA, como main.cpp:12, no «main.cpp»\n"},
          Case{{"--loop", ":12", "--timeline", "t.json"},
               "tracemap: --loop necesita FICHERO:LÍNEA, como main.cpp:12, no «:12»\n"},
          Case{{"--region", "1", "trace.txt"},
               "tracemap: --region y --loop eligen qué dibujar de un programa cualquiera: "
               "necesitan --timeline sin FICHERO, o tracemap run\n"},
          Case{{"--chunk", "2", "--timeline", "t.json"},
               "tracemap: un timeline sin traza lleva a lo sumo un --label, y ningún --chunk\n"},
          Case{{"--size", "100x100", "--svg", "a.svg"},
               "tracemap: --size necesita ANCHOxALTO en píxeles, de 320x180 a 7680x4320, no "
               "«100x100»\n"},
          Case{{"--size", "1280x", "--svg", "a.svg"}, "tracemap: --size necesita ANCHOxALTO"}}) {
        Outcome outcome = tracemap(c.args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err.substr(0, c.error_start.size()), c.error_start);
    }
    Outcome help = tracemap({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, 38), "uso: tracemap [OPCIONES] [FICHERO...]\n");
    Outcome version = tracemap({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "tracemap (omptrazas) " PROJECT_VERSION "\n");
}

// Standard input that cannot be read says why.
TEST(Input, UnreadableStandardInputSaysWhy)
{
    for (const auto &[stdin_path, reason] :
         {std::pair{fixtures, "Is a directory"}, std::pair{std::string(), "Bad file descriptor"}}) {
        Outcome outcome = tracemap({}, {}, stdin_path);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, std::string("tracemap: (entrada estándar): no se puede leer la "
                                           "entrada: ") +
                                   reason + "\n");
    }
}

TEST(Output, WriteFailuresAreReported)
{
    std::string fixture = fixtures + "/tunetrace-6-2-on-2.txt";
    Outcome svg = tracemap({"--svg", "/no/such/dir/map.svg", fixture});
    EXPECT_EQ(svg.status, 1);
    EXPECT_EQ(svg.err,
              "tracemap: no se puede escribir /no/such/dir/map.svg: No such file or directory\n");

    // Small and large maps (a large one is written before the last flush),
    // the help, to a full disk or a pipe nobody reads: each failure gives
    // status 1 and its own reason.
    std::string large = fixtures + "/tunetrace-200-1-on-16.txt";
    for (const auto &args : {std::vector<std::string>{fixture}, std::vector<std::string>{large},
                             std::vector<std::string>{"--help"}}) {
        for (Stdout out : {Stdout::file, Stdout::broken_pipe}) {
            Launch launch;
            launch.args = args;
            launch.env = {{"COLUMNS", "10000"}};
            launch.out = out;
            launch.stdout_path = "/dev/full";
            launch.ignore_sigpipe = true;
            Outcome outcome = run(TRACEMAP, launch);
            EXPECT_EQ(outcome.status, 1) << args[0];
            EXPECT_EQ(outcome.err,
                      write_error("tracemap",
                                  out == Stdout::file ? "No space left on device" : "Broken pipe"))
                << args[0];
        }
    }
}

// Colour only for a terminal, and never with NO_COLOR set.
TEST(Output, ColourOnlyOnATerminalWithoutNoColor)
{
    std::string fixture = fixtures + "/tunetrace-6-2-on-2.txt";
    const std::string escape = "\x1b[38;5;";
    for (const auto &[out, no_color, coloured] :
         {std::tuple{Stdout::terminal, "", true}, std::tuple{Stdout::terminal, "1", false},
          std::tuple{Stdout::captured, "", false}}) {
        Launch launch;
        launch.args = {fixture};
        launch.out = out;
        if (*no_color)
            launch.env = {{"NO_COLOR", no_color}};
        Outcome outcome = run(TRACEMAP, launch);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.out.find(escape) != std::string::npos, coloured)
            << "NO_COLOR=" << no_color << "\n"
            << outcome.out;
        EXPECT_NE(outcome.out.find("El informe final dice suma=10: coincide."), std::string::npos);
    }
}

// The rows of a plain terminal timeline, thread number to cells.
std::map<int, std::string> timeline_rows(const std::string &output)
{
    static const std::regex row("thread (\\d+) ([-=~_#SM. ]+)\n");
    std::map<int, std::string> rows;
    std::smatch m;
    std::string after = output.substr(std::min(output.find("\nLínea de tiempo"), output.size()));
    for (const std::string &line : lines_of(after))
        if (std::regex_match(line, m, row))
            rows[std::stoi(m[1].str())] = m[2].str();
    return rows;
}

// Of a region of two loops (the first nowait, so that one thread is in the
// second while the other is still in the first) each loop's chunks have a
// mark of their own, '#' and then '%', or in colour a full block and then
// a shaded one of the thread's colour, which the legend names; a region of
// one loop keeps '#' (WellFormedOnesAreDrawnCellByCell).
TEST(Timeline, EachLoopOfARegionHasAMarkOfItsOwn)
{
    const std::string nowait = timelines + "/any-nowait-libomp.json";
    Outcome plain = tracemap({"--no-summary", "--only", "timeline", "--timeline", nowait});
    ASSERT_EQ(plain.status, 0) << plain.err;
    static const std::regex row("thread (\\d+) +([^\n]*)\n");
    int rows = 0;
    std::string marks;
    for (const std::string &line : lines_of(plain.out)) {
        std::smatch m;
        if (!std::regex_match(line, m, row))
            continue;
        rows++;
        marks += m[2].str();
        // Each thread ran the first loop, then the second.
        EXPECT_TRUE(std::regex_match(m[2].str(), std::regex("[^%]*[^#]*"))) << line;
    }
    EXPECT_EQ(rows, 2) << plain.out;
    EXPECT_NE(marks.find('#'), std::string::npos) << plain.out;
    EXPECT_NE(marks.find('%'), std::string::npos) << plain.out;
    // The legend names only the marks the rows show: no single, no master.
    EXPECT_NE(plain.out.find("\n#: chunk del bucle 1 · %: chunk del bucle 2 · espera en la "
                             "barrera del bucle (~)"),
              std::string::npos)
        << plain.out;
    for (const char *absent : {"S: el single", "M: master", "(-)", "(=)"})
        EXPECT_EQ(plain.out.find(absent), std::string::npos) << absent << "\n" << plain.out;

    Launch coloured;
    coloured.args = {"--no-summary", "--only", "timeline", "--timeline", nowait};
    coloured.out = Stdout::terminal;
    coloured.env = {{"COLUMNS", "200"}};
    Outcome drawn = run(TRACEMAP, coloured);
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    for (const char *loop : {"\x1b[38;5;24m\u2588", "\x1b[38;5;24m\u2593", "\x1b[38;5;172m\u2588",
                             "\x1b[38;5;172m\u2593"})
        EXPECT_NE(drawn.out.find(loop), std::string::npos) << loop << "\n" << drawn.out;
    EXPECT_NE(drawn.out.find("\n\u2588: chunk del bucle 1 · \u2593: chunk del bucle 2 · espera "
                             "en la barrera del bucle (~)"),
              std::string::npos)
        << drawn.out;
}

// A legend names only the marks its drawing shows, and the waits at the
// barrier a loop's and a sections construct's ends share ('~' and plain
// grey) by the constructs they end there: of a region whose one loop is
// made a sections, the whole of it shows the wait before it, which g++
// counts as a loop's, and the sections' end; its loop's window only the
// latter.
TEST(Timeline, TheLegendNamesTheBarrierOfALoopOrSectionsByItsConstruct)
{
    Json timeline = timeline_fixture("any-two-loops-libgomp");
    for (JsonValue &event : elements(at(timeline, "traceEvents")))
        if (value_or<std::string>(event, "cat", "") == "loop") {
            timeline.set(at(event, "args"), "schedule", "sections");
            at(event, "args").EraseMember("chunk_size");
        }
    TempFile file(dump(timeline));
    const struct {
        std::vector<std::string> window;
        std::string terminal, svg, other;
    } cases[] = {
        {{},
         "espera en la barrera del bucle o de los sections (~)",
         "espera en la barrera al final del bucle o de los sections",
         ""},
        {{"--window", "loop"},
         "espera en la barrera de los sections (~)",
         "espera en la barrera al final de los sections",
         "del bucle"},
    };
    for (const auto &drawn : cases) {
        std::vector<std::string> args = drawn.window;
        for (const char *arg : {"--no-summary", "--only", "timeline", "--timeline"})
            args.emplace_back(arg);
        args.push_back(file.path());
        Outcome text = tracemap(args);
        ASSERT_EQ(text.status, 0) << text.err;
        std::string legend = text.out.substr(text.out.rfind("\n#: chunk"));
        std::replace(legend.begin(), legend.end(), '\n', ' ');
        legend = std::regex_replace(legend, std::regex(" +"), " ");
        EXPECT_NE(legend.find(drawn.terminal), std::string::npos) << text.out;
        for (const char *absent : {"S: el single", "M: master", "(-)", "(=)", "?:", "!:", "T:"})
            EXPECT_EQ(legend.find(absent), std::string::npos) << absent << "\n" << text.out;
        if (!drawn.other.empty()) {
            EXPECT_EQ(legend.find(drawn.other), std::string::npos) << text.out;
        }

        TempFile svg;
        args.insert(args.begin(), {"--svg", svg.path()});
        Outcome drawing = tracemap(args);
        ASSERT_EQ(drawing.status, 0) << drawing.err;
        std::string image = read_file(svg.path());
        EXPECT_NE(image.find(">" + drawn.svg + "</text>"), std::string::npos) << image;
        EXPECT_EQ(image.find(">el single</text>"), std::string::npos);
        EXPECT_EQ(image.find(">el master</text>"), std::string::npos);
    }
}

// The fixtures are drawn cell by cell: at 43 columns each of tunetrace's
// is 1 µs of its 34 µs region, at 49 each of blocksum's 1 µs of its 40.
TEST(Timeline, WellFormedOnesAreDrawnCellByCell)
{
    std::string trace = fixtures + "/tunetrace-6-2-on-2.txt";
    std::string timeline = timelines + "/tunetrace-6-2-on-2.json";
    TempFile svg;
    Outcome outcome =
        tracemap({"--svg", svg.path(), "--timeline", timeline, trace}, {{"COLUMNS", "43"}});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // Each barrier has its mark: the single's, the explicit one, the loop's
    // and the region's end; of two in one cell the one that fills more.
    const std::map<int, std::string> tunetrace_rows = {{0, ".SSSS--==####################~__. "},
                                                       {1, "..-----==##########~~~~~~~~~~~____"}};
    EXPECT_EQ(timeline_rows(outcome.out), tunetrace_rows);
    Outcome lines = tracemap({"--timeline", timeline, trace});
    EXPECT_NE(lines.out.find("\nthread 0: 20\u00a0µs en chunks y 4\u00a0µs en el single; esperó "
                             "7\u00a0µs (2\u00a0µs en la del single, 2\u00a0µs en la explícita, "
                             "0,5\u00a0µs en la del bucle y 2,5\u00a0µs en la del final); "
                             "1,8\u00a0µs fuera de toda construcción\n"),
              std::string::npos)
        << lines.out;
    EXPECT_NE(lines.out.find("\nthread 1: 9,8\u00a0µs en chunks; esperó 21\u00a0µs (5\u00a0µs en "
                             "la del single, 2\u00a0µs en la explícita, 10\u00a0µs en la del "
                             "bucle y 3,8\u00a0µs en la del final); 2\u00a0µs fuera de toda "
                             "construcción; empezó su tarea 0,5\u00a0µs después que la "
                             "región\n"),
              std::string::npos)
        << lines.out;
    expect_svg(svg.path(), trace_of(read_file(trace)));
    EXPECT_NE(read_file(svg.path()).find("<title>thread 0: chunk de a[4] a a[5], 12\u00a0µs"),
              std::string::npos);

    Outcome wide = tracemap({"--timeline", timeline, trace});
    EXPECT_NE(wide.out.find("\nLínea de tiempo de «tunetrace» en «LLVM OMP version: 5.0.20140926»: "
                            "equipo de 2 threads, se pidieron 2; la región duró 34\u00a0µs\n"),
              std::string::npos)
        << wide.out;

    Outcome blocks = tracemap(
        {"--timeline", timelines + "/blocksum-10-on-4.json", fixtures + "/blocksum-10-on-4.txt"},
        {{"COLUMNS", "49"}});
    ASSERT_EQ(blocks.status, 0) << blocks.err;
    const std::map<int, std::string> blocksum_rows = {
        {0, "................========MMMM_______.    "},
        {1, " .................======_____________   "},
        {2, " ...................====____________.   "},
        {3, "  ......================______________  "}};
    EXPECT_EQ(timeline_rows(blocks.out), blocksum_rows);
}

// A --window that begins at or past a drawn region's end is refused, with
// status 2, naming the region, its run among several, and its length; one
// that begins inside and ends past the end is drawn to the end; --only map
// draws no timeline to cut.
TEST(Timeline, AWindowPastARegionsEndIsRefused)
{
    std::string trace = fixtures + "/tunetrace-6-2-on-2.txt";
    std::string timeline = timelines + "/tunetrace-6-2-on-2.json";
    std::string any = timelines + "/any-static-chunk-libomp.json";
    const std::string tail = ": la ventana tiene que empezar antes de su final\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case refused[] = {
        {{"--window", "2000-3000", "--timeline", any},
         "tracemap: --window de 2,00\u00a0ms a 3,00\u00a0ms queda fuera de la región 1, que dura "
         "1,84\u00a0ms" +
             tail},
        {{"--window", "34-40", "--timeline", timeline, trace},
         "tracemap: --window de 34\u00a0µs a 40\u00a0µs queda fuera de la región 1, que dura "
         "34\u00a0µs" +
             tail},
        {{"--window", "900-9500", "--label", "a", "--label", "b", "--timeline", timeline,
          "--timeline", timelines + "/blocksum-10-on-4.json", trace,
          fixtures + "/blocksum-10-on-4.txt"},
         "tracemap: --window de 900\u00a0µs a 9,50\u00a0ms queda fuera de la región 1 de «a», que "
         "dura 34\u00a0µs" +
             tail},
    };
    for (const Case &c : refused) {
        SCOPED_TRACE(c.args[1]);
        Outcome outcome = tracemap(c.args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
    }
    Outcome partly = tracemap({"--window", "1000-3000", "--timeline", any});
    ASSERT_EQ(partly.status, 0) << partly.err;
    EXPECT_NE(partly.out.find("duró 1,84\u00a0ms. Se dibuja, de 1,00\u00a0ms a 1,84\u00a0ms\n"),
              std::string::npos)
        << partly.out;
    Outcome map =
        tracemap({"--only", "map", "--window", "9000-9500", "--timeline", timeline, trace});
    EXPECT_EQ(map.status, 0) << map.err;
    EXPECT_EQ(map.err, "");
}

// --only draws the map or the timeline alone, --window a stretch of the
// timeline (the loop, or from one time to another), and compared runs
// share one time axis: a shorter region leaves its rows' end blank.
TEST(Timeline, PartsWindowsAndOneAxis)
{
    std::string trace = fixtures + "/tunetrace-6-2-on-2.txt";
    std::string timeline = timelines + "/tunetrace-6-2-on-2.json";
    Outcome map = tracemap({"--only", "map", "--timeline", timeline, trace});
    ASSERT_EQ(map.status, 0) << map.err;
    EXPECT_EQ(map.out.find("Línea de tiempo"), std::string::npos);
    EXPECT_NE(map.out.find("El informe final dice suma=10: coincide.\n"), std::string::npos);
    Outcome alone = tracemap({"--only", "timeline", "--timeline", timeline, trace});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_EQ(alone.out.rfind("Línea de tiempo de «tunetrace»", 0), 0u) << alone.out;
    EXPECT_EQ(alone.out.find("coincide"), std::string::npos);

    // The loop runs from 9 µs to 29 µs of the region, on 31 columns; thread
    // 1's chunk ends at 19 µs, in column 15.
    Outcome loop =
        tracemap({"--window", "loop", "--timeline", timeline, trace}, {{"COLUMNS", "40"}});
    ASSERT_EQ(loop.status, 0) << loop.err;
    EXPECT_EQ(timeline_rows(loop.out),
              (std::map<int, std::string>{{0, std::string(31, '#')},
                                          {1, std::string(16, '#') + std::string(15, '~')}}));
    Outcome wide = tracemap({"--window", "loop", "--timeline", timeline, trace});
    EXPECT_NE(wide.out.find("la región duró 34\u00a0µs. Se dibuja el bucle, de 9\u00a0µs a "
                            "29\u00a0µs\n"),
              std::string::npos)
        << wide.out;
    Outcome span =
        tracemap({"--window", "1-5", "--timeline", timeline, trace}, {{"COLUMNS", "49"}});
    ASSERT_EQ(span.status, 0) << span.err;
    std::map<int, std::string> rows = timeline_rows(span.out);
    EXPECT_EQ(rows[0], std::string(40, 'S'));
    EXPECT_EQ(rows[1], std::string(10, '.') + std::string(30, '-'));
    EXPECT_NE(span.out.find("\n         1\u00a0µs"), std::string::npos) << span.out;

    // The same run beside one twice as long: its rows end halfway.
    TempFile longer(changed(tunetrace_timeline, [](Json &t) {
        for (JsonValue &e : elements(at(t, "traceEvents")))
            if (has(e, "ts")) {
                at(e, "ts") = get<double>(e, "ts") * 2;
                at(e, "dur") = get<double>(e, "dur") * 2;
            }
    })());
    Outcome both = tracemap(
        {"--only", "timeline", "--timeline", timeline, "--timeline", longer.path(), trace, trace},
        {{"COLUMNS", "77"}});
    ASSERT_EQ(both.status, 0) << both.err;
    std::vector<std::string> first_rows;
    for (const std::string &line : lines_of(both.out))
        if (line.rfind("thread 0 ", 0) == 0 && line.find(':') == std::string::npos)
            first_rows.push_back(line);
    ASSERT_EQ(first_rows.size(), 2u) << both.out;
    EXPECT_EQ(first_rows[0],
              "thread 0 .SSSS--==####################~__. " + std::string(34, ' ') + "\n");
    EXPECT_EQ(first_rows[1].size(), first_rows[0].size());
    EXPECT_GT(first_rows[1].find_last_not_of(" \n"), 9u + 60u) << first_rows[1];
}

std::string tunetraces(int count)
{
    std::string text;
    for (int k = 0; k < count; k++)
        text += " tunetrace";
    return text;
}

// What the file says of its recorder is drawn as it says, its text quoted
// and cut as a trace's is, and in an SVG that stays valid XML.
TEST(Timeline, WhatTheRecorderSaysIsShownQuoted)
{
    std::string trace = fixtures + "/tunetrace-6-2-on-2.txt";
    struct Case {
        const char *name;
        std::function<void(Json &)> change;
        std::string heading;  // the start of the timeline's heading
        std::map<int, std::string> rows;
        const char *columns = "43";  // where the rows are drawn
    };
    const std::map<int, std::string> drawn = {{0, ".SSSS--==####################~__. "},
                                              {1, "..-----==##########~~~~~~~~~~~____"}};
    const Case cases[] = {
        {"a runtime without chunks: the loop drawn whole",
         [](Json &t) {
             at(t, "otherData", "chunks") = false;
             for (int number : {21, 13, 12})
                 erase(at(t, "traceEvents"), number - 1);
         },
         "Línea de tiempo de «tunetrace» en «LLVM OMP version: 5.0.20140926»: equipo de 2 threads, "
         "se "
         "pidieron 2; la región duró 34\u00a0µs. Este runtime no informa de cada chunk (lo hace "
         "libomp desde la versión 16): el bucle se dibuja entero\n",
         drawn},
        {"libgomp's recorder, which sees no master",
         [](Json &t) {
             JsonValue &about = at(t, "otherData");
             t.set(about, "tool", "libtracemap-gomp");
             t.set(about, "recorder", "gomp");
             t.set(about, "runtime", "GNU libgomp 12");
             t.set(about, "openmp", 201511);
             t.set(about, "unseen", {"master", "region-end", "\x1b[2Jtasks"});
             t.set(about, "colour", "ignored");
         },
         "Línea de tiempo de «tunetrace» en «GNU libgomp 12»: equipo de 2 threads, se pidieron 2; "
         "la "
         "región duró 34\u00a0µs. No se ven ni se dibujan: el master y el masked, la espera al "
         "final de la "
         "región y «\\x1b[2Jtasks»\n",
         drawn},
        {"a renamed program, with control bytes and a long name",
         [](Json &t) {
             JsonValue &about = at(t, "otherData");
             t.set(about, "program", "\x1b]0;mi-tunetrace\x07" + tunetraces(20));
             t.set(about, "runtime", "LLVM\x1b[2J <&>");
         },
         // 120 characters: ESC, 15, BEL, 10 × 10, and 3.
         "Línea de tiempo de «\\x1b]0;mi-tunetrace\\x07" + tunetraces(10) +
             " tu…» en «LLVM\\x1b[2J <&>»: equipo de 2 threads",
         drawn},
        // Its 31 columns of 2^42 / 31 µs each: all is in the first, where
        // the constructs show over the waits.
        {"a region of 2^42 µs on 40 columns",
         [](Json &t) { t.set(event(t, 6), "dur", 4398046511104LL); },
         "Línea de tiempo de «tunetrace»",
         {{0, "#" + std::string(30, ' ')}, {1, "#" + std::string(30, ' ')}},
         "40"},
    };
    for (const Case &c : cases) {
        TempFile timeline(changed("tunetrace-6-2-on-2", c.change)());
        TempFile svg;
        Outcome outcome = tracemap({"--svg", svg.path(), "--timeline", timeline.path(), trace});
        ASSERT_EQ(outcome.status, 0) << c.name << "\n" << outcome.err;
        EXPECT_NE(outcome.out.find("\n" + c.heading), std::string::npos) << c.name << "\n"
                                                                         << outcome.out;
        EXPECT_EQ(outcome.out.find('\x1b'), std::string::npos) << c.name;
        expect_svg(svg.path(), trace_of(read_file(trace)));
        Outcome narrow = tracemap({"--timeline", timeline.path(), trace}, {{"COLUMNS", c.columns}});
        EXPECT_EQ(timeline_rows(narrow.out), c.rows) << c.name;
    }
}

// A timeline that cannot be read says why, naming it.
TEST(Input, UnreadableTimelineSaysWhy)
{
    std::string trace = fixtures + "/tunetrace-6-2-on-2.txt";
    for (const auto &[path, reason] : {std::pair{std::string("/no/such/timeline.json"),
                                                 std::string("No such file or directory")},
                                       std::pair{timelines, std::string("Is a directory")}}) {
        Outcome outcome = tracemap({"--timeline", path, trace});
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "tracemap: el timeline " + path +
                                   " no se puede leer: " + std::string(reason) + "\n");
    }
}

// Whatever the timeline's path names, no more than a few megabytes of it
// are read, and nesting stops early: endless input ends at once, long
// before a memory limit far below what reading it all would take.
TEST(Input, EndlessTimelineStopsWithinItsBound)
{
    // The timeline is parsed as it is read, and stops at its first fault;
    // an endless one that is JSON all along is read in memory far smaller
    // than itself.
    std::string trace = fixtures + "/tunetrace-6-2-on-2.txt";
    const std::string not_json = "no es JSON válido: ¿está cortado?";
    // 100 MB of it in 40 MB of address space; under the sanitizers, which
    // check no memory bound here and read many times slower, far less.
    const std::string endless_bytes = SANITIZED ? "3000000" : "100000000";
    const std::pair<std::string, std::string> cases[] = {
        {"yes | \"$0\" --timeline /dev/stdin \"$1\"", "/dev/stdin " + not_json},
        {"\"$0\" --timeline /dev/zero \"$1\"", "/dev/zero " + not_json},
        {"head -c 16777216 /dev/zero | tr '\\0' '[' | \"$0\" --timeline /dev/stdin \"$1\"",
         "/dev/stdin anida más de 16 niveles de objetos y listas, más que ningún timeline"},
        {"{ printf '{\"traceEvents\":['; yes '{\"ph\":\"M\",\"name\":\"" + std::string(200, 'x') +
             "\"},' | head -c " + endless_bytes + "; } | \"$0\" --timeline /dev/stdin \"$1\"",
         "/dev/stdin " + not_json},
    };
    for (const auto &[command, error] : cases) {
        Launch launch;
        // The sanitizers reserve terabytes of address space: no limit there.
        std::string limit = SANITIZED ? "" : "ulimit -v 40000; ";
        launch.args = {"-c", limit + command, TRACEMAP, trace};
        Outcome outcome = run("/bin/sh", launch);
        EXPECT_EQ(outcome.status, 2) << command << "\n" << outcome.err;
        EXPECT_EQ(outcome.err, "tracemap: el timeline " + error + "\n") << command;
    }
}

// Any program, from a saved timeline alone: each region with its team,
// each loop with its schedule and what of it the runtime showed, its map
// row by row. The programs' own files are gone: the regions and loops are
// named by the file and address the recorder saw.
std::string libomp_heading(const std::string &program, const std::string &counts)
{
    return "«" + program + "» en «LLVM libomp (/usr/lib/llvm-19/lib/libomp.so.5)»: " + counts +
           ". No se ven ni se dibujan: las tareas explícitas, los sections y las partes ordered "
           "de los bucles";
}

// Several timelines of any programs, without traces, are drawn one under
// another, as compared traces are: under one title, each program's and
// each region's heading led by its run's label, in their order.
TEST(AnyProgram, SeveralTimelinesAreDrawnOneUnderAnotherEachLabelled)
{
    std::string first = timelines + "/any-static-chunk-libomp.json",
                second = timelines + "/any-two-loops-libgomp.json";
    Outcome both =
        tracemap({"--label", "a", "--label", "b", "--timeline", first, "--timeline", second});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.err, "");
    EXPECT_EQ(both.out.rfind("Comparación: a y b\n\n", 0), 0u) << both.out;
    std::vector<std::string> headings;
    for (const std::string &line : lines_of(both.out))
        for (const char *start :
             {"a: «static_chunk» en «", "b: «two_loops» en «", "a: Región 1 (", "b: Región 1 ("})
            if (line.rfind(start, 0) == 0)
                headings.emplace_back(start);
    EXPECT_EQ(headings, (std::vector<std::string>{"a: «static_chunk» en «", "b: «two_loops» en «",
                                                  "a: Región 1 (", "b: Región 1 ("}))
        << both.out;
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const Case refused[] = {
        {{"--label", "a", "--timeline", first, "--timeline", second},
         "tracemap: hay 1 --label para 2 timelines sin traza\n"},
        {{"--chunk", "4", "--timeline", first, "--timeline", second},
         "tracemap: los timelines sin traza no llevan --chunk\n"},
    };
    for (const Case &c : refused) {
        Outcome outcome = tracemap(c.args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err.substr(0, c.err.size()), c.err);
    }
}

// Without --label, compared timelines are named by what differs between
// them, never by their files; regions at different places are not paired
// by their number, each run saying in one line that it lacks the other's.
TEST(AnyProgram, TimelinesComparedWithoutLabelsAreNamedByWhatDiffers)
{
    std::string first = timelines + "/any-static-chunk-libomp.json",
                second = timelines + "/any-two-loops-libgomp.json";
    Outcome both = tracemap({"--no-summary", "--timeline", first, "--timeline", second});
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_EQ(both.err, "");
    const std::string a = "schedule(static, 4), 4 threads", b = "schedule(dynamic, 4), 2 threads";
    EXPECT_EQ(both.out.rfind("Comparación: " + a + " y " + b + "\n\n", 0), 0u) << both.out;
    EXPECT_EQ(both.out.find(".json"), std::string::npos) << both.out;
    // Each region in its run's order, and where the other run's would be, one line.
    std::string lacks_first = b + ": no tiene la región de «static_chunk+0x12c9» que en «";
    lacks_first += a + "» es la región 1\n";
    std::string lacks_second = a + ": no tiene la región de «two_loops+0x1206» que en «";
    lacks_second += b + "» es la región 1\n";
    const std::vector<std::string> in_order = {
        a + ": Región 1 («static_chunk+0x12c9»): ", lacks_first, lacks_second,
        b + ": Región 1 («two_loops+0x1206»): "};
    std::size_t at = 0;
    for (const std::string &line : in_order) {
        std::size_t found = both.out.find("\n" + line, at);
        ASSERT_NE(found, std::string::npos) << line << " after " << at << " in\n" << both.out;
        at = found + 1;
    }
}

// Runs of one program under several settings have the same first line
// (the program, its runtime, its regions and loops, what is not seen): it
// is said once, unlabelled, above them all; runs whose lines differ each
// say their own, led by their label.
TEST(AnyProgram, ComparedRunsSayTheirFirstLineOnceWhereItIsTheSame)
{
    auto timeline = [](const char *name) { return timelines + "/" + name + ".json"; };
    const struct {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> starts;  // of the first lines, in order
    } cases[] = {
        {"one program under three schedules",
         {"--timeline", timeline("any-lab-static-libgomp"), "--timeline",
          timeline("any-lab-dynamic4-libgomp"), "--timeline", timeline("any-lab-guided-libgomp")},
         {"«lab1» en «GNU libgomp (GCC 12.2.0)»: 1 región paralela, 1 bucle. "}},
        {"one run twice",
         {"--label", "a", "--label", "b", "--timeline", timeline("any-static-chunk-libomp"),
          "--timeline", timeline("any-static-chunk-libomp")},
         {"«static_chunk» en «"}},
        {"two programs",
         {"--label", "a", "--label", "b", "--timeline", timeline("any-static-chunk-libomp"),
          "--timeline", timeline("any-two-loops-libgomp")},
         {"a: «static_chunk» en «", "b: «two_loops» en «"}},
    };
    for (const auto &one : cases) {
        SCOPED_TRACE(one.what);
        std::vector<std::string> args = {"--no-summary"};
        args.insert(args.end(), one.args.begin(), one.args.end());
        Outcome outcome = tracemap(args, {{"COLUMNS", "300"}});
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        std::vector<std::string> first_lines;
        for (const std::string &line : lines_of(outcome.out))
            if (line.find("» en «") != std::string::npos)
                first_lines.push_back(line);
        ASSERT_EQ(first_lines.size(), one.starts.size()) << outcome.out;
        for (std::size_t k = 0; k < first_lines.size(); k++)
            EXPECT_EQ(first_lines[k].rfind(one.starts[k], 0), 0u) << first_lines[k];
        // Right under the title, after the first blank line.
        EXPECT_EQ(outcome.out.find("\n\n" + first_lines.front()), outcome.out.find("\n\n"))
            << outcome.out;
    }
}

TEST(AnyProgram, SavedTimelinesAreDrawnFromTheTimelineAlone)
{
    struct Case {
        std::string fixture;
        std::vector<std::string> args;
        std::vector<std::string> lines;  // in this order, each whole
    };
    const Case cases[] = {
        {"any-static-chunk-libomp",
         {},
         {libomp_heading("static_chunk", "1 región paralela, 1 bucle"),
          "Región 1 («static_chunk+0x12c9»): equipo de 4 threads, se pidieron 4; 1 bucle",
          std::string(
              "Bucle 1 («static_chunk+0x141f»): schedule(static, 4), 24 iteraciones en 6 chunks. "
              "El "
              "runtime informó solo del primer chunk de cada thread (4 chunks); los demás se "
              "deducen "
              "del reparto por turnos que fija schedule(static, 4) y se dibujan como deducidos"),
          "thread 0 ####............++++....", "thread 1 ....####............++++",
          "thread 2 ........####............", "thread 3 ............####........",
          "+: un chunk deducido, del que el runtime no informó",
          "thread 0: 8 iteraciones en 2 chunks (1 deducido)", "thread 2: 4 iteraciones en 1 chunk",
          "Línea de tiempo de la región 1: duró "}},
        {"any-two-loops-libgomp",
         {},
         {std::string("«two_loops» en «GNU libgomp (GCC 12.2.0)»: 1 región paralela, 1 bucle. No "
                      "se ven ni se "
                      "dibujan: el master y el masked, los bucles static y auto que g++ compila en "
                      "línea (sin llamar a "
                      "libgomp, así que sus iteraciones no aparecen; se ven con schedule(runtime) "
                      "y OMP_SCHEDULE=static, o compilando con clang), las tareas explícitas, los "
                      "sections y "
                      "las partes ordered de los bucles"),
          "Bucle 1 («two_loops+0x14e6»): schedule(dynamic, 4), 24 iteraciones en 6 chunks",
          "thread 0 ####....####....####....", "thread 1 ....####....####....####"}},
        {"any-nested-libomp",
         {"--region", "3"},
         {libomp_heading("nested", "3 regiones paralelas, 3 bucles"),
          std::string(
              "Región 3 («nested+0x170f»), anidada en la región 1 por su thread 0: equipo de 1 "
              "thread, se pidieron 4; 1 bucle"),
          std::string("Bucle 1 de la región 3 («nested+0x1481»): schedule(static), 8 iteraciones. "
                      "El runtime "
                      "no informó de sus chunks, pero en un equipo de 1 thread las hizo todas el "
                      "thread 0: se "
                      "dibujan como deducidas"),
          "thread 0 ++++++++", "Línea de tiempo de la región 3: duró "}},
        // A for construct with no parallel region around it, as a learner
        // may write it: it ran, alone, and the first line says so.
        {"any-loop-outside-libomp",
         {},
         {libomp_heading("no_parallel", "0 regiones paralelas, 0 bucles; fuera de toda región "
                                        "paralela, 1 bucle, que no se dibuja")}},
        {"any-loop-outside-libgomp",
         {},
         {"«no_parallel» en «GNU libgomp (GCC 12.2.0)»: 0 regiones paralelas, 0 bucles; fuera de "
          "toda región paralela, 1 bucle, que no se dibuja. No se ven ni se dibujan: el master y "
          "el masked, "
          "los bucles static y auto que g++ compila en línea (sin llamar a libgomp, así que sus "
          "iteraciones no aparecen; se ven con schedule(runtime) y OMP_SCHEDULE=static, o "
          "compilando con clang), las tareas explícitas, los sections y las partes ordered de "
          "los bucles"}},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--timeline", timelines + "/" + c.fixture + ".json"});
        Outcome outcome = tracemap(args);
        EXPECT_EQ(outcome.status, 0) << c.fixture << "\n" << outcome.err;
        EXPECT_EQ(outcome.err, "") << c.fixture;
        std::istringstream out(outcome.out);
        std::vector<std::string> lines;
        for (std::string line; std::getline(out, line);)
            lines.push_back(line);
        auto at = lines.begin();
        for (const std::string &expected : c.lines) {
            bool prefix = expected.back() == ' ';
            at = std::find_if(at, lines.end(), [&](const std::string &line) {
                return prefix ? line.rfind(expected, 0) == 0 : line == expected;
            });
            EXPECT_NE(at, lines.end())
                << c.fixture << ": no line «" << expected << "» in its place\n"
                << outcome.out;
            if (at == lines.end())
                break;
        }
        if (c.fixture == "any-nested-libomp") {
            for (const std::string &line : lines)
                EXPECT_NE(line.rfind("Región 1", 0), 0U) << "--region 3 drew " << line;
        }
    }
    // In colour a derived chunk is shaded, and its legend shows the shade.
    Launch coloured;
    coloured.args = {"--timeline", timelines + "/any-static-chunk-libomp.json"};
    coloured.out = Stdout::terminal;
    Outcome shaded = run(TRACEMAP, coloured);
    EXPECT_EQ(shaded.status, 0);
    EXPECT_NE(shaded.out.find("\u2592\x1b[0m"), std::string::npos) << shaded.out;
    EXPECT_NE(shaded.out.find("\n\u2592: un chunk deducido"), std::string::npos) << shaded.out;
    EXPECT_EQ(shaded.out.find("+: un chunk deducido"), std::string::npos) << shaded.out;

    // What is not there is said so.
    std::string nested = timelines + "/any-nested-libomp.json";
    Outcome missing = tracemap({"--region", "4", "--timeline", nested});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err, "tracemap: --region 4: la ejecución tiene 3 regiones\n");
    EXPECT_EQ(missing.out, "");
    Outcome nowhere = tracemap({"--loop", "nested.cpp:18", "--timeline", nested});
    EXPECT_EQ(nowhere.status, 2);
    EXPECT_EQ(nowhere.err,
              "tracemap: --loop nested.cpp:18: ningún bucle de la ejecución está ahí; los hay en "
              "«nested+0x1481», «nested+0x16b1»\n");
}

// Thread 0's event of a one-thread run, made thread `thread`'s of a team
// of `team`, each thread running iteration `thread` of the loop.
Json thread_0s_event_for(const JsonValue &one, int thread, int team)
{
    Json event(one);
    event.set(event, "tid", thread);
    JsonValue &args = at(event, "args");
    if (at(event, "name") == "thread_name") {
        event.set(args, "name", "thread " + std::to_string(thread));
    } else if (at(event, "name") == "thread_sort_index") {
        event.set(args, "sort_index", thread);
    } else if (at(event, "cat") == "implicit-task") {
        event.set(args, "team", team);
    } else if (at(event, "cat") == "loop") {
        event.set(args, "iterations", team);
    } else if (at(event, "cat") == "chunk") {
        event.set(event, "name",
                  "chunk " + std::to_string(thread) + "\u2013" + std::to_string(thread));
        event.set(args, "first", thread);
        event.set(args, "count", 1);
    }
    return event;
}

// A team of more threads than a trace's map has rows for, as a large or
// oversubscribed machine gives: every thread is drawn, in the terminal
// and in the SVG. The timeline is the lab's static loop run by 5,000
// threads, one iteration each.
TEST(AnyProgram, ATeamOfMoreThan4096ThreadsIsDrawnWhole)
{
    constexpr int team = 5000;
    TempFile timeline(changed("any-lab-static-libgomp", [](Json &t) {
        Json made = Json::array(), region, per_thread_metadata = Json::array(),
             per_thread = Json::array();
        for (const JsonValue &event : elements(at(t, "traceEvents"))) {
            if (get<int>(event, "tid") != 0)
                continue;
            if (at(event, "name") == "process_name")
                made.append(made, event);
            else if (at(event, "ph") == "M")
                per_thread_metadata.append(per_thread_metadata, event);
            else if (at(event, "cat") == "parallel")
                region = Json(event);
            else
                per_thread.append(per_thread, event);
        }
        region.set(at(region, "args"), "requested", team);
        auto add_for_each_thread = [&](const JsonValue &events) {
            for (int thread = 0; thread < team; thread++)
                for (const JsonValue &one : elements(events))
                    made.append(made, thread_0s_event_for(one, thread, team));
        };
        add_for_each_thread(per_thread_metadata);
        made.append(made, region);
        add_for_each_thread(per_thread);
        t.set(t, "traceEvents", made);
    })());
    Outcome drawn = tracemap({"--timeline", timeline.path()});
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");
    std::set<int> counted;
    static const std::regex count("thread (\\d+): 1 iteración en 1 chunk\n");
    std::smatch m;
    for (const std::string &line : lines_of(drawn.out))
        if (std::regex_match(line, m, count))
            counted.insert(std::stoi(m[1].str()));
    EXPECT_EQ(counted.size(), static_cast<std::size_t>(team));
    EXPECT_EQ(*counted.rbegin(), team - 1);

    TempDirectory folder;
    std::string svg = folder.path() + "/equipo.svg";
    Outcome pictured = tracemap({"--timeline", timeline.path(), "--svg", svg});
    ASSERT_EQ(pictured.status, 0) << pictured.err;
    EXPECT_NE(read_file(svg).find("data-thread=\"4999\""), std::string::npos);
}

// The file a timeline names as a construct's code is read only when it is
// a regular file: a FIFO nobody writes to, reached directly or through a
// link, a directory or a device is drawn as a file that is gone, by its
// name and address, at once.
TEST(AnyProgram, AModuleThatIsNoRegularFileIsNotRead)
{
    TempDirectory folder;
    std::string fifo = folder.path() + "/two_loops", link = folder.path() + "/enlace";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink(fifo.c_str(), link.c_str()), 0);
    auto drawn_with_module = [](const std::string &module) {
        TempFile timeline(changed("any-two-loops-libgomp", [&](Json &t) {
            for (JsonValue &event : elements(at(t, "traceEvents")))
                if (event.HasMember("args") && at(event, "args").HasMember("module"))
                    t.set(at(event, "args"), "module", module);
        })());
        return tracemap({"--timeline", timeline.path()});
    };
    for (const std::string &module : {fifo, link, folder.path(), std::string("/dev/zero")}) {
        SCOPED_TRACE(module);
        Outcome outcome = drawn_with_module(module);
        EXPECT_FALSE(outcome.hung);
        EXPECT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        Outcome gone = drawn_with_module("/nonexistent/" + module.substr(module.rfind('/') + 1));
        ASSERT_EQ(gone.status, 0) << gone.err;
        EXPECT_EQ(outcome.out, gone.out);
    }
}

}  // namespace
