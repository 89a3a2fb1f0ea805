// The checks of each event of a timeline as it is read, and what the
// events say gathered for the regions to be made of them: an event is
// checked alone, each field of its type and range and each category with
// the args it holds, so that the reader keeps no event's JSON, only what
// it says.
#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_value.hpp"
#include "loops.hpp"
#include "run.hpp"
#include "timeline_fields.hpp"

namespace timeline_reading {

// The members of an event that events of the format have, and those of
// its args: each is named at its place in member_names or arg_names.
enum class Member { ph, pid, tid, name, cat, ts, dur, args };
constexpr std::string_view member_names[] = {"ph",  "pid", "tid", "name",
                                             "cat", "ts",  "dur", "args"};
enum class Arg {
    name,
    sort_index,
    cpu,
    region,
    module,
    address,
    entry,
    schedule,
    chunk_size,
    iterations,
    kind,
    lock,
    requested,
    outer,
    team,
    first,
    count,
    executor,
    task,
    league,
    creator,
    thread,
    cut,
    run_schedule,
    run_chunk_size,
    pass,
    taskloop,
    splits
};
constexpr std::string_view arg_names[] = {
    "name",     "sort_index", "cpu",          "region",         "module", "address",   "entry",
    "schedule", "chunk_size", "iterations",   "kind",           "lock",   "requested", "outer",
    "team",     "first",      "count",        "executor",       "task",   "league",    "creator",
    "thread",   "cut",        "run_schedule", "run_chunk_size", "pass",   "taskloop",  "splits"};

// An element of traceEvents as the reader takes it from the parser: whether
// it is an object, and of its members and its args' members those that
// events have, each typed as it came (the last of a key given twice);
// anything else in it is passed over as it is parsed, and no JSON of it
// is kept.
struct EventFields {
    bool object = false;
    Fields<Member, std::size(member_names)> members{member_names};
    Fields<Arg, std::size(arg_names)> args{arg_names};
};

// A thread's slices as they are read, in blocks that are never moved:
// gathering a million of them leaves no more spare room than the last
// block's, where a vector that grows by doubling may leave as much as it
// holds and, while it moves, holds it twice. Once all are read they go
// into one vector of their number. The large blocks are mappings of their
// own, so that each is given back to the system as soon as it is copied:
// from malloc's heap, freed, they would stay in the process beside the
// vector they went into.
class SliceBlocks {
  public:
    SliceBlocks() = default;
    SliceBlocks(const SliceBlocks &) = delete;
    SliceBlocks &operator=(const SliceBlocks &) = delete;
    ~SliceBlocks();

    void push_back(const Slice &slice)
    {
        if (blocks_.empty() || used_ == blocks_.back().size)
            add_block();
        new (&blocks_.back().slices[used_++]) Slice(slice);
        count_++;
    }
    std::size_t size() const { return count_; }
    Slice &back() { return blocks_.back().slices[used_ - 1]; }
    // All of them, in the order they came, each block freed once copied.
    std::vector<Slice> take();

  private:
    struct Block {
        Slice *slices;
        std::size_t size;
    };
    void add_block();
    static void free_block(const Block &block);

    static constexpr std::size_t first_block = 16, last_block = 4096;
    std::vector<Block> blocks_;
    std::size_t used_ = 0;  // of the last block
    std::size_t count_ = 0;
};

// What the events say, gathered as they are read.
struct Events {
    struct Region {
        int event;
        long long thread, requested, number, outer;
        Span span;
        Code code;
        bool league;  // a teams construct's league: its team is its teams
        bool cut;     // still open when the program was ended
        // The run-sched-var its team was forked with: its schedule, empty
        // when not said, and its chunk size.
        std::string run_schedule;
        long long run_chunk_size;
    };
    struct Task {
        int event;
        long long thread, team, region;
        Span span;
    };
    std::vector<Region> regions;
    std::vector<Task> tasks;
    std::map<long long, std::vector<std::size_t>> tasks_in;  // by region, in the file's order
    // By region and thread: as they are read, and once all are (settle()).
    std::map<std::pair<long long, long long>, SliceBlocks> gathered;
    std::map<std::pair<long long, long long>, std::vector<Slice>> slices;
    std::map<int, LoopFacts> loops;  // by event
    struct LockFacts {
        Mutex kind;
        long long identity;
        std::string name;
        Code code;
    };
    std::map<int, LockFacts> locks;  // of each mutex-wait and mutex-held event, by event
    std::map<int, Code> task_codes;  // where each task event's task was created, by event
    // What a task event of a taskloop's task says of its share, by event.
    std::map<int, TaskloopShare> taskloop_shares;
    // The call of each barrier event that says it, by event.
    std::map<int, Code> barrier_calls;
    long long loops_outside = 0;  // loop events of no region
    // Where an event says its thread's number in its team (args.thread),
    // its tid is the row of its thread of the operating system: by region
    // and thread, its row. The first event that says the number and the
    // first that does not, each with its category.
    std::map<std::pair<long long, long long>, long long> row_of;
    // Of each row, its complete events and the latest moment one of them
    // began: a row that holds as many as a recorder keeps of a thread is a
    // log that filled there, and what its thread did after is unknown.
    struct RowEvents {
        long long count = 0;
        double last_begin = 0;
    };
    std::map<long long, RowEvents> row_events;
    std::pair<int, std::string> first_numbered{0, ""}, first_unnumbered{0, ""};
    long long cut = 0;            // events still open when the program was ended
    std::vector<int> cut_events;  // those events, in the file's order
    long long pid = -1;           // of the first event

    // The slices gathered of that region and thread: most events are of
    // the same ones as the event before them.
    SliceBlocks &slices_of(long long region, long long thread)
    {
        if (last_gathered_ == nullptr || last_key_ != std::make_pair(region, thread)) {
            last_key_ = {region, thread};
            last_gathered_ = &gathered[last_key_];
        }
        return *last_gathered_;
    }

    // Moves the slices gathered into `slices`, one vector of its number for
    // each region and thread, which the regions are made of.
    void settle();

  private:
    std::pair<long long, long long> last_key_;
    SliceBlocks *last_gathered_ = nullptr;
};

// An element of traceEvents, at `place`: a metadata event, checked and
// left alone, or a complete event, added to `events`. Throws InputError at
// its first fault.
void read_event(const EventFields &event, Place place, Events &events);

// Whether every complete event of a file of format `version` says its
// thread's number in its team as that version does: in args.thread from
// version 2 on, in tid before. Throws InputError for the first that does
// not.
void check_numbering(const Events &events, long long version, const std::string &path);

}  // namespace timeline_reading
