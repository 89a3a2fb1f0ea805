// tracemap fed with recorded and live output of tunetrace and blocksum: every
// cell of the map, in the terminal and in the SVG, must match the trace, and
// input that no run can produce must be refused with its line number.
#include <array>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <algorithm>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "process.hpp"
#include "program_lines.hpp"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

std::string read_file(const std::string &path)
{
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// A file that goes away with the test.
class TempFile {
  public:
    explicit TempFile(const std::string &content = "")
    {
        char name[] = "/tmp/tracemap-test-XXXXXX";
        int fd = mkstemp(name);
        path_ = name;
        if (fd >= 0) {
            if (write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size()))
                ADD_FAILURE() << "cannot write " << path_;
            close(fd);
        }
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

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

Outcome tracemap(std::vector<std::string> args, Env env = {{"COLUMNS", "1000"}},
                 const std::string &stdin_path = "/dev/null")
{
    Launch launch;
    launch.args = std::move(args);
    launch.env = std::move(env);
    launch.stdin_path = stdin_path;
    return run(TRACEMAP, launch);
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
        std::string content = std::regex_replace((*it)[2].str(), std::regex("&[a-z]+;"), "_");
        double characters = 0;
        for (char c : content)
            characters += (static_cast<unsigned char>(c) & 0xc0) != 0x80 ? 1 : 0;
        double size = std::stod(attribute(attributes, "font-size", "12"));
        double x = std::stod(attribute(attributes, "x", "0"));
        double y = std::stod(attribute(attributes, "y", "0"));
        double extent = characters * 0.602 * size;
        std::string anchor = attribute(attributes, "text-anchor", "start");
        double left = anchor == "middle" ? x - extent / 2 : anchor == "end" ? x - extent : x;
        EXPECT_GE(left, 0) << content;
        EXPECT_LE(left + extent, width) << content;
        EXPECT_GE(y - size, 0) << content;
        EXPECT_LE(y, height) << content;
    }
    EXPECT_GT(texts, 0);
}

// The SVG must parse, and hold one cell per trace line at its thread and i.
void expect_svg(const std::string &path, const Trace &trace)
{
    ASSERT_EQ(access("/usr/bin/xmllint", X_OK), 0) << "xmllint (Debian's libxml2-utils) is needed";
    Launch lint;
    lint.args = {"--noout", path};
    Outcome parsed = run("/usr/bin/xmllint", lint);
    EXPECT_EQ(parsed.status, 0) << parsed.err;
    EXPECT_EQ(parsed.err, "");

    static const std::regex cell("<rect class=\"celda\" data-thread=\"(\\d+)\" data-i=\"(\\d+)\"");
    std::string svg = read_file(path);
    std::vector<int> owner(trace.owner.size(), -1);
    int cells = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), cell); it != std::sregex_iterator();
         ++it) {
        int i = std::stoi((*it)[2].str());
        ASSERT_LT(i, static_cast<int>(owner.size()));
        owner[i] = std::stoi((*it)[1].str());
        cells++;
    }
    EXPECT_EQ(cells, static_cast<int>(trace.owner.size()));
    EXPECT_EQ(owner, trace.owner);
    expect_texts_inside(svg);
}

const std::string fixtures = FIXTURES;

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

// Lines of a real tunetrace run on two threads: the ICV block and the
// closing report around the trace lines given.
std::string tunetrace_output(const std::string &trace, int suma)
{
    const Icvs icvs = {0, 2, 2, 1};
    return joined(icv_block(icvs)) + trace + joined(closing_report(suma, icvs));
}

// `text` with the first `from` in it made `to`.
std::string with(std::string text, const std::string &from, const std::string &to)
{
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// A blocksum run: its trace lines, then the total of their last sums.
std::string blocksum_output(const std::vector<std::pair<int, std::vector<int>>> &blocks)
{
    std::string text;
    int total = 0;
    for (const auto &[thread, iterations] : blocks) {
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

const std::string good_trace = " thread 0 suma a[0]=0 suma=0 \n"  // line 7
                               " thread 1 suma a[2]=2 suma=2 \n"
                               " thread 0 suma a[1]=1 suma=1 \n"
                               " thread 1 suma a[3]=3 suma=5 \n";  // line 10

struct BadCase {
    const char *name;
    std::string input;
    std::string error;  // after "tracemap: (entrada estándar):"
};

std::ostream &operator<<(std::ostream &os, const BadCase &c) { return os << c.name; }

class BadInput : public testing::TestWithParam<BadCase> {};

TEST_P(BadInput, IsRefusedWithItsLineNumber)
{
    const BadCase &c = GetParam();
    TempFile input(c.input);
    Outcome outcome = tracemap({}, {{"COLUMNS", "1000"}}, input.path());
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tracemap: (entrada estándar):" + c.error + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    testing::Values(
        BadCase{"empty", "", " la entrada está vacía"},
        BadCase{"foreign_first_line", "hola\n",
                "1: no es una línea de tunetrace ni de blocksum: «hola»"},
        BadCase{"foreign_line_inside",
                tunetrace_output(" thread 0 suma a[0]=0 suma=0 \nSegmentation fault\n", 0),
                "8: no es una línea de tunetrace ni de blocksum: «Segmentation fault»"},
        BadCase{"iteration_twice",
                tunetrace_output(good_trace + " thread 2 suma a[2]=2 suma=2 \n", 5),
                "11: la iteración 2 ya apareció en la línea 8"},
        BadCase{
            "sum_does_not_add_up",
            tunetrace_output(" thread 0 suma a[0]=0 suma=0 \n thread 0 suma a[1]=1 suma=2 \n", 2),
            "8: la suma del thread 0 debería ser 1 (0 + a[1]), no 2"},
        BadCase{
            "element_is_not_its_index",
            tunetrace_output(" thread 0 suma a[0]=0 suma=0 \n thread 0 suma a[1]=7 suma=7 \n", 7),
            "8: a[1]=7, pero a[i] vale siempre i"},
        BadCase{
            "thread_goes_backwards",
            tunetrace_output(" thread 0 suma a[1]=1 suma=1 \n thread 0 suma a[0]=0 suma=1 \n", 1),
            "8: el thread 0 ya ejecutó la iteración 1 (línea 7): cada thread recorre sus "
            "iteraciones en orden creciente"},
        BadCase{
            "iteration_missing",
            tunetrace_output(" thread 0 suma a[0]=0 suma=0 \n thread 0 suma a[2]=2 suma=2 \n", 2),
            "9: falta la iteración 1: ningún thread la ejecutó"},
        BadCase{"survivor_does_not_match", tunetrace_output(good_trace, 6),
                "11: el informe final dice suma=6, pero el thread 1, que ejecutó la última "
                "iteración, acabó con suma=5"},
        BadCase{"truncated", first_lines(tunetrace_output(good_trace, 5), 11),
                "11: la salida de tunetrace acaba antes del final de su informe: ¿está cortada?"},
        BadCase{"icv_block_missing", good_trace + "Fuera de 'parallel for' suma=5\n",
                "1: se esperaba la línea 1 del bloque ICV de tunetrace, no «thread 0 suma a[0]=0 "
                "suma=0»"},
        BadCase{"two_runs", tunetrace_output(good_trace, 5) + tunetrace_output(good_trace, 5),
                "15: la salida de tunetrace sigue después de su última línea: «dyn-var (ajuste "
                "dinámico del numero de threads) dentro de la región paralela: 0»"},
        BadCase{"programs_mixed", tunetrace_output(" thread 0 suma de a[0]=0 sumalocal=0 \n", 0),
                "7: es una línea de blocksum en una salida de tunetrace: «thread 0 suma de "
                "a[0]=0 sumalocal=0»"},
        BadCase{"beyond_the_clamp",
                " thread 0 suma de a[20]=20 sumalocal=20 \nthread master=0 imprime suma=20\n",
                "1: la iteración 20 no cabe en blocksum, que cuenta de 0 a 19"},
        BadCase{"total_does_not_match",
                " thread 0 suma de a[0]=0 sumalocal=0 \n thread 0 suma de a[1]=1 sumalocal=1 \n"
                "thread master=0 imprime suma=3\n",
                "3: el total dice suma=3, pero las sumas parciales suman 1"},
        BadCase{"total_missing", " thread 0 suma de a[0]=0 sumalocal=0 \n",
                "1: la salida de blocksum acaba antes de la línea del total: ¿está cortada?"},
        BadCase{"after_the_total",
                "thread master=0 imprime suma=0\n thread 0 suma de a[0]=0 sumalocal=0 \n",
                "2: la salida de blocksum sigue después de su última línea: «thread 0 suma de "
                "a[0]=0 sumalocal=0»"},
        BadCase{"block_not_contiguous",
                " thread 0 suma de a[0]=0 sumalocal=0 \n thread 0 suma de a[2]=2 sumalocal=2 \n",
                "2: el bloque del thread 0 no es contiguo: tras a[0] viene a[2]"},
        BadCase{"block_out_of_place",
                " thread 0 suma de a[0]=0 sumalocal=0 \n thread 0 suma de a[1]=1 sumalocal=1 \n"
                " thread 2 suma de a[2]=2 sumalocal=2 \n thread 2 suma de a[3]=3 sumalocal=5 \n"
                " thread 2 suma de a[4]=4 sumalocal=9 \nthread master=0 imprime suma=10\n",
                "3: el bloque del thread 2 empieza en a[2], pero con bloques de 2 debería "
                "empezar en a[4]"},
        BadCase{"parallel_at_four",
                " thread 0 suma de a[0]=0 sumalocal=0 \n thread 0 suma de a[1]=1 sumalocal=1 \n"
                " thread 1 suma de a[2]=2 sumalocal=2 \n thread 1 suma de a[3]=3 sumalocal=5 \n"
                "thread master=0 imprime suma=6\n",
                "3: con 4 elementos blocksum corre en un solo thread, y aquí aparece el thread 1"},
        BadCase{"master_not_zero", "thread master=1 imprime suma=0\n",
                "1: el total lo imprime el master, que es siempre el thread 0"},
        // Blocks whose length is ceil(n / T) for no team size T.
        BadCase{"block_of_six_for_ten",
                blocksum_output({{0, {0, 1, 2, 3, 4, 5}}, {1, {6, 7, 8, 9}}}),
                "1: el bloque del thread 0 tiene 6 iteraciones, pero con 10 elementos los bloques "
                "miden ⌈10/T⌉, que es 1, 2, 3, 4, 5 o 10: ningún equipo da bloques de 6"},
        BadCase{"block_of_four_for_five", blocksum_output({{0, {0, 1, 2, 3}}, {1, {4}}}),
                "1: el bloque del thread 0 tiene 4 iteraciones, pero con 5 elementos los bloques "
                "miden ⌈5/T⌉, que es 1, 2, 3 o 5: ningún equipo da bloques de 4"},
        // Threads that no team of the run can have.
        BadCase{"blocksum_thread_past_its_blocks",
                " thread 20 suma de a[0]=0 sumalocal=0 \nthread master=0 imprime suma=0\n",
                "1: el thread 20 no puede tener bloque: con 20 elementos como mucho, solo los "
                "threads 0 a 19 suman alguno"},
        BadCase{"thread_beyond_nthreads",
                with(tunetrace_output(good_trace, 5), "FUERA de la región paralela: 2 ",
                     "FUERA de la región paralela: 1 "),
                "8: el thread 1 no puede existir: el equipo no pasa de nthreads-var, que es 1 "
                "(línea 13)"},
        BadCase{"thread_beyond_any_map", tunetrace_output(" thread 65535 suma a[0]=0 suma=0 \n", 0),
                "7: el thread 65535 queda fuera del mapa: tracemap dibuja equipos de hasta 4096 "
                "threads"},
        // The ICVs: what the block reads back, and what stays the same outside.
        BadCase{"dyn_var_not_boolean",
                with(tunetrace_output(good_trace, 5), "paralela: 0 \nModificar",
                     "paralela: 2 \nModificar"),
                "1: dyn-var vale 0 o 1 (omp_get_dynamic), no 2"},
        BadCase{"dyn_var_read_back", with(tunetrace_output(good_trace, 5), "set: 1 ", "set: 0 "),
                "2: tras omp_set_dynamic(2) dyn-var vale 1, no 0"},
        BadCase{"nthreads_var_zero",
                with(tunetrace_output(good_trace, 5), "dentro de la región paralela: 2 ",
                     "dentro de la región paralela: 0 "),
                "3: nthreads-var es al menos 1, no 0"},
        BadCase{"nthreads_var_read_back",
                with(tunetrace_output(good_trace, 5), "set: 8 ", "set: 7 "),
                "4: tras omp_set_num_threads(8) nthreads-var vale 8, no 7"},
        BadCase{
            "run_sched_var_read_back",
            with(tunetrace_output(good_trace, 5), "hacer set: 2 ", "hacer set: 1 "),
            "6: tras omp_set_schedule(omp_sched_guided, 2) se lee Kind 3 y Modifier 2, no 3 y 1"},
        BadCase{
            "dyn_var_differs_outside",
            with(tunetrace_output(good_trace, 5), "dyn-var FUERA de la región paralela: 0 ",
                 "dyn-var FUERA de la región paralela: 1 "),
            "12: dyn-var FUERA vale 1, pero valía 0 dentro de la región (líneas 1 a 6) y el set "
            "solo cambia la tarea que lo hace"},
        BadCase{"cut_inside_the_last_number",
                with(with(tunetrace_output(good_trace, 5), "Modifier: 1 ", "Modifier: 25 "),
                     "Modifier: 1 \n", "Modifier: 2"),
                "14: run-sched-var FUERA es Kind 2 y Modifier 2, pero era Kind 2 y Modifier 25 "
                "dentro de la región (líneas 1 a 6) y el set solo cambia la tarea que lo hace"},
        // Numbers only as %d prints them, lines only as the program does.
        BadCase{"leading_zeros", tunetrace_output(" thread 0 suma a[00]=000 suma=0 \n", 0),
                "7: no es una línea de tunetrace ni de blocksum: «thread 0 suma a[00]=000 suma=0»"},
        BadCase{
            "minus_zero", "thread master=-0 imprime suma=0\n",
            "1: no es una línea de tunetrace ni de blocksum: «thread master=-0 imprime suma=0»"},
        BadCase{
            "plus_sign", "thread master=+0 imprime suma=0\n",
            "1: no es una línea de tunetrace ni de blocksum: «thread master=+0 imprime suma=0»"},
        BadCase{"tab_first",
                "\t thread 0 suma de a[0]=0 sumalocal=0 \nthread master=0 imprime suma=0\n",
                "1: no es una línea de tunetrace ni de blocksum: «\\x09 thread 0 suma de a[0]=0 "
                "sumalocal=0»"},
        // Quoted input cannot act on the terminal, nor end or flood the message.
        BadCase{
            "terminal_escapes", "\x1b]0;titulo\x07\x1b[2Jhola\n",
            "1: no es una línea de tunetrace ni de blocksum: «\\x1b]0;titulo\\x07\\x1b[2Jhola»"},
        BadCase{"c1_control",
                "\xc2\x9b"
                "2Jhola\n",
                "1: no es una línea de tunetrace ni de blocksum: «\\xc2\\x9b2Jhola»"},
        BadCase{"nul_byte", std::string("ho\0la\n", 6),
                "1: no es una línea de tunetrace ni de blocksum: «ho\\x00la»"},
        BadCase{"invalid_utf8", "\xff\xfehol\xc3\n",
                "1: no es una línea de tunetrace ni de blocksum: «\\xff\\xfehol\\xc3»"},
        BadCase{"long_line_cut", std::string(200, 'x') + "\n",
                "1: no es una línea de tunetrace ni de blocksum: «" + std::string(120, 'x') + "…»"},
        BadCase{"over_long_line", std::string(5000, 'x') + "\n",
                "1: la línea pasa de 4096 bytes, más que cualquier línea de una ejecución"},
        // The runtime's own lines: never mixed into a program line, never
        // without end.
        BadCase{"runtime_inside_a_line",
                with(tunetrace_output(good_trace, 5), "Modificar run-sched-var: Kind",
                     "Modificar run-sched-var: OMP: pid 1 tid 2 thread 1 bound to OS proc set "
                     "{0-3}\nKind"),
                "6: no es una línea de tunetrace ni de blocksum: «Modificar run-sched-var: OMP: "
                "pid 1 tid 2 thread 1 bound to OS proc set {0-3}»"},
        BadCase{"stray_blank_line", tunetrace_output(" thread 0 suma a[0]=0 suma=0 \n\n", 0),
                "8: una línea vacía, que no escribe ni el programa ni el runtime"},
        BadCase{"runtime_lines_only", "OMP: Info #276: omp_set_nested routine deprecated\n",
                " la entrada solo tiene líneas del runtime de OpenMP, ninguna de tunetrace ni de "
                "blocksum"},
        BadCase{"runtime_block_never_ends",
                "----- START LOGGING OF TOOL REGISTRATION -----\n" +
                    [] {
                        std::string lines;
                        for (int k = 0; k < 300; k++)
                            lines += "Opening libarcher.so... Success.\n";
                        return lines;
                    }(),
                "1: el bloque del runtime que empieza aquí no se cierra en 256 líneas"}));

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
    // The cell that starts a chunk leaves a gap of a pixel before it; no
    // other cell does.
    static const std::regex cell("data-i=\"(\\d+)\" x=\"(\\d+)\" y=\"\\d+\" width=\"(\\d+)\"");
    std::string picture = read_file(svg.path());
    std::map<int, std::pair<int, int>> cells;
    for (auto it = std::sregex_iterator(picture.begin(), picture.end(), cell);
         it != std::sregex_iterator(); ++it)
        cells[std::stoi((*it)[1].str())] = {std::stoi((*it)[2].str()), std::stoi((*it)[3].str())};
    ASSERT_EQ(cells.size(), 200u);
    int step = cells[1].first - cells[0].first;
    for (int i = 1; i < 200; i++) {
        bool starts_chunk = i % 7 == 0;
        EXPECT_EQ(cells[i].first, cells[0].first + i * step + (starts_chunk ? 1 : 0)) << i;
        EXPECT_EQ(cells[i].second, step - (starts_chunk ? 1 : 0)) << i;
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
    EXPECT_NE(picture.find(">chunk 7: tunetrace, 200 iteraciones, chunk 7; imprimieron"),
              std::string::npos);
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

using Rgb = std::array<int, 3>;

// The sRGB of an SVG colour, "#RRGGBB".
Rgb rgb_of(const std::string &hex)
{
    return {std::stoi(hex.substr(1, 2), nullptr, 16), std::stoi(hex.substr(3, 2), nullptr, 16),
            std::stoi(hex.substr(5, 2), nullptr, 16)};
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

// A signal that asks tracemap run to stop goes on to the program; tracemap
// waits for it, removes its temporary files and ends with that signal. The
// program here tells its process number on standard error, then waits.
TEST(Run, PassesStopSignalsOnAndLeavesNothingBehind)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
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
        std::string rest;
        while (read(told[0], &c, 1) == 1)
            rest += c;
        close(told[0]);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << strsignal(signal) << ": " << status << " " << rest;
        EXPECT_EQ(kill(program, 0), -1) << strsignal(signal) << ": the program is still running";
        if (kill(program, 0) == 0)
            kill(program, SIGKILL);
        EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{}) << strsignal(signal);
    }
}

// Output that no run prints ends the program as soon as the reader refuses
// it, within a memory limit far below what keeping it would take, and
// leaves the run saved before as it was.
TEST(Run, EndsAProgramWhoseOutputIsRefused)
{
    struct Case {
        std::string command;
        std::string error;
    };
    const Case cases[] = {
        {"yes", "tracemap: yes:1: no es una línea de tunetrace ni de blocksum: «y»\n"},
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
// into) removes the timeline saved before, which is of another run.
TEST(Run, SavesWithoutFollowingLinksOrMixingRuns)
{
    TempDirectory tmpdir, saved;
    std::string prefix = saved.path() + "/run", victim = saved.path() + "/victim";
    std::string fixture = fixtures + "/tunetrace-6-2-on-2.txt";
    std::ofstream(victim) << "precious\n";
    ASSERT_EQ(symlink(victim.c_str(), (prefix + ".txt").c_str()), 0);
    std::ofstream(prefix + ".json") << "another run's timeline\n";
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
          Case{{"--svg", "-"}, "tracemap: --svg necesita el nombre de un fichero, no «-»\n"}}) {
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

// Timelines written by hand as the recorders write them, for two of the
// trace fixtures; changes to them make the timelines no recorder writes.
using json = nlohmann::json;

const std::string timelines = fixtures + "/timelines";

json timeline_fixture(const std::string &name)
{
    return json::parse(read_file(timelines + "/" + name + ".json"));
}

// Event `number` of traceEvents, counted from 1 as tracemap counts them.
json &event(json &timeline, int number) { return timeline["traceEvents"].at(number - 1); }

// The timeline of fixture `name` as `change` leaves it.
std::function<std::string()> changed(const std::string &name,
                                     const std::function<void(json &)> &change)
{
    return [=] {
        json timeline = timeline_fixture(name);
        change(timeline);
        return timeline.dump();
    };
}

// The text of fixture `name` with the first `from` made `to`.
std::function<std::string()> edited(const std::string &name, const std::string &from,
                                    const std::string &to)
{
    return [=] { return with(read_file(timelines + "/" + name + ".json"), from, to); };
}

std::function<std::string()> literally(const std::string &text)
{
    return [=] { return text; };
}

// `text` with {timeline} and {trace} made the files' names.
std::string naming(std::string text, const std::string &timeline, const std::string &trace)
{
    for (const auto &[from, to] :
         {std::pair{std::string("{timeline}"), timeline}, std::pair{std::string("{trace}"), trace}})
        for (std::size_t at; (at = text.find(from)) != std::string::npos;)
            text.replace(at, from.size(), to);
    return text;
}

// The rows of a plain terminal timeline, thread number to cells.
std::map<int, std::string> timeline_rows(const std::string &output)
{
    static const std::regex row("thread (\\d+) ([-#SM. ]+)\n");
    std::map<int, std::string> rows;
    std::smatch m;
    std::string after = output.substr(std::min(output.find("\nTimeline"), output.size()));
    for (const std::string &line : lines_of(after))
        if (std::regex_match(line, m, row))
            rows[std::stoi(m[1].str())] = m[2].str();
    return rows;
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
    const std::map<int, std::string> tunetrace_rows = {{0, ".SSSS----####################---. "},
                                                       {1, "..-------##########---------------"}};
    EXPECT_EQ(timeline_rows(outcome.out), tunetrace_rows);
    EXPECT_NE(outcome.out.find("thread 0: ocupado 26\u00a0µs, esperando 7\u00a0µs\n"),
              std::string::npos);
    EXPECT_NE(outcome.out.find("thread 1: ocupado 12\u00a0µs, esperando 21\u00a0µs\n"),
              std::string::npos);
    expect_svg(svg.path(), trace_of(read_file(trace)));
    EXPECT_NE(read_file(svg.path()).find("<title>thread 0: chunk de a[4] a a[5], 12\u00a0µs"),
              std::string::npos);

    Outcome wide = tracemap({"--timeline", timeline, trace});
    EXPECT_NE(wide.out.find("\nTimeline de «tunetrace» en «LLVM OMP version: 5.0.20140926»: "
                            "equipo de 2 threads, se pidieron 2; la región duró 34\u00a0µs\n"),
              std::string::npos)
        << wide.out;

    Outcome blocks = tracemap(
        {"--timeline", timelines + "/blocksum-10-on-4.json", fixtures + "/blocksum-10-on-4.txt"},
        {{"COLUMNS", "49"}});
    ASSERT_EQ(blocks.status, 0) << blocks.err;
    const std::map<int, std::string> blocksum_rows = {
        {0, "................--------MMMM-------.    "},
        {1, " .................-------------------   "},
        {2, " ...................----------------.   "},
        {3, "  ......------------------------------  "}};
    EXPECT_EQ(timeline_rows(blocks.out), blocksum_rows);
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
        std::function<void(json &)> change;
        std::string heading;  // the start of the timeline's heading
        std::map<int, std::string> rows;
        const char *columns = "43";  // where the rows are drawn
    };
    const std::map<int, std::string> drawn = {{0, ".SSSS----####################---. "},
                                              {1, "..-------##########---------------"}};
    const Case cases[] = {
        {"a runtime without chunks: the loop drawn whole",
         [](json &t) {
             t["otherData"]["chunks"] = false;
             for (int number : {21, 13, 12})
                 t["traceEvents"].erase(number - 1);
         },
         "Timeline de «tunetrace» en «LLVM OMP version: 5.0.20140926»: equipo de 2 threads, se "
         "pidieron 2; la región duró 34\u00a0µs. Este runtime no informa de cada chunk (lo hace "
         "libomp desde la versión 16): el bucle se dibuja entero\n",
         drawn},
        {"libgomp's recorder, which sees no master",
         [](json &t) {
             t["otherData"]["tool"] = "libtracemap-gomp";
             t["otherData"]["recorder"] = "gomp";
             t["otherData"]["runtime"] = "GNU libgomp 12";
             t["otherData"]["openmp"] = 201511;
             t["otherData"]["unseen"] = {"master", "region-end", "\x1b[2Jtasks"};
             t["otherData"]["colour"] = "ignored";
         },
         "Timeline de «tunetrace» en «GNU libgomp 12»: equipo de 2 threads, se pidieron 2; la "
         "región duró 34\u00a0µs. No se ven ni se dibujan: el master, la espera al final de la "
         "región y «\\x1b[2Jtasks»\n",
         drawn},
        {"a renamed program, with control bytes and a long name",
         [](json &t) {
             t["otherData"]["program"] = "\x1b]0;mi-tunetrace\x07" + tunetraces(20);
             t["otherData"]["runtime"] = "LLVM\x1b[2J <&>";
         },
         // 120 characters: ESC, 15, BEL, 10 × 10, and 3.
         "Timeline de «\\x1b]0;mi-tunetrace\\x07" + tunetraces(10) +
             " tu…» en «LLVM\\x1b[2J <&>»: equipo de 2 threads",
         drawn},
        // Its 31 columns of 2^42 / 31 µs each: all is in the first.
        {"a region of 2^42 µs on 40 columns",
         [](json &t) { event(t, 6)["dur"] = 4398046511104LL; },
         "Timeline de «tunetrace»",
         {{0, "#" + std::string(30, ' ')}, {1, "-" + std::string(30, ' ')}},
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

struct BadTimelineCase {
    const char *name;
    std::function<std::string()> timeline;
    std::string error;  // after "tracemap: ", with {timeline} and {trace} for the files
    std::string trace = "tunetrace-6-2-on-2";
};

std::ostream &operator<<(std::ostream &os, const BadTimelineCase &c) { return os << c.name; }

class BadTimeline : public testing::TestWithParam<BadTimelineCase> {};

TEST_P(BadTimeline, IsRefusedNamingTheFile)
{
    const BadTimelineCase &c = GetParam();
    TempFile timeline(c.timeline());
    std::string trace = fixtures + "/" + c.trace + ".txt";
    Outcome outcome = tracemap({"--timeline", timeline.path(), trace});
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tracemap: " + naming(c.error, timeline.path(), trace) + "\n");
}

const std::string tunetrace_timeline = "tunetrace-6-2-on-2";
const std::string blocksum_timeline = "blocksum-10-on-4";

// A copy of event `number`, changed, added at the end (as event 24 of
// tunetrace's fixture).
std::function<std::string()> added(int number, const std::function<void(json &)> &change)
{
    return changed(tunetrace_timeline, [=](json &t) {
        json copy = event(t, number);
        change(copy);
        t["traceEvents"].push_back(copy);
    });
}

// One field of event `number` of tunetrace's fixture set to `value`.
std::function<std::string()> setting(int number, const std::string &field, const json &value)
{
    return changed(tunetrace_timeline, [=](json &t) {
        json *object = &event(t, number);
        std::string key = field;
        if (key.rfind("args.", 0) == 0) {
            object = &(*object)["args"];
            key = key.substr(5);
        }
        if (value.is_discarded())
            object->erase(key);
        else
            (*object)[key] = value;
    });
}

std::function<std::string()> saying(const std::string &key, const json &value)
{
    return changed(tunetrace_timeline, [=](json &t) {
        if (value.is_discarded())
            t["otherData"].erase(key);
        else
            t["otherData"][key] = value;
    });
}

const json removed = json(json::value_t::discarded);
const std::string not_a_timeline =
    "el timeline {timeline} no es un timeline de libtracemap-ompt ni de libtracemap-gomp";
const std::string both = " (timeline {timeline}, traza {trace})";

INSTANTIATE_TEST_SUITE_P(
    Table, BadTimeline,
    testing::Values(
        // The file as a whole.
        BadTimelineCase{"empty", literally(""),
                        "el timeline {timeline} no es JSON válido: ¿está cortado?"},
        BadTimelineCase{
            "cut_short",
            [] { return timeline_fixture("tunetrace-6-2-on-2").dump().substr(0, 1000); },
            "el timeline {timeline} no es JSON válido: ¿está cortado?"},
        BadTimelineCase{"another_json", literally("{\"traceEvents\": []}"), not_a_timeline},
        BadTimelineCase{"another_member",
                        changed(tunetrace_timeline, [](json &t) { t["metadata"] = {}; }),
                        not_a_timeline},
        BadTimelineCase{"another_tool", saying("tool", "libtracemap-foo"), not_a_timeline},
        BadTimelineCase{"nested_deep", literally("{\"traceEvents\":[" + std::string(100000, '[')),
                        "el timeline {timeline} anida más de 16 niveles de objetos y listas, "
                        "más que ningún timeline"},
        BadTimelineCase{"time_unit",
                        changed(tunetrace_timeline, [](json &t) { t["displayTimeUnit"] = "ms"; }),
                        "el timeline {timeline} no tiene «displayTimeUnit»: «ns»"},
        // What otherData says of the run.
        BadTimelineCase{"recorder_of_another_tool", saying("recorder", "gomp"),
                        "el timeline {timeline} no tiene en «otherData» «recorder»: «ompt», el "
                        "de libtracemap-ompt"},
        BadTimelineCase{"program_not_text", saying("program", 7),
                        "el timeline {timeline} no tiene en «otherData» un «program» de texto"},
        BadTimelineCase{"runtime_missing", saying("runtime", removed),
                        "el timeline {timeline} no tiene en «otherData» un «runtime» de texto"},
        BadTimelineCase{"openmp_not_a_version", saying("openmp", 201813),
                        "el timeline {timeline} no tiene en «otherData» un «openmp» que sea una "
                        "versión aaaamm"},
        BadTimelineCase{"chunks_not_boolean", saying("chunks", "yes"),
                        "el timeline {timeline} no tiene en «otherData» un «chunks» true o false"},
        BadTimelineCase{"unseen_not_texts", saying("unseen", {1}),
                        "el timeline {timeline} no tiene en «otherData» un «unseen» que sea una "
                        "lista de textos"},
        BadTimelineCase{"dropped_negative", saying("dropped", -1),
                        "el timeline {timeline} no tiene en «otherData» un «dropped» entero de 0 "
                        "en adelante"},
        BadTimelineCase{"events_dropped", saying("dropped", 3),
                        "el timeline {timeline} está incompleto: su registro perdió 3 eventos, y "
                        "sin ellos no puede dibujarse ni compararse con la traza"},
        BadTimelineCase{"incomplete_before_faulty",
                        changed(tunetrace_timeline,
                                [](json &t) {
                                    t["otherData"]["dropped"] = 1;
                                    t["traceEvents"].erase(5);
                                }),
                        "el timeline {timeline} está incompleto: su registro perdió 1 evento, y "
                        "sin ellos no puede dibujarse ni compararse con la traza"},
        // Each event's fields, of their type and range.
        BadTimelineCase{"event_not_an_object",
                        changed(tunetrace_timeline, [](json &t) { t["traceEvents"].push_back(5); }),
                        "el evento 24 del timeline {timeline} no es un objeto"},
        BadTimelineCase{"event_a_list",
                        changed(tunetrace_timeline,
                                [](json &t) {
                                    event(t, 5) = {1, 2};
                                }),
                        "el evento 5 del timeline {timeline} no es un objeto"},
        BadTimelineCase{"phase_begin", setting(6, "ph", "B"),
                        "el evento 6 del timeline {timeline} no es un evento completo («ph»: "
                        "«X») ni un metadato («ph»: «M»)"},
        BadTimelineCase{"another_process", setting(6, "pid", 1),
                        "el evento 6 del timeline {timeline} es del proceso 1, y los anteriores "
                        "del 4242"},
        BadTimelineCase{"metadata_unknown", setting(1, "name", "process_labels"),
                        "el evento 1 del timeline {timeline} es un metadato «process_labels», que "
                        "ningún timeline tiene"},
        BadTimelineCase{"metadata_name_not_text", setting(2, "args.name", 3),
                        "el evento 2 del timeline {timeline} (thread_name) no tiene en «args» un "
                        "«name» de texto"},
        BadTimelineCase{"category_unknown", setting(8, "cat", "\x1b[2Jtask"),
                        "el evento 8 del timeline {timeline} tiene «cat» «\\x1b[2Jtask», que "
                        "ningún timeline tiene"},
        BadTimelineCase{"name_not_text", setting(8, "name", removed),
                        "el evento 8 del timeline {timeline} (single) no tiene «name» de texto"},
        BadTimelineCase{"time_not_a_number", setting(8, "ts", "2"),
                        "el evento 8 del timeline {timeline} (single) no tiene «ts» numérico"},
        BadTimelineCase{"duration_negative", setting(8, "dur", -1),
                        "el evento 8 del timeline {timeline} (single) tiene «dur» -1, fuera del "
                        "rango de 0 a 4398046511104 µs"},
        BadTimelineCase{"time_huge", setting(8, "ts", 1e300),
                        "el evento 8 del timeline {timeline} (single) tiene «ts» 1e+300, fuera "
                        "del rango de 0 a 4398046511104 µs"},
        BadTimelineCase{"time_between_units", setting(8, "ts", 2.001),
                        "el evento 8 del timeline {timeline} (single) tiene «ts» 2.001, que no es "
                        "un múltiplo exacto de 1/1024 µs"},
        BadTimelineCase{"requested_past_32_bits", setting(6, "args.requested", 4294967300LL),
                        "el evento 6 del timeline {timeline} (parallel) tiene «requested» "
                        "4294967300, fuera del rango de 1 a 2147483647"},
        BadTimelineCase{
            "requested_past_64_bits",
            edited(tunetrace_timeline, "\"requested\":2", "\"requested\":18446744073709551620"),
            "el evento 6 del timeline {timeline} (parallel) no tiene «requested» "
            "entero"},
        BadTimelineCase{"team_not_integer", setting(7, "args.team", 2.0),
                        "el evento 7 del timeline {timeline} (implicit-task) no tiene «team» "
                        "entero"},
        BadTimelineCase{"count_zero", setting(12, "args.count", 0),
                        "el evento 12 del timeline {timeline} (chunk) tiene «count» 0, fuera del "
                        "rango de 1 a 2147483647"},
        BadTimelineCase{"first_negative", setting(12, "args.first", -1),
                        "el evento 12 del timeline {timeline} (chunk) tiene «first» -1, fuera del "
                        "rango de 0 a 2147483647"},
        BadTimelineCase{"thread_past_any_team", setting(8, "tid", 4294967296LL),
                        "el evento 8 del timeline {timeline} (single) tiene «tid» 4294967296, "
                        "fuera del rango de 0 a 4095"},
        BadTimelineCase{"executor_not_boolean", setting(8, "args.executor", "yes"),
                        "el evento 8 del timeline {timeline} (single) no tiene en «args» un "
                        "«executor» true o false"},
        BadTimelineCase{"barrier_kind_unknown", setting(9, "args.kind", "lunch"),
                        "el evento 9 del timeline {timeline} (barrier) no tiene en «args» un "
                        "«kind» explicit, single, loop o region"},
        BadTimelineCase{"args_missing", setting(9, "args", removed),
                        "el evento 9 del timeline {timeline} (barrier) no tiene «args»"},
        // The events of one region.
        BadTimelineCase{
            "no_region", changed(tunetrace_timeline, [](json &t) { t["traceEvents"].erase(5); }),
            "el timeline {timeline} no tiene el evento «parallel» de la región paralela"},
        BadTimelineCase{"two_regions", added(6, [](json &) {}),
                        "el evento 24 del timeline {timeline} (parallel) es una segunda región "
                        "paralela, y tunetrace y blocksum abren una sola"},
        BadTimelineCase{"region_on_a_worker", setting(6, "tid", 1),
                        "el evento 6 del timeline {timeline} (parallel) es del thread 1, pero la "
                        "región la abre el thread 0"},
        BadTimelineCase{"task_twice", added(16, [](json &) {}),
                        "el evento 24 del timeline {timeline} (implicit-task) es una segunda "
                        "tarea implícita del thread 1"},
        BadTimelineCase{"teams_differ", setting(16, "args.team", 3),
                        "el evento 16 del timeline {timeline} (implicit-task) da un equipo de 3 "
                        "threads, y el evento 7 uno de 2"},
        BadTimelineCase{"team_past_the_request", setting(6, "args.requested", 1),
                        "el timeline {timeline} da un equipo de 2 threads, y la región pidió 1"},
        BadTimelineCase{
            "task_missing",
            changed(tunetrace_timeline, [](json &t) { t["traceEvents"].erase(15); }),
            "el timeline {timeline} da un equipo de 2 threads, pero no tiene la tarea implícita "
            "del thread 1"},
        BadTimelineCase{"task_past_the_team",
                        changed(tunetrace_timeline,
                                [](json &t) {
                                    event(t, 7)["args"]["team"] = 1;
                                    event(t, 16)["args"]["team"] = 1;
                                }),
                        "el evento 16 del timeline {timeline} (implicit-task) es del thread 1, "
                        "fuera del equipo de 1 thread"},
        BadTimelineCase{"events_past_the_team", added(23, [](json &e) { e["tid"] = 2; }),
                        "el evento 24 del timeline {timeline} (barrier) es del thread 2, fuera "
                        "del equipo de 2 threads"},
        BadTimelineCase{"task_before_the_region", setting(16, "ts", 0.5),
                        "el evento 16 del timeline {timeline} (implicit-task) empieza antes que "
                        "la región paralela"},
        BadTimelineCase{"chunk_outside_its_task", setting(21, "ts", 40),
                        "el evento 21 del timeline {timeline} (chunk) queda fuera de la tarea "
                        "implícita de su thread (evento 16)"},
        BadTimelineCase{"wait_outside_its_task", setting(23, "dur", 10),
                        "el evento 23 del timeline {timeline} (barrier) queda fuera de la tarea "
                        "implícita de su thread (evento 16)"},
        BadTimelineCase{"barriers_overlap", setting(19, "ts", 7),
                        "el evento 19 del timeline {timeline} (barrier) se solapa con el evento "
                        "18, del mismo tipo y en el mismo thread"},
        BadTimelineCase{"chunks_overlap", setting(13, "ts", 17),
                        "el evento 13 del timeline {timeline} (chunk) se solapa con el evento 12, "
                        "del mismo tipo y en el mismo thread"},
        // Chunks: a file cannot turn their checks off.
        BadTimelineCase{"chunks_false_with_chunks", saying("chunks", false),
                        "el evento 12 del timeline {timeline} (chunk) contradice «chunks»: false, "
                        "que dice que el runtime no informa de cada chunk"},
        BadTimelineCase{"chunks_true_without_chunks",
                        changed(tunetrace_timeline,
                                [](json &t) {
                                    for (int number : {21, 13, 12})
                                        t["traceEvents"].erase(number - 1);
                                }),
                        "{trace}:7: ningún chunk del timeline tiene la iteración 0" + both},
        BadTimelineCase{"chunk_on_another_thread",
                        changed(tunetrace_timeline,
                                [](json &t) {
                                    event(t, 12)["args"]["first"] = 2;
                                    event(t, 21)["args"]["first"] = 0;
                                }),
                        "{trace}:9: el timeline da la iteración 2 al thread 0, pero en la traza "
                        "la suma el thread 1" +
                            both},
        BadTimelineCase{"iteration_in_two_chunks", setting(13, "args.first", 0),
                        "la iteración 0 está en dos chunks del timeline" + both},
        BadTimelineCase{"chunk_past_the_loop", setting(13, "args.first", 5),
                        "el timeline tiene un chunk con la iteración 6, que la traza no tiene" +
                            both},
        BadTimelineCase{"chunk_past_32_bits",
                        changed(tunetrace_timeline,
                                [](json &t) {
                                    event(t, 13)["args"]["first"] = 2147483647;
                                    event(t, 13)["args"]["count"] = 2147483647;
                                }),
                        "el timeline tiene un chunk con la iteración 2147483647, que la traza no "
                        "tiene" +
                            both},
        // The run of the trace: its program, whatever the timeline calls
        // it, and its team.
        BadTimelineCase{"printer_past_the_team",
                        changed(tunetrace_timeline,
                                [](json &t) {
                                    json &events = t["traceEvents"];
                                    for (std::size_t k = events.size(); k-- > 0;)
                                        if (events[k]["tid"] == 1)
                                            events.erase(k);
                                    for (json &e : events)
                                        if (e["cat"] == "implicit-task")
                                            e["args"]["team"] = 1;
                                }),
                        "{trace}:9: el thread 1 imprimió esta línea, pero el timeline da un "
                        "equipo de 1 thread" +
                            both},
        BadTimelineCase{"blocksum_timeline_of_tunetrace", changed(blocksum_timeline, [](json &) {}),
                        "el evento 13 del timeline es un master, que tunetrace no tiene" + both},
        BadTimelineCase{"tunetrace_timeline_of_blocksum",
                        changed(tunetrace_timeline, [](json &) {}),
                        "el evento 8 del timeline es un single, que blocksum no tiene" + both,
                        "blocksum-10-on-4"},
        BadTimelineCase{"blocksum_team_of_8_for_blocks_of_4",
                        changed(blocksum_timeline,
                                [](json &t) {
                                    json &events = t["traceEvents"];
                                    json last_thread = json::array();
                                    for (const json &e : events)
                                        if (e["tid"] == 3)
                                            last_thread.push_back(e);
                                    for (int thread = 4; thread < 8; thread++)
                                        for (json e : last_thread) {
                                            e["tid"] = thread;
                                            events.push_back(e);
                                        }
                                    for (json &e : events)
                                        if (e["cat"] == "implicit-task")
                                            e["args"]["team"] = 8;
                                        else if (e["cat"] == "parallel")
                                            e["args"]["requested"] = 8;
                                }),
                        "{trace}:7: el timeline da un equipo de 8 threads, que con 10 elementos "
                        "suma bloques de 2, pero en la traza el bloque del thread 0 tiene 3" +
                            both,
                        "blocksum-10-on-4"},
        BadTimelineCase{"blocksum_team_for_no_elements", changed(blocksum_timeline, [](json &) {}),
                        "el timeline da un equipo de 4 threads, pero con 0 elementos blocksum "
                        "corre en un solo thread" +
                            both,
                        "blocksum-0-on-4"}),
    [](const testing::TestParamInfo<BadTimelineCase> &info) {
        return std::string(info.param.name);
    });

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
    std::string trace = fixtures + "/tunetrace-6-2-on-2.txt";
    const std::string too_long =
        "pasa de 8388608 bytes, más que el timeline de cualquier ejecución";
    const std::pair<std::string, std::string> cases[] = {
        {"yes | \"$0\" --timeline /dev/stdin \"$1\"", "/dev/stdin " + too_long},
        {"\"$0\" --timeline /dev/zero \"$1\"", "/dev/zero " + too_long},
        {"head -c 16777216 /dev/zero | tr '\\0' '[' | \"$0\" --timeline /dev/stdin \"$1\"",
         "/dev/stdin " + too_long},
        {"head -c 8000000 /dev/zero | tr '\\0' '[' | \"$0\" --timeline /dev/stdin \"$1\"",
         "/dev/stdin anida más de 16 niveles de objetos y listas, más que ningún timeline"},
    };
    for (const auto &[command, error] : cases) {
        Launch launch;
        // The sanitizers reserve terabytes of address space: no limit there.
        std::string limit = SANITIZED ? "" : "ulimit -v 200000; ";
        launch.args = {"-c", limit + command, TRACEMAP, trace};
        Outcome outcome = run("/bin/sh", launch);
        EXPECT_EQ(outcome.status, 2) << command << "\n" << outcome.err;
        EXPECT_EQ(outcome.err, "tracemap: el timeline " + error + "\n") << command;
    }
}

}  // namespace
