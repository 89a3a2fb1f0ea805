// libtracemap-ompt loaded into real runs of both programs under libomp: the
// timeline it writes must hold what the runtime did, agree with what the
// program printed, and leave the program's own output as it is without it.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "process.hpp"

namespace {

using json = nlohmann::json;
using Env = std::vector<std::pair<std::string, std::string>>;

std::string timeline_path()
{
    return "/tmp/tracemap-ompt-test-" + std::to_string(getpid()) + ".json";
}

// The environment that loads the tool. Under ThreadSanitizer libomp's own
// Archer tool must still see the run, to tell the sanitizer about OpenMP's
// synchronisation: ours loads it behind itself.
Env with_tool(Env env, const std::string &path)
{
    env.emplace_back("OMP_TOOL_LIBRARIES", TOOL_LIBRARY);
    if (SANITIZED_WITH_THREADS)
        env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    env.emplace_back("TRACEMAP_TIMELINE", path);
    return env;
}

Outcome run_program(const char *program, std::vector<std::string> args, Env env)
{
    Launch launch;
    launch.args = std::move(args);
    launch.env = std::move(env);
    return run(program, launch);
}

json read_timeline(const std::string &path)
{
    std::ifstream file(path);
    EXPECT_TRUE(file.good()) << "no timeline at " << path;
    json timeline = json::parse(file, nullptr, false);
    EXPECT_FALSE(timeline.is_discarded()) << "the timeline is not JSON";
    std::remove(path.c_str());
    return timeline;
}

std::vector<json> events_of(const json &timeline, const std::string &category)
{
    std::vector<json> events;
    for (const json &event : timeline.at("traceEvents"))
        if (event.at("cat") == category)
            events.push_back(event);
    return events;
}

// Who printed each iteration: "thread T suma ... a[i]=".
std::map<int, int> printed_by(const std::string &output)
{
    static const std::regex step(" thread (\\d+) suma (?:de )?a\\[(\\d+)\\]=");
    std::map<int, int> owner;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), step);
         it != std::sregex_iterator(); ++it)
        owner[std::stoi((*it)[2].str())] = std::stoi((*it)[1].str());
    return owner;
}

// The lines of tunetrace's output that are the same in every run: the ICV
// block and the ICVs of the closing report.
std::vector<std::string> fixed_lines(const std::string &output)
{
    std::vector<std::string> lines = lines_of(output), fixed;
    for (std::size_t k = 0; k < lines.size(); k++)
        if (k < 6 || k + 3 >= lines.size())
            fixed.push_back(lines[k]);
    return fixed;
}

struct Case {
    int n, chunk, threads;
};

class Tunetrace : public testing::TestWithParam<Case> {};

TEST_P(Tunetrace, TimelineHoldsTheTeamTheChunksAndTheWaits)
{
    const Case c = GetParam();
    std::vector<std::string> args = {std::to_string(c.n), std::to_string(c.chunk)};
    Env team = {{"OMP_NUM_THREADS", std::to_string(c.threads)}, {"OMP_DYNAMIC", "false"}};
    std::string path = timeline_path();
    Outcome traced = run_program(TUNETRACE, args, with_tool(team, path));
    Outcome plain = run_program(TUNETRACE, args, team);
    ASSERT_EQ(traced.status, 0);
    EXPECT_EQ(traced.err, "");
    EXPECT_EQ(fixed_lines(traced.out), fixed_lines(plain.out));
    EXPECT_EQ(lines_of(traced.out).size(), lines_of(plain.out).size());
    json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.is_object());
    const json &about = timeline.at("otherData");
    EXPECT_EQ(about.at("tool"), "libtracemap-ompt");
    EXPECT_EQ(about.at("program"), "tunetrace");
    EXPECT_EQ(about.at("dropped"), 0);

    // The team: one implicit task per thread, each told the team's size.
    std::vector<json> parallel = events_of(timeline, "parallel");
    ASSERT_EQ(parallel.size(), 1u);
    EXPECT_EQ(parallel[0].at("args").at("requested"), c.threads);
    std::map<int, json> tasks;
    for (const json &task : events_of(timeline, "implicit-task")) {
        EXPECT_EQ(task.at("args").at("team"), c.threads);
        EXPECT_TRUE(tasks.emplace(task.at("tid").get<int>(), task).second) << "two tasks";
    }
    ASSERT_EQ(static_cast<int>(tasks.size()), c.threads);
    EXPECT_EQ(tasks.rbegin()->first, c.threads - 1);

    // Every event of a thread lies inside its implicit task.
    for (const char *category : {"single", "loop", "chunk", "barrier"}) {
        for (const json &event : events_of(timeline, category)) {
            const json &task = tasks.at(event.at("tid").get<int>());
            double start = task.at("ts"), end = start + task.at("dur").get<double>();
            EXPECT_GE(event.at("ts").get<double>(), start - 0.001) << event;
            EXPECT_LE(event.at("ts").get<double>() + event.at("dur").get<double>(), end + 0.001)
                << event;
        }
    }
    int executors = 0;
    for (const json &single : events_of(timeline, "single"))
        executors += single.at("args").at("executor").get<bool>() ? 1 : 0;
    EXPECT_EQ(executors, 1);

    // The chunks: each iteration once, on the thread that printed it; with
    // more than one thread, ceil(n / chunk) of them (libomp hands a team of
    // one the whole loop as one chunk).
    ASSERT_TRUE(about.at("chunks").get<bool>()) << "this libomp reports no chunks";
    std::map<int, int> owner = printed_by(traced.out);
    std::vector<int> covered(c.n, 0);
    std::vector<json> chunks = events_of(timeline, "chunk");
    for (const json &chunk : chunks) {
        int first = chunk.at("args").at("first"), count = chunk.at("args").at("count");
        for (int i = first; i < first + count; i++) {
            ASSERT_LT(i, c.n);
            covered[i]++;
            EXPECT_EQ(owner.at(i), chunk.at("tid").get<int>()) << "iteration " << i;
        }
    }
    EXPECT_EQ(covered, std::vector<int>(c.n, 1));
    if (c.threads > 1)
        EXPECT_EQ(static_cast<int>(chunks.size()), (c.n + c.chunk - 1) / c.chunk);

    // Each thread waits at the single's barrier, the explicit one, the
    // loop's and, in a team of more than one, the region's end.
    std::map<int, std::multiset<std::string>> waits;
    for (const json &wait : events_of(timeline, "barrier"))
        waits[wait.at("tid").get<int>()].insert(wait.at("args").at("kind").get<std::string>());
    for (const auto &[thread, kinds] : waits) {
        for (const char *kind : {"single", "explicit", "loop"})
            EXPECT_GE(kinds.count(kind), 1u) << "thread " << thread << " at " << kind;
        EXPECT_EQ(kinds.count("region"), c.threads > 1 ? 1u : 0u) << "thread " << thread;
    }
    EXPECT_EQ(static_cast<int>(waits.size()), c.threads);
}

INSTANTIATE_TEST_SUITE_P(Runs, Tunetrace,
                         testing::Values(Case{200, 7, 8}, Case{12, 2, 3}, Case{5, 2, 4},
                                         Case{200, 1, 16}, Case{20, 3, 1}),
                         [](const testing::TestParamInfo<Case> &info) {
                             return "n" + std::to_string(info.param.n) + "_chunk" +
                                    std::to_string(info.param.chunk) + "_on" +
                                    std::to_string(info.param.threads);
                         });

// With dynamic adjustment the runtime may give fewer threads than asked:
// the timeline shows both, and the team holds every thread that printed.
TEST(Blocksum, TimelineShowsTheTeamItReallyGot)
{
    std::string path = timeline_path();
    Outcome traced = run_program(
        BLOCKSUM, {"20"}, with_tool({{"OMP_NUM_THREADS", "64"}, {"OMP_DYNAMIC", "true"}}, path));
    ASSERT_EQ(traced.status, 0);
    EXPECT_EQ(traced.err, "");
    json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.is_object());
    EXPECT_EQ(timeline.at("otherData").at("program"), "blocksum");
    std::vector<json> parallel = events_of(timeline, "parallel");
    ASSERT_EQ(parallel.size(), 1u);
    EXPECT_EQ(parallel[0].at("args").at("requested"), 64);
    std::vector<json> tasks = events_of(timeline, "implicit-task");
    ASSERT_FALSE(tasks.empty());
    int team = tasks[0].at("args").at("team");
    EXPECT_EQ(static_cast<int>(tasks.size()), team);
    EXPECT_LE(team, 64);
    for (const auto &[i, thread] : printed_by(traced.out))
        EXPECT_LT(thread, team) << "iteration " << i;
    EXPECT_EQ(events_of(timeline, "master").size(), 1u);
}

// Without TRACEMAP_TIMELINE the tool stays out; a timeline it cannot write
// costs one line on standard error and nothing else.
TEST(Tool, StaysOutUnlessAskedAndReportsWhatItCannotWrite)
{
    Env env = with_tool({{"OMP_NUM_THREADS", "2"}, {"OMP_DYNAMIC", "false"}}, "");
    Outcome unasked = run_program(BLOCKSUM, {"5"}, env);
    EXPECT_EQ(unasked.status, 0);
    EXPECT_EQ(unasked.err, "");

    env.back().second = "/no/such/dir/timeline.json";
    Outcome unwritable = run_program(BLOCKSUM, {"5"}, env);
    EXPECT_EQ(unwritable.status, 0);
    EXPECT_EQ(unwritable.err, "libtracemap-ompt: no se puede escribir /no/such/dir/timeline.json: "
                              "No such file or directory\n");
    EXPECT_EQ(lines_of(unwritable.out).back(), "thread master=0 imprime suma=10\n");
}

// tracemap run: one command for the map and the timeline of one run, kept
// with --save to be drawn again.
TEST(Run, DrawsTheMapAndTheTimelineOfOneRun)
{
    std::string prefix = "/tmp/tracemap-run-test-" + std::to_string(getpid());
    Env env = {{"OMP_NUM_THREADS", "8"}, {"OMP_DYNAMIC", "false"}, {"COLUMNS", "100"}};
    if (SANITIZED_WITH_THREADS)
        env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    Launch launch;
    launch.args = {"run", "--chunk", "7", "--save", prefix, "--", TUNETRACE, "200", "7"};
    launch.env = env;
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    // Which threads print is the schedule's: one thread may take every chunk.
    EXPECT_EQ(outcome.out.substr(0, 37), "tunetrace, 200 iteraciones, chunk 7; ") << outcome.out;
    EXPECT_NE(outcome.out.find("equipo de 8 threads, se pidieron 8"), std::string::npos);
    for (int t = 0; t < 8; t++)
        EXPECT_NE(outcome.out.find("thread " + std::to_string(t) + ": ocupado "),
                  std::string::npos);

    // The saved timeline is the Trace Event Format, and draws again.
    json timeline = read_timeline(prefix + ".json");
    ASSERT_TRUE(timeline.is_object());
    for (const json &event : timeline.at("traceEvents"))
        for (const char *field : {"name", "cat", "ph", "ts", "dur", "pid", "tid", "args"})
            EXPECT_TRUE(event.contains(field)) << field << " in " << event;
    EXPECT_EQ(events_of(timeline, "chunk").size(), 29u);
    std::ofstream(prefix + ".json") << timeline.dump();
    Launch again;
    again.args = {"--timeline", prefix + ".json", prefix + ".txt"};
    again.env = {{"COLUMNS", "100"}};
    Outcome redrawn = run(TRACEMAP, again);
    EXPECT_EQ(redrawn.status, 0) << redrawn.err;
    EXPECT_NE(redrawn.out.find("equipo de 8 threads, se pidieron 8"), std::string::npos);

    // Dynamic adjustment: the team it got beside the 64 asked for.
    launch.args = {"run", "--", BLOCKSUM, "20"};
    launch.env = {{"OMP_NUM_THREADS", "64"}, {"OMP_DYNAMIC", "true"}, {"COLUMNS", "200"}};
    if (SANITIZED_WITH_THREADS)
        launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    Outcome dynamic = run(TRACEMAP, launch);
    EXPECT_EQ(dynamic.status, 0) << dynamic.err;
    EXPECT_TRUE(
        std::regex_search(dynamic.out, std::regex("equipo de \\d+ threads?, se pidieron 64")))
        << dynamic.out;
    // Its blocks are no construct the runtime reports, but they are work:
    // on four threads each sums and prints a block of five, so none was idle.
    launch.env = {{"OMP_NUM_THREADS", "4"}, {"OMP_DYNAMIC", "false"}};
    if (SANITIZED_WITH_THREADS)
        launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    Outcome blocks = run(TRACEMAP, launch);
    EXPECT_EQ(blocks.status, 0) << blocks.err;
    for (int t = 0; t < 4; t++) {
        std::string busy = "thread " + std::to_string(t) + ": ocupado ";
        EXPECT_NE(blocks.out.find(busy), std::string::npos) << blocks.out;
        EXPECT_EQ(blocks.out.find(busy + "0\u00a0µs"), std::string::npos) << blocks.out;
    }

    // The program is the one the trace shows, whatever the timeline calls
    // it: a renamed tunetrace is still tunetrace.
    std::string trace = prefix + ".txt", other = prefix + "-other.json";
    json renamed = timeline;
    renamed["otherData"]["program"] = "mi-tunetrace";
    std::ofstream(other) << renamed.dump();
    again.args = {"--timeline", other, trace};
    Outcome recognised = run(TRACEMAP, again);
    EXPECT_EQ(recognised.status, 0) << recognised.err;

    // Timelines that are not one, are cut short, come from the other
    // program or contradict the trace are refused, naming both sources.
    std::string text = timeline.dump();
    // The chunk of iteration 0 moved to the next thread, as an instant at
    // the start of that thread's task, where it overlaps nothing.
    json moved = timeline;
    json *first_chunk = nullptr;
    for (json &event : moved["traceEvents"])
        if (event.value("cat", "") == "chunk" && event["args"]["first"] == 0)
            first_chunk = &event;
    ASSERT_NE(first_chunk, nullptr);
    int next_thread = ((*first_chunk)["tid"].get<int>() + 1) % 8;
    for (const json &event : moved["traceEvents"])
        if (event.value("cat", "") == "implicit-task" && event["tid"] == next_thread)
            (*first_chunk)["ts"] = event["ts"];
    (*first_chunk)["tid"] = next_thread;
    (*first_chunk)["dur"] = 0;
    json blocksum = timeline;
    for (json &event : blocksum["traceEvents"])
        if (event.value("cat", "") == "single" && event["args"]["executor"] == true)
            event["cat"] = "master";
    const std::pair<std::string, std::string> bad[] = {
        {text.substr(0, text.size() / 2), "no es JSON válido: ¿está cortado?"},
        {"{\"traceEvents\": []}", "no es un timeline de libtracemap-ompt"},
        {blocksum.dump(), "es un master, que tunetrace no tiene"},
        {moved.dump(), "el timeline da la iteración 0 al thread "},
    };
    for (const auto &[content, error] : bad) {
        std::ofstream(other) << content;
        Launch refused;
        refused.args = {"--timeline", other, trace};
        Outcome outcome = run(TRACEMAP, refused);
        EXPECT_EQ(outcome.status, 2) << error;
        EXPECT_NE(outcome.err.find(error), std::string::npos) << outcome.err;
        EXPECT_NE(outcome.err.find(other), std::string::npos) << outcome.err;
        EXPECT_EQ(outcome.out, "");
    }
    std::remove(other.c_str());
    std::remove(trace.c_str());
    std::remove((prefix + ".json").c_str());
}

}  // namespace
