// blocksum as its users run it: the exact trace lines of each thread, in
// order, for the blocks of ceil(n / T), and the total line last.
#include <climits>
#include <cstddef>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "process.hpp"
#include "program_lines.hpp"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Both arguments are taken by value and moved into the Launch, so callers can pass braced
// temporaries. Tests that need other Launch settings, such as a different standard output, fill in
// their own and call run directly.
Outcome blocksum(std::vector<std::string> args, Env env)
{
    Launch launch;
    launch.args = std::move(args);
    launch.env = std::move(env);
    return run(PROGRAM, launch);
}

// Each thread's lines in output order, and the last line.
struct Parsed {
    // Keyed by thread number, so the order in which threads interleave their output is lost, while
    // each thread's own order is kept. A thread that printed nothing has no entry. Iteration goes
    // in rising thread number, which FollowTheRule relies on.
    std::map<int, std::vector<std::string>> by_thread;
    std::string last;
    std::size_t line_count = 0;
};

// Checks a clean exit and an empty standard error, then sets the last line aside as the total and
// files the others under their thread. The checks are non-fatal, since gtest's ASSERT macros
// cannot be used in a function that returns a value; a failed run is still parsed as far as it
// goes.
Parsed parse(const Outcome &outcome)
{
    EXPECT_TRUE(outcome.exited && outcome.status == 0)
        << "status " << outcome.status << " signal " << outcome.signal << " hung " << outcome.hung;
    EXPECT_EQ(outcome.err, "");
    Parsed run;
    std::vector<std::string> lines = lines_of(outcome.out);
    run.line_count = lines.size();
    // back() and pop_back() on an empty vector are undefined, so a run without output stops here.
    if (lines.empty()) {
        ADD_FAILURE() << "no output";
        return run;
    }
    run.last = lines.back();
    // The total is not a trace line; left in, it would be reported by the loop below.
    lines.pop_back();
    // Static, so the pattern is compiled once for the hundreds of runs parsed here.
    static const std::regex trace = printed_pattern(blocksum_format::trace);
    std::smatch m;
    for (const std::string &line : lines) {
        // The whole line must match, so two lines run together are a failure too. The first
        // capture is the thread number.
        if (std::regex_match(line, m, trace))
            run.by_thread[std::stoi(m[1].str())].push_back(line);
        else
            ADD_FAILURE() << "not a trace line before the total: " << line;
    }
    return run;
}

// The lines a thread must print for the block first..last.
std::vector<std::string> block_lines(int thread, int first, int last)
{
    std::vector<std::string> lines;
    // The sum starts from 0 in each block, not from the preceding block's sum: for 3..5 the lines
    // carry 3, 7 and 12.
    int sumalocal = 0;
    for (int i = first; i <= last; i++) {
        sumalocal += i;
        lines.push_back(blocksum_trace_line(thread, i, sumalocal));
    }
    return lines;
}

struct Block {
    int first, last;  // inclusive
};

// One row of the table: a count, a team size, and the output they must give.
struct BlockCase {
    int n;
    int threads;
    std::vector<Block> blocks;  // thread 0, 1, ...; threads beyond are empty
    int suma;
};

// gtest prints a failing case's parameter with this; without it the struct would be shown as raw
// bytes.
std::ostream &operator<<(std::ostream &os, const BlockCase &c)
{
    return os << "n=" << c.n << " threads=" << c.threads;
}

class Blocks : public testing::TestWithParam<BlockCase> {};

TEST_P(Blocks, AreThoseOfTheRule)
{
    const BlockCase &c = GetParam();
    Parsed run = parse(blocksum({std::to_string(c.n)}, team_of(c.threads)));
    // Whole maps are compared, so a thread that should have no block fails the test by printing
    // even one line.
    std::map<int, std::vector<std::string>> expected;
    for (std::size_t t = 0; t < c.blocks.size(); t++)
        expected[static_cast<int>(t)] =
            block_lines(static_cast<int>(t), c.blocks[t].first, c.blocks[t].last);
    EXPECT_EQ(run.by_thread, expected);
    EXPECT_EQ(run.last, blocksum_total_line(c.suma));
}

// For 20 elements on 8 threads, ceil(20 / 8) is 3: six blocks of three, then 18..19 for thread 6,
// and nothing for thread 7.
INSTANTIATE_TEST_SUITE_P(
    Table, Blocks,
    testing::Values(
        BlockCase{20, 8, {{0, 2}, {3, 5}, {6, 8}, {9, 11}, {12, 14}, {15, 17}, {18, 19}}, 190},
        BlockCase{20, 6, {{0, 3}, {4, 7}, {8, 11}, {12, 15}, {16, 19}}, 190},
        BlockCase{20, 3, {{0, 6}, {7, 13}, {14, 19}}, 190}, BlockCase{20, 1, {{0, 19}}, 190},
        BlockCase{10, 4, {{0, 2}, {3, 5}, {6, 8}, {9, 9}}, 45},
        BlockCase{7, 3, {{0, 2}, {3, 5}, {6, 6}}, 21},
        BlockCase{6, 4, {{0, 1}, {2, 3}, {4, 5}}, 15},
        BlockCase{5, 4, {{0, 1}, {2, 3}, {4, 4}}, 10},
        BlockCase{5, 8, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 10},
        BlockCase{5, 64, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}, 10},
        BlockCase{5, 1, {{0, 4}}, 10},
        BlockCase{20,
                  64,
                  {{0, 0},   {1, 1},   {2, 2},   {3, 3},   {4, 4},   {5, 5},   {6, 6},
                   {7, 7},   {8, 8},   {9, 9},   {10, 10}, {11, 11}, {12, 12}, {13, 13},
                   {14, 14}, {15, 15}, {16, 16}, {17, 17}, {18, 18}, {19, 19}},
                  190},
        BlockCase{20, 7, {{0, 2}, {3, 5}, {6, 8}, {9, 11}, {12, 14}, {15, 17}, {18, 19}}, 190},
        // Up to four elements the region keeps to one thread, whatever the team.
        BlockCase{4, 8, {{0, 3}}, 6}, BlockCase{1, 8, {{0, 0}}, 0}, BlockCase{0, 8, {}, 0},
        BlockCase{-3, 8, {}, 0}, BlockCase{INT_MIN, 8, {}, 0}));

struct CountCase {
    const char *text;
    const char *same_as;  // a plain count that must give the same lines
};

std::ostream &operator<<(std::ostream &os, const CountCase &c)
{
    return os << '"' << c.text << '"';
}

class IterationCount : public testing::TestWithParam<CountCase> {};

// The program runs on both texts with the same team, and the two outputs are compared, so no
// expected lines are worked out here.
TEST_P(IterationCount, IsReadSaturatedAndClamped)
{
    const CountCase &c = GetParam();
    Parsed run = parse(blocksum({c.text}, team_of(4)));
    Parsed plain = parse(blocksum({c.same_as}, team_of(4)));
    EXPECT_EQ(run.by_thread, plain.by_thread);
    EXPECT_EQ(run.last, plain.last);
}

// Counts above 20 act as 20. 4294967302 is 2^32 + 6 and -4294967290 is -2^32 + 6, so dropping the
// high bits would turn either into 6.
INSTANTIATE_TEST_SUITE_P(
    Table, IterationCount,
    testing::Values(CountCase{"abc", "0"}, CountCase{"", "0"}, CountCase{"7xyz", "7"},
                    CountCase{"  +9", "9"}, CountCase{"\t-2", "-2"}, CountCase{"21", "20"},
                    CountCase{"25", "20"}, CountCase{"2147483647", "20"},
                    // Low 32 bits 6: truncation instead of saturation would show n = 6.
                    CountCase{"4294967302", "20"}, CountCase{"99999999999999999999", "20"},
                    CountCase{"-4294967290", "-2147483648"},
                    CountCase{"-99999999999999999999", "-2147483648"}));

TEST(Arguments, MissingOneIsTheOneError)
{
    // No argument is given in either pass; both must end with the same status and message and
    // print nothing.
    for (bool empty_argv : {false, true}) {
        Launch launch;
        launch.empty_argv = empty_argv;
        launch.env = team_of(4);
        Outcome outcome = run(PROGRAM, launch);
        EXPECT_TRUE(outcome.exited);
        EXPECT_EQ(outcome.status, 255);
        EXPECT_EQ(outcome.err, blocksum_format::missing_argument);
        EXPECT_EQ(outcome.out, "");
    }
}

TEST(Arguments, ThoseAfterTheFirstAreIgnored)
{
    // A team of one makes the line order fixed, so the raw outputs can be compared.
    Outcome one = blocksum({"5"}, team_of(1));
    Outcome two = blocksum({"5", "9"}, team_of(1));
    EXPECT_EQ(two.out, one.out);
    EXPECT_EQ(two.status, 0);
}

// For every team size: contiguous blocks in thread order covering 0..n-1
// once, all of ceil(n / T) but the last non-empty one, running sums from 0,
// and the total last.
class BlocksOnEveryTeam : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(BlocksOnEveryTeam, FollowTheRule)
{
    const auto [n, threads] = GetParam();
    Parsed run = parse(blocksum({std::to_string(n)}, team_of(threads)));
    // ceil(n / threads) in integers: 13 on 5 threads gives 17 / 5 = 3, hence blocks of 3, 3, 3, 3
    // and 1.
    int q = (n + threads - 1) / threads;
    int next = 0;
    for (const auto &[thread, lines] : run.by_thread) {
        ASSERT_LT(thread, threads);
        // Threads without lines are absent from the map, so a skipped thread shows up here as a
        // start beyond next.
        ASSERT_EQ(thread * q, next) << "a gap or an overlap before thread " << thread;
        int length = static_cast<int>(lines.size());
        // A short block is allowed only where it reaches n.
        ASSERT_TRUE(length == q || (length < q && next + length == n));
        EXPECT_EQ(lines, block_lines(thread, next, next + length - 1));
        next += length;
    }
    // Catches blocks that stop early, which the loop alone would accept.
    EXPECT_EQ(next, n);
    EXPECT_EQ(run.last, blocksum_total_line(n * (n - 1) / 2));
}

// Teams of 1 to 64, as Range leaves out its end. Every count is above four, because smaller ones
// stay on one thread and would break the rule. Names such as n13_on_5 use only characters gtest
// accepts.
INSTANTIATE_TEST_SUITE_P(Sizes, BlocksOnEveryTeam,
                         testing::Combine(testing::Values(5, 13, 20), testing::Range(1, 65)),
                         [](const testing::TestParamInfo<std::tuple<int, int>> &info) {
                             return "n" + std::to_string(std::get<0>(info.param)) + "_on_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// With a team the runtime may shrink, whatever team comes, the elements are
// each summed once and the total is right.
TEST(Blocks, DynamicTeamsStillSumEverything)
{
    // The runtime may give fewer than 16 threads, so block bounds cannot be foreseen; only the
    // number of lines and the total are checked.
    Env env{{"OMP_NUM_THREADS", "16"}, {"OMP_DYNAMIC", "true"}};
    Parsed run = parse(blocksum({"20"}, env));
    std::size_t traces = 0;
    for (const auto &[thread, lines] : run.by_thread)
        traces += lines.size();
    EXPECT_EQ(traces, 20u);
    EXPECT_EQ(run.last, blocksum_total_line(190));
}

// Each case makes writing to standard output fail in its own way, and the program must exit with 1
// and give the system's reason.
TEST(Output, LostOutputIsAFailure)
{
    struct Case {
        Stdout out;
        const char *path;
        std::string reason;
    };
    for (const Case &c : {Case{Stdout::file, "/dev/full", "No space left on device"},
                          Case{Stdout::closed, "", "Bad file descriptor"},
                          Case{Stdout::broken_pipe, "", "Broken pipe"}}) {
        Launch launch;
        launch.args = {"20"};
        launch.env = team_of(4);
        launch.out = c.out;
        launch.stdout_path = c.path;
        // By default SIGPIPE would kill the program at its write to the broken pipe; ignored, the
        // write fails with an error the program can report.
        launch.ignore_sigpipe = true;
        Outcome outcome = run(PROGRAM, launch);
        EXPECT_TRUE(outcome.exited) << c.reason;
        EXPECT_EQ(outcome.status, 1) << c.reason;
        EXPECT_EQ(outcome.err, write_error("blocksum", c.reason));
    }
}

}  // namespace
