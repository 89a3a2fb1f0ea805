#include "loops.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <queue>
#include <string>
#include <utility>
#include <vector>

#include "input.hpp"
#include "run.hpp"

namespace {

[[noreturn]] void refuse(const std::string &path, int event, const std::string &what,
                         const std::string &why)
{
    TimelineEvent{path, event, what}.refuse(why);
}

std::string loop_name(const Region &region, int number)
{
    return "el bucle " + std::to_string(number) +
           (region.number > 1 ? " de la región " + std::to_string(region.number) : "");
}

// Every thread meets the loops of a region in the same order, and so each
// one in the same place of the program. A thread whose runtime gave the
// tool no address for the loop (libomp may give none) says nothing of its
// place.
bool same_loop(const Loop &loop, const LoopFacts &facts)
{
    bool placed = !loop.code.module.empty() && !facts.code.module.empty();
    return (!placed ||
            (loop.code.module == facts.code.module && loop.code.address == facts.code.address)) &&
           loop.schedule == facts.schedule && loop.iterations == facts.iterations;
}

// The second pass of a scan is the loop of its thread's loop event before
// it, at another address of the same construct: it says the same of its
// schedule and iterations.
void join_second_pass(Region &region, Slice &slice, const LoopFacts &said, int k,
                      const std::string &path)
{
    if (k == 0)
        refuse(path, slice.event, "loop",
               "es la segunda pasada de un scan, pero su thread no tiene antes ningún bucle");
    Loop &loop = region.loops[k - 1];
    if (loop.schedule != said.schedule || loop.iterations != said.iterations)
        refuse(path, slice.event, "loop",
               "es la segunda pasada de " + loop_name(region, k) +
                   ", pero no dice de su schedule y sus iteraciones lo mismo que la primera");
    loop.scan = true;
    loop.span.begin = std::min(loop.span.begin, slice.span.begin);
    loop.span.end = std::max(loop.span.end, slice.span.end);
    slice.place = k - 1;
    slice.repeated = true;
}

// The thread's k-th loop event is the region's k-th loop, but for the
// second passes of scans.
void number_loops(Region &region, int t, const std::map<int, LoopFacts> &facts,
                  const std::string &path)
{
    std::vector<Slice> &slices = region.threads[t].slices;
    int k = 0;
    for (Slice &slice : slices) {
        if (slice.activity != Activity::loop)
            continue;
        const LoopFacts &said = facts.at(slice.event);
        if (said.second_pass) {
            join_second_pass(region, slice, said, k, path);
            continue;
        }
        if (k == static_cast<int>(region.loops.size())) {
            Loop loop;
            loop.number = k + 1;
            loop.code = said.code;
            loop.schedule = said.schedule;
            loop.chunk_size = said.chunk_size;
            loop.iterations = said.iterations;
            loop.span = slice.span;
            loop.events.assign(region.threads.size(), 0);
            region.loops.push_back(std::move(loop));
        }
        Loop &loop = region.loops[k];
        if (!same_loop(loop, said)) {
            int other = *std::find_if(loop.events.begin(), loop.events.end(),
                                      [](int event) { return event != 0; });
            refuse(path, slice.event, "loop",
                   "es " + loop_name(region, k + 1) + " de su thread, pero no dice de él lo " +
                       "mismo que el evento " + std::to_string(other));
        }
        if (loop.code.module.empty())
            loop.code = said.code;
        loop.events[t] = slice.event;
        loop.span.begin = std::min(loop.span.begin, slice.span.begin);
        loop.span.end = std::max(loop.span.end, slice.span.end);
        slice.place = k++;
    }
}

// Each chunk of the thread to the loop of its thread that holds it.
void place_chunks(Region &region, int t, const std::string &path)
{
    std::vector<Slice> &slices = region.threads[t].slices;
    std::vector<const Slice *> loops;
    for (const Slice &slice : slices)
        if (slice.activity == Activity::loop)
            loops.push_back(&slice);
    for (Slice &chunk : slices) {
        if (chunk.activity != Activity::chunk)
            continue;
        auto after = std::upper_bound(
            loops.begin(), loops.end(), chunk.span.begin,
            [](double begin, const Slice *loop) { return begin < loop->span.begin; });
        if (after == loops.begin() || (*(after - 1))->span.end < chunk.span.end)
            refuse(path, chunk.event, "chunk", "no está dentro de ningún bucle de su thread");
        chunk.place = (*(after - 1))->place;
        chunk.repeated = (*(after - 1))->repeated;
    }
}

// A master of the thread between the two passes of a scan is the scan's
// step, which carries the first pass's results over to the second: work of
// the loop, a chunk of it of no iterations.
void mark_scan_steps(Region &region, int t)
{
    std::vector<Slice> &slices = region.threads[t].slices;
    const Slice *first_pass = nullptr;
    for (const Slice &slice : slices) {
        if (slice.activity != Activity::loop)
            continue;
        if (!slice.repeated) {
            first_pass = &slice;
            continue;
        }
        if (first_pass == nullptr || first_pass->place != slice.place)
            continue;
        Span between{first_pass->span.end, slice.span.begin};
        for (Slice &step : slices)
            if (step.activity == Activity::master && step.span.begin >= between.begin &&
                step.span.end <= between.end) {
                step.activity = Activity::chunk;
                step.place = slice.place;
                step.repeated = true;
                step.first = -1;
                step.count = 0;
            }
    }
}

// The place of the first chunk among `slices` from `at` on, or their end;
// a second pass's chunks hold no iterations of their own, and are passed
// over.
std::size_t chunk_from(const std::vector<Slice> &slices, std::size_t at)
{
    while (at < slices.size() && (slices[at].activity != Activity::chunk || slices[at].repeated))
        at++;
    return at;
}

bool of_loop(const std::vector<Slice> &slices, std::size_t at, int loop)
{
    return at < slices.size() && slices[at].place == loop;
}

LoopChunk chunk_of(const Slice &slice, int thread)
{
    return {slice.first, slice.count, slice.event, static_cast<std::uint16_t>(thread), false};
}

// The chunks of loop `loop`, each thread's from `next` on, which then
// holds where each thread's chunks of later loops begin.
void gather_loop_chunks(Region &region, int loop, std::vector<std::size_t> &next)
{
    std::vector<LoopChunk> &gathered = region.loops[loop].chunks;
    std::size_t base = gathered.size();
    std::vector<std::size_t> from = next;
    using Head = std::pair<long long, int>;  // a thread's next first iteration
    std::priority_queue<Head, std::vector<Head>, std::greater<>> heads;
    int team = static_cast<int>(region.threads.size());
    for (int t = 0; t < team; t++)
        if (of_loop(region.threads[t].slices, next[t], loop))
            heads.emplace(region.threads[t].slices[next[t]].first, t);
    bool in_order = true;
    while (!heads.empty()) {
        int t = heads.top().second;
        heads.pop();
        const std::vector<Slice> &slices = region.threads[t].slices;
        const Slice &chunk = slices[next[t]];
        in_order = in_order && (gathered.size() == base || gathered.back().first < chunk.first);
        gathered.push_back(chunk_of(chunk, t));
        next[t] = chunk_from(slices, next[t] + 1);
        if (of_loop(slices, next[t], loop)) {
            in_order = in_order && slices[next[t]].first > chunk.first;
            heads.emplace(slices[next[t]].first, t);
        }
    }
    if (in_order)
        return;
    gathered.resize(base);
    for (int t = 0; t < team; t++) {
        const std::vector<Slice> &slices = region.threads[t].slices;
        for (std::size_t at = from[t]; of_loop(slices, at, loop); at = chunk_from(slices, at + 1))
            gathered.push_back(chunk_of(slices[at], t));
    }
}

// Each loop's chunks, once every chunk has its loop, into one allocation a
// loop. In a thread's time order its chunks go by loop, since each lies in
// the last of its loops to begin before it; and a dynamic loop's go by
// their first iteration too. So the threads' are merged by it, and the
// loop's need no sort. Where two have the same first iteration, or a
// thread's are not in their order, the loop's are gathered in the order
// of the threads, each thread's in time order, for settle() to sort as it
// always did.
void gather_chunks(Region &region)
{
    std::vector<std::size_t> chunks(region.loops.size());
    for (const Thread &thread : region.threads)
        for (const Slice &slice : thread.slices)
            if (slice.activity == Activity::chunk && !slice.repeated)
                chunks[slice.place]++;
    for (std::size_t k = 0; k < chunks.size(); k++)
        region.loops[k].chunks.reserve(region.loops[k].chunks.size() + chunks[k]);
    std::vector<std::size_t> next(region.threads.size());  // each thread's next chunk
    for (std::size_t t = 0; t < next.size(); t++)
        next[t] = chunk_from(region.threads[t].slices, 0);
    for (int k = 0; k < static_cast<int>(region.loops.size()); k++)
        gather_loop_chunks(region, k, next);
}

// The chunks of a static schedule with chunk size c on a team of T: thread
// t runs iterations t·c, t·c + T·c, ... each c long but the last. When the
// runtime reported only each thread's first one, these are the rest;
// false, with nothing worked out, when the reported ones are not such
// first chunks.
bool derive_static(Loop &loop, int team)
{
    long long n = loop.iterations;
    long long c = loop.chunk_size;
    if (c == 0)
        for (const LoopChunk &chunk : loop.chunks)
            if (chunk.first == 0)
                c = chunk.count;
    if (c <= 0 || n <= 0 || (n + c - 1) / c > max_derived_chunks)
        return false;
    std::vector<int> reported(static_cast<std::size_t>(team), 0);
    for (const LoopChunk &chunk : loop.chunks) {
        long long first = static_cast<long long>(chunk.thread) * c;
        if (chunk.first != first || chunk.count != std::min(c, n - first) ||
            reported[chunk.thread]++ > 0)
            return false;
    }
    std::vector<LoopChunk> dealt;
    for (long long first = 0; first < n; first += c) {
        int t = static_cast<int>(first / c % team);
        if (first / c < team && reported[t] == 0)
            return false;
        dealt.push_back(
            {first, std::min(c, n - first), 0, static_cast<std::uint16_t>(t), first / c >= team});
    }
    loop.chunk_size = c;
    loop.chunks = std::move(dealt);
    return true;
}

// A dynamic loop hands out chunks of its chunk size, all but the last:
// when the runtime does not say the size (libomp), two or more chunks of
// one size, the last no larger, are that size.
void infer_dynamic_chunk_size(Loop &loop)
{
    if (loop.schedule != "dynamic" || loop.chunk_size != 0 || loop.chunks.size() < 2)
        return;
    long long c = loop.chunks.front().count;
    for (std::size_t k = 0; k + 1 < loop.chunks.size(); k++)
        if (loop.chunks[k].count != c)
            return;
    if (loop.chunks.back().count <= c)
        loop.chunk_size = c;
}

// A dynamic loop cut short: its chunks, two or more, of one size, but for
// one that ends the loop, no larger, are that size, whatever chunks were
// never handed out.
void infer_cut_dynamic_chunk_size(Loop &loop)
{
    if (loop.schedule != "dynamic" || loop.chunk_size != 0 || loop.chunks.size() < 2)
        return;
    long long c = 0;
    for (const LoopChunk &chunk : loop.chunks)
        if (loop.iterations < 0 || chunk.first + chunk.count < loop.iterations)
            c = c == 0 || c == chunk.count ? chunk.count : -1;
    if (c <= 0)
        return;
    for (const LoopChunk &chunk : loop.chunks)
        if (chunk.count > c)
            return;
    loop.chunk_size = c;
}

// How many iterations libomp's guided schedule (its default, iterative
// one) hands out of `remaining` on a team of `team` with chunk size `c`:
// while at least 2·team·(c + 1) remain, that many over 2·team, rounded
// down as libomp reckons it in double; then c, the last what is left.
// The sizes follow from the remaining iterations alone, whichever thread
// takes each, so one loop always has the same chunks in iteration order.
long long guided_chunk(long long remaining, long long team, long long c, bool &tail)
{
    tail = remaining / (c + 1) < 2 * team;
    if (tail)
        return std::min(c, remaining);
    double share = 0.5 / static_cast<double>(team);
    return static_cast<long long>(static_cast<double>(remaining) * share);
}

// A guided loop's chunks shrink to its chunk size c, all of them c but the
// last once few iterations remain. When the runtime does not say c
// (libomp), the smallest chunk that is not the last is c when its guided
// schedule, with that c, hands out exactly these chunks and at least two
// of c at the end: no other c gives those (each earlier chunk is longer
// than c, and the last no longer), so it is never a guess. A loop that ran
// into its last few iterations in one chunk leaves c unsaid.
void infer_guided_chunk_size(Loop &loop, int team)
{
    if (loop.schedule != "guided" || loop.chunk_size != 0 || loop.chunks.size() < 2 || team < 2)
        return;
    long long c = loop.chunks.front().count;
    for (std::size_t k = 0; k + 1 < loop.chunks.size(); k++)
        c = std::min(c, loop.chunks[k].count);
    long long remaining = loop.iterations;
    int tail_chunks = 0;
    for (const LoopChunk &chunk : loop.chunks) {
        bool tail = false;
        if (chunk.count != guided_chunk(remaining, team, c, tail))
            return;
        tail_chunks += tail ? 1 : 0;
        remaining -= chunk.count;
    }
    if (remaining == 0 && tail_chunks >= 2)
        loop.chunk_size = c;
}

// Whether a static loop's chunks, one to a thread in thread order, are
// what a static schedule without a chunk size gives a team of `team`:
// libomp splits the iterations into one block per thread, either the
// first n % T threads one iteration longer than the others, or each
// ceil(n / T) long but the last.
bool plain_static_split(const Loop &loop, int team)
{
    long long n = loop.iterations;
    long long threads = std::min<long long>(team, n);
    // Either split gives at most one block to a thread; beyond that, no
    // product below need be formed (nor could overflow).
    if (threads <= 0 || static_cast<long long>(loop.chunks.size()) > threads)
        return false;
    long long balanced = n / threads, longer = n % threads, greedy = (n + threads - 1) / threads;
    bool is_balanced = true, is_greedy = true;
    for (std::size_t k = 0; k < loop.chunks.size(); k++) {
        auto t = static_cast<long long>(k);
        const LoopChunk &chunk = loop.chunks[k];
        is_balanced &= chunk.first == t * balanced + std::min(t, longer) &&
                       chunk.count == balanced + (t < longer ? 1 : 0);
        is_greedy &= chunk.first == t * greedy && chunk.count == std::min(greedy, n - t * greedy);
    }
    return (is_balanced && static_cast<long long>(loop.chunks.size()) == threads) ||
           (is_greedy && static_cast<long long>(loop.chunks.size()) == (n + greedy - 1) / greedy);
}

// A static loop with a chunk size c deals chunks of c in turn, thread 0
// the first: when the runtime does not say c (libomp), chunks that all
// cover the loop that way, the first not the last, and not what a static
// schedule without a chunk size gives, prove it is the first one's size.
void infer_static_chunk_size(Loop &loop, int team)
{
    if (loop.schedule != "static" || loop.chunk_size != 0 || loop.chunks.size() < 2 || team < 1)
        return;
    long long c = loop.chunks.front().count;
    for (std::size_t k = 0; k < loop.chunks.size(); k++) {
        const LoopChunk &chunk = loop.chunks[k];
        bool last = k + 1 == loop.chunks.size();
        if (chunk.first != static_cast<long long>(k) * c ||
            (last ? chunk.count > c : chunk.count != c) ||
            chunk.thread != static_cast<int>(k % static_cast<std::size_t>(team)))
            return;
    }
    if (!plain_static_split(loop, team))
        loop.chunk_size = c;
}

// What the chunks of a loop show, once none is in two places.
void settle(Loop &loop, const Region &region, const std::string &path)
{
    // In order already, when gather_chunks() could merge them.
    auto not_after = [](const LoopChunk &a, const LoopChunk &b) { return a.first >= b.first; };
    if (std::adjacent_find(loop.chunks.begin(), loop.chunks.end(), not_after) != loop.chunks.end())
        std::sort(loop.chunks.begin(), loop.chunks.end(),
                  [](const LoopChunk &a, const LoopChunk &b) { return a.first < b.first; });
    long long covered = 0;  // iterations 0 .. covered - 1 are in chunks
    bool gap = false;
    // A sections construct is a loop of its sections: its count is told,
    // and each chunk is the sections one thread took at once (one on
    // libgomp, a thread's whole block on libomp).
    bool sections = loop.schedule == "sections";
    if (sections && loop.iterations < 0)
        refuse(path,
               *std::find_if(loop.events.begin(), loop.events.end(),
                             [](int event) { return event != 0; }),
               "loop", "es un sections, pero no dice en «args» sus «iterations»");
    for (std::size_t k = 0; k < loop.chunks.size(); k++) {
        const LoopChunk &chunk = loop.chunks[k];
        if (k > 0 && chunk.first < loop.chunks[k - 1].first + loop.chunks[k - 1].count)
            refuse(path, chunk.event, "chunk",
                   "tiene la iteración " + std::to_string(chunk.first) +
                       ", que también tiene el evento " + std::to_string(loop.chunks[k - 1].event) +
                       ", en " + loop_name(region, loop.number));
        if (loop.iterations >= 0 && chunk.first + chunk.count > loop.iterations)
            refuse(path, chunk.event, "chunk",
                   "acaba en la iteración " + std::to_string(chunk.first + chunk.count - 1) +
                       ", pero " + loop_name(region, loop.number) + " tiene " +
                       std::to_string(loop.iterations) + " iteraciones");
        gap |= chunk.first != covered;
        covered = chunk.first + chunk.count;
        loop.seen_iterations += chunk.count;
    }
    bool whole = !gap && (loop.iterations < 0 ? !loop.chunks.empty() : covered == loop.iterations);
    if (whole) {
        if (loop.iterations < 0)
            loop.iterations = covered;
        loop.seen = Loop::Seen::all;
        infer_dynamic_chunk_size(loop);
        infer_guided_chunk_size(loop, region.team);
        infer_static_chunk_size(loop, region.team);
    } else if (loop.schedule == "static" && derive_static(loop, region.team)) {
        loop.seen = Loop::Seen::derived;
    } else if (region.team == 1 && loop.chunks.empty() && loop.iterations > 0) {
        // A team of one runs every iteration on its one thread.
        loop.chunks.push_back({0, loop.iterations, 0, 0, true});
        loop.seen = Loop::Seen::alone;
    } else {
        loop.seen = Loop::Seen::part;
        // A loop the program was ended in shows only the chunks handed out
        // until then: still enough for a dynamic one's size.
        if (region.cut)
            infer_cut_dynamic_chunk_size(loop);
    }
}

}  // namespace

bool chunks_agree(const Loop &loop, long long c, int team)
{
    // A team of one may run the loop as one chunk whatever c is.
    if (c <= 0 || team < 2 || loop.seen != Loop::Seen::all || loop.chunks.empty())
        return false;
    long long remaining = loop.iterations;
    for (std::size_t k = 0; k < loop.chunks.size(); k++) {
        const LoopChunk &chunk = loop.chunks[k];
        long long expected = std::min(c, remaining);
        if (loop.schedule == "guided") {
            bool tail = false;
            expected = guided_chunk(remaining, team, c, tail);
        } else if (loop.schedule == "static") {
            if (chunk.thread != static_cast<int>(k % static_cast<std::size_t>(team)))
                return false;
        } else if (loop.schedule != "dynamic" && loop.schedule != "guided") {
            return false;
        }
        if (chunk.count != expected)
            return false;
        remaining -= chunk.count;
    }
    return remaining == 0;
}

void gather_loops(Region &region, const std::map<int, LoopFacts> &facts, const std::string &path)
{
    for (int t = 0; t < static_cast<int>(region.threads.size()); t++) {
        // In time order, and in the file's order at the same moment, as a
        // recorder mostly writes them already.
        std::vector<Slice> &slices = region.threads[t].slices;
        auto earlier = [](const Slice &a, const Slice &b) {
            return a.span.begin < b.span.begin ||
                   (a.span.begin == b.span.begin && a.event < b.event);
        };
        if (!std::is_sorted(slices.begin(), slices.end(), earlier))
            std::sort(slices.begin(), slices.end(), earlier);
        number_loops(region, t, facts, path);
    }
    for (int t = 0; t < static_cast<int>(region.threads.size()); t++) {
        place_chunks(region, t, path);
        mark_scan_steps(region, t);
    }
    gather_chunks(region);
    for (Loop &loop : region.loops)
        settle(loop, region, path);
    // A loop of which the runtime reported no chunk is drawn whole, as the
    // work its threads did.
    for (Thread &thread : region.threads)
        for (Slice &slice : thread.slices)
            if (slice.activity == Activity::loop) {
                const Loop &loop = region.loops[slice.place];
                slice.derived = loop.seen == Loop::Seen::alone ||
                                (loop.seen == Loop::Seen::part && loop.chunks.empty());
            }
}
