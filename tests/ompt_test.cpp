// The timeline recorder of this configuration's runtime loaded into real
// runs of both programs: libtracemap-ompt under libomp, libtracemap-gomp
// (preloaded) under libgomp. The same checks hold for both: the timeline
// holds what the runtime did, agrees with what the program printed, and the
// program's own output is as it is without the recorder.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ios>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <elf.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <rapidjson/rapidjson.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "json.hpp"
#include "process.hpp"
#include "program_lines.hpp"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

const bool preloaded = std::string(RECORDER) == "gomp";
const std::string tool = preloaded ? "libtracemap-gomp" : "libtracemap-ompt";
// The kind a barrier directive's wait has in the file: libgomp's recorder
// sees the call a static loop's end makes too, and cannot tell them apart.
const char *const explicit_kind = preloaded ? "explicit-or-static-loop" : "explicit";

std::string timeline_path()
{
    return "/tmp/tracemap-ompt-test-" + std::to_string(getpid()) + ".json";
}

// The environment that loads the recorder: libomp loads a tool named in
// OMP_TOOL_LIBRARIES; in front of libgomp the recorder is preloaded, after
// AddressSanitizer's runtime where the program has it, since that must be
// the first library loaded. Under ThreadSanitizer libomp's own Archer tool
// must still see the run, to tell the sanitizer about OpenMP's
// synchronisation: ours loads it behind itself.
Env with_tool(Env env, const std::string &path)
{
    if (preloaded)
        env.emplace_back("LD_PRELOAD", std::string(PRELOAD_FIRST) +
                                           (*PRELOAD_FIRST != '\0' ? ":" : "") + TOOL_LIBRARY);
    else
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

Json read_timeline(const std::string &path)
{
    std::ifstream file(path);
    EXPECT_TRUE(file.good()) << "no timeline at " << path;
    Json timeline =
        parse_json(std::string(std::istreambuf_iterator<char>(file), {}), "the timeline");
    std::remove(path.c_str());
    return timeline;
}

// Events of a timeline, in the order it gives them.
using Events = std::vector<std::reference_wrapper<const JsonValue>>;

// The events of `category`.
Events events_of(const JsonValue &timeline, const std::string &category)
{
    Events events;
    for (const JsonValue &event : elements(at(timeline, "traceEvents")))
        if (value_or<std::string>(event, "cat", "") == category)
            events.emplace_back(event);
    return events;
}

// The CPU time each complete event tells, in its args: every one but the
// parallel region's (which is the whole team's) and a mutex's wait and
// hold (marked on the monotonic clock alone) has it, a whole number of
// 1/1024 µs like its duration, from 0 up to that duration, with no
// tolerance: a thread cannot consume more CPU time than the time that
// passes, both are counted in the same units, and what the CPU clock
// counts beyond it (the thread's time between the two clocks' reads at a
// boundary) the recorder leaves out. The threads ran the program's code in
// their implicit tasks, so not all of those consumed nothing.
void expect_cpu_times(const JsonValue &timeline)
{
    double tasks_cpu = 0;
    int complete = 0;
    for (const JsonValue &event : elements(at(timeline, "traceEvents"))) {
        if (at(event, "ph") != "X")
            continue;
        complete++;
        const JsonValue &args = at(event, "args");
        if (at(event, "cat") == "parallel" || at(event, "cat") == "mutex-wait" ||
            at(event, "cat") == "mutex-held") {
            EXPECT_FALSE(has(args, "cpu")) << event;
            continue;
        }
        ASSERT_TRUE(has(args, "cpu") && at(args, "cpu").IsNumber()) << event;
        double cpu = get<double>(args, "cpu"), dur = get<double>(event, "dur");
        EXPECT_EQ(std::fmod(cpu * 1024, 1.0), 0.0) << event;
        EXPECT_GE(cpu, 0.0) << event;
        EXPECT_LE(cpu, dur) << event;
        if (at(event, "cat") == "implicit-task")
            tasks_cpu += cpu;
    }
    EXPECT_GT(complete, 0);
    EXPECT_GT(tasks_cpu, 0.0);
}

// Who printed each iteration, from the trace lines of either program.
std::map<int, int> printed_by(const std::string &output)
{
    std::map<int, int> owner;
    for (const std::string &line : lines_of(output))
        if (std::optional<Step> step = step_of(line))
            owner[step->i] = step->thread;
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
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    const JsonValue &about = at(timeline, "otherData");
    EXPECT_EQ(at(about, "tool"), tool);
    EXPECT_EQ(at(about, "recorder"), RECORDER);
    EXPECT_EQ(at(about, "program"), "tunetrace");
    EXPECT_TRUE(at(about, "runtime").IsString());
    EXPECT_TRUE(at(about, "openmp").IsInt64() || at(about, "openmp").IsUint64());
    EXPECT_TRUE(at(about, "unseen").IsArray());
    EXPECT_EQ(at(about, "dropped"), 0);

    // The team: one implicit task per thread, each told the team's size.
    Events parallel = events_of(timeline, "parallel");
    ASSERT_EQ(parallel.size(), 1u);
    EXPECT_EQ(at(parallel[0], "args", "requested"), c.threads);
    std::map<int, std::reference_wrapper<const JsonValue>> tasks;
    for (const JsonValue &task : events_of(timeline, "implicit-task")) {
        EXPECT_EQ(at(task, "args", "team"), c.threads);
        EXPECT_TRUE(tasks.emplace(get<int>(task, "args", "thread"), task).second) << "two tasks";
    }
    ASSERT_EQ(static_cast<int>(tasks.size()), c.threads);
    EXPECT_EQ(tasks.rbegin()->first, c.threads - 1);

    // Every event of a thread lies inside its implicit task.
    for (const char *category : {"single", "loop", "chunk", "barrier"}) {
        for (const JsonValue &event : events_of(timeline, category)) {
            const JsonValue &task = tasks.at(get<int>(event, "args", "thread"));
            double start = get<double>(task, "ts"), end = start + get<double>(task, "dur");
            EXPECT_GE(get<double>(event, "ts"), start - 0.001) << event;
            EXPECT_LE(get<double>(event, "ts") + get<double>(event, "dur"), end + 0.001) << event;
        }
    }
    int executors = 0;
    for (const JsonValue &single : events_of(timeline, "single"))
        executors += get<bool>(single, "args", "executor") ? 1 : 0;
    EXPECT_EQ(executors, 1);

    // The chunks: each iteration once, on the thread that printed it; with
    // more than one thread, ceil(n / chunk) of them (libomp hands a team of
    // one the whole loop as one chunk).
    ASSERT_TRUE(get<bool>(about, "chunks")) << "this libomp reports no chunks";
    std::map<int, int> owner = printed_by(traced.out);
    std::vector<int> covered(c.n, 0);
    Events chunks = events_of(timeline, "chunk");
    for (const JsonValue &chunk : chunks) {
        int first = get<int>(chunk, "args", "first"), count = get<int>(chunk, "args", "count");
        for (int i = first; i < first + count; i++) {
            ASSERT_LT(i, c.n);
            covered[i]++;
            EXPECT_EQ(owner.at(i), get<int>(chunk, "args", "thread")) << "iteration " << i;
        }
    }
    EXPECT_EQ(covered, std::vector<int>(c.n, 1));
    if (c.threads > 1) {
        EXPECT_EQ(static_cast<int>(chunks.size()), (c.n + c.chunk - 1) / c.chunk);
    }

    // Each thread waits at the single's barrier, the explicit one, the
    // loop's and, in a team of more than one, the region's end. libgomp's
    // recorder sees the explicit one as a call that a static loop's end
    // makes too, and says so, with the call's place, which names it.
    std::map<int, std::multiset<std::string>> waits;
    for (const JsonValue &wait : events_of(timeline, "barrier")) {
        waits[get<int>(wait, "args", "thread")].insert(get<std::string>(wait, "args", "kind"));
        if (at(wait, "args", "kind") == "explicit-or-static-loop") {
            EXPECT_TRUE(at(wait, "args").HasMember("module")) << wait;
            EXPECT_TRUE(at(wait, "args").HasMember("address")) << wait;
        }
    }
    for (const auto &[thread, kinds] : waits) {
        for (const char *kind : {"single", explicit_kind, "loop"})
            EXPECT_GE(kinds.count(kind), 1u) << "thread " << thread << " at " << kind;
        EXPECT_EQ(kinds.count("region"), c.threads > 1 ? 1u : 0u) << "thread " << thread;
    }
    EXPECT_EQ(static_cast<int>(waits.size()), c.threads);
}

// An event as a viewer places it: from ts to ts + dur, added in doubles.
struct Span {
    double begin, end;
    std::string category;
};

// The metadata comes first: the process, then each thread's name and
// place in the order of the thread numbers.
void expect_metadata(const JsonValue::ConstArray &events, const std::string &program, int threads)
{
    ASSERT_GE(events.Size(), static_cast<rapidjson::SizeType>(1 + 2 * threads));
    EXPECT_EQ(at(events[0], "name"), "process_name");
    EXPECT_EQ(at(events[0], "args", "name"), program);
    for (int t = 0; t < threads; t++) {
        const JsonValue &name = events[static_cast<rapidjson::SizeType>(1 + 2 * t)],
                        &place = events[static_cast<rapidjson::SizeType>(2 + 2 * t)];
        EXPECT_EQ(at(name, "ph"), "M");
        EXPECT_EQ(at(name, "tid"), t);
        EXPECT_EQ(at(name, "args", "name"), "thread " + std::to_string(t));
        EXPECT_EQ(at(place, "name"), "thread_sort_index");
        EXPECT_EQ(at(place, "args", "sort_index"), t);
    }
}

// The events of one thread, in a viewer's order (by start, the longer
// first, an enclosing construct before what it holds), each inside its
// implicit task, chunks inside their loop, each ending where the next
// begins and the last where the loop ends.
void expect_nesting(int tid, std::vector<Span> spans)
{
    auto rank = [](const Span &span) {
        return span.category == "parallel"        ? 0
               : span.category == "implicit-task" ? 1
               : span.category == "loop"          ? 2
                                                  : 3;
    };
    std::sort(spans.begin(), spans.end(), [&](const Span &a, const Span &b) {
        return std::make_tuple(a.begin, -a.end, rank(a)) <
               std::make_tuple(b.begin, -b.end, rank(b));
    });
    const Span *task = nullptr, *loop = nullptr, *previous_chunk = nullptr;
    auto close_loop = [&] {
        if (previous_chunk != nullptr) {
            EXPECT_EQ(previous_chunk->end, loop->end) << "thread " << tid;
        }
        previous_chunk = nullptr;
    };
    for (const Span &span : spans) {
        if (span.category == "implicit-task")
            task = &span;
        if (rank(span) < 2)
            continue;
        ASSERT_NE(task, nullptr) << "thread " << tid << ": " << span.category;
        EXPECT_LE(task->begin, span.begin) << "thread " << tid << ": " << span.category;
        EXPECT_LE(span.end, task->end) << "thread " << tid << ": " << span.category;
        if (span.category == "loop") {
            close_loop();
            loop = &span;
        } else if (span.category == "chunk") {
            ASSERT_NE(loop, nullptr);
            EXPECT_LE(loop->begin, span.begin) << "thread " << tid;
            EXPECT_LE(span.end, loop->end) << "thread " << tid;
            if (previous_chunk != nullptr) {
                EXPECT_EQ(previous_chunk->end, span.begin) << "thread " << tid;
            }
            previous_chunk = &span;
        }
    }
    close_loop();
}

// What a viewer draws: it adds ts + dur in doubles and puts an event inside
// another only when it begins and ends within it. Every time is a whole
// number of 1/1024 µs, so those sums are exact: chunks end exactly where
// the next begins and where their loop ends, and nothing spills out of its
// implicit task. The run starts at 1 µs, and each thread has its name.
// Each event tells, in the same units, the CPU time its thread consumed
// during it.
TEST_P(Tunetrace, TimelineNestsAsAViewerAddsItUp)
{
    const Case c = GetParam();
    std::string path = timeline_path();
    Outcome traced = run_program(TUNETRACE, {std::to_string(c.n), std::to_string(c.chunk)},
                                 with_tool(team_of(c.threads), path));
    ASSERT_EQ(traced.status, 0);
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    EXPECT_EQ(timeline.MemberCount(), 4u);
    EXPECT_EQ(at(timeline, "formatVersion"), 2);
    EXPECT_EQ(at(timeline, "displayTimeUnit"), "ns");
    const JsonValue &about = at(timeline, "otherData");
    EXPECT_EQ(at(about, "recorder"), RECORDER);
    EXPECT_EQ(at(about, "unseen"), preloaded ? Json::array({"master", "static-loop", "atomic"})
                                             : Json::array({"atomic"}));
    EXPECT_TRUE(at(about, "openmp").IsUint64());
    JsonValue::ConstArray events = elements(at(timeline, "traceEvents"));
    expect_metadata(events, "tunetrace", c.threads);

    std::map<int, std::vector<Span>> threads;
    double first = 1e300;
    for (auto k = static_cast<rapidjson::SizeType>(1 + 2 * c.threads); k < events.Size(); k++) {
        const JsonValue &event = events[k];
        ASSERT_EQ(at(event, "ph"), "X") << event;
        double ts = get<double>(event, "ts"), dur = get<double>(event, "dur");
        for (double time : {ts, dur})
            EXPECT_EQ(std::fmod(time * 1024, 1.0), 0.0) << event;
        first = std::min(first, ts);
        threads[get<int>(event, "tid")].push_back({ts, ts + dur, get<std::string>(event, "cat")});
        // One region: each thread's row is its number in the team.
        EXPECT_EQ(at(event, "args", "thread"), at(event, "tid")) << event;
    }
    EXPECT_EQ(first, 1.0);
    ASSERT_EQ(static_cast<int>(threads.size()), c.threads);
    for (const auto &[tid, spans] : threads)
        expect_nesting(tid, spans);
    expect_cpu_times(timeline);
}

INSTANTIATE_TEST_SUITE_P(Runs, Tunetrace,
                         testing::Values(Case{200, 7, 8}, Case{12, 2, 3}, Case{5, 2, 4},
                                         Case{200, 1, 16}, Case{20, 3, 1}),
                         [](const testing::TestParamInfo<Case> &info) {
                             return "n" + std::to_string(info.param.n) + "_chunk" +
                                    std::to_string(info.param.chunk) + "_on" +
                                    std::to_string(info.param.threads);
                         });

// The team blocksum asked for and the team it got, beside the threads that
// printed. With dynamic adjustment the runtime may give fewer threads than
// asked; an if clause that is false asks for one. Its events, master's
// too, tell their thread's CPU time.
struct BlocksumCase {
    const char *name, *n, *threads, *dynamic;
    int requested;
    bool serial;  // the if clause keeps the region to one thread
};

class Blocksum : public testing::TestWithParam<BlocksumCase> {};

TEST_P(Blocksum, TimelineShowsTheTeamItReallyGot)
{
    const BlocksumCase c = GetParam();
    Env team = {{"OMP_NUM_THREADS", c.threads}, {"OMP_DYNAMIC", c.dynamic}};
    std::string path = timeline_path();
    Outcome traced = run_program(BLOCKSUM, {c.n}, with_tool(team, path));
    Outcome plain = run_program(BLOCKSUM, {c.n}, team);
    ASSERT_EQ(traced.status, 0);
    EXPECT_EQ(traced.err, "");
    EXPECT_EQ(lines_of(traced.out).back(), lines_of(plain.out).back());
    if (c.serial) {
        EXPECT_EQ(traced.out, plain.out);
    }
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    EXPECT_EQ(at(timeline, "otherData", "program"), "blocksum");
    Events parallel = events_of(timeline, "parallel");
    ASSERT_EQ(parallel.size(), 1u);
    EXPECT_EQ(at(parallel[0], "args", "requested"), c.requested);
    Events tasks = events_of(timeline, "implicit-task");
    ASSERT_FALSE(tasks.empty());
    int team_size = get<int>(tasks[0], "args", "team");
    EXPECT_EQ(static_cast<int>(tasks.size()), team_size);
    EXPECT_LE(team_size, c.requested);
    if (c.serial) {
        EXPECT_EQ(team_size, 1);
    }
    for (const auto &[i, thread] : printed_by(traced.out))
        EXPECT_LT(thread, team_size) << "iteration " << i;
    // master is drawn where the recorder sees it.
    JsonValue::ConstArray unseen = elements(at(timeline, "otherData", "unseen"));
    bool master_seen = std::find(unseen.begin(), unseen.end(), "master") == unseen.end();
    EXPECT_EQ(events_of(timeline, "master").size(), master_seen ? 1u : 0u);
    expect_cpu_times(timeline);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, Blocksum,
    testing::Values(BlocksumCase{"n20_dynamic_on64", "20", "64", "true", 64, false},
                    BlocksumCase{"n3_if_false_on4", "3", "4", "false", 1, true}),
    [](const testing::TestParamInfo<BlocksumCase> &info) { return std::string(info.param.name); });

// Every schedule a loop can name compiles into entry points of its own;
// under each, the recorder sees every chunk: together they cover the loop
// once, each on the thread that ran its iterations, inside that thread's
// loop, and each tells its thread's CPU time.
class Loops : public testing::TestWithParam<const char *> {};

TEST_P(Loops, EveryChunkIsSeenWhateverTheSchedule)
{
    constexpr int iterations = 60;
    Env team = {{"OMP_NUM_THREADS", "4"}, {"OMP_DYNAMIC", "false"}, {"OMP_SCHEDULE", "dynamic,2"}};
    std::string path = timeline_path();
    Outcome traced = run_program(SCHEDULE_LOOPS, {GetParam()}, with_tool(team, path));
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.err, "");
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    std::map<int, int> ran_by;
    for (const std::string &line : lines_of(traced.out)) {
        std::istringstream words(line);
        int i = 0, thread = 0;
        ASSERT_TRUE(words >> i >> thread) << line;
        ran_by[i] = thread;
    }
    ASSERT_EQ(ran_by.size(), static_cast<std::size_t>(iterations));
    std::vector<int> covered(iterations, 0);
    for (const JsonValue &chunk : events_of(timeline, "chunk")) {
        int thread = get<int>(chunk, "args", "thread"), first = get<int>(chunk, "args", "first");
        int count = get<int>(chunk, "args", "count");
        for (int i = first; i < first + count; i++) {
            ASSERT_TRUE(i >= 0 && i < iterations) << chunk;
            covered[i]++;
            EXPECT_EQ(ran_by.at(i), thread) << "iteration " << i;
        }
        double begin = get<double>(chunk, "ts"), end = begin + get<double>(chunk, "dur");
        bool in_loop = false;
        for (const JsonValue &loop : events_of(timeline, "loop")) {
            double from = get<double>(loop, "ts"), to = from + get<double>(loop, "dur");
            in_loop = in_loop || (at(loop, "args", "thread") == thread && begin >= from - 0.001 &&
                                  end <= to + 0.001);
        }
        EXPECT_TRUE(in_loop) << chunk;
    }
    EXPECT_EQ(covered, std::vector<int>(iterations, 1));
    expect_cpu_times(timeline);
}

// A timeline many times larger than the block the recorder writes it in
// (a quarter of a MiB) is written whole: every chunk of a loop of 20000,
// each iteration in one, and the end of the file after the last.
TEST(Tool, WritesATimelineOfManyBlocksWhole)
{
    constexpr int iterations = 20000;
    std::string path = timeline_path();
    Outcome traced =
        run_program(MILLION_CHUNKS, {std::to_string(iterations)}, with_tool(team_of(2), path));
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.err, "");
    struct stat info{};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_GT(info.st_size, 4 << 18);
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    std::vector<int> covered(iterations, 0);
    for (const JsonValue &chunk : events_of(timeline, "chunk")) {
        int first = get<int>(chunk, "args", "first"), count = get<int>(chunk, "args", "count");
        for (int i = first; i < first + count; i++) {
            ASSERT_TRUE(i >= 0 && i < iterations) << chunk;
            covered[i]++;
        }
    }
    EXPECT_EQ(covered, std::vector<int>(iterations, 1));
    EXPECT_EQ(at(at(timeline, "otherData"), "dropped"), 0);
}

INSTANTIATE_TEST_SUITE_P(Schedules, Loops,
                         testing::Values("monotonic-dynamic", "dynamic", "monotonic-guided",
                                         "guided", "monotonic-runtime", "runtime",
                                         "parallel-for-dynamic", "parallel-for-runtime"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             std::string name = info.param;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// The executable segments of an ELF file, as [first, past) virtual
// addresses: where the code of the program lies.
class CodeSegments {
  public:
    explicit CodeSegments(const std::string &path)
    {
        std::ifstream file(path, std::ios::binary);
        Elf64_Ehdr header{};
        file.read(reinterpret_cast<char *>(&header), sizeof header);
        for (Elf64_Half k = 0; file && k < header.e_phnum; k++) {
            Elf64_Phdr segment{};
            file.seekg(static_cast<std::streamoff>(header.e_phoff +
                                                   static_cast<Elf64_Off>(k) * header.e_phentsize));
            file.read(reinterpret_cast<char *>(&segment), sizeof segment);
            if (segment.p_type == PT_LOAD && (segment.p_flags & PF_X) != 0)
                segments_.emplace_back(segment.p_vaddr, segment.p_vaddr + segment.p_memsz);
        }
    }
    bool empty() const { return segments_.empty(); }
    bool hold(const JsonValue &address) const
    {
        auto at = get<std::uint64_t>(address);
        return std::any_of(segments_.begin(), segments_.end(), [&](const auto &segment) {
            return segment.first <= at && at < segment.second;
        });
    }

  private:
    std::vector<std::pair<unsigned long, unsigned long>> segments_;
};

// What a recorder tells of each loop of regions_loops: region k holds the
// k-th row's loop (7, whose threads each start region 8 or 9, has none).
// libomp names the schedule (runtime is OMP_SCHEDULE's) but not the chunk
// size, and reports one chunk per thread of a static loop, the first of
// each thread's with a chunk size; g++ compiles static loops with no call
// to libgomp, and passes a chunk size of 1 when the clause gives none. g++
// compiles a parallel loop with nothing else in its region into one call
// that starts both, and the libgomp recorder names that loop, as it names
// every region, by the entry of the region's body.
struct LoopRow {
    int region;
    const char *schedule;
    int gomp_chunk_size;  // 0: the libgomp recorder does not see the loop
    bool chunks_cover;    // on libomp, the chunks cover the loop
    bool gomp_combined;   // g++ starts it with its region
};
const LoopRow loop_rows[] = {
    {1, "static", 0, true, false}, {2, "static", 0, false, false}, {3, "dynamic", 2, true, false},
    {4, "guided", 1, true, false}, {5, "dynamic", 4, true, false}, {6, "dynamic", 3, true, true},
    {8, "dynamic", 1, true, true}, {9, "dynamic", 1, true, true},
};
constexpr int regions_in_run = 9, loop_iterations = 30;

// Regions 1 to 9 in the order they began; 8 and 9 inside 7, one started
// by each of its threads. Returns them in that order.
Events expect_regions(const JsonValue &timeline)
{
    Events parallel = events_of(timeline, "parallel");
    EXPECT_EQ(parallel.size(), static_cast<std::size_t>(regions_in_run));
    std::sort(parallel.begin(), parallel.end(), [](const JsonValue &a, const JsonValue &b) {
        return get<int>(a, "args", "region") < get<int>(b, "args", "region");
    });
    std::set<int> encountering_inner;
    for (std::size_t k = 0; k < parallel.size(); k++) {
        const JsonValue &region = parallel[k], &args = at(region, "args");
        int id = static_cast<int>(k) + 1;
        EXPECT_EQ(at(args, "region"), id);
        EXPECT_EQ(at(args, "requested"), id >= 7 ? 2 : 3);
        EXPECT_EQ(at(args, "outer"), id >= 8 ? 7 : 0) << region;
        // 8 and 9 begin on two threads at once.
        if (k > 0 && id != 9) {
            EXPECT_LE(get<double>(parallel[k - 1], "ts"), get<double>(region, "ts"));
        }
        if (id >= 8)
            encountering_inner.insert(get<int>(region, "args", "thread"));
        else
            EXPECT_EQ(at(region, "args", "thread"), 0);
    }
    EXPECT_EQ(encountering_inner, (std::set<int>{0, 1}));
    return parallel;
}

// Each region's team, a thread number per implicit task, once; and every
// other event on a thread of the team of the region it names.
std::map<int, std::set<int>> expect_teams(const JsonValue &timeline, bool nested_active)
{
    std::map<int, std::set<int>> teams;
    for (const JsonValue &task : events_of(timeline, "implicit-task")) {
        int region = get<int>(task, "args", "region");
        EXPECT_TRUE(teams[region].insert(get<int>(task, "args", "thread")).second) << task;
        int team = region >= 8 && !nested_active ? 1 : region >= 7 ? 2 : 3;
        EXPECT_EQ(at(task, "args", "team"), team) << task;
    }
    EXPECT_EQ(static_cast<int>(teams.size()), regions_in_run);
    for (const JsonValue &event : elements(at(timeline, "traceEvents"))) {
        if (at(event, "ph") != "X" || at(event, "cat") == "parallel")
            continue;
        auto team = teams.find(get<int>(event, "args", "region"));
        EXPECT_TRUE(team != teams.end() &&
                    team->second.count(get<int>(event, "args", "thread")) == 1)
            << event;
    }
    return teams;
}

// How many times the chunks of `region` cover each of its loop's iterations.
std::vector<int> coverage(const Events &chunks, int region)
{
    std::vector<int> covered(loop_iterations, 0);
    for (const JsonValue &chunk : chunks) {
        if (at(chunk, "args", "region") != region)
            continue;
        int first = get<int>(chunk, "args", "first"), count = get<int>(chunk, "args", "count");
        EXPECT_TRUE(first >= 0 && count >= 1 && first + count <= loop_iterations) << chunk;
        for (int i = std::max(first, 0); i < std::min(first + count, loop_iterations); i++)
            covered[i]++;
    }
    return covered;
}

// Region after region, one nested in each thread of another, each with a
// loop of its own kind: every event names the region whose team its thread
// was in, regions are numbered in the order they began, a nested one names
// its outer one, and each loop tells its schedule, its size and where in
// the program it is; its chunks count iterations from 0 in the loop's own
// order. Nested regions get teams of two when asked, else of one.
class Regions : public testing::TestWithParam<const char *> {};

TEST_P(Regions, EveryEventNamesItsRegionAndEveryLoopItsPlace)
{
    const bool nested_active = std::string(GetParam()) == "nested";
    std::vector<std::string> args;
    if (nested_active)
        args.push_back("nested");
    Env env = {{"OMP_DYNAMIC", "false"}, {"OMP_SCHEDULE", "dynamic,4"}};
    std::string path = timeline_path();
    Outcome traced = run_program(REGIONS_LOOPS, args, with_tool(env, path));
    Outcome plain = run_program(REGIONS_LOOPS, args, env);
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.err, "");
    EXPECT_EQ(traced.out, plain.out);
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    Events parallel = expect_regions(timeline);
    ASSERT_EQ(parallel.size(), static_cast<std::size_t>(regions_in_run));
    std::map<int, std::set<int>> teams = expect_teams(timeline, nested_active);

    char program[PATH_MAX];
    ASSERT_NE(realpath(REGIONS_LOOPS, program), nullptr);
    CodeSegments code(program);
    ASSERT_FALSE(code.empty());
    for (const JsonValue &region : parallel) {
        EXPECT_EQ(at(region, "args", "module"), program) << region;
        EXPECT_TRUE(code.hold(at(region, "args", "address"))) << region;
        EXPECT_EQ(has(at(region, "args"), "entry"), preloaded) << region;
    }
    // Each loop: one event per thread of its team where the recorder sees
    // it, each telling the loop, and chunks over its logical iterations.
    Events loops = events_of(timeline, "loop"), chunks = events_of(timeline, "chunk");
    for (const LoopRow &row : loop_rows) {
        SCOPED_TRACE("region " + std::to_string(row.region));
        bool seen = !preloaded || row.gomp_chunk_size != 0;
        Json expected = Json::object({{"region", row.region},
                                      {"schedule", row.schedule},
                                      {"iterations", loop_iterations},
                                      {"module", program},
                                      {"address", nullptr},
                                      {"cpu", nullptr},
                                      {"thread", nullptr}});
        if (preloaded)
            expected.set(expected, "chunk_size", row.gomp_chunk_size);
        if (preloaded && row.gomp_combined)
            expected.set(expected, "entry", true);
        std::set<int> threads;
        for (const JsonValue &loop : loops) {
            Json args = at(loop, "args");
            if (at(args, "region") != row.region)
                continue;
            threads.insert(get<int>(loop, "args", "thread"));
            EXPECT_TRUE(code.hold(at(args, "address"))) << loop;
            if (preloaded && row.gomp_combined) {
                EXPECT_EQ(at(args, "address"), at(parallel[row.region - 1], "args", "address"))
                    << loop;
            }
            args.set(args, "address", nullptr);
            args.set(args, "cpu", nullptr);
            args.set(args, "thread", nullptr);
            EXPECT_EQ(args, expected) << loop;
        }
        EXPECT_EQ(threads, seen ? teams.at(row.region) : std::set<int>{});
        std::vector<int> covered = coverage(chunks, row.region);
        std::vector<int> once(loop_iterations, 1), none(loop_iterations, 0);
        // With a chunk size of 2, libomp tells each thread's first: 0-1, 2-3, 4-5.
        std::vector<int> first_chunks = none;
        std::fill(first_chunks.begin(), first_chunks.begin() + 6, 1);
        EXPECT_EQ(covered, !seen ? none : preloaded || row.chunks_cover ? once : first_chunks);
    }
}

INSTANTIATE_TEST_SUITE_P(Nesting, Regions, testing::Values("nested", "default"),
                         [](const testing::TestParamInfo<const char *> &info) {
                             return std::string(info.param);
                         });

// A loop that no region's team runs is told, though no region began: as
// events of region 0 on the initial thread where the runtime tells the
// recorder of it (libomp), else counted in otherData (libgomp).
TEST(Regions, ALoopOutsideEveryRegionIsTold)
{
    std::string path = timeline_path();
    Outcome traced = run_program(REGIONS_LOOPS, {"outside"}, with_tool(team_of(3), path));
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.err, "");
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    EXPECT_TRUE(events_of(timeline, "parallel").empty());
    Events loops = events_of(timeline, "loop");
    if (preloaded) {
        EXPECT_EQ(value_or<int>(at(timeline, "otherData"), "loops_outside", 0), 1);
        EXPECT_TRUE(loops.empty());
    } else {
        EXPECT_FALSE(has(at(timeline, "otherData"), "loops_outside"));
        ASSERT_EQ(loops.size(), 1U);
        EXPECT_EQ(at(loops[0], "args", "thread"), 0);
        EXPECT_EQ(at(loops[0], "args", "region"), 0);
        EXPECT_EQ(coverage(events_of(timeline, "chunk"), 0), std::vector<int>(loop_iterations, 1));
    }
}

// Loops that libgomp starts through entry points of their own are
// recorded as any other, on both runtimes: an ordered one, static schedule
// included, since libgomp hands out its chunks to keep them in order; and
// one counting an unsigned long long index down.
TEST(Regions, LoopsOfTheirOwnEntryPointsAreRecordedAsAnyOther)
{
    const struct {
        const char *mode, *schedule;
    } cases[] = {{"ordered", "static"}, {"unsigned", "dynamic"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        std::string path = timeline_path();
        Outcome traced = run_program(REGIONS_LOOPS, {c.mode}, with_tool(team_of(3), path));
        Outcome plain = run_program(REGIONS_LOOPS, {c.mode}, team_of(3));
        ASSERT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.out, plain.out);
        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());
        std::set<int> threads;
        for (const JsonValue &loop : events_of(timeline, "loop")) {
            threads.insert(get<int>(loop, "args", "thread"));
            EXPECT_EQ(at(loop, "args", "schedule"), c.schedule) << loop;
            EXPECT_EQ(at(loop, "args", "iterations"), loop_iterations) << loop;
        }
        EXPECT_EQ(threads, (std::set<int>{0, 1, 2}));
        EXPECT_EQ(coverage(events_of(timeline, "chunk"), 1), std::vector<int>(loop_iterations, 1));
    }
}

// Regions that libgomp starts through entry points of their own are
// recorded as any other, on both runtimes, and change nothing the program
// prints: a combined parallel sections, whose three sections each recorder
// draws as a loop of them, and a region with a task reduction, whose loop
// is recorded whole.
TEST(Regions, RegionsOfTheirOwnEntryPointsAreRecordedAsAnyOther)
{
    const struct {
        const char *mode;
        int iterations;
    } cases[] = {{"sections", 3}, {"task-reduction", loop_iterations}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        // libomp 19's Archer does not tell ThreadSanitizer how a task
        // reduction's private copies are combined: a race it cannot see
        // past would be reported in a program that has none.
        if (SANITIZED_WITH_THREADS && std::string(c.mode) == "task-reduction")
            continue;
        std::string path = timeline_path();
        Outcome traced = run_program(REGIONS_LOOPS, {c.mode}, with_tool(team_of(3), path));
        Outcome plain = run_program(REGIONS_LOOPS, {c.mode}, team_of(3));
        ASSERT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.out, plain.out);
        EXPECT_EQ(traced.err, plain.err);
        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());
        Events parallel = events_of(timeline, "parallel");
        ASSERT_EQ(parallel.size(), 1U);
        EXPECT_EQ(at(parallel[0], "args", "requested"), 3);
        std::set<int> threads;
        for (const JsonValue &task : events_of(timeline, "implicit-task"))
            threads.insert(get<int>(task, "args", "thread"));
        EXPECT_EQ(threads, (std::set<int>{0, 1, 2}));
        Events loops = events_of(timeline, "loop");
        EXPECT_EQ(loops.size(), 3U);
        for (const JsonValue &loop : loops)
            EXPECT_EQ(at(loop, "args", "iterations"), c.iterations) << loop;
        std::vector<int> covered = coverage(events_of(timeline, "chunk"), 1);
        EXPECT_EQ(std::vector<int>(covered.begin(), covered.begin() + c.iterations),
                  std::vector<int>(c.iterations, 1));
        EXPECT_EQ(std::count(covered.begin(), covered.end(), 0), loop_iterations - c.iterations);
    }
}

// A static loop of fewer iterations than threads, in chunks of two: where
// the runtime reports chunks (libomp hands the last one out whole, past the
// loop's end, and empty ones to the threads with no iteration), each holds
// at least one iteration, within the loop, and every iteration is in one;
// tracemap draws the timeline.
TEST(Regions, AStaticLoopOfFewIterationsHasOnlyItsChunks)
{
    constexpr int iterations = 3;
    std::string path = timeline_path();
    Outcome traced = run_program(REGIONS_LOOPS, {"few"}, with_tool(team_of(4), path));
    ASSERT_EQ(traced.status, 0) << traced.err;
    Launch drawing;
    drawing.args = {"--timeline", path};
    Outcome drawn = run(TRACEMAP, drawing);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    std::vector<int> covered(iterations, 0);
    for (const JsonValue &chunk : events_of(timeline, "chunk")) {
        int first = get<int>(chunk, "args", "first"), count = get<int>(chunk, "args", "count");
        ASSERT_TRUE(first >= 0 && count >= 1 && first + count <= iterations) << chunk;
        for (int i = first; i < first + count; i++)
            covered[i]++;
    }
    if (!preloaded) {
        EXPECT_EQ(covered, std::vector<int>(iterations, 1));
    }
}

// The line of the program's source `file` that first holds `text` after
// line `after`, from 1.
int line_of(const std::string &file, const std::string &text, int after = 0)
{
    std::ifstream source(std::string(TESTS_SOURCE) + "/" + file);
    std::string line;
    for (int number = 1; std::getline(source, line); number++)
        if (number > after && line.find(text) != std::string::npos)
            return number;
    ADD_FAILURE() << text << " is not in " << file;
    return 0;
}

// The libgomp recorder's timeline of doacross_loops on a team of
// `threads`: each of its loops (`doacross_loops` doacross loops of
// `doacross_iterations` outer iterations, then one of `last_iterations`,
// the last run as `ran_by` says) has every iteration in one chunk, and
// each wait is a wait for an ordered turn, and each hold of one begins as
// one of its thread's waits ends.
void expect_doacross_recorded(const JsonValue &timeline, int threads, int doacross_loops,
                              int doacross_iterations, int last_iterations,
                              const std::map<int, int> &ran_by)
{
    // Every thread meets the loops in the same order: each chunk is of
    // the last loop its thread began before it.
    std::map<int, std::vector<double>> loop_begins;
    for (const JsonValue &loop : events_of(timeline, "loop"))
        loop_begins[get<int>(loop, "tid")].push_back(get<double>(loop, "ts"));
    ASSERT_EQ(loop_begins.size(), static_cast<std::size_t>(threads));
    std::vector<std::vector<int>> covered(doacross_loops + 1);
    for (int k = 0; k <= doacross_loops; k++)
        covered[k].assign(k < doacross_loops ? doacross_iterations : last_iterations, 0);
    for (const JsonValue &chunk : events_of(timeline, "chunk")) {
        std::vector<double> &begins = loop_begins[get<int>(chunk, "tid")];
        ASSERT_EQ(begins.size(), covered.size());
        std::sort(begins.begin(), begins.end());
        auto k = std::upper_bound(begins.begin(), begins.end(), get<double>(chunk, "ts")) -
                 begins.begin() - 1;
        ASSERT_GE(k, 0) << chunk;
        std::vector<int> &loop = covered[static_cast<std::size_t>(k)];
        int first = get<int>(chunk, "args", "first"), count = get<int>(chunk, "args", "count");
        for (int i = first; i < first + count; i++) {
            ASSERT_TRUE(i >= 0 && i < static_cast<int>(loop.size())) << chunk;
            loop[static_cast<std::size_t>(i)]++;
            if (k == doacross_loops) {
                EXPECT_EQ(ran_by.at(i), get<int>(chunk, "args", "thread")) << "iteration " << i;
            }
        }
    }
    for (const std::vector<int> &loop : covered)
        EXPECT_EQ(loop, std::vector<int>(loop.size(), 1));
    // Each iteration after the first waits for the one before it, and
    // holds its turn from the end of its last wait until it tells its
    // own done.
    Events waits = events_of(timeline, "mutex-wait"), holds = events_of(timeline, "mutex-held");
    EXPECT_GE(holds.size(), static_cast<std::size_t>(doacross_loops * (doacross_iterations - 1)));
    std::set<std::pair<int, double>> wait_ends;
    for (const JsonValue &event : waits) {
        EXPECT_EQ(get<std::string>(event, "args", "kind"), "ordered") << event;
        wait_ends.emplace(get<int>(event, "tid"),
                          get<double>(event, "ts") + get<double>(event, "dur"));
    }
    for (const JsonValue &event : holds) {
        EXPECT_EQ(get<std::string>(event, "args", "kind"), "ordered") << event;
        auto after =
            wait_ends.lower_bound({get<int>(event, "tid"), get<double>(event, "ts") - 0.01});
        EXPECT_TRUE(after != wait_ends.end() && after->first == get<int>(event, "tid") &&
                    after->second < get<double>(event, "ts") + 0.01)
            << event;
    }
}

// Doacross loops, which libgomp starts through entry points of their own
// for each schedule and index type and then goes on with through the
// _next calls of any loop, whatever the team: the program prints what it
// prints alone, recorded or with the recorder there unasked, and no
// recorder says a doacross loop ran unseen. The
// libgomp recorder records each as a loop of its outer iterations, every
// one in one chunk, and each wait at a depend(sink: ...) as a wait for an
// ordered turn, which tracemap run tells; libomp reports them to the
// tool as any other loop.
TEST(Regions, DoacrossLoopsAreRecordedWithTheirWaits)
{
    // g++ builds two more, with task reductions (see doacross_loops.cpp).
    const int doacross_loops = preloaded ? 13 : 11;
    constexpr int last_iterations = 30, doacross_iterations = 39;
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        Env team = team_of(threads);
        team.emplace_back("OMP_SCHEDULE", "dynamic,2");
        std::string path = timeline_path();
        Outcome traced = run_program(DOACROSS_LOOPS, {}, with_tool(team, path));
        Outcome plain = run_program(DOACROSS_LOOPS, {}, team);
        ASSERT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.err, "");
        std::vector<std::string> lines = lines_of(traced.out), alone = lines_of(plain.out);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(doacross_loops + last_iterations))
            << traced.out;
        ASSERT_EQ(alone.size(), lines.size()) << plain.out;
        EXPECT_TRUE(std::equal(lines.begin(), lines.begin() + doacross_loops, alone.begin()))
            << traced.out;
        // Unasked, the recorder passes every call on, each wait's values too.
        Outcome unasked = run_program(DOACROSS_LOOPS, {}, with_tool(team, ""));
        EXPECT_EQ(unasked.status, 0);
        EXPECT_EQ(unasked.err, "");
        std::vector<std::string> passed = lines_of(unasked.out);
        ASSERT_EQ(passed.size(), alone.size()) << unasked.out;
        EXPECT_TRUE(std::equal(passed.begin(), passed.begin() + doacross_loops, alone.begin()))
            << unasked.out;
        std::map<int, int> ran_by;
        for (auto line = lines.begin() + doacross_loops; line != lines.end(); ++line) {
            std::istringstream words(*line);
            int i = 0, thread = 0;
            ASSERT_TRUE(words >> i >> thread) << *line;
            ran_by[i] = thread;
        }
        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());
        const JsonValue &unseen = at(timeline, "otherData", "unseen");
        EXPECT_EQ(std::count_if(elements(unseen).begin(), elements(unseen).end(),
                                [](const JsonValue &name) {
                                    return get<std::string>(name) == "doacross-loop";
                                }),
                  0)
            << unseen;
        if (preloaded)
            expect_doacross_recorded(timeline, threads, doacross_loops, doacross_iterations,
                                     last_iterations, ran_by);
    }

    Launch launch;
    launch.args = {"run", "--", DOACROSS_LOOPS};
    launch.env = {{"OMP_NUM_THREADS", "3"}, {"OMP_DYNAMIC", "false"}, {"COLUMNS", "1000"}};
    if (SANITIZED_WITH_THREADS)
        launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    Outcome outcome = run(TRACEMAP, launch);
    Outcome plain = run_program(DOACROSS_LOOPS, {}, team_of(3));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    std::vector<std::string> lines = lines_of(outcome.out), alone = lines_of(plain.out);
    ASSERT_GT(lines.size(), alone.size()) << outcome.out;
    EXPECT_TRUE(std::equal(alone.begin(), alone.begin() + doacross_loops, lines.begin()))
        << outcome.out;
    EXPECT_EQ(outcome.out.find("los bucles doacross (ordered con depend)"), std::string::npos)
        << outcome.out;
    EXPECT_EQ(std::regex_search(outcome.out, std::regex("\nel turno ordered .*: se entró [0-9]+ ")),
              preloaded)
        << outcome.out;
}

// A teams construct and a target teams run on the host, two teams each,
// each team running a parallel loop with a team of two: under the recorder
// the program prints and ends as it does alone, and its timeline is drawn,
// every region named at its line of the program. Each league is a region
// of its own (args.league), its team one initial task per team, and each
// team's region is nested in it, started by that team, its loop's
// iterations each run once on libomp (libgomp runs the teams one after
// another, and a static loop unseen). On libgomp a target teams league has
// no place: its one call lies on a line of the code around it.
TEST(Regions, EachTeamOfALeagueRunsItsOwnRegionsUnderIt)
{
    std::string path = timeline_path();
    Env team = team_of(2);
    Outcome traced = run_program(LEAGUE_TEAMS, {}, with_tool(team, path));
    Outcome plain = run_program(LEAGUE_TEAMS, {}, team);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.err, "");

    Launch drawing;
    drawing.args = {"--timeline", path};
    drawing.env = {{"COLUMNS", "1000"}};
    Outcome drawn = run(TRACEMAP, drawing);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");
    const int teams_line = line_of("league_teams.cpp", "#pragma omp teams"),
              target_line = line_of("league_teams.cpp", "#pragma omp target teams"),
              first_loop = line_of("league_teams.cpp", "#pragma omp parallel for"),
              second_loop = line_of("league_teams.cpp", "#pragma omp parallel for", first_loop);
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    std::map<int, int> outer_of, opener_of, league_of_line;
    std::set<int> leagues;
    for (const JsonValue &region : events_of(timeline, "parallel")) {
        int number = get<int>(region, "args", "region");
        if (value_or<bool>(at(region, "args"), "league", false)) {
            leagues.insert(number);
            EXPECT_EQ(at(region, "args", "outer"), 0) << region;
        } else {
            outer_of[number] = get<int>(region, "args", "outer");
            opener_of[number] = get<int>(region, "args", "thread");
        }
    }
    ASSERT_EQ(outer_of.size(), 4u);
    int inner = 0;
    for (const auto &[region, outer] : outer_of) {
        SCOPED_TRACE(region);
        int loop_line = inner++ < 2 ? first_loop : second_loop;
        EXPECT_EQ(coverage(events_of(timeline, "chunk"), region),
                  std::vector<int>(loop_iterations, preloaded ? 0 : 1));
        EXPECT_NE(drawn.out.find("Región " + std::to_string(region) +
                                 " (league_teams.cpp:" + std::to_string(loop_line) + ","),
                  std::string::npos)
            << drawn.out;
    }
    ASSERT_EQ(leagues, (std::set<int>{1, 4}));
    // Each league's team: the initial task of each of its teams.
    std::map<int, std::multiset<int>> teams_of;
    for (const JsonValue &task : events_of(timeline, "implicit-task"))
        if (int region = get<int>(task, "args", "region"); leagues.count(region) > 0)
            teams_of[region].insert(get<int>(task, "args", "thread"));
    EXPECT_EQ(teams_of, (std::map<int, std::multiset<int>>{{1, {0, 1}}, {4, {0, 1}}}));
    // Each team started one region of the league it is of.
    std::map<int, std::multiset<int>> started_by;
    for (const auto &[region, outer] : outer_of)
        started_by[outer].insert(opener_of[region]);
    EXPECT_EQ(started_by, (std::map<int, std::multiset<int>>{{1, {0, 1}}, {4, {0, 1}}}));
    EXPECT_NE(drawn.out.find("Región 1 (league_teams.cpp:" + std::to_string(teams_line) +
                             ", en main): liga de 2 equipos (teams)"),
              std::string::npos)
        << drawn.out;
    EXPECT_NE(drawn.out.find(preloaded
                                 ? std::string("Región 4: liga de 2 equipos (teams)")
                                 : "Región 4 (league_teams.cpp:" + std::to_string(target_line) +
                                       ", en main): liga de 2 equipos (teams)"),
              std::string::npos)
        << drawn.out;
    EXPECT_NE(drawn.out.find("en el equipo 1 de la liga de la región 4"), std::string::npos)
        << drawn.out;
    // A league's rows and lines are its teams'.
    EXPECT_NE(drawn.out.find("\nequipo 1 "), std::string::npos) << drawn.out;
    EXPECT_NE(drawn.out.find("\nequipo 1: "), std::string::npos) << drawn.out;
    // The league's own lines, up to the next region's heading, speak of teams.
    std::size_t league_lines = drawn.out.find("Línea de tiempo de la región 1:");
    ASSERT_NE(league_lines, std::string::npos) << drawn.out;
    std::string league_part =
        drawn.out.substr(league_lines, drawn.out.find("\nRegión ", league_lines) - league_lines);
    EXPECT_EQ(league_part.find("thread"), std::string::npos) << league_part;
}

// A loop of 1000 iterations shared among the two teams of a league
// (distribute parallel for), each team running its share with a team of
// four: under the recorder the program prints and ends as it does alone,
// every iteration run once. Each team's region runs one loop, its share,
// the shares adding up to the whole range; the chunks of each are counted
// from the share's own first iteration and run each of its iterations once,
// and each team's loop is drawn with its chunks (on libomp: libgomp sees
// no static loop g++ compiles).
TEST(Regions, EachTeamRunsItsShareOfADistributedLoopOnce)
{
    std::string path = timeline_path();
    Env team = team_of(4);
    Outcome traced = run_program(DISTRIBUTED_TEAMS, {}, with_tool(team, path));
    Outcome plain = run_program(DISTRIBUTED_TEAMS, {}, team);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.err, "");

    Launch drawing;
    drawing.args = {"--timeline", path};
    drawing.env = {{"COLUMNS", "1000"}};
    Outcome drawn = run(TRACEMAP, drawing);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    std::map<int, int> share_of;
    for (const JsonValue &loop : events_of(timeline, "loop")) {
        int region = get<int>(loop, "args", "region"),
            iterations = get<int>(loop, "args", "iterations");
        EXPECT_EQ(share_of.emplace(region, iterations).first->second, iterations) << loop;
    }
    // g++ runs the teams' static loops inline, unseen by libgomp.
    if (preloaded) {
        EXPECT_TRUE(share_of.empty());
        return;
    }
    ASSERT_EQ(share_of.size(), 2u) << traced.out;
    int whole = 0;
    for (const auto &[region, iterations] : share_of)
        whole += iterations;
    EXPECT_EQ(whole, 1000);
    std::map<int, std::vector<int>> covered;
    for (const auto &[region, iterations] : share_of)
        covered[region].assign(static_cast<std::size_t>(iterations), 0);
    for (const JsonValue &chunk : events_of(timeline, "chunk")) {
        auto share = covered.find(get<int>(chunk, "args", "region"));
        ASSERT_NE(share, covered.end()) << chunk;
        int first = get<int>(chunk, "args", "first"), count = get<int>(chunk, "args", "count");
        ASSERT_TRUE(first >= 0 && count >= 1 &&
                    first + count <= static_cast<int>(share->second.size()))
            << chunk;
        for (int i = first; i < first + count; i++)
            share->second[static_cast<std::size_t>(i)]++;
    }
    for (const auto &[region, runs] : covered)
        EXPECT_EQ(runs, std::vector<int>(runs.size(), 1)) << "region " << region;

    EXPECT_EQ(drawn.out.find("no informó de sus chunks"), std::string::npos) << drawn.out;
    for (const auto &[region, iterations] : share_of) {
        std::size_t heading =
            drawn.out.find("Bucle 1 de la región " + std::to_string(region) + " (");
        ASSERT_NE(heading, std::string::npos) << drawn.out;
        std::string line = drawn.out.substr(heading, drawn.out.find('\n', heading) - heading);
        EXPECT_NE(line.find(", " + std::to_string(iterations) + " iteraciones en "),
                  std::string::npos)
            << line;
    }
}

// The loops libgomp only prepares, a scan's and a static loop's with a task
// reduction, which g++ starts with a call that hands out no chunk and then
// runs inline, pass straight through the libgomp recorder with the barriers
// among their passes, whatever the team: the program prints what it prints
// alone, the timeline says such a loop ran unseen and holds no loop of the
// call's made-up bounds nor any explicit barrier, and the dynamic loop after
// them is recorded whole. libomp reports the scan as two loops of its own
// 100 iterations, one per pass, and the tool writes the second as the first
// one's second pass: tracemap draws one loop, with the step between the
// passes as its work, not as a master.
TEST(Regions, PreparedLoopsPassThroughAndAreSaidUnseen)
{
    constexpr int last_iterations = 30, scanned = 100;
    for (int threads : {1, 3}) {
        SCOPED_TRACE(threads);
        std::string path = timeline_path();
        Outcome traced = run_program(SCAN_LOOPS, {}, with_tool(team_of(threads), path));
        Outcome plain = run_program(SCAN_LOOPS, {}, team_of(threads));
        ASSERT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.err, "");
        std::vector<std::string> lines = lines_of(traced.out), alone = lines_of(plain.out);
        ASSERT_EQ(lines.size(), static_cast<std::size_t>(1 + last_iterations)) << traced.out;
        ASSERT_EQ(alone.size(), lines.size()) << plain.out;
        EXPECT_EQ(lines[0], alone[0]);
        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());
        const JsonValue &unseen = at(timeline, "otherData", "unseen");
        EXPECT_EQ(std::count_if(elements(unseen).begin(), elements(unseen).end(),
                                [](const JsonValue &name) {
                                    return get<std::string>(name) == "prepared-loop";
                                }),
                  preloaded ? 1 : 0)
            << unseen;
        std::map<int, int> loops_of_size;
        for (const JsonValue &loop : events_of(timeline, "loop"))
            loops_of_size[get<int>(loop, "args", "iterations")]++;
        if (preloaded) {
            EXPECT_EQ(loops_of_size, (std::map<int, int>{{last_iterations, threads}}));
            for (const JsonValue &barrier : events_of(timeline, "barrier"))
                EXPECT_NE(at(barrier, "args", "kind"), "explicit") << barrier;
        } else {
            // libomp runs a scan in two passes, each a loop of the scan's own
            // iterations; each thread's second is the first one's second pass.
            EXPECT_EQ(loops_of_size[scanned], 2 * threads);
            Events loops = events_of(timeline, "loop");
            EXPECT_EQ(std::count_if(loops.begin(), loops.end(),
                                    [](const JsonValue &loop) {
                                        const JsonValue &args = at(loop, "args");
                                        return args.HasMember("pass") && at(args, "pass") == 2;
                                    }),
                      threads);
            EXPECT_EQ(loops_of_size[last_iterations], threads);
            EXPECT_EQ(loops_of_size.count(1), 0U);
        }
    }

    Launch launch;
    launch.args = {"run", "--", SCAN_LOOPS};
    launch.env = {{"OMP_NUM_THREADS", "3"}, {"OMP_DYNAMIC", "false"}, {"COLUMNS", "1000"}};
    if (SANITIZED_WITH_THREADS)
        launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.find("los bucles static con scan, reduction(task) o "
                               "lastprivate(conditional), que libgomp solo prepara") !=
                  std::string::npos,
              preloaded)
        << outcome.out;
    EXPECT_EQ(outcome.out.find(", 1 iteración"), std::string::npos) << outcome.out;
    // One loop for the scan on libomp, whose step is no master.
    std::regex scan_loop(
        R"(\nBucle 1 \(.*\): schedule\(static\), 100 iteraciones en 3 chunks; un scan: dos pasadas)");
    EXPECT_EQ(std::regex_search(outcome.out, scan_loop), !preloaded) << outcome.out;
    EXPECT_EQ(outcome.out.find("\nBucle 2 "), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("en el master"), std::string::npos) << outcome.out;
}

// The thread sections_constructs says ran each section, by construct and
// section, from all its lines but the last.
std::map<std::pair<int, int>, int> sections_ran_by(const std::vector<std::string> &lines)
{
    std::map<std::pair<int, int>, int> ran_by;
    for (std::size_t k = 0; k + 1 < lines.size(); k++) {
        std::istringstream words(lines[k]);
        int construct = 0, section = 0, thread = 0;
        EXPECT_TRUE(words >> construct >> section >> thread) << lines[k];
        ran_by[{construct, section}] = thread;
    }
    return ran_by;
}

// The first region of sections_constructs has no loop but its sections:
// drawn from its timeline `text`, no thread's wait at the barrier that
// ends them is called a loop's.
void expect_first_region_waits_at_no_loop(const std::string &text)
{
    std::string drawn_path = timeline_path() + ".drawn.json";
    std::ofstream(drawn_path) << text;
    Launch launch;
    launch.args = {"--timeline", drawn_path};
    launch.env = {{"COLUMNS", "1000"}};
    Outcome drawn = run(TRACEMAP, launch);
    std::remove(drawn_path.c_str());
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    for (const std::string &line : lines_of(drawn.out.substr(0, drawn.out.find("\nRegión 2 ")))) {
        if (line.rfind("thread ", 0) != 0 && line.rfind("Cada uno", 0) != 0)
            continue;
        EXPECT_EQ(line.find("en la del bucle"), std::string::npos) << drawn.out;
        EXPECT_EQ(line.find("en la barrera del bucle"), std::string::npos) << drawn.out;
    }
}

// Sections, plain, with nowait and combined with their region, on both
// runtimes: each construct is a loop of the schedule sections whose chunks
// are its sections, and each section is in exactly one chunk, on the
// thread the program says ran it; the program prints what it prints alone.
// libgomp hands out one section at a time, each its own chunk; libomp
// deals each thread one block of sections at once, as a static loop's
// iterations, balanced or, as KMP_SCHEDULE may ask, greedy, and the tool
// makes the block one chunk: with four sections on three threads the two
// splits differ.
TEST(Regions, EachSectionIsInOneChunkOnTheThreadThatRanIt)
{
    constexpr int constructs = 3;
    const int sections[constructs] = {3, 2, 4};
    for (const char *split : {"", "static,greedy", "static,balanced"}) {
        SCOPED_TRACE(split);
        std::string path = timeline_path();
        Env team = team_of(3);
        if (*split != '\0')
            team.emplace_back("KMP_SCHEDULE", split);
        Outcome traced = run_program(SECTIONS_CONSTRUCTS, {}, with_tool(team, path));
        Outcome plain = run_program(SECTIONS_CONSTRUCTS, {}, team);
        ASSERT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.err, "");
        std::vector<std::string> lines = lines_of(traced.out), alone = lines_of(plain.out);
        ASSERT_EQ(lines.size(), 10U) << traced.out;
        ASSERT_EQ(alone.size(), lines.size()) << plain.out;
        EXPECT_EQ(lines.back(), alone.back());
        std::map<std::pair<int, int>, int> ran_by = sections_ran_by(lines);
        std::string text;
        {
            std::ifstream file(path);
            text.assign(std::istreambuf_iterator<char>(file), {});
        }
        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());
        const JsonValue &unseen = at(timeline, "otherData", "unseen");
        EXPECT_EQ(std::count_if(
                      elements(unseen).begin(), elements(unseen).end(),
                      [](const JsonValue &name) { return get<std::string>(name) == "sections"; }),
                  0)
            << unseen;
        // Each thread's loops in the order it met them: the first region's
        // two constructs, then the second region's one.
        std::map<int, std::vector<std::reference_wrapper<const JsonValue>>> loops_of;
        for (const JsonValue &loop : events_of(timeline, "loop")) {
            EXPECT_EQ(at(loop, "args", "schedule"), "sections") << loop;
            loops_of[get<int>(loop, "args", "thread")].emplace_back(loop);
        }
        std::map<std::pair<int, int>, int> chunks_of;
        for (const JsonValue &chunk : events_of(timeline, "chunk")) {
            int tid = get<int>(chunk, "args", "thread");
            double ts = get<double>(chunk, "ts");
            const auto &own = loops_of[tid];
            auto holder = std::find_if(own.begin(), own.end(), [&](const JsonValue &loop) {
                double begin = get<double>(loop, "ts");
                return begin <= ts && ts < begin + get<double>(loop, "dur");
            });
            ASSERT_NE(holder, own.end()) << chunk;
            int construct = static_cast<int>(holder - own.begin());
            int first = get<int>(chunk, "args", "first"), count = get<int>(chunk, "args", "count");
            if (preloaded) {
                EXPECT_EQ(count, 1) << chunk;
            }
            for (int section = first; section < first + count; section++) {
                chunks_of[{construct, section}]++;
                ASSERT_EQ(ran_by.count({construct, section}), 1U) << chunk;
                EXPECT_EQ(ran_by.at({construct, section}), tid) << chunk;
            }
        }
        ASSERT_EQ(loops_of.size(), 3U);
        for (int construct = 0; construct < constructs; construct++) {
            for (const auto &[tid, own] : loops_of) {
                ASSERT_EQ(own.size(), static_cast<std::size_t>(constructs)) << "thread " << tid;
                EXPECT_EQ(at(own[construct].get(), "args", "iterations"), sections[construct]);
            }
            for (int section = 0; section < sections[construct]; section++)
                EXPECT_EQ((chunks_of[{construct, section}]), 1)
                    << "section " << section << " of " << construct;
        }
        expect_first_region_waits_at_no_loop(text);
    }
}

// A barrier of each kind, in a program built with debug information: each
// thread's wait is named by its construct, the explicit one included, on
// both runtimes; libgomp's recorder writes the static loop's end and the
// barrier directive as calls it cannot tell apart, which tracemap names by
// their source lines. Where those lines cannot be read, tracemap says
// which two a wait may be, never one of them.
TEST(Run, EachBarrierIsNamedByItsConstruct)
{
    std::string path = timeline_path();
    Outcome traced = run_program(BARRIER_KINDS, {}, with_tool(team_of(3), path));
    Outcome plain = run_program(BARRIER_KINDS, {}, team_of(3));
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.err, "");
    std::ifstream file(path);
    std::string text(std::istreambuf_iterator<char>(file), {});
    ASSERT_FALSE(text.empty());
    // Each thread is in each single once, one of them executing it.
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    Events singles = events_of(timeline, "single");
    EXPECT_EQ(singles.size(), 6U);
    EXPECT_EQ(std::count_if(
                  singles.begin(), singles.end(),
                  [](const JsonValue &single) { return at(single, "args", "executor") == true; }),
              2);
    const std::string unsure = "en una barrera (explícita o del final de un bucle static)";
    auto draw = [&](const std::string &timeline) {
        std::string drawn_path = timeline_path() + ".drawn.json";
        std::ofstream(drawn_path) << timeline;
        Launch launch;
        launch.args = {"--timeline", drawn_path};
        launch.env = {{"COLUMNS", "1000"}};
        Outcome drawn = run(TRACEMAP, launch);
        std::remove(drawn_path.c_str());
        EXPECT_EQ(drawn.status, 0) << drawn.err;
        std::vector<std::string> waits;
        for (const std::string &line : lines_of(drawn.out))
            if (line.rfind("thread ", 0) == 0 && line.find("esperó") != std::string::npos)
                waits.push_back(line);
        EXPECT_EQ(waits.size(), 9U) << drawn.out;
        return std::make_pair(drawn.out, waits);
    };
    // The first region's threads, then the second's, which wait only at
    // the single's (which libomp 19 tells the tool of no barrier for), then
    // the third's, only at the explicit one that ends its body.
    const auto [named, named_waits] = draw(text);
    for (std::size_t t = 6; t < named_waits.size(); t++) {
        EXPECT_NE(named_waits[t].find("en la explícita"), std::string::npos) << named;
        EXPECT_EQ(named_waits[t].find(unsure), std::string::npos) << named;
    }
    for (std::size_t t = 0; t < 6 && t < named_waits.size(); t++) {
        if (t >= 3 && !preloaded)
            break;
        const std::string &line = named_waits[t];
        for (const char *kind : {"en la del single", "en la explícita", "en la del bucle"})
            EXPECT_EQ(line.find(kind) != std::string::npos,
                      t < 3 || std::string(kind) == "en la del single")
                << kind << "\n"
                << named;
        EXPECT_EQ(line.find(unsure), std::string::npos) << named;
    }

    // The same file with its program gone: no line to read.
    std::string gone = text;
    for (std::size_t at = gone.find(BARRIER_KINDS); at != std::string::npos;
         at = gone.find(BARRIER_KINDS, at))
        gone.replace(at, std::strlen(BARRIER_KINDS), "/nonexistent/barrier_kinds");
    const auto [unnamed, unnamed_waits] = draw(gone);
    for (std::size_t t = 0; t < 3 && t < unnamed_waits.size(); t++) {
        const std::string &line = unnamed_waits[t];
        EXPECT_EQ(line.find(unsure) != std::string::npos, preloaded) << unnamed;
        EXPECT_EQ(line.find("en la explícita") != std::string::npos, !preloaded) << unnamed;
    }
    EXPECT_EQ(unnamed.find("?: espera " + unsure) != std::string::npos, preloaded) << unnamed;
}

// Without TRACEMAP_TIMELINE the recorder stays out; a timeline it cannot
// write costs one line on standard error and nothing else.
TEST(Tool, StaysOutUnlessAskedAndReportsWhatItCannotWrite)
{
    Env env = with_tool({{"OMP_NUM_THREADS", "2"}, {"OMP_DYNAMIC", "false"}}, "");
    Outcome unasked = run_program(BLOCKSUM, {"5"}, env);
    EXPECT_EQ(unasked.status, 0);
    EXPECT_EQ(unasked.err, "");
    // A serial run prints the same bytes in every run: the same with the
    // recorder there, unasked.
    Outcome serial = run_program(BLOCKSUM, {"3"}, env);
    Outcome plain = run_program(BLOCKSUM, {"3"}, {{"OMP_NUM_THREADS", "2"}});
    EXPECT_EQ(serial.status, 0);
    EXPECT_EQ(serial.out, plain.out);
    EXPECT_EQ(serial.err, "");

    env.back().second = "/no/such/dir/timeline.json";
    Outcome unwritable = run_program(BLOCKSUM, {"5"}, env);
    EXPECT_EQ(unwritable.status, 0);
    EXPECT_EQ(unwritable.err, tool + ": no se puede escribir /no/such/dir/timeline.json: "
                                     "No such file or directory\n");
    EXPECT_EQ(lines_of(unwritable.out).back(), blocksum_total_line(10));
}

// The timeline is written beside its place and renamed into it: a link
// planted there is replaced, not followed, and a write cut short (here by
// a file size limit) leaves the old timeline whole and says so. Neither
// leaves a file of its own behind.
TEST(Tool, WritesTheTimelineWholeOrNotAtAll)
{
    TempDirectory directory;
    std::string path = directory.path() + "/timeline.json", victim = directory.path() + "/victim";
    auto contents = [](const std::string &file) {
        std::ifstream in(file);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    std::ofstream(victim) << "precious\n";
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    Outcome planted = run_program(BLOCKSUM, {"5"}, with_tool(team_of(4), path));
    EXPECT_EQ(planted.status, 0);
    EXPECT_EQ(planted.err, "");
    EXPECT_EQ(contents(victim), "precious\n");
    struct stat info{};
    ASSERT_EQ(lstat(path.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    std::string whole = contents(path);
    EXPECT_FALSE(parse_json(whole, path).HasParseError());
    EXPECT_EQ(directory.entries(), (std::vector<std::string>{"timeline.json", "victim"}));

    // A device is written as it is: nothing is made beside it or put in
    // its place.
    Outcome discarded = run_program(BLOCKSUM, {"5"}, with_tool(team_of(2), "/dev/null"));
    EXPECT_EQ(discarded.status, 0);
    EXPECT_EQ(discarded.err, "");
    ASSERT_EQ(lstat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    // The new timeline is larger than the limit of 1 KB; the old one stays.
    // (ThreadSanitizer's runtime itself dies under such a limit.)
    if (SANITIZED_WITH_THREADS)
        GTEST_SKIP() << "no file size limit under ThreadSanitizer";
    Launch limited;
    limited.args = {"-c", "ulimit -f 2 && exec \"$0\" 20", BLOCKSUM};
    limited.env = with_tool(team_of(8), path);
    Outcome cut = run("/bin/bash", limited);
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.err, tool + ": no se puede escribir " + path + ": File too large\n");
    EXPECT_EQ(contents(path), whole);
    EXPECT_EQ(directory.entries(), (std::vector<std::string>{"timeline.json", "victim"}));
}

// The timeline's place is fixed when the recorder loads: a relative path
// names a file in the folder the program started in, though the program
// changes folder before its end. A FIFO there that nobody reads is not
// waited for: one line says so, and the program ends as it would.
TEST(Tool, WritesTheTimelineWhereItWasAskedWithoutWaiting)
{
    TempDirectory started, moved;
    Launch launch;
    launch.args = {moved.path()};
    launch.env = with_tool(team_of(2), "timeline.json");
    launch.folder = started.path();
    Outcome outcome = run(CHANGES_FOLDER, launch);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(started.entries(), std::vector<std::string>{"timeline.json"});
    EXPECT_EQ(moved.entries(), std::vector<std::string>{});
    EXPECT_TRUE(read_timeline(started.path() + "/timeline.json").IsObject());

    std::string fifo = started.path() + "/unread";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Outcome unread = run_program(CHANGES_FOLDER, {moved.path()}, with_tool(team_of(2), fifo));
    EXPECT_FALSE(unread.hung);
    EXPECT_EQ(unread.status, 0) << unread.err;
    EXPECT_EQ(unread.err,
              tool + ": no se puede escribir " + fifo + ": No such device or address\n");
}

// After a region nested in another, a thread is again the thread it was in
// the outer one: each of the team's two threads waits at the outer barrier
// under its own number. Both recorders see the nested regions.
TEST(Tool, GivesAThreadItsNumberBackAfterANestedRegion)
{
    std::string path = timeline_path();
    Outcome outcome = run_program(NESTED_REGIONS, {}, with_tool({}, path));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    std::multiset<int> waiting;
    for (const JsonValue &wait : events_of(timeline, "barrier"))
        if (at(wait, "args", "kind") == explicit_kind)
            waiting.insert(get<int>(wait, "args", "thread"));
    EXPECT_EQ(waiting, (std::multiset<int>{0, 1}));
    EXPECT_EQ(events_of(timeline, "parallel").size(), 3u);
}

// A reduction of a team of more than four threads: libomp combines the
// threads' copies in a barrier of its own at the end of the region (or
// loop) that has the clause, before the region's own; the tool records
// each thread's wait there as its region's barrier, and the waits of a
// thread do not overlap. A team of four combines them with atomic
// instructions, and waits only at the region's end. libgomp always
// combines them with atomics.
TEST(Tool, RecordsTheBarrierWhereLibompCombinesAReduction)
{
    for (int threads : {4, 8}) {
        SCOPED_TRACE(threads);
        std::string path = timeline_path();
        Outcome traced = run_program(BARRIER_KINDS, {}, with_tool(team_of(threads), path));
        Outcome plain = run_program(BARRIER_KINDS, {}, team_of(threads));
        ASSERT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.out, plain.out);
        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());
        // The second region's waits at its end, each thread's in time order.
        std::map<int, std::vector<std::pair<double, double>>> ends;
        for (const JsonValue &barrier : events_of(timeline, "barrier"))
            if (at(barrier, "args", "region") == 2 && at(barrier, "args", "kind") == "region") {
                double ts = get<double>(barrier, "ts");
                ends[get<int>(barrier, "args", "thread")].emplace_back(
                    ts, ts + get<double>(barrier, "dur"));
            }
        if (preloaded)
            continue;
        ASSERT_EQ(ends.size(), static_cast<std::size_t>(threads));
        for (auto &[tid, waits] : ends) {
            std::sort(waits.begin(), waits.end());
            EXPECT_EQ(waits.size(), threads > 4 ? 2U : 1U) << "thread " << tid;
            for (std::size_t k = 1; k < waits.size(); k++)
                EXPECT_LE(waits[k - 1].second, waits[k].first) << "thread " << tid;
        }
    }
}

// Each region of reduction_loops, by its number: how many threads each
// combined its reductions (its holds; of the doacross nest, region 3,
// none). Each combining, its waits too, lies within its thread's implicit
// task of that region; a doacross wait is libgomp's ordered turn.
std::map<int, std::map<int, int>> combinings_of(const JsonValue &timeline)
{
    Events tasks = events_of(timeline, "implicit-task");
    std::map<int, std::map<int, int>> combined;
    for (const char *category : {"mutex-wait", "mutex-held"})
        for (const JsonValue &event : events_of(timeline, category)) {
            int region = get<int>(event, "args", "region"),
                thread = get<int>(event, "args", "thread");
            double begin = get<double>(event, "ts"), end = begin + get<double>(event, "dur");
            std::string kind = get<std::string>(at(event, "args"), "kind");
            std::string expected = preloaded ? "atomic" : "reduction";
            EXPECT_EQ(kind, region == 3 ? "ordered" : expected) << event;
            EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(), [&](const JsonValue &task) {
                double from = get<double>(task, "ts");
                return get<int>(task, "args", "region") == region &&
                       get<int>(task, "args", "thread") == thread && from <= begin &&
                       end <= from + get<double>(task, "dur");
            })) << event;
            if (region != 3 && std::string(category) == "mutex-held")
                combined[region][thread]++;
        }
    return combined;
}

// The combinings of one construct's reductions on a team of `size`, by
// thread, as its runtime's method makes them, and the line tracemap's
// drawing `out` says them in.
void expect_combinings(const std::map<int, int> &combined, int size, bool user_defined,
                       const std::string &out)
{
    int total = 0;
    for (const auto &[thread, count] : combined)
        total += count;
    std::map<int, int> once_each;
    if (user_defined || (!preloaded && size == 1))
        for (int t = 0; t < size; t++)
            once_each[t] = 1;
    if (preloaded || size <= 4) {
        EXPECT_EQ(combined, once_each);
    } else {
        EXPECT_EQ(total, size - 1);
    }
    const std::string combining =
        preloaded ? "la combinación de las reduction (bajo el lock de los atomic)"
                  : "la combinación de las reduction";
    if (total > 0) {
        EXPECT_NE(out.find("\n" + combining + ": se entró " +
                           (total == 1 ? std::string("1 vez") : std::to_string(total) + " veces")),
                  std::string::npos)
            << out;
    }
}

// The combining of a construct's reductions, on teams of 1, 4 and 16
// threads, in reduction_loops: a sum (reduction(+)), then a user-defined
// reduction, then a doacross nest. Each combining lies within its
// thread's implicit task, and each runtime combines as its method has it:
// libgomp with an atomic instruction for the sum, and under its atomic
// lock once a thread for the other; libomp, alone, once, whatever the
// reduction; in a team of up to four threads, with atomic instructions
// for the sum (nothing to see) and under clang's reduction critical once
// a thread for the other; in a larger one in a tree, once for each
// thread's copies but the first thread's. tracemap says the combining so,
// never as a critical or an atomic of the source's, and names the nest by
// its directive's line.
TEST(Reductions, EachThreadCombinesWithinItsTaskAsItsRuntimeDoes)
{
    const int sum_line = line_of("reduction_loops.cpp", "reduction(+ : suma)"),
              mixed_line = line_of("reduction_loops.cpp", "reduction(mezcla : punto)"),
              nest_line = line_of("reduction_loops.cpp", "#pragma omp for ordered(2)");
    for (int threads : {1, 4, 16}) {
        SCOPED_TRACE(threads);
        std::string path = timeline_path();
        Outcome traced = run_program(REDUCTION_LOOPS, {}, with_tool(team_of(threads), path));
        Outcome plain = run_program(REDUCTION_LOOPS, {}, team_of(threads));
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.out.rfind("suma 499500, punto 499500 -999000, rejilla ", 0), 0U)
            << plain.out;
        ASSERT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.out, plain.out);
        EXPECT_EQ(traced.err, "");
        Launch drawing;
        drawing.args = {"--timeline", path};
        drawing.env = {{"COLUMNS", "1000"}};
        Outcome drawn = run(TRACEMAP, drawing);
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        EXPECT_EQ(drawn.err, "");
        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());

        std::map<int, int> team;  // by region
        for (const JsonValue &task : events_of(timeline, "implicit-task"))
            team[get<int>(task, "args", "region")]++;
        ASSERT_EQ(team.size(), 3U);
        std::map<int, std::map<int, int>> combined = combinings_of(timeline);
        for (int region : {1, 2}) {
            SCOPED_TRACE(region);
            expect_combinings(combined[region], team[region], region == 2, drawn.out);
        }
        EXPECT_EQ(drawn.out.find("el critical"), std::string::npos) << drawn.out;
        EXPECT_EQ(drawn.out.find("el atomic"), std::string::npos) << drawn.out;
        // Each at the user's line: the regions at their directives, the
        // nest by its loop directive's, not by one of its for statements.
        for (int line : {sum_line, mixed_line})
            EXPECT_NE(drawn.out.find("(reduction_loops.cpp:" + std::to_string(line) + ", en main)"),
                      std::string::npos)
                << line << "\n"
                << drawn.out;
        EXPECT_TRUE(std::regex_search(
            drawn.out, std::regex("\nBucle 1 de la región 3 \\(reduction_loops\\.cpp:" +
                                  std::to_string(nest_line) + ", en main\\): schedule\\(dynamic")))
            << drawn.out;
    }
}

// Regions that run serialized, a team of one each (a region of one thread
// in another, and a nest 20 deep past the one active level), each hold
// their own implicit task, and each is nested in the one its thread was in:
// the timeline is drawn, and the program prints as it does alone.
TEST(Tool, FilesEachSerializedRegionsTaskUnderItsRegion)
{
    constexpr int nest_depth = 20, regions = 2 + nest_depth;
    std::string path = timeline_path();
    Outcome traced = run_program(SERIALIZED_REGIONS, {}, with_tool(team_of(2), path));
    Outcome plain = run_program(SERIALIZED_REGIONS, {}, team_of(2));
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "1 20 1\n");
    EXPECT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.out, plain.out);
    EXPECT_EQ(traced.err, "");

    Launch drawing;
    drawing.args = {"--timeline", path};
    Outcome drawn = run(TRACEMAP, drawing);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");

    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    std::map<int, int> outer_of, expected_outer;
    for (const JsonValue &region : events_of(timeline, "parallel"))
        outer_of[get<int>(region, "args", "region")] = get<int>(region, "args", "outer");
    for (int region = 1; region <= regions; region++)
        expected_outer[region] = region == 1 || region == 3 ? 0 : region - 1;
    EXPECT_EQ(outer_of, expected_outer);
    std::map<int, std::multiset<int>> tasks, expected_tasks;
    for (const JsonValue &task : events_of(timeline, "implicit-task"))
        tasks[get<int>(task, "args", "region")].insert(get<int>(task, "args", "thread"));
    for (int region = 1; region <= regions; region++)
        expected_tasks[region] = region == 3 ? std::multiset<int>{0, 1} : std::multiset<int>{0};
    EXPECT_EQ(tasks, expected_tasks);
}

// A program that exits inside a region, while the rest of its team may
// still be recording: its timeline is written as each thread's events
// stood, and drawn, every run, and its output and status are its own.
TEST(Tool, WritesTheTimelineOfAProgramThatExitsInsideARegion)
{
    for (int attempt = 0; attempt < 4; attempt++) {
        SCOPED_TRACE(attempt);
        std::string path = timeline_path();
        Env env = team_of(4);
        // The program ends with its team running, as it means to, which
        // ThreadSanitizer would report as threads leaked.
        if (const char *options = std::getenv("TSAN_OPTIONS"); SANITIZED_WITH_THREADS)
            env.emplace_back("TSAN_OPTIONS", std::string(options != nullptr ? options : "") +
                                                 " report_thread_leaks=0");
        Outcome traced = run_program(EXITS_IN_REGION, {}, with_tool(env, path));
        EXPECT_FALSE(traced.hung);
        EXPECT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.out, "sale dentro de la región\n");
        EXPECT_EQ(traced.err, "");

        Launch drawing;
        drawing.args = {"--timeline", path};
        drawing.env = {{"COLUMNS", "1000"}};
        Outcome drawn = run(TRACEMAP, drawing);
        ASSERT_EQ(drawn.status, 0) << drawn.err;
        EXPECT_EQ(drawn.err, "");
        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());
        EXPECT_EQ(events_of(timeline, "parallel").size(), 1u);
        // The region was left open by exit(), and the timeline says so. A
        // thread of the team that had not yet begun its implicit task then,
        // as on a loaded machine, has none, and its line says it had not.
        EXPECT_EQ(at(timeline, "otherData", "cut"), "exit");
        auto begun = static_cast<long>(events_of(timeline, "implicit-task").size());
        EXPECT_GE(begun, 1);
        EXPECT_LE(begun, 4);
        const std::string not_begun = "no había empezado su tarea cuando terminó el programa";
        long said = 0;
        for (std::size_t at = drawn.out.find(not_begun); at != std::string::npos;
             at = drawn.out.find(not_begun, at + 1))
            said++;
        EXPECT_EQ(said, 4 - begun) << drawn.out;
    }
}

// Each thread of `region` ends its one loop there within its implicit task,
// and before it first waits at a barrier.
void expect_loops_end_before_waits(const JsonValue &timeline, int region, int team)
{
    auto end_of = [](const JsonValue &event) {
        return get<double>(event, "ts") + get<double>(event, "dur");
    };
    std::map<int, double> task_end, loop_end, first_wait;
    for (const JsonValue &task : events_of(timeline, "implicit-task"))
        if (get<int>(task, "args", "region") == region)
            task_end[get<int>(task, "args", "thread")] = end_of(task);
    for (const JsonValue &loop : events_of(timeline, "loop"))
        if (get<int>(loop, "args", "region") == region)
            loop_end[get<int>(loop, "args", "thread")] = end_of(loop);
    for (const JsonValue &wait : events_of(timeline, "barrier")) {
        int thread = get<int>(wait, "args", "thread");
        double begin = get<double>(wait, "ts");
        if (get<int>(wait, "args", "region") == region &&
            (first_wait.count(thread) == 0 || begin < first_wait[thread]))
            first_wait[thread] = begin;
    }
    EXPECT_EQ(loop_end.size(), static_cast<std::size_t>(team));
    for (const auto &[thread, end] : loop_end) {
        EXPECT_LE(end, task_end[thread]) << "thread " << thread;
        EXPECT_LE(end, first_wait.count(thread) > 0 ? first_wait[thread] : end)
            << "thread " << thread;
    }
}

// A program that cancels regions, a loop and sections, with cancellation
// on and off: under the recorder it ends as it does alone, with its own
// output and status, and its timeline holds every region's team and is
// drawn. Where a region is cancelled while the rest of the team waits at a
// barrier or a loop's end, the libgomp recorder adds no barrier at the
// tasks' end that a cancelled team cannot pass: none of the last two
// regions' threads waits at one, and each does when nothing was cancelled.
// libomp 19 alone hangs in most cancelled runs of the program, so there it
// runs cancelled only the region of the cancelled loop, whose end libomp
// does not tell the tool: each thread's loop ends within its task, and no
// later than its wait at the loop's barrier.
TEST(Tool, LetsACancelledTeamEndAsItDoesAlone)
{
    const struct {
        const char *cancellation;
        std::vector<std::string> args;
        const char *out;
    } cases[] = {{"true", {}, "4 4 0 0\n"}, {"true", {"loop"}, "4\n"}, {"false", {}, "4 4 4 4\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.cancellation) + (c.args.empty() ? "" : " loop"));
        bool cancelling = std::string(c.cancellation) == "true";
        if (cancelling && c.args.empty() != preloaded)
            continue;
        const int regions = c.args.empty() ? 4 : 1;
        Env env = team_of(4);
        env.emplace_back("OMP_CANCELLATION", c.cancellation);
        Outcome plain = run_program(CANCEL_REGIONS, c.args, env);
        ASSERT_EQ(plain.status, 0) << plain.err;
        EXPECT_EQ(plain.out, c.out);

        std::string path = timeline_path();
        Outcome traced = run_program(CANCEL_REGIONS, c.args, with_tool(env, path));
        EXPECT_FALSE(traced.hung);
        EXPECT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.out, plain.out);
        EXPECT_EQ(traced.err, "");

        Launch drawing;
        drawing.args = {"--timeline", path};
        drawing.env = {{"COLUMNS", "100"}};
        Outcome drawn = run(TRACEMAP, drawing);
        EXPECT_FALSE(drawn.hung);
        EXPECT_EQ(drawn.status, 0) << drawn.err;
        EXPECT_EQ(drawn.err, "");
        for (int region = 1; region <= regions; region++)
            EXPECT_NE(drawn.out.find("Región " + std::to_string(region) + " (cancel_regions.cpp:"),
                      std::string::npos)
                << drawn.out;

        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());
        EXPECT_EQ(events_of(timeline, "parallel").size(), static_cast<std::size_t>(regions));
        std::map<int, int> tasks, expected_tasks;
        for (const JsonValue &task : events_of(timeline, "implicit-task"))
            tasks[get<int>(task, "args", "region")]++;
        for (int region = 1; region <= regions; region++)
            expected_tasks[region] = 4;
        EXPECT_EQ(tasks, expected_tasks);
        expect_loops_end_before_waits(timeline, 1, 4);
        if (!preloaded)
            continue;
        std::map<int, int> region_waits;
        for (const JsonValue &wait : events_of(timeline, "barrier"))
            if (at(wait, "args", "kind") == "region")
                region_waits[get<int>(wait, "args", "region")]++;
        for (int region : {3, 4})
            EXPECT_EQ(region_waits[region], cancelling ? 0 : 4) << "region " << region;
    }
}

// A second tool that is this one, or that does not load, is refused in one
// line, and the run is recorded all the same. (Under ThreadSanitizer the
// next tool must be Archer.)
TEST(Tool, RefusesANextToolThatIsItselfOrDoesNotLoad)
{
    if (SANITIZED_WITH_THREADS)
        GTEST_SKIP() << "the next tool is Archer here";
    if (preloaded)
        GTEST_SKIP() << "libgomp loads no OpenMP tool, so there is no next one";
    const std::pair<std::string, std::string> cases[] = {
        {TOOL_LIBRARY, "libtracemap-ompt: TRACEMAP_NEXT_TOOL=" TOOL_LIBRARY
                       " es esta misma herramienta: no se carga otra vez\n"},
        {"/no/such/tool.so", "libtracemap-ompt: no se carga TRACEMAP_NEXT_TOOL: /no/such/tool.so: "
                             "cannot open shared object file: No such file or directory\n"},
    };
    for (const auto &[next, message] : cases) {
        std::string path = timeline_path();
        Env env = with_tool(team_of(2), path);
        env.emplace_back("TRACEMAP_NEXT_TOOL", next);
        Outcome outcome = run_program(BLOCKSUM, {"5"}, env);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.err, message);
        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());
        EXPECT_EQ(events_of(timeline, "implicit-task").size(), 2u);
    }
}

// The recorder shows no symbol but those it is found by: the OpenMP tool
// the one the runtime looks up, the libgomp recorder the GOMP_* functions
// it stands in for. And the program is named by its own file, whatever
// argv[0] says.
TEST(Tool, ExportsOnlyItsEntryPointAndNamesTheProgramByItsFile)
{
    Launch symbols;
    symbols.args = {"-D", "--defined-only", TOOL_LIBRARY};
    Outcome nm = run("/usr/bin/nm", symbols);
    ASSERT_EQ(nm.status, 0) << nm.err;
    std::vector<std::string> lines = lines_of(nm.out);
    if (preloaded) {
        ASSERT_FALSE(lines.empty());
        // The lock functions in the version programs call today, and the
        // version itself.
        const std::set<std::string> lock_functions = {" T omp_set_lock@@OMP_3.0",
                                                      " T omp_unset_lock@@OMP_3.0",
                                                      " T omp_test_lock@@OMP_3.0",
                                                      " T omp_set_nest_lock@@OMP_3.0",
                                                      " T omp_unset_nest_lock@@OMP_3.0",
                                                      " T omp_test_nest_lock@@OMP_3.0",
                                                      " A OMP_3.0"};
        for (const std::string &line : lines) {
            std::string symbol = line.substr(line.find(' '));
            symbol.erase(symbol.find_last_not_of('\n') + 1);
            EXPECT_TRUE(symbol.compare(0, 8, " T GOMP_") == 0 || lock_functions.count(symbol) == 1)
                << line;
        }
    } else {
        ASSERT_EQ(lines.size(), 1u) << nm.out;
        EXPECT_EQ(lines[0].substr(lines[0].find(' ')), " T ompt_start_tool\n");
    }

    std::string path = timeline_path();
    Launch renamed;
    renamed.args = {"-c", "exec -a otro-nombre \"$0\" 5", BLOCKSUM};
    renamed.env = with_tool(team_of(2), path);
    Outcome outcome = run("/bin/bash", renamed);
    EXPECT_EQ(outcome.status, 0);
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    EXPECT_EQ(at(timeline, "otherData", "program"), "blocksum");
}

// A file name is bytes, a timeline UTF-8: each byte of the program's name
// and of its file's path that is not part of a UTF-8 character is written
// as the text \xNN. The timeline is drawn, and tracemap finds the file by
// those bytes to say where each construct is.
TEST(Tool, WritesAFileNameThatIsNotUtf8AsTextAndStillFindsTheFile)
{
    TempDirectory directory;
    const std::string program = directory.path() + "/regiones\xff\xc3";
    std::ifstream original(REGIONS_LOOPS, std::ios::binary);
    std::ofstream(program, std::ios::binary) << original.rdbuf();
    ASSERT_EQ(chmod(program.c_str(), 0700), 0);
    char real_path[PATH_MAX];
    ASSERT_NE(realpath(program.c_str(), real_path), nullptr);
    std::string module(real_path);
    module.replace(module.size() - 2, 2, "\\xff\\xc3");

    std::string path = timeline_path();
    Outcome traced = run_program(program.c_str(), {}, with_tool(team_of(2), path));
    ASSERT_EQ(traced.status, 0) << traced.err;
    EXPECT_EQ(traced.err, "");
    const Json timeline = read_timeline(path);
    ASSERT_TRUE(timeline.IsObject());
    EXPECT_EQ(at(timeline, "otherData", "program"), "regiones\\xff\\xc3");
    Events parallel = events_of(timeline, "parallel");
    ASSERT_FALSE(parallel.empty());
    for (const JsonValue &region : parallel)
        EXPECT_EQ(at(region, "args", "module"), module) << region;

    Launch drawn;
    drawn.args = {"run", "--", program};
    drawn.env = team_of(2);
    if (SANITIZED_WITH_THREADS)
        drawn.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    Outcome outcome = run(TRACEMAP, drawn);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_NE(outcome.out.find("\nRegión 1 (regions_loops.cpp:"), std::string::npos) << outcome.out;
}

// tracemap and its recorder installed under a folder whose name the
// variable that loads the recorder would split (LD_PRELOAD at spaces and
// colons, OMP_TOOL_LIBRARIES at colons): the program runs as it does
// alone, and one line says why there is no timeline; a folder the
// variable keeps whole loads it.
TEST(Run, ARecorderOnAPathTheLoaderWouldSplitIsSaidNotLoaded)
{
    struct Case {
        const char *folder;
        bool split;
    };
    const Case cases[] = {{"con espacio", preloaded}, {"con:dos puntos", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.folder);
        TempDirectory directory;
        char real_path[PATH_MAX];
        ASSERT_NE(realpath(directory.path().c_str(), real_path), nullptr);
        const std::string installed = std::string(real_path) + "/" + c.folder;
        struct Removed {
            std::string path;
            ~Removed() { std::filesystem::remove_all(path); }
        } removed{installed};
        const std::string recorder = "tracemap-" + std::string(RECORDER);
        const std::filesystem::path root(installed);
        const std::string tracemap = (root / "tracemap" / "tracemap").string(),
                          library =
                              (root / "tracemap" / ".." / recorder / ("lib" + recorder + ".so"))
                                  .string();
        std::filesystem::create_directories(root / "tracemap");
        std::filesystem::create_directories(root / recorder);
        std::filesystem::copy_file(TRACEMAP, tracemap);
        std::filesystem::copy_file(TOOL_LIBRARY, library);

        Launch launch;
        launch.args = {"run", "--", REGIONS_LOOPS};
        launch.env = team_of(2);
        if (SANITIZED_WITH_THREADS)
            launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
        Outcome outcome = run(tracemap.c_str(), launch);
        Outcome plain = run_program(REGIONS_LOOPS, {}, team_of(2));
        EXPECT_EQ(outcome.out.rfind(plain.out, 0), 0U) << outcome.out;
        if (!c.split) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.err, "");
            EXPECT_NE(outcome.out.find("\nLínea de tiempo de la región 1"), std::string::npos)
                << outcome.out;
            continue;
        }
        EXPECT_EQ(outcome.status, 3);
        EXPECT_EQ(outcome.err,
                  "tracemap: no hay timeline: regions_loops usa " +
                      std::string(preloaded
                                      ? "libgomp, el runtime de OpenMP de GCC, y libtracemap-gomp, "
                                        "que lo registra, no se puede precargar"
                                      : "libomp, el runtime de OpenMP de LLVM, y libtracemap-ompt, "
                                        "que lo registra, no se puede cargar") +
                      ": su ruta, '" + library + "', tiene " +
                      (preloaded ? "espacios o dos puntos, donde LD_PRELOAD la parte\n"
                                 : "dos puntos, donde OMP_TOOL_LIBRARIES la parte\n"));
    }
}

// A program that needs both runtimes is recorded on the one its calls bind
// to, whichever it needs last; on the other, a build with this recorder
// says which runtime the program uses and which build records it.
TEST(Run, RecordsTheRuntimeTheProgramsCallsBindTo)
{
#if defined(GOMP_THEN_OMP) && defined(OMP_THEN_GOMP)
    struct Case {
        const char *program, *name;
        bool on_libgomp;
    };
    const Case cases[] = {{GOMP_THEN_OMP, "gomp_then_omp", CALLS_GOMP != 0},
                          {OMP_THEN_GOMP, "omp_then_gomp", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Launch launch;
        launch.args = {"run", "--only", "map", "--", c.program};
        launch.env = {{"OMP_DYNAMIC", "false"}, {"COLUMNS", "80"}};
        if (SANITIZED_WITH_THREADS)
            launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
        Outcome outcome = run(TRACEMAP, launch);
        if (c.on_libgomp == preloaded) {
            EXPECT_EQ(outcome.status, 0) << outcome.err;
            EXPECT_EQ(outcome.err, "");
            const std::string start = "2 hilos\n«" + std::string(c.name) + "» en «" +
                                      (preloaded ? "GNU libgomp" : "LLVM libomp");
            EXPECT_EQ(outcome.out.substr(0, start.size()), start) << outcome.out;
            continue;
        }
        EXPECT_EQ(outcome.status, 3);
        EXPECT_EQ(outcome.out, "2 hilos\n");
        EXPECT_EQ(outcome.err,
                  "tracemap: no hay timeline: " + std::string(c.name) +
                      (c.on_libgomp
                           ? " usa libgomp, el runtime de OpenMP de GCC, y esta "
                             "compilación no tiene libtracemap-gomp, que lo registra; la "
                             "configuración default, con g++, lo tiene: cmake --preset "
                             "default && cmake --build --preset default\n"
                           : " usa libomp, el runtime de OpenMP de LLVM, y esta "
                             "compilación no tiene libtracemap-ompt, que lo registra; la "
                             "configuración clang, con libomp 19, lo tiene: cmake --preset "
                             "clang && cmake --build --preset clang\n"));
    }
#else
    GTEST_SKIP() << "libgomp.so.1 and libomp.so.5 are not both installed";
#endif
}

// tracemap run: one command for the map and the timeline of one run, kept
// with --save to be drawn again.
// A program's last line without its new line keeps its bytes, and the
// drawing that follows starts on a line of its own.
TEST(Run, StartsItsTextOnALineOfItsOwn)
{
    Launch launch;
    launch.args = {"run", "--only", "map", "--", UNENDED_LINE};
    launch.env = {{"OMP_NUM_THREADS", "2"}, {"OMP_DYNAMIC", "false"}, {"COLUMNS", "80"}};
    if (SANITIZED_WITH_THREADS)
        launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string start = "suma = 435\n«unended_line» en «";
    EXPECT_EQ(outcome.out.substr(0, start.size()), start) << outcome.out;
}

// A program built with -fopenmp whose only construct is a simd loop never
// calls the runtime: its output is its own, and one line says why there is
// no timeline. g++ then links no libgomp at all; clang links libomp, which
// never starts, and so never loads its tool. A libomp that starts and is
// told to load no tool is told apart from it. g++ with AddressSanitizer
// links libgomp all the same, and its recorder, preloaded, writes none.
TEST(Run, AProgramThatNeverStartsItsRuntimeIsSaidSo)
{
    Outcome plain = run_program(SIMD_ONLY, {}, {});
    ASSERT_EQ(plain.status, 0);
    ASSERT_EQ(plain.out, "suma = 1008\n");
    Launch launch;
    launch.args = {"run", "--", SIMD_ONLY};
    if (SANITIZED_WITH_THREADS)
        launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    Outcome outcome = run(TRACEMAP, launch);
    EXPECT_EQ(outcome.status, 3);
    EXPECT_EQ(outcome.out, plain.out);
    EXPECT_EQ(
        outcome.err,
        preloaded && SANITIZED ? "tracemap: no hay timeline: libtracemap-gomp no escribió ninguno\n"
        : preloaded ? "tracemap: no hay timeline: simd_only no carga ningún runtime de OpenMP; "
                      "no enlaza libgomp ni libomp, seguramente porque se compiló sin "
                      "-fopenmp (o no tiene ninguna construcción de OpenMP)\n"
                    : "tracemap: no hay timeline: simd_only enlaza libomp, el runtime de "
                      "OpenMP de LLVM, pero no lo puso en marcha: no pasó por ninguna región "
                      "ni construcción que lo llame (un bucle solo simd no lo llama)\n");
    // Under ThreadSanitizer libomp's own synchronisation is seen only
    // through archer, a tool, which OMP_TOOL=disabled leaves out too.
    if (preloaded || SANITIZED_WITH_THREADS)
        return;
    Launch disabled;
    disabled.args = {"run", "--", UNENDED_LINE};
    disabled.env = {{"OMP_TOOL", "disabled"}};
    Outcome started = run(TRACEMAP, disabled);
    EXPECT_EQ(started.status, 3);
    EXPECT_EQ(started.out, "suma = 435");
    EXPECT_EQ(started.err, "tracemap: el runtime no cargó libtracemap-ompt, así que no hay "
                           "timeline\n");
}

// A program that dies before its recorder writes says how it ended, by
// the signal's name, never as the status 128 + the signal, which exit(139)
// gives as well; and in the same line that no timeline was left, when
// nothing was recorded before it died, or it died by no signal.
TEST(Run, AProgramThatLeftNoTimelineIsSaidSoWithHowItEnded)
{
    struct Case {
        std::vector<std::string> args;
        std::string out, end;
    };
    const Case cases[] = {
        {{KILLS_ITSELF, "exit"}, "2 threads\n", " acabó con estado 139; no dejó timeline\n"},
        {{DIES_IN_LOOP, "before"},
         "empieza\n",
         " terminó por la señal SIGKILL (matado); no dejó timeline\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Launch launch;
        launch.args = {"run", "--"};
        launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
        launch.env = {{"OMP_NUM_THREADS", "2"}, {"OMP_DYNAMIC", "false"}};
        if (SANITIZED_WITH_THREADS)
            launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
        Outcome outcome = run(TRACEMAP, launch);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, c.out);
        EXPECT_EQ(outcome.err, std::string("tracemap: ") + c.args[0] + c.end);
    }
}

// The rows of a killed program's drawing `out` (its headings unwrapped in
// `flat`) whose threads' events were still open end in the cut's mark,
// said in the legend: some row of a team cut in its loop (`in_loop`).
// libomp's threads may still be in their tasks after the region's end,
// and cut there.
void expect_cut_marks(const std::string &out, const std::string &flat, bool in_loop)
{
    std::size_t marked = 0;
    for (const std::string &line : lines_of(out))
        if (line.rfind("thread ", 0) == 0 && line.find(':') == std::string::npos &&
            line.find('>') != std::string::npos) {
            marked++;
            EXPECT_EQ(line.find('>'), line.find_last_not_of(" \n")) << line;
        }
    if (in_loop) {
        EXPECT_GT(marked, 0U) << out;
    }
    EXPECT_EQ(flat.find(" · >: cortado, seguía cuando terminó el programa") != std::string::npos,
              marked > 0)
        << out;
}

// A program that a signal ends before its recorder writes the timeline is
// drawn from what was recorded until then, said cut short: in the line on
// standard error, in the drawing's heading, and at each region still
// running; its status stays the program's failure. Its output passes
// through first, whole. SIGSEGV is left to unsanitized builds, where no
// sanitizer's handler turns it into a report and an exit.
TEST(Run, AProgramEndedByASignalIsDrawnFromWhatWasRecordedCutShort)
{
    struct Case {
        std::vector<std::string> args;
        std::string signal, words, out;
    };
    std::vector<Case> cases = {
        {{DIES_IN_LOOP, "abort"}, "SIGABRT", "SIGABRT (abortado)", "empieza\n"},
        {{DIES_IN_LOOP, "kill"}, "SIGKILL", "SIGKILL (matado)", "empieza\n"},
        // The region ended; the program was killed after it.
        {{KILLS_ITSELF}, "SIGKILL", "SIGKILL (matado)", "3 threads\n"},
        // A child forked after the loop ran a region of its own: its
        // events stay its own, out of the program's.
        {{DIES_IN_LOOP, "fork"},
         "SIGABRT",
         "SIGABRT (abortado)",
         "empieza\nhijo: 499500\nsuma = 4950\n"},
    };
    // What the recorder would have added at its exit is there too: the
    // loop outside every region, a critical's name.
    cases.push_back({{DIES_IN_LOOP, "named"}, "SIGABRT", "SIGABRT (abortado)", "empieza\n"});
    if (!SANITIZED)
        cases.push_back(
            {{DIES_IN_LOOP, "segv"}, "SIGSEGV", "SIGSEGV (violación de segmento)", "empieza\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args.back());
        Launch launch;
        launch.args = {"run", "--only", "timeline", "--"};
        launch.args.insert(launch.args.end(), c.args.begin(), c.args.end());
        launch.env = {{"OMP_NUM_THREADS", "3"}, {"OMP_DYNAMIC", "false"}, {"COLUMNS", "200"}};
        if (SANITIZED_WITH_THREADS)
            launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
        // LeakSanitizer's check at a forked child's exit cannot stop the
        // parent's threads the child still lists, and says so on standard
        // error: the check is left out of that run.
        if (c.args.back() == "fork") {
            const char *options = std::getenv("ASAN_OPTIONS");
            launch.env.emplace_back("ASAN_OPTIONS", std::string(options != nullptr ? options : "") +
                                                        ":detect_leaks=0");
        }
        Outcome outcome = run(TRACEMAP, launch);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.err, "tracemap: " + c.args[0] + " terminó por la señal " + c.words +
                                   " antes de acabar: se dibuja lo que se registró hasta "
                                   "entonces\n");
        ASSERT_EQ(outcome.out.substr(0, c.out.size()), c.out) << outcome.out;
        // The headings as one line each, however they were wrapped.
        std::string flat = outcome.out;
        for (std::size_t at = flat.find("\n  "); at != std::string::npos; at = flat.find("\n  "))
            flat.replace(at, 3, " ");
        const std::string heading = ". El programa terminó por la señal " + c.signal +
                                    " antes de acabar: se dibuja lo que se registró hasta "
                                    "entonces.";
        EXPECT_NE(flat.find(heading), std::string::npos) << outcome.out;
        EXPECT_NE(outcome.out.find("Línea de tiempo de la región 1"), std::string::npos)
            << outcome.out;
        bool dies_in_loop = c.args[0] == std::string(DIES_IN_LOOP);
        bool named = dies_in_loop && c.args[1] == "named";
        if (dies_in_loop && !named) {
            EXPECT_NE(flat.find(": 1 región paralela, 1 bucle. El programa"), std::string::npos)
                << outcome.out;
        }
        if (named) {
            EXPECT_NE(flat.find("; fuera de toda región paralela, 1 bucle más, que no se dibuja"),
                      std::string::npos)
                << outcome.out;
            EXPECT_NE(flat.find("critical «suma»"), std::string::npos) << outcome.out;
        }
        // A team still in its loop is cut; one that had ended is not.
        bool in_loop = dies_in_loop && c.args[1] != "fork";
        EXPECT_EQ(flat.find("; cortada: seguía cuando terminó el programa") != std::string::npos,
                  in_loop)
            << outcome.out;
        expect_cut_marks(outcome.out, flat, in_loop);
    }
}

// tracemap loads libdw only when what it draws names code by its place.
// Here a library of that name that says when it is loaded, and lacks
// libdw's functions, is found first: a run without a timeline, and a run
// of tunetrace, whose drawing names no code, never load it; --loop, which
// chooses loops by their place, does, and one line says that the code
// goes unnamed. Nor is the client of debuginfod servers loaded (here a
// library of its name that says so) for a program without debug
// information of its own, as a release build of tunetrace is.
TEST(Run, LoadsLibdwOnlyToNameTheCode)
{
    Launch untimed;
    untimed.args = {"run", "--",         "sh",
                    "-c",  "cat \"$0\"", std::string(FIXTURES) + "/tunetrace-6-2-on-2.txt"};
    untimed.env = {{"LD_LIBRARY_PATH", STAND_IN_LIBDW}};
    Outcome without = run(TRACEMAP, untimed);
    EXPECT_EQ(without.status, 3);
    EXPECT_EQ(without.err, "tracemap: no hay timeline: sh no enlaza libgomp ni libomp, los "
                           "runtimes de OpenMP cuyas ejecuciones se saben registrar\n");

    Launch timed;
    timed.args = {"run", "--", TUNETRACE, "6", "2"};
    Env team = {{"OMP_NUM_THREADS", "2"}, {"OMP_DYNAMIC", "false"}};
    if (SANITIZED_WITH_THREADS)
        team.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    timed.env = team;
    timed.env.emplace_back("LD_LIBRARY_PATH", STAND_IN_LIBDW);
    Outcome drawn = run(TRACEMAP, timed);
    EXPECT_EQ(drawn.status, 0) << drawn.err;
    EXPECT_EQ(drawn.err, "");
    EXPECT_NE(drawn.out.find("Línea de tiempo de «tunetrace»"), std::string::npos);

    const std::string refusal = "tracemap: --loop nowhere.c:1: ningún bucle de la ejecución "
                                "está ahí; los hay en ";
    Launch by_place = timed;
    by_place.args = {"run", "--loop", "nowhere.c:1", "--", TUNETRACE, "6", "2"};
    Outcome unnamed = run(TRACEMAP, by_place);
    EXPECT_EQ(unnamed.status, 2) << unnamed.err;
    std::string loaded = "libdw.so.1 loaded\n";
    std::string opening = "tracemap: no se puede usar libdw.so.1, de elfutils (" STAND_IN_LIBDW;
    std::string closing = "): no se dice en qué lugar del código está cada construcción\n";
    EXPECT_EQ(unnamed.err.rfind(loaded + opening, 0), 0U) << unnamed.err;
    std::size_t said = unnamed.err.find(closing);
    ASSERT_NE(said, std::string::npos) << unnamed.err;
    EXPECT_EQ(unnamed.err.compare(said + closing.size(), refusal.size(), refusal), 0)
        << unnamed.err;
    EXPECT_EQ(std::count(unnamed.err.begin(), unnamed.err.end(), '\n'), 3) << unnamed.err;

    by_place.env = team;
    by_place.env.emplace_back("LD_LIBRARY_PATH", STAND_IN_DEBUGINFOD);
    Outcome named = run(TRACEMAP, by_place);
    EXPECT_EQ(named.status, 2) << named.err;
    EXPECT_EQ(named.err.rfind(refusal, 0), 0U) << named.err;
    EXPECT_EQ(std::count(named.err.begin(), named.err.end(), '\n'), 1) << named.err;
}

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
    // The heading wraps at the width: read with its lines joined.
    std::string heading = std::regex_replace(outcome.out, std::regex("\n  "), " ");
    EXPECT_NE(heading.find("equipo de 8 threads, se pidieron 8"), std::string::npos);
    // What the recorder cannot see, the heading names instead of drawing.
    EXPECT_EQ(heading.find("No se ven ni se dibujan: el master") != std::string::npos, preloaded)
        << outcome.out;
    EXPECT_EQ(heading.find("los bucles static y auto que g++ compila en línea") !=
                  std::string::npos,
              preloaded)
        << outcome.out;
    std::string timeline_part = outcome.out.substr(outcome.out.find("Línea de tiempo de"));
    for (int t = 0; t < 8; t++)
        EXPECT_TRUE(std::regex_search(timeline_part,
                                      std::regex("\nthread " + std::to_string(t) + ": .*esper")))
            << timeline_part;

    // The saved timeline is the Trace Event Format, and draws again.
    const Json timeline = read_timeline(prefix + ".json");
    ASSERT_TRUE(timeline.IsObject());
    // Metadata names the process and the threads; every other event is a
    // complete one.
    for (const JsonValue &event : elements(at(timeline, "traceEvents"))) {
        bool metadata = at(event, "ph") == "M";
        EXPECT_EQ(event.MemberCount(), metadata ? 5u : 8u) << event;
        for (const char *field : {"name", "cat", "ph", "ts", "dur", "pid", "tid", "args"})
            EXPECT_TRUE(has(event, field) ||
                        (metadata && std::string(field) != "ph" && std::string(field).size() <= 3))
                << field << " in " << event;
    }
    EXPECT_EQ(events_of(timeline, "chunk").size(), 29u);
    std::ofstream(prefix + ".json") << dump(timeline);
    Launch again;
    again.args = {"--timeline", prefix + ".json", prefix + ".txt"};
    again.env = {{"COLUMNS", "100"}};
    Outcome redrawn = run(TRACEMAP, again);
    EXPECT_EQ(redrawn.status, 0) << redrawn.err;
    EXPECT_NE(std::regex_replace(redrawn.out, std::regex("\n  "), " ")
                  .find("equipo de 8 threads, se pidieron 8"),
              std::string::npos);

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
    // Its blocks are no construct the runtime reports: on four threads each
    // sums and prints a block of five in its task, outside any construct.
    launch.env = {{"OMP_NUM_THREADS", "4"}, {"OMP_DYNAMIC", "false"}, {"COLUMNS", "1000"}};
    if (SANITIZED_WITH_THREADS)
        launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    Outcome blocks = run(TRACEMAP, launch);
    EXPECT_EQ(blocks.status, 0) << blocks.err;
    // What is the same for every thread is said once, in the team's line
    // above theirs, under the timeline.
    ASSERT_NE(blocks.out.find("Línea de tiempo"), std::string::npos) << blocks.out;
    const std::string timed = blocks.out.substr(blocks.out.find("Línea de tiempo"));
    std::smatch team;
    std::regex_search(timed, team, std::regex("\nCada uno de los 4 threads: [^\n]*"));
    for (int t = 0; t < 4; t++) {
        std::smatch own;
        ASSERT_TRUE(
            std::regex_search(timed, own, std::regex("\nthread " + std::to_string(t) + ": [^\n]*")))
            << timed;
        std::string said = team.str() + own.str();
        EXPECT_TRUE(std::regex_search(said, std::regex("esper"))) << said;
        EXPECT_TRUE(
            std::regex_search(said, std::regex("[0-9]\u00a0(µs|ms|s) (en su tarea, )?fuera de toda "
                                               "construcción")))
            << said;
    }

    // The program is the one the trace shows, whatever the timeline calls
    // it: a renamed tunetrace is still tunetrace.
    std::string trace = prefix + ".txt", other = prefix + "-other.json";
    Json renamed = timeline;
    renamed.set(at(renamed, "otherData"), "program", "mi-tunetrace");
    std::ofstream(other) << dump(renamed);
    again.args = {"--timeline", other, trace};
    Outcome recognised = run(TRACEMAP, again);
    EXPECT_EQ(recognised.status, 0) << recognised.err;

    // Timelines that are not one, are cut short, come from the other
    // program or contradict the trace are refused, naming both sources.
    std::string text = dump(timeline);
    // The chunk of iteration 0 moved to the next thread, in its row, as an
    // instant at the start of that thread's loop, where it overlaps nothing.
    Json moved = timeline;
    JsonValue *first_chunk = nullptr;
    for (JsonValue &event : elements(at(moved, "traceEvents")))
        if (value_or<std::string>(event, "cat", "") == "chunk" && at(event, "args", "first") == 0)
            first_chunk = &event;
    ASSERT_NE(first_chunk, nullptr);
    int next_thread = (get<int>(*first_chunk, "args", "thread") + 1) % 8;
    for (const JsonValue &event : elements(at(moved, "traceEvents")))
        if (value_or<std::string>(event, "cat", "") == "loop" &&
            at(event, "args", "thread") == next_thread) {
            moved.set(*first_chunk, "ts", at(event, "ts"));
            moved.set(*first_chunk, "tid", get<int>(event, "tid"));
        }
    moved.set(at(*first_chunk, "args"), "thread", next_thread);
    moved.set(*first_chunk, "dur", 0);
    moved.set(at(*first_chunk, "args"), "cpu", 0);
    Json blocksum = timeline;
    for (JsonValue &event : elements(at(blocksum, "traceEvents")))
        if (value_or<std::string>(event, "cat", "") == "single" &&
            at(event, "args", "executor") == true)
            blocksum.set(event, "cat", "master");
    const std::pair<std::string, std::string> bad[] = {
        {text.substr(0, text.size() / 2), "no es JSON válido: ¿está cortado?"},
        {"{\"traceEvents\": []}", "no es un timeline de libtracemap-ompt"},
        {dump(blocksum), "es un master, que tunetrace no tiene"},
        {dump(moved), "el timeline da la iteración 0 al thread "},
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

// The map and the timeline of one run have the same rows, the whole team,
// threads that ran no iteration included; and however narrow the terminal,
// every chunk and the single take a cell of their thread's row.
TEST(Run, DrawsTheWholeTeamAndEveryConstruct)
{
    auto run_tracemap = [](std::vector<std::string> args, int threads, const char *columns) {
        Launch launch;
        launch.args = std::move(args);
        launch.env = {{"OMP_NUM_THREADS", std::to_string(threads)},
                      {"OMP_DYNAMIC", "false"},
                      {"COLUMNS", columns}};
        if (SANITIZED_WITH_THREADS)
            launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
        return run(TRACEMAP, launch);
    };
    // Four iterations on sixteen threads: twelve or more ran none.
    Outcome few = run_tracemap({"run", "--", TUNETRACE, "4", "1"}, 16, "40");
    ASSERT_EQ(few.status, 0) << few.err;
    std::size_t timeline_at = few.out.find("Línea de tiempo de");
    ASSERT_NE(timeline_at, std::string::npos) << few.out;
    static const std::regex row("thread (\\d+) +([-=~_#SM. ]*)\n");
    std::map<int, std::string> map_rows, timeline_rows;
    std::smatch m;
    for (const std::string &line : lines_of(few.out.substr(0, timeline_at)))
        if (std::regex_match(line, m, row))
            map_rows[std::stoi(m[1].str())] = m[2].str();
    for (const std::string &line : lines_of(few.out.substr(timeline_at)))
        if (std::regex_match(line, m, row))
            timeline_rows[std::stoi(m[1].str())] = m[2].str();
    ASSERT_EQ(map_rows.size(), 16u) << few.out;
    ASSERT_EQ(timeline_rows.size(), 16u) << few.out;
    int singles = 0;
    for (const auto &[thread, cells] : map_rows) {
        bool ran = cells.find('#') != std::string::npos;
        EXPECT_EQ(timeline_rows[thread].find('#') != std::string::npos, ran)
            << "thread " << thread << "\n"
            << few.out;
        singles += timeline_rows[thread].find('S') != std::string::npos;
        EXPECT_NE(few.out.find("\nthread " + std::to_string(thread) + ": "), std::string::npos);
    }
    EXPECT_EQ(singles, 1) << few.out;

    // blocksum 5 on four threads: blocks of two, and the fourth is empty.
    Outcome blocks = run_tracemap({"run", "--", BLOCKSUM, "5"}, 4, "1000");
    ASSERT_EQ(blocks.status, 0) << blocks.err;
    EXPECT_NE(blocks.out.find("\nthread 3 .....\n"), std::string::npos) << blocks.out;
    EXPECT_NE(blocks.out.find("\nthread 3: bloque vacío, ninguna iteración, sumalocal=0\n"),
              std::string::npos)
        << blocks.out;
    EXPECT_NE(blocks.out.find("\nSumas parciales: 1 + 5 + 4 + 0 = 10.\n"), std::string::npos);
}

std::string text_of(const std::string &path)
{
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

Env run_environment(Env env)
{
    if (SANITIZED_WITH_THREADS)
        env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    return env;
}

// --save puts both files in place or neither: when the trace cannot be put
// in its place (here a folder there), the timeline saved before is still
// there, as it was.
TEST(Run, SavesBothFilesOrNeither)
{
    TempDirectory tmpdir, saved;
    std::string prefix = saved.path() + "/run";
    ASSERT_EQ(mkdir((prefix + ".txt").c_str(), 0755), 0);
    std::ofstream(prefix + ".json") << "old timeline\n";
    Launch launch;
    launch.args = {"run", "--save", prefix, "--", TUNETRACE, "20", "3"};
    launch.env = run_environment({{"OMP_NUM_THREADS", "2"}, {"TMPDIR", tmpdir.path()}});
    Outcome outcome = run(TRACEMAP, launch);
    rmdir((prefix + ".txt").c_str());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "tracemap: no se puede escribir " + prefix + ".txt: Is a directory\n");
    EXPECT_NE(outcome.out.find("tunetrace, 20 iteraciones, chunk 3"), std::string::npos);
    EXPECT_EQ(text_of(prefix + ".json"), "old timeline\n");
    EXPECT_EQ(saved.entries(), std::vector<std::string>{"run.json"});
    EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{});
}

// Output that is no run's passes through whole, whatever becomes of its
// copy: --save keeps only its first 64 MiB, and says so; a copy that cannot
// be written (a full $TMPDIR, here a file size limit) fails the saving, in
// one line, and leaves what was saved before as it was.
TEST(Run, AnyOtherOutputPassesThroughWholeWhateverIsKept)
{
    auto output_of = [](std::size_t size) {
        std::string text(size, ' ');
        for (std::size_t i = 0; i < size; i++)
            text[i] = "0123456789abcde\n"[i % 16];
        return text;
    };
    TempDirectory tmpdir, saved;
    std::string prefix = saved.path() + "/run";
    Env env = run_environment({{"OMP_NUM_THREADS", "2"}, {"TMPDIR", tmpdir.path()}});
    const std::size_t kept = std::size_t{64} << 20;
    std::string output = output_of(kept + 100000);
    Launch launch;
    launch.args = {"run", "--save", prefix, "--", WRITES_OUTPUT, std::to_string(output.size())};
    launch.env = env;
    Outcome bounded = run(TRACEMAP, launch);
    EXPECT_EQ(bounded.status, 0);
    EXPECT_EQ(bounded.err, "tracemap: en " + prefix +
                               ".txt se guardan solo los primeros 64 MiB de la salida del "
                               "programa\n");
    EXPECT_TRUE(bounded.out.compare(0, output.size(), output) == 0)
        << bounded.out.size() << " bytes out";
    EXPECT_NE(bounded.out.find("\nRegión 1 (", output.size()), std::string::npos);
    std::string kept_output = text_of(prefix + ".txt");
    EXPECT_EQ(kept_output.size(), kept);
    EXPECT_TRUE(output.compare(0, kept, kept_output) == 0);
    std::string timeline = text_of(prefix + ".json");
    EXPECT_FALSE(parse_json(timeline, prefix + ".json").HasParseError());
    EXPECT_EQ(saved.entries(), (std::vector<std::string>{"run.json", "run.txt"}));
    EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{});

    // (ThreadSanitizer's runtime itself dies under such a limit.)
    if (SANITIZED_WITH_THREADS)
        GTEST_SKIP() << "no file size limit under ThreadSanitizer";
    std::string longer = output_of(2000000);
    std::string limited = "ulimit -f 64 && exec \"$0\" run --save \"$1\" -- \"$2\" \"$3\"";
    launch.args = {"-c", limited, TRACEMAP, prefix, WRITES_OUTPUT, std::to_string(longer.size())};
    Outcome unkept = run("/bin/bash", launch);
    EXPECT_EQ(unkept.status, 1);
    EXPECT_TRUE(std::regex_match(
        unkept.err, std::regex("tracemap: no se puede guardar la ejecución: no se pudo copiar la "
                               "salida del programa en " +
                               tmpdir.path() + "/tracemap-run-[^/]+: File too large\n")))
        << unkept.err;
    EXPECT_TRUE(unkept.out.compare(0, longer.size(), longer) == 0)
        << unkept.out.size() << " bytes out";
    EXPECT_NE(unkept.out.find("\nRegión 1 (", longer.size()), std::string::npos);
    EXPECT_TRUE(text_of(prefix + ".txt") == kept_output);
    EXPECT_EQ(text_of(prefix + ".json"), timeline);
    EXPECT_EQ(saved.entries(), (std::vector<std::string>{"run.json", "run.txt"}));
    EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{});
}

// What runtime_schedule prints on a team of `team`: the same sum under
// every schedule.
std::string lab_output(int team)
{
    long sum = 0;
    for (int i = 0; i < 48; i++)
        for (int k = 0; k < i * 1000; k++)
            sum += k % 7;
    return "suma = " + std::to_string(sum) + " con " + std::to_string(team) + " threads\n";
}

// The rows of the map of the first loop drawn after `heading` in `out`:
// one per thread, each mark a column of one iteration.
std::vector<std::string> map_rows_after(const std::string &out, const std::string &heading)
{
    std::vector<std::string> rows;
    std::size_t at = out.find("\n" + heading);
    if (at == std::string::npos)
        return rows;
    at = out.find("\nBucle 1 (", at);
    std::istringstream lines(out.substr(at + 1));
    std::string line;
    std::getline(lines, line);  // the loop's heading
    std::getline(lines, line);  // its axis
    while (std::getline(lines, line) && line.rfind("thread ", 0) == 0)
        rows.push_back(line.substr(line.find(' ', 7) + 1));
    return rows;
}

// Runs of runtime_schedule that tracemap run --vary makes: each setting
// of the variable `name`, the team each runs on, and how its loop's
// heading names its schedule (a team of one runs a loop without its chunk
// size on libomp).
struct VariedCase {
    std::string name;
    std::vector<std::string> settings;
    std::vector<int> teams;
    std::vector<std::string> schedules;

    std::string setting(std::size_t k) const { return name + "=" + settings[k]; }
    std::string team(std::size_t k) const
    {
        return std::to_string(teams[k]) + (teams[k] == 1 ? " thread" : " threads");
    }
};

// Run `k` of `c` as `out` draws it from `at` on: its one region under its
// label, its loop's schedule, each iteration on one thread; and in the
// SVG `svg` and its saved output. Where it ends, or npos.
std::size_t expect_varied_run(const VariedCase &c, std::size_t k, const std::string &out,
                              std::size_t at, const std::string &svg, const std::string &prefix)
{
    SCOPED_TRACE(c.setting(k));
    std::string region = c.setting(k) + ": Región 1 (runtime_schedule.c:14, en main): equipo de ";
    region += c.team(k) + ", se pidieron " + std::to_string(c.teams[k]) + "; 1 bucle";
    std::size_t found = out.find("\n" + region + "\n", at);
    EXPECT_NE(found, std::string::npos) << out;
    if (found == std::string::npos)
        return found;
    // The loop by its for's line, or its #pragma's where gcc builds it
    // with AddressSanitizer.
    std::size_t loop = out.find("\nBucle 1 (", found) + 1;
    std::string heading = out.substr(loop, out.find('\n', loop) - loop);
    EXPECT_TRUE(
        heading.rfind("Bucle 1 (runtime_schedule.c:15, en main): " + c.schedules[k], 0) == 0 ||
        heading.rfind("Bucle 1 (runtime_schedule.c:14, en main): " + c.schedules[k], 0) == 0)
        << heading;
    std::vector<std::string> rows = map_rows_after(out, region);
    EXPECT_EQ(rows.size(), static_cast<std::size_t>(c.teams[k])) << out;
    for (std::size_t i = 0; i < 48; i++) {
        auto ran = std::count_if(rows.begin(), rows.end(), [i](const std::string &row) {
            return i < row.size() && row[i] != '.';
        });
        EXPECT_EQ(ran, 1) << "iteration " << i;
    }
    EXPECT_NE(svg.find(">" + region), std::string::npos);
    EXPECT_EQ(text_of(prefix + "-" + std::to_string(k + 1) + ".txt"), lab_output(c.teams[k]));
    return found + 1;
}

// The runs of `c` saved at `prefix`, drawn again without --label: each
// named by what differs, its loop's schedule or its team, and each
// region's heading over its timeline naming the loop's schedule.
void expect_saved_runs_named(const VariedCase &c, const std::string &prefix)
{
    Launch again;
    again.args = {"--only", "timeline", "--no-summary"};
    for (std::size_t k = 0; k < c.settings.size(); k++)
        again.args.insert(again.args.end(),
                          {"--timeline", prefix + "-" + std::to_string(k + 1) + ".json"});
    again.env = {{"COLUMNS", "1000"}};
    Outcome redrawn = run(TRACEMAP, again);
    ASSERT_EQ(redrawn.status, 0) << redrawn.err;
    std::string first_line = redrawn.out.substr(0, redrawn.out.find('\n'));
    EXPECT_EQ(first_line.find(".json"), std::string::npos) << first_line;
    for (std::size_t k = 0; k < c.settings.size(); k++) {
        std::string said = c.name == "OMP_SCHEDULE" ? c.schedules[k] : c.team(k);
        EXPECT_NE(first_line.find(said), std::string::npos) << said << " in " << first_line;
        EXPECT_NE(redrawn.out.find("1 bucle, " + c.schedules[k]), std::string::npos) << redrawn.out;
    }
}

// tracemap run --vary runs a learner's program once with each setting,
// in their order, its output passed through each time, and draws the runs
// compared, one under another on one axis, each labelled by its setting;
// in every run each iteration ran once, whatever the schedule shared out.
// The runs saved draw again, named by what differs between them.
TEST(Run, VariedRunsAreDrawnComparedEachUnderItsSetting)
{
    const VariedCase cases[] = {
        {"OMP_SCHEDULE",
         {"static", "dynamic,4", "guided"},
         {4, 4, 4},
         {"schedule(static)", "schedule(dynamic", "schedule(guided"}},
        {"OMP_NUM_THREADS", {"1", "3"}, {1, 3}, {"schedule(dynamic", "schedule(dynamic, 2)"}},
    };
    for (const VariedCase &c : cases) {
        SCOPED_TRACE(c.name);
        TempDirectory tmpdir, saved;
        std::string prefix = saved.path() + "/lab";
        Launch launch;
        launch.args = {"run", "--no-summary", "--save", prefix, "--svg", prefix + ".svg"};
        std::string err, out, title;
        std::vector<std::string> entries;
        for (std::size_t k = 0; k < c.settings.size(); k++) {
            launch.args.insert(launch.args.end(), {"--vary", c.setting(k)});
            err += "tracemap: ejecución " + std::to_string(k + 1) + " de ";
            err += std::to_string(c.settings.size()) + ", con " + c.setting(k) + "\n";
            out += lab_output(c.teams[k]);
            title += k == 0 ? "" : k + 1 == c.settings.size() ? " y " : ", ";
            title += c.setting(k);
            entries.push_back("lab-" + std::to_string(k + 1) + ".json");
            entries.push_back("lab-" + std::to_string(k + 1) + ".txt");
        }
        entries.emplace_back("lab.svg");
        launch.args.insert(launch.args.end(), {"--", RUNTIME_SCHEDULE});
        launch.env = run_environment({{"OMP_NUM_THREADS", "4"},
                                      {"OMP_SCHEDULE", "dynamic,2"},
                                      {"OMP_DYNAMIC", "false"},
                                      {"COLUMNS", "1000"},
                                      {"TMPDIR", tmpdir.path()}});
        Outcome outcome = run(TRACEMAP, launch);
        ASSERT_EQ(outcome.status, 0) << outcome.err;
        EXPECT_EQ(outcome.err, err);
        EXPECT_EQ(outcome.out.substr(0, out.size()), out);
        EXPECT_EQ(outcome.out.substr(out.size(), 14 + title.size() + 2),
                  "Comparación: " + title + "\n\n");
        EXPECT_EQ(outcome.out.find("no tiene"), std::string::npos) << outcome.out;
        std::string svg = text_of(prefix + ".svg");
        std::size_t at = 0;
        for (std::size_t k = 0; k < c.settings.size() && at != std::string::npos; k++)
            at = expect_varied_run(c, k, outcome.out, at, svg, prefix);
        EXPECT_EQ(saved.entries(), entries);
        EXPECT_EQ(tmpdir.entries(), std::vector<std::string>{});
        expect_saved_runs_named(c, prefix);
    }
}

// A hold or a wait of mutex_regions, on its thread: from ts to ts + dur,
// exact sums of units of 1/1024 µs.
struct MutexSpan {
    int thread;
    std::string kind;
    long long lock;
    double begin, end;
};

std::vector<MutexSpan> mutex_spans(const JsonValue &timeline, const std::string &category)
{
    std::vector<MutexSpan> spans;
    for (const JsonValue &event : events_of(timeline, category)) {
        const JsonValue &args = at(event, "args");
        double begin = get<double>(event, "ts");
        spans.push_back({get<int>(event, "args", "thread"), get<std::string>(args, "kind"),
                         static_cast<long long>(get<std::uint64_t>(args, "lock")), begin,
                         begin + get<double>(event, "dur")});
        EXPECT_EQ(get<int>(args, "region"), 1) << event;
        // libomp tells some calls of omp_set_lock and omp_set_nest_lock by
        // an address of its own, which the recorder leaves out.
        const std::string kind = get<std::string>(args, "kind");
        EXPECT_TRUE((has(args, "module") && has(args, "address")) ||
                    (!preloaded && (kind == "lock" || kind == "nest_lock")))
            << event;
    }
    return spans;
}

bool inside(const MutexSpan &span, const JsonValue &event)
{
    double begin = get<double>(event, "ts");
    return get<int>(event, "args", "thread") == span.thread && begin <= span.begin &&
           span.end <= begin + get<double>(event, "dur");
}

// Every thread of mutex_regions waited for each of the locks outside the
// loop, and its line says so; each critical's line, how many times the team
// entered it.
void expect_lock_lines(const std::string &out)
{
    std::string text = std::regex_replace(out, std::regex("\n  "), " ");
    ASSERT_NE(text.find("Línea de tiempo"), std::string::npos) << text;
    text = text.substr(text.find("Línea de tiempo"));
    for (int t = 0; t < 3; t++) {
        std::smatch line;
        ASSERT_TRUE(
            std::regex_search(text, line, std::regex("\nthread " + std::to_string(t) + ": [^\n]*")))
            << text;
        // libomp tells some calls of omp_set_lock by an address of its own,
        // not the program's: those waits are the lock's, of no place.
        std::string place =
            preloaded ? R"( de mutex_regions\.cpp:[0-9]+)" : R"(( de mutex_regions\.cpp:[0-9]+)?)";
        for (const std::string &lock :
             {R"(esperando el critical( «tally»)?)" + place, "esperando el lock" + place,
              "esperando el lock anidable" + place})
            EXPECT_TRUE(std::regex_search(line.str(), std::regex(lock))) << line.str();
    }
    // And each critical, how many times the team entered it, the named one
    // by its name.
    for (const auto &[critical, entries] : {std::pair<std::string, int>{"el critical", 30},
                                            std::pair<std::string, int>{"el critical «tally»", 12}})
        EXPECT_TRUE(std::regex_search(
            text, std::regex("\n" + critical + R"( de mutex_regions\.cpp:[0-9]+: se entró )" +
                             std::to_string(entries) + " veces; ")))
            << entries << "\n"
            << text;
}

// One thread at a time: libgomp's recorder reads the clock before it lets
// go of the lock. libomp tells the release only after the lock is free, so
// there the next holder may have begun just before: the holds still begin
// in the order the threads got the lock, one after another.
void expect_one_holder_at_a_time(const std::vector<MutexSpan> &holds)
{
    std::map<long long, std::vector<const MutexSpan *>> by_lock;
    for (const MutexSpan &hold : holds)
        by_lock[hold.lock].push_back(&hold);
    for (auto &[lock, same] : by_lock) {
        std::sort(same.begin(), same.end(),
                  [](const MutexSpan *a, const MutexSpan *b) { return a->begin < b->begin; });
        for (std::size_t k = 1; k < same.size(); k++) {
            if (preloaded)
                EXPECT_LE(same[k - 1]->end, same[k]->begin) << same[k - 1]->kind << " " << lock;
            else
                EXPECT_LT(same[k - 1]->begin, same[k]->begin) << same[k - 1]->kind << " " << lock;
        }
    }
}

// Every critical section, lock and nest lock that a thread of mutex_regions
// took: asked for, got and let go of in that order, inside its implicit
// task and, in the loop, inside its chunk; each lock held by one thread at
// a time; and each thread's line says how long it waited for each.
TEST(Mutexes, EveryLockIsAskedGotAndLetGoInItsTaskAndHeldByOneThreadAtATime)
{
    Env env = {{"OMP_NUM_THREADS", "3"}, {"OMP_DYNAMIC", "false"}};
    Outcome plain = run_program(MUTEX_REGIONS, {}, env);
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "critical 435, named 18, lock 6, nest 3\n");
    std::string path = timeline_path();
    Outcome recorded = run_program(MUTEX_REGIONS, {}, with_tool(env, path));
    ASSERT_EQ(recorded.status, 0) << recorded.err;
    EXPECT_EQ(recorded.out, plain.out);
    EXPECT_EQ(recorded.err, "");
    Launch drawing;
    drawing.args = {"--timeline", path};
    drawing.env = {{"COLUMNS", "200"}};
    Outcome drawn = run(TRACEMAP, drawing);
    ASSERT_EQ(drawn.status, 0) << drawn.err;
    const Json timeline = read_timeline(path);
    expect_cpu_times(timeline);

    std::vector<MutexSpan> waits = mutex_spans(timeline, "mutex-wait");
    std::vector<MutexSpan> holds = mutex_spans(timeline, "mutex-held");
    // Each hold right after its wait, on the same thread and lock: the
    // recorder takes one moment for both. A nest lock set again by the
    // thread that holds it is neither waited for nor held again.
    ASSERT_EQ(waits.size(), holds.size());
    std::map<std::string, std::map<long long, int>> holds_by_lock;
    for (const MutexSpan &hold : holds) {
        holds_by_lock[hold.kind][hold.lock]++;
        EXPECT_LE(hold.begin, hold.end);
        auto wait = std::find_if(waits.begin(), waits.end(), [&](const MutexSpan &span) {
            return span.thread == hold.thread && span.lock == hold.lock && span.end == hold.begin;
        });
        ASSERT_NE(wait, waits.end()) << "a hold of thread " << hold.thread << " at " << hold.begin;
        EXPECT_EQ(wait->kind, hold.kind);
        EXPECT_LE(wait->begin, wait->end);
    }
    // The loop's critical, once an iteration; the named one, four times a
    // thread; the lock and the nest lock once a thread.
    using Counts = std::multiset<int>;
    auto counts = [&](const std::string &kind) {
        Counts of;
        for (const auto &[lock, count] : holds_by_lock[kind])
            of.insert(count);
        return of;
    };
    EXPECT_EQ(counts("critical"), (Counts{12, 30}));
    // The named critical is named in each of its waits and holds, by what
    // follows #pragma omp critical; the unnamed one in none.
    std::map<long long, std::set<std::string>> names_of_lock;
    for (const char *category : {"mutex-wait", "mutex-held"})
        for (const JsonValue &event : events_of(timeline, category))
            if (at(event, "args", "kind") == "critical")
                names_of_lock[static_cast<long long>(get<std::uint64_t>(event, "args", "lock"))]
                    .insert(has(at(event, "args"), "name") ? at(event, "args", "name").GetString()
                                                           : "");
    for (const auto &[lock, count] : holds_by_lock["critical"])
        EXPECT_EQ(names_of_lock[lock], std::set<std::string>{count == 12 ? "tally" : ""}) << lock;
    EXPECT_EQ(counts("lock"), Counts{3});
    EXPECT_EQ(counts("nest_lock"), Counts{3});

    Events tasks = events_of(timeline, "implicit-task"), chunks = events_of(timeline, "chunk");
    long long loop_lock = 0;
    for (const auto &[lock, count] : holds_by_lock["critical"])
        if (count == 30)
            loop_lock = lock;
    for (const std::vector<MutexSpan> *spans : {&waits, &holds})
        for (const MutexSpan &span : *spans) {
            EXPECT_TRUE(std::any_of(tasks.begin(), tasks.end(),
                                    [&](const JsonValue &task) { return inside(span, task); }))
                << "thread " << span.thread << " at " << span.begin;
            if (span.lock == loop_lock) {
                EXPECT_TRUE(
                    std::any_of(chunks.begin(), chunks.end(),
                                [&](const JsonValue &chunk) { return inside(span, chunk); }))
                    << "thread " << span.thread << " at " << span.begin;
            }
        }
    expect_one_holder_at_a_time(holds);

    expect_lock_lines(drawn.out);
}

// Each wait for tasks lies within its thread's implicit task and holds no
// task stretch of its thread (`stretches`, by thread): a task run inside a
// wait ends the wait's stretch; the one stretch a wait may overlap is that
// of the task that waits, which holds it whole. Every wait is of `kind`,
// and there are some, or none when `kind` is empty.
void expect_task_waits_apart(const Json &timeline,
                             const std::map<int, std::vector<std::pair<double, double>>> &stretches,
                             const std::string &kind)
{
    Events implicit = events_of(timeline, "implicit-task");
    Events waits = events_of(timeline, "task-wait");
    EXPECT_EQ(!waits.empty(), !kind.empty());
    for (const JsonValue &wait : waits) {
        int thread = get<int>(wait, "args", "thread");
        double begin = get<double>(wait, "ts"), end = begin + get<double>(wait, "dur");
        EXPECT_EQ(at(wait, "args", "kind"), kind) << wait;
        EXPECT_TRUE(std::any_of(implicit.begin(), implicit.end(), [&](const JsonValue &own) {
            double from = get<double>(own, "ts");
            return get<int>(own, "args", "thread") == thread && from <= begin &&
                   end <= from + get<double>(own, "dur");
        })) << wait;
        auto own = stretches.find(thread);
        if (own == stretches.end())
            continue;
        for (const auto &[from, to] : own->second)
            if (begin < to && from < end) {
                EXPECT_TRUE(from <= begin && end <= to) << wait;
            }
    }
}

// How many tasks each thread created, of the creators each task's
// stretches give (`creators`, by task): one for each task, a thread of the
// team of 4, and in all as many as the program created.
std::map<int, int> created_by_thread(const std::map<std::uint64_t, std::set<int>> &creators,
                                     int created)
{
    std::map<int, int> created_by;
    for (const auto &[number, said] : creators) {
        EXPECT_EQ(said.size(), 1u) << "task " << number;
        if (said.empty())
            continue;
        int creator = *said.begin();
        EXPECT_GE(creator, 0) << "task " << number;
        EXPECT_LT(creator, 4) << "task " << number;
        created_by[creator]++;
    }
    int counted = 0;
    for (const auto &[creator, count] : created_by)
        counted += count;
    EXPECT_EQ(counted, created);
    return created_by;
}

// The tasks explicit_tasks created, as it prints them.
int tasks_created(const std::string &output)
{
    std::smatch m;
    static const std::regex created("tareas creadas: (\\d+)\n");
    return std::regex_search(output, m, created) ? std::stoi(m[1].str()) : -1;
}

// Explicit tasks made in a single, recursively with a taskwait, left
// queued for the end of a region of one thread, and by taskloops, under
// the recorder: the program prints what it does alone. Every task's running
// is recorded (libomp tells it; libgomp runs the recorder's body in place of
// the task's): each task created is run by one thread, in stretches that
// never overlap, each within that thread's implicit task of its region,
// and with the address of the call that created it and the thread of the
// team that created it, the same in each of its stretches.
TEST(Tasks, EveryTaskCreatedRunsOnceOnOneThreadWithinItsTask)
{
    // ThreadSanitizer with Archer takes libomp's reuse of a completed
    // task's memory for the next task for a race, in the program's own
    // code, as soon as the recorder slows the creating thread enough for
    // the reuse to happen (Archer alone reports the same once it does).
    if (SANITIZED_WITH_THREADS)
        GTEST_SKIP() << "libomp's reuse of task memory is reported as a race under Archer";
    for (const char *mode : {"single", "fib", "nowait", "taskloop"}) {
        SCOPED_TRACE(mode);
        std::string path = timeline_path();
        Outcome traced = run_program(EXPLICIT_TASKS, {mode}, with_tool({}, path));
        Outcome plain = run_program(EXPLICIT_TASKS, {mode}, {});
        ASSERT_EQ(traced.status, 0) << traced.err;
        EXPECT_EQ(traced.out, plain.out);
        int created = tasks_created(plain.out);
        ASSERT_GT(created, 0) << plain.out;
        const Json timeline = read_timeline(path);
        ASSERT_TRUE(timeline.IsObject());
        std::vector<std::string> unseen;
        for (const JsonValue &thing : elements(at(timeline, "otherData", "unseen")))
            unseen.push_back(thing.GetString());
        bool tasks_unseen = std::find(unseen.begin(), unseen.end(), "task") != unseen.end();
        Events tasks = events_of(timeline, "task");
        EXPECT_FALSE(tasks_unseen);
        EXPECT_FALSE(has(at(timeline, "otherData"), "tasks_unseen"));
        using Stretch = std::pair<double, double>;
        std::map<std::uint64_t, std::set<int>> threads_of, creators_of;
        std::map<int, std::vector<Stretch>> stretches_of;
        Events implicit = events_of(timeline, "implicit-task");
        for (const JsonValue &task : tasks) {
            std::uint64_t number = get<std::uint64_t>(task, "args", "task");
            int thread = get<int>(task, "args", "thread");
            threads_of[number].insert(thread);
            creators_of[number].insert(get<int>(task, "args", "creator"));
            double begin = get<double>(task, "ts"), end = begin + get<double>(task, "dur");
            stretches_of[thread].emplace_back(begin, end);
            EXPECT_EQ(at(task, "args", "region"), 1) << task;
            EXPECT_TRUE(has(at(task, "args"), "address")) << task;
            EXPECT_TRUE(std::any_of(implicit.begin(), implicit.end(), [&](const JsonValue &own) {
                double from = get<double>(own, "ts");
                return get<int>(own, "args", "thread") == thread && from <= begin &&
                       end <= from + get<double>(own, "dur");
            })) << task;
        }
        EXPECT_EQ(threads_of.size(), static_cast<std::size_t>(created));
        for (const auto &[number, threads] : threads_of)
            EXPECT_EQ(threads.size(), 1u) << "task " << number;
        std::map<int, int> created_by = created_by_thread(creators_of, created);
        // Recursive tasks wait at taskwaits; a taskloop waits for its tasks
        // at the end of the taskgroup it makes, inside libgomp, where only
        // libomp tells it.
        std::string waits = std::string(mode) == "fib"        ? "taskwait"
                            : std::string(mode) == "taskloop" ? (preloaded ? "" : "taskgroup")
                                                              : "";
        expect_task_waits_apart(timeline, stretches_of, waits);
        // In the single, only the thread that ran it made tasks.
        if (std::string(mode) != "fib") {
            EXPECT_EQ(created_by.size(), 1u);
        }
        for (auto &[thread, stretches] : stretches_of) {
            std::sort(stretches.begin(), stretches.end());
            for (std::size_t k = 1; k < stretches.size(); k++)
                EXPECT_LE(stretches[k - 1].second, stretches[k].first) << "thread " << thread;
        }
    }
}

// tracemap run draws a run with tasks and words each thread's share: the
// tasks its lines say were run, and those they say were created, add up to
// those the program created, the timeline marks them and its legend says
// what the mark is; no line calls a thread's time in tasks a wait, and the
// heading does not call tasks unseen.
TEST(Tasks, TheRunSaysWhoRanEachTask)
{
    if (SANITIZED_WITH_THREADS)
        GTEST_SKIP() << "libomp's reuse of task memory is reported as a race under Archer";
    Launch launch;
    launch.args = {"run", "--", EXPLICIT_TASKS, "fib"};
    launch.env = {{"COLUMNS", "1000"}};
    if (SANITIZED_WITH_THREADS)
        launch.env.emplace_back("TRACEMAP_NEXT_TOOL", ARCHER_LIBRARY);
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    int created = tasks_created(outcome.out);
    ASSERT_GT(created, 0) << outcome.out;
    static const std::regex thread_line("thread (\\d+): (.*)\n");
    static const std::regex in_tasks("en tareas: (\\d+) tareas?, [^;]*");
    static const std::regex made("creó (\\d+) tareas?");
    int counted = 0, made_counted = 0, lines = 0;
    std::smatch m, t;
    for (const std::string &line : lines_of(outcome.out)) {
        if (!std::regex_match(line, m, thread_line))
            continue;
        std::string words = m[2].str();
        // Every line of the timeline says how long its thread waited,
        // if only that it did not.
        if (words.find("esperó") == std::string::npos)
            continue;
        lines++;
        if (std::regex_search(words, t, in_tasks)) {
            counted += std::stoi(t[1].str());
            EXPECT_EQ(t.str().find("esper"), std::string::npos) << line;
        }
        if (std::regex_search(words, t, made))
            made_counted += std::stoi(t[1].str());
    }
    EXPECT_EQ(lines, 4) << outcome.out;
    EXPECT_EQ(counted, created) << outcome.out;
    EXPECT_EQ(made_counted, created) << outcome.out;
    EXPECT_NE(outcome.out.find("T: ejecuta una tarea explícita"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find("las tareas explícitas"), std::string::npos) << outcome.out;
}

// A wait for a critical inside a task is within the thread's time in
// tasks, which it is part of, never within its time outside every
// construct: each thread's line says it there («en tareas: 12 tareas,
// 3,20 ms, de ellos 1,10 ms esperando el critical de …»), or the team's
// line for all of them, and no part is longer than what it is part of.
TEST(Tasks, ACriticalsWaitsInATaskArePartOfTheTimeInTasks)
{
    if (SANITIZED_WITH_THREADS)
        GTEST_SKIP() << "libomp's reuse of task memory is reported as a race under Archer";
    Launch launch;
    launch.args = {"run", "--only", "timeline", "--", EXPLICIT_TASKS, "single"};
    launch.env = {{"COLUMNS", "1000"}};
    Outcome outcome = run(TRACEMAP, launch);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // A duration as the line says it, to three figures: its number is
    // group `at` of `m`, its unit group `at` + 2.
    auto microseconds = [](const std::smatch &m, int at) {
        std::string number = std::regex_replace(m[at].str(), std::regex(","), ".");
        const std::string unit = m[at + 2].str();
        return std::stod(number) * (unit == "ms" ? 1000 : unit == "s" ? 1e6 : 1);
    };
    static const std::regex part(
        R"(([0-9]+(,[0-9]+)?) (µs|ms|s) ([^;,]*)[^;]*?, de ellos ([0-9]+(,[0-9]+)?) (µs|ms|s) esperando)");
    for (const std::string &line : lines_of(outcome.out)) {
        if (line.rfind("thread ", 0) != 0 && line.rfind("Cada uno", 0) != 0)
            continue;
        EXPECT_EQ(line.find("fuera de toda construcción, lo que esperó fue el critical"),
                  std::string::npos)
            << line;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), part);
             it != std::sregex_iterator(); ++it) {
            const std::smatch &m = *it;
            EXPECT_EQ(m[4].str().find("fuera de toda construcción"), std::string::npos) << line;
            // Each rounded on its own: a part all of its whole may read
            // a hair longer.
            EXPECT_LE(microseconds(m, 5), microseconds(m, 1) * 1.01) << line;
        }
    }
}

}  // namespace
