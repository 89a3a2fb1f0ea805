// tunetrace as its users run it: arguments, an OpenMP environment, and the
// exact lines, error message and status that must come out of every run.
#include <signal.h>

#include <climits>
#include <csignal>
#include <cstddef>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "program_lines.hpp"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

struct Trace {
    int thread, i, element, suma;
};

// A successful run taken apart: the ICV block's first reads, the trace lines
// in output order, and the closing report. Any line out of place fails.
struct Parsed {
    Icvs inside{};
    std::vector<Trace> traces;
    int suma = 0;
    Icvs outside{};
    std::vector<std::string> lines;
};

int to_int(const std::ssub_match &m) { return std::stoi(m.str()); }

Parsed parse(const Outcome &outcome)
{
    Parsed parsed;
    EXPECT_TRUE(outcome.exited && outcome.status == 0)
        << "status " << outcome.status << " signal " << outcome.signal << " hung " << outcome.hung;
    EXPECT_EQ(outcome.err, "");
    parsed.lines = lines_of(outcome.out);
    if (parsed.lines.size() < 10) {
        ADD_FAILURE() << "too few lines:\n" << outcome.out;
        return parsed;
    }

    using namespace tunetrace_format;
    static const std::regex dyn = printed_pattern(dyn_inside);
    static const std::regex nthreads = printed_pattern(nthreads_inside);
    static const std::regex sched = printed_pattern(sched_inside);
    std::smatch m;
    if (std::regex_match(parsed.lines[0], m, dyn))
        parsed.inside.dyn = to_int(m[1]);
    if (std::regex_match(parsed.lines[2], m, nthreads))
        parsed.inside.nthreads = to_int(m[1]);
    if (std::regex_match(parsed.lines[4], m, sched)) {
        parsed.inside.kind = to_int(m[1]);
        parsed.inside.modifier = to_int(m[2]);
    }
    std::vector<std::string> head(parsed.lines.begin(), parsed.lines.begin() + 6);
    EXPECT_EQ(head, icv_block(parsed.inside));

    static const std::regex trace_line = printed_pattern(trace);
    std::size_t tail_start = parsed.lines.size() - 4;
    for (std::size_t k = 6; k < tail_start; k++) {
        if (std::regex_match(parsed.lines[k], m, trace_line))
            parsed.traces.push_back({to_int(m[1]), to_int(m[2]), to_int(m[3]), to_int(m[4])});
        else
            ADD_FAILURE() << "line " << k + 1 << " is not a trace line: " << parsed.lines[k];
    }

    static const std::regex suma = printed_pattern(suma_outside);
    static const std::regex dyn_out = printed_pattern(dyn_outside);
    static const std::regex nthreads_out = printed_pattern(nthreads_outside);
    static const std::regex sched_out = printed_pattern(sched_outside);
    if (std::regex_match(parsed.lines[tail_start], m, suma))
        parsed.suma = to_int(m[1]);
    if (std::regex_match(parsed.lines[tail_start + 1], m, dyn_out))
        parsed.outside.dyn = to_int(m[1]);
    if (std::regex_match(parsed.lines[tail_start + 2], m, nthreads_out))
        parsed.outside.nthreads = to_int(m[1]);
    if (std::regex_match(parsed.lines[tail_start + 3], m, sched_out)) {
        parsed.outside.kind = to_int(m[1]);
        parsed.outside.modifier = to_int(m[2]);
    }
    std::vector<std::string> tail(parsed.lines.begin() + static_cast<long>(tail_start),
                                  parsed.lines.end());
    EXPECT_EQ(tail, closing_report(parsed.suma, parsed.outside));
    return parsed;
}

// What every run of a dynamic schedule with this n and chunk must show,
// whatever the interleaving: each iteration once, whole chunks per thread,
// each thread's lines in increasing i with a running sum from 0, and the
// surviving suma that of the thread that ran iteration n - 1.
void expect_schedule(const Parsed &parsed, int n, int chunk, int threads)
{
    int iterations = n > 0 ? n : 0;
    ASSERT_EQ(parsed.traces.size(), static_cast<std::size_t>(iterations));
    std::vector<int> owner(iterations, -1);
    std::map<int, Trace> last_of_thread;
    for (const Trace &t : parsed.traces) {
        ASSERT_GE(t.i, 0);
        ASSERT_LT(t.i, iterations);
        ASSERT_EQ(owner[t.i], -1) << "iteration " << t.i << " printed twice";
        owner[t.i] = t.thread;
        EXPECT_GE(t.thread, 0);
        EXPECT_LT(t.thread, threads);
        EXPECT_EQ(t.element, t.i);
        auto previous = last_of_thread.find(t.thread);
        if (previous == last_of_thread.end()) {
            EXPECT_EQ(t.suma, t.element) << "first line of thread " << t.thread;
        } else {
            EXPECT_GT(t.i, previous->second.i) << "thread " << t.thread << " out of order";
            EXPECT_EQ(t.suma, previous->second.suma + t.element) << "thread " << t.thread;
        }
        last_of_thread[t.thread] = t;
    }
    for (int i = 0; i < iterations; i++)
        EXPECT_EQ(owner[i], owner[i - i % chunk])
            << "chunk starting at " << i - i % chunk << " split";
    int survivor = 0;
    for (const Trace &t : parsed.traces)
        if (t.i == n - 1)
            survivor = t.suma;
    EXPECT_EQ(parsed.suma, survivor);
}

Outcome tunetrace(std::vector<std::string> args, Env env)
{
    Launch launch;
    launch.args = std::move(args);
    launch.env = std::move(env);
    return run(PROGRAM, launch);
}

Env with(Env env, const std::string &name, const std::string &value)
{
    env.emplace_back(name, value);
    return env;
}

TEST(Arguments, MissingOnesAreTheOneError)
{
    std::vector<Launch> cases(3);
    cases[0].empty_argv = true;
    cases[2].args = {"6"};
    for (Launch &launch : cases) {
        launch.env = team_of(2);
        Outcome outcome = run(PROGRAM, launch);
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 255);
        EXPECT_EQ(outcome.err, tunetrace_format::missing_arguments);
        EXPECT_EQ(outcome.out, "");
    }
}

TEST(Arguments, ThoseAfterTheSecondAreIgnored)
{
    Outcome two = tunetrace({"6", "2"}, team_of(1));
    Outcome four = tunetrace({"6", "2", "9", "x"}, team_of(1));
    EXPECT_EQ(four.out, two.out);
    EXPECT_EQ(four.status, 0);
}

// The whole output of the worked example, where one thread makes it exact.
TEST(Output, WorkedExampleOnOneThread)
{
    Env env = with(team_of(1), "OMP_SCHEDULE", "dynamic,1");
    Outcome outcome = tunetrace({"6", "2"}, env);
    std::string expected = joined(icv_block({0, 1, 2, 1}));
    // Thread 0 runs i = 0..5, its suma the running total.
    const std::pair<int, int> running_sums[] = {{0, 0}, {1, 1}, {2, 3}, {3, 6}, {4, 10}, {5, 15}};
    for (const auto &[i, suma] : running_sums)
        expected += tunetrace_trace_line(0, i, suma);
    expected += joined(closing_report(15, {0, 1, 2, 1}));
    EXPECT_EQ(outcome.out, expected);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.status, 0);
}

struct CountCase {
    const char *text;
    int n;  // after saturation and the clamp at 200
};

std::ostream &operator<<(std::ostream &os, const CountCase &c)
{
    return os << '"' << c.text << '"';
}

class IterationCount : public testing::TestWithParam<CountCase> {};

// On one thread the loop runs exactly n iterations and leaves the whole sum.
TEST_P(IterationCount, IsReadSaturatedAndClamped)
{
    const CountCase &c = GetParam();
    Parsed parsed = parse(tunetrace({c.text, "3"}, team_of(1)));
    expect_schedule(parsed, c.n, 3, 1);
    long long total = c.n > 0 ? static_cast<long long>(c.n) * (c.n - 1) / 2 : 0;
    EXPECT_EQ(parsed.suma, total);
}

INSTANTIATE_TEST_SUITE_P(
    Table, IterationCount,
    testing::Values(CountCase{"6", 6}, CountCase{"1", 1}, CountCase{"0", 0}, CountCase{"-5", -5},
                    CountCase{"abc", 0}, CountCase{"", 0}, CountCase{"12abc", 12},
                    CountCase{"  \t+7", 7}, CountCase{" -7", -7}, CountCase{"+-3", 0},
                    CountCase{"0x10", 0}, CountCase{"007", 7}, CountCase{"200", 200},
                    CountCase{"201", 200}, CountCase{"2147483647", 200},
                    // Low 32 bits 6: truncation instead of saturation would show 6.
                    CountCase{"4294967302", 200}, CountCase{"99999999999999999999999", 200},
                    // Low 32 bits 6 again, from below.
                    CountCase{"-4294967290", INT_MIN},
                    CountCase{"-99999999999999999999999", INT_MIN}));

struct ChunkCase {
    const char *text;
    int chunk;  // what the schedule must behave as
};

std::ostream &operator<<(std::ostream &os, const ChunkCase &c)
{
    return os << '"' << c.text << '"';
}

class ChunkSize : public testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkSize, IsReadSaturatedAndKeptPositive)
{
    const ChunkCase &c = GetParam();
    Parsed parsed = parse(tunetrace({"200", c.text}, team_of(8)));
    expect_schedule(parsed, 200, c.chunk, 8);
}

INSTANTIATE_TEST_SUITE_P(Table, ChunkSize,
                         testing::Values(ChunkCase{"5xyz", 5}, ChunkCase{" +3", 3},
                                         // Low 32 bits 2: saturated, it is one chunk.
                                         ChunkCase{"4294967298", 200}, ChunkCase{"0", 1},
                                         ChunkCase{"-5", 1}, ChunkCase{"abc", 1},
                                         ChunkCase{"-2147483648", 1},
                                         ChunkCase{"-99999999999999999999", 1}));

// A chunk of 0 or less is exactly a chunk of 1.
TEST(ChunkSize, NonPositiveRunsAsOne)
{
    Outcome one = tunetrace({"20", "1"}, team_of(1));
    for (const char *chunk : {"0", "-1", "-2147483648", "abc"})
        EXPECT_EQ(tunetrace({"20", chunk}, team_of(1)).out, one.out) << "chunk " << chunk;
}

struct IcvCase {
    Env env;
    Icvs inside;   // first reads in the region
    Icvs outside;  // the closing report: the values from before the region
};

std::ostream &operator<<(std::ostream &os, const IcvCase &c)
{
    for (const auto &[name, value] : c.env)
        os << name << "=" << value << " ";
    return os;
}

class IcvReport : public testing::TestWithParam<IcvCase> {};

TEST_P(IcvReport, FollowsTheEnvironmentAndSurvivesTheRegion)
{
    const IcvCase &c = GetParam();
    Parsed parsed = parse(tunetrace({"0", "1"}, c.env));
    EXPECT_EQ(parsed.lines, [&] {
        std::vector<std::string> all = icv_block(c.inside);
        for (auto &line : closing_report(0, c.outside))
            all.push_back(line);
        return all;
    }());
}

INSTANTIATE_TEST_SUITE_P(
    Table, IcvReport,
    testing::Values(
        IcvCase{{{"OMP_DYNAMIC", "false"}, {"OMP_NUM_THREADS", "3"}, {"OMP_SCHEDULE", "guided,2"}},
                {0, 3, 3, 2},
                {0, 3, 3, 2}},
        IcvCase{{{"OMP_DYNAMIC", "true"}, {"OMP_NUM_THREADS", "5"}, {"OMP_SCHEDULE", "dynamic,4"}},
                {1, 5, 2, 4},
                {1, 5, 2, 4}},
        // The second level of the list is what the region's own tasks hold.
        IcvCase{{{"OMP_DYNAMIC", "false"}, {"OMP_NUM_THREADS", "4,2"}, {"OMP_SCHEDULE", "auto"}},
                {0, 2, 4, 1},
                {0, 4, 4, 1}},
        // The kind alone, without the monotonic modifier some runtimes add.
        IcvCase{{{"OMP_DYNAMIC", "false"}, {"OMP_NUM_THREADS", "1"}, {"OMP_SCHEDULE", "static,5"}},
                {0, 1, 1, 5},
                {0, 1, 1, 5}},
        IcvCase{{{"OMP_DYNAMIC", "false"},
                 {"OMP_NUM_THREADS", "8"},
                 {"OMP_SCHEDULE", "monotonic:dynamic,3"}},
                {0, 8, 2, 3},
                {0, 8, 2, 3}}));

// With nothing set the runtime picks its own defaults; whatever they are, the
// region starts from them and the closing report shows them unchanged.
TEST(IcvReport, RuntimeDefaultsAreReportedOnBothSides)
{
    Parsed parsed = parse(tunetrace({"6", "2"}, {}));
    EXPECT_EQ(parsed.outside.dyn, parsed.inside.dyn);
    EXPECT_EQ(parsed.outside.nthreads, parsed.inside.nthreads);
    EXPECT_EQ(parsed.outside.kind, parsed.inside.kind);
    EXPECT_EQ(parsed.outside.modifier, parsed.inside.modifier);
    EXPECT_GE(parsed.inside.kind, 1);
    EXPECT_LE(parsed.inside.kind, 4);
}

struct ScheduleCase {
    int threads;
    int n;
    int chunk;
};

std::ostream &operator<<(std::ostream &os, const ScheduleCase &c)
{
    return os << "n=" << c.n << " chunk=" << c.chunk << " threads=" << c.threads;
}

class Schedule : public testing::TestWithParam<ScheduleCase> {};

TEST_P(Schedule, HoldsItsInvariantsOnAnyTeam)
{
    const ScheduleCase &c = GetParam();
    Parsed parsed =
        parse(tunetrace({std::to_string(c.n), std::to_string(c.chunk)}, team_of(c.threads)));
    expect_schedule(parsed, c.n, c.chunk, c.threads);
    EXPECT_EQ(parsed.inside.nthreads, c.threads);
    EXPECT_EQ(parsed.outside.nthreads, c.threads);
}

std::vector<ScheduleCase> schedule_cases()
{
    std::vector<ScheduleCase> cases;
    for (int threads : {1, 2, 3, 7, 16, 64})
        for (int chunk : {1, 2, 7, 200})
            cases.push_back({threads, 200, chunk});
    for (int threads : {2, 64}) {
        cases.push_back({threads, 6, 2});  // the worked example
        cases.push_back({threads, 5, 2});  // a shorter last chunk
        cases.push_back({threads, 1, 3});
        cases.push_back({threads, 0, 2});
        cases.push_back({threads, -4, 2});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Teams, Schedule, testing::ValuesIn(schedule_cases()));

// Neither dynamic adjustment nor the runtime schedule changes the loop, which
// names its own schedule.
TEST(Schedule, IgnoresTheRuntimeScheduleAndDynamicTeams)
{
    for (const char *schedule : {"static", "static,1", "guided,7", "auto", "dynamic,50"}) {
        Env env{{"OMP_NUM_THREADS", "16"}, {"OMP_DYNAMIC", "true"}, {"OMP_SCHEDULE", schedule}};
        Parsed parsed = parse(tunetrace({"200", "3"}, env));
        expect_schedule(parsed, 200, 3, 16);
    }
}

TEST(Schedule, OneThreadRunsEveryChunkInOrder)
{
    Parsed parsed = parse(tunetrace({"200", "7"}, team_of(1)));
    ASSERT_EQ(parsed.traces.size(), 200u);
    for (int i = 0; i < 200; i++) {
        EXPECT_EQ(parsed.traces[i].thread, 0);
        EXPECT_EQ(parsed.traces[i].i, i);
    }
    EXPECT_EQ(parsed.suma, 19900);
}

struct LostOutput {
    Stdout out;
    const char *path;
    bool ignore_sigpipe;
    std::string reason;
};

TEST(Output, LostOutputIsAFailure)
{
    for (const LostOutput &c :
         {LostOutput{Stdout::file, "/dev/full", false, "No space left on device"},
          LostOutput{Stdout::closed, "", false, "Bad file descriptor"},
          LostOutput{Stdout::broken_pipe, "", true, "Broken pipe"}}) {
        for (const char *n : {"3", "200"}) {
            Launch launch;
            launch.args = {n, "2"};
            launch.env = team_of(4);
            launch.out = c.out;
            launch.stdout_path = c.path;
            launch.ignore_sigpipe = c.ignore_sigpipe;
            Outcome outcome = run(PROGRAM, launch);
            EXPECT_TRUE(outcome.exited) << c.reason;
            EXPECT_EQ(outcome.status, 1) << c.reason;
            EXPECT_EQ(outcome.err, write_error("tunetrace", c.reason));
        }
    }
}

// A reader that goes away ends the program by SIGPIPE, as any Unix filter.
TEST(Output, ClosedPipeEndsWithSigpipe)
{
    Launch launch;
    launch.args = {"200", "1"};
    launch.env = team_of(4);
    launch.out = Stdout::broken_pipe;
    Outcome outcome = run(PROGRAM, launch);
    EXPECT_FALSE(outcome.hung);
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, SIGPIPE);
}

}  // namespace
