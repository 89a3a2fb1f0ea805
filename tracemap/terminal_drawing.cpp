// The map as text for a terminal.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "colours.hpp"
#include "drawing.hpp"
#include "run.hpp"
#include "text.hpp"
#include "wording.hpp"

namespace {

// The columns of every map and timeline of a drawing, which share them.
struct Grid {
    int label_width = 0;     // "thread N " for the largest N
    long long room = 1;      // columns for a map's iterations
    int time_columns = 0;    // columns of a timeline
    double time_length = 0;  // microseconds that a timeline's columns stand for

    // Iterations folded into one column of a loop whose axis, shared with
    // its counterparts in compared runs, is `n` iterations long: evenly,
    // every column standing for the same number of iterations, and only as
    // much as the width needs.
    long long per_column(long long n) const { return n > room ? (n + room - 1) / room : 1; }
};

Grid grid_for(const Drawing &drawing, int width)
{
    int threads = 1;
    for (const Run &run : drawing.runs)
        for (const Region &region : run.regions)
            threads = std::max(threads, static_cast<int>(region.threads.size()));
    Grid grid;
    grid.label_width = static_cast<int>(("thread " + std::to_string(threads - 1) + " ").size());
    grid.room = std::max(1, width - grid.label_width);
    grid.time_columns = std::max(width - grid.label_width, 10);
    grid.time_length = time_axis_length(drawing);
    return grid;
}

// The first iteration of every tenth column, as far as the width allows.
std::string axis(const Grid &grid, long long per_column, int columns, int width)
{
    std::string line(static_cast<std::size_t>(width), ' ');
    for (int c = 0; c < columns; c += 10) {
        std::string mark = std::to_string(c * per_column);
        if (grid.label_width + c + static_cast<int>(mark.size()) <= width)
            line.replace(grid.label_width + c, mark.size(), mark);
    }
    return line.substr(0, line.find_last_not_of(' ') + 1);
}

// A glyph in the thread's colour, where the terminal has one for it.
std::string in_thread_colour(const std::string &glyph, int thread)
{
    int code = thread_colour(thread).terminal;
    return code < 0 ? glyph : "\x1b[38;5;" + std::to_string(code) + "m" + glyph + "\x1b[0m";
}

std::string cell(bool ran, int thread, bool colour)
{
    if (!colour)
        return ran ? "#" : ".";
    if (!ran)
        return "\x1b[2m\u00b7\x1b[0m";
    return in_thread_colour("\u2588", thread);
}

// In colour, the blocks that stand for each loop's mark: full for the
// first, shaded for the others, all in the thread's colour.
const char *const loop_blocks[loop_mark_count] = {"\u2588", "\u2593", "\u2592", "\u2591"};

std::string loop_block(char mark)
{
    const char *at = std::char_traits<char>::find(loop_marks, loop_mark_count, mark);
    return loop_blocks[at - loop_marks];
}

std::string timeline_cell(char mark, int thread, bool colour)
{
    if (!colour)
        return std::string(1, mark);
    switch (mark) {
    case '#':
        return cell(true, thread, true);
    case '%':
    case '&':
    case '@':
        return in_thread_colour(loop_block(mark), thread);
    // A wait dim, in its thread's colour: the thread is still told by it.
    case '-':
    case '=':
    case '~':
    case '_':
    case 'w':
    case 'g': {
        int code = thread_colour(thread).terminal;
        return std::string(code < 0 ? "\x1b[2m" : "\x1b[2;38;5;" + std::to_string(code) + "m") +
               mark + "\x1b[0m";
    }
    case '.':
        return "\x1b[2m.\x1b[0m";
    case 'S':
    case 'M':
    case 'T':
        return "\x1b[1m" + std::string(1, mark) + "\x1b[0m";
    // The cut bold, in its thread's colour, as the row it ends.
    case cut_mark: {
        int code = thread_colour(thread).terminal;
        return std::string(code < 0 ? "\x1b[1m" : "\x1b[1;38;5;" + std::to_string(code) + "m") +
               mark + "\x1b[0m";
    }
    default:
        return std::string(1, mark);
    }
}

// Times along a timeline's columns, from `start`: a tick at every
// multiple of a round step (1, 2 or 5 times a power of ten microseconds),
// the widest step that still leaves every label room, each label from its
// column on.
std::string time_axis(const Grid &grid, double start)
{
    std::string line(static_cast<std::size_t>(grid.label_width), ' ');
    if (!(grid.time_length > 0))
        return line + duration(start);
    double per_column = grid.time_length / grid.time_columns;
    std::size_t widest = display_width(duration(start + grid.time_length));
    // Durations are written to the microsecond: no step below it.
    double step = round_step(std::max(1.0, (static_cast<double>(widest) + 2) * per_column));
    int column = 0;  // the first column not yet written
    for (long k = std::lround(std::ceil(start / step));; k++) {
        double tick = static_cast<double>(k) * step;
        if (tick > start + grid.time_length)
            break;
        int c = static_cast<int>(std::lround((tick - start) / per_column));
        std::string label = duration(tick);
        int width = static_cast<int>(display_width(label));
        if (c < column || c + width > grid.time_columns)
            continue;
        line += std::string(static_cast<std::size_t>(c - column), ' ') + label;
        column = c + width;
    }
    return line;
}

// A row per thread of the team along the region's time (or the window of
// it that is drawn), then where each thread's time went.
void write_timeline(std::ostringstream &out, const Recording &recording, const Run &run,
                    const Region &region, const Drawing &drawing, const Grid &grid,
                    const TerminalStyle &style)
{
    Span drawn = drawn_span(drawing.window, region);
    for (const std::string &line :
         wrapped(drawn_timeline_heading(recording, run, region, drawing.window), style.width))
        out << line << "\n";
    out << time_axis(grid, drawn.begin) << "\n";
    double step = grid.time_length / grid.time_columns;
    // Where the region ran several loops, each loop's chunks have a mark
    // of their own, so that one loop is seen to end where the next begins.
    std::vector<int> loops = drawn_loops(recording, region);
    bool by_loop = loops.size() > 1;
    std::string shown;  // every mark the rows show, once
    for (int t = 0; t < region.team; t++) {
        std::string label = thread_label(region, t);
        out << label << std::string(grid.label_width - label.size(), ' ');
        std::string marks =
            marks_along(recording, region.threads[t], drawn, step, grid.time_columns, by_loop);
        for (char mark : marks) {
            out << timeline_cell(mark, t, style.colour);
            if (shown.find(mark) == std::string::npos)
                shown += mark;
        }
        out << "\n";
    }
    // The legend says only what the rows show. In colour a chunk is drawn
    // as a block, as in the map above.
    std::string chunks = style.colour ? "\u2588: chunk" : "#: chunk";
    if (by_loop) {
        std::vector<std::pair<std::string, std::vector<int>>> marks;
        std::string seen;  // the marks in the order their first loop came
        for (int loop : loops) {
            char mark = loop_mark(loop);
            if (shown.find(mark) == std::string::npos)
                continue;
            std::size_t at = seen.find(mark);
            if (at == std::string::npos) {
                at = seen.size();
                seen += mark;
                marks.emplace_back(style.colour ? loop_block(mark) : std::string(1, mark),
                                   std::vector<int>());
            }
            marks[at].second.push_back(loop + 1);
        }
        chunks = loop_marks_legend(marks);
    }
    std::string legend = terminal_timeline_legend(shown, chunks, loop_barrier_ends(region, drawn));
    for (const std::string &line : wrapped(legend, style.width))
        out << line << "\n";
    if (drawing.per_thread)
        for (const std::string &line : timeline_lines(region, recording.chunks))
            for (const std::string &part : wrapped(line, style.width))
                out << part << "\n";
}

// What a column of a loop's row shows: no iteration of the thread, some it
// ran in chunks the runtime reported, or only in chunks worked out.
enum class Ran : char { none, reported, derived };

std::string loop_cell(Ran ran, int thread, bool colour)
{
    if (ran != Ran::derived)
        return cell(ran == Ran::reported, thread, colour);
    return colour ? in_thread_colour("\u2592", thread) : "+";
}

// What each thread ran of each column of a loop's map, `per_column`
// iterations to a column: row by row, `columns` to a row.
std::vector<Ran> loop_cells(const Region &region, const Loop &loop, long long per_column,
                            long long columns)
{
    std::vector<Ran> cells(region.threads.size() * static_cast<std::size_t>(columns), Ran::none);
    for (const LoopChunk &chunk : loop.chunks) {
        Ran ran = chunk.derived ? Ran::derived : Ran::reported;
        long long last = (chunk.first + chunk.count - 1) / per_column;
        for (long long c = chunk.first / per_column; c <= last; c++) {
            Ran &at = cells[static_cast<std::size_t>(chunk.thread * columns + c)];
            if (at != Ran::reported)
                at = ran;
        }
    }
    return cells;
}

// Each thread's lines of the region's loops, and what the region's sums
// add up to: under the loops, apart from them, when the trace says sums.
void write_sums(std::ostringstream &out, const Run &run, const Region &region,
                const Drawing &drawing, const TerminalStyle &style)
{
    out << "\n";
    std::vector<std::string> lines;
    if (drawing.per_thread)
        for (const Loop &loop : region.loops)
            for (std::string &line : thread_lines(run, region, loop))
                lines.push_back(std::move(line));
    for (std::string &line : closing_lines(run, region))
        lines.push_back(std::move(line));
    for (const std::string &line : lines)
        for (const std::string &part : wrapped(line, style.width))
            out << part << "\n";
}

// The map of one loop: which thread ran the iterations of each column,
// from the loop's chunks, folded evenly into the width, and each thread's
// line, unless the region's sums say them.
void write_loop(std::ostringstream &out, const Run &run, const Region &region, const Loop &loop,
                long long per_column, const Drawing &drawing, const Grid &grid,
                const TerminalStyle &style, bool summed)
{
    long long n = loop.iterations;
    bool drawn = !loop.chunks.empty() && n > 0;
    long long columns = drawn ? (n + per_column - 1) / per_column : 0;
    for (const std::string &line :
         wrapped(map_heading(run, region, loop, per_column, drawing.runs.size() > 1), style.width))
        out << line << "\n";
    if (drawn) {
        out << axis(grid, per_column, static_cast<int>(columns), style.width) << "\n";
        std::vector<Ran> cells = loop_cells(region, loop, per_column, columns);
        for (std::size_t t = 0; t < region.threads.size(); t++) {
            std::string label = "thread " + std::to_string(t);
            out << label << std::string(grid.label_width - label.size(), ' ');
            for (long long c = 0; c < columns; c++)
                out << loop_cell(cells[t * columns + c], static_cast<int>(t), style.colour);
            out << "\n";
        }
        if (loop.seen == Loop::Seen::derived || loop.seen == Loop::Seen::alone) {
            // In colour a derived chunk is drawn shaded, as in the rows above.
            std::string legend = derived_chunks_legend;
            if (style.colour)
                legend.replace(legend.find('+'), 1, "\u2592");
            for (const std::string &line : wrapped(legend, style.width))
                out << line << "\n";
        }
    }
    if (drawing.per_thread && !summed && !loop.chunks.empty())
        for (const std::string &line : thread_lines(run, region, loop))
            for (const std::string &part : wrapped(line, style.width))
                out << part << "\n";
}

// One line, or a few, wrapped to the width.
void write_lines(std::ostringstream &out, const std::vector<std::string> &lines, int width)
{
    for (const std::string &line : lines)
        for (const std::string &part : wrapped(line, width))
            out << part << "\n";
}

// A region: its heading when it has one of its own, the map of each loop,
// the sums its trace adds up, what loops of its counterparts it lacks, its
// timeline; a blank line between parts.
void write_region(std::ostringstream &out, const Run &run, const DrawnRegion &drawn,
                  const Drawing &drawing, const Grid &grid, const TerminalStyle &style)
{
    const Region &region = run.regions[drawn.region];
    bool written = false;
    auto part = [&] {
        if (written)
            out << "\n";
        written = true;
    };
    bool several = drawing.runs.size() > 1;
    if (std::string head =
            region_heading(run, region, several, drawing.parts == DrawnParts::timeline);
        !head.empty()) {
        part();
        write_lines(out, {head}, style.width);
    }
    bool summed = !closing_lines(run, region).empty();
    if (drawing.parts != DrawnParts::timeline) {
        for (std::size_t k = 0; k < region.loops.size(); k++) {
            part();
            write_loop(out, run, region, region.loops[k], grid.per_column(drawn.axis_iterations[k]),
                       drawing, grid, style, summed);
        }
        if (summed)
            write_sums(out, run, region, drawing, style);
        if (!drawn.lacking.empty()) {
            part();
            write_lines(out, drawn.lacking, style.width);
        }
    }
    if (drawing.parts != DrawnParts::map && region.timed && run.recording) {
        part();
        write_timeline(out, *run.recording, run, region, drawing, grid, style);
    }
}

// After the regions drawn, the first `shown` of `regions`: a line for each
// run that has more, saying how many.
void write_undrawn(std::ostringstream &out, const Drawing &drawing,
                   const std::vector<DrawnRegion> &regions, std::size_t shown, int width)
{
    std::vector<std::size_t> undrawn(drawing.runs.size());
    for (std::size_t k = shown; k < regions.size(); k++)
        if (regions[k].region >= 0)
            undrawn[regions[k].run]++;
    out << "\n";
    for (std::size_t r = 0; r < drawing.runs.size(); r++)
        if (undrawn[r] > 0)
            write_lines(out,
                        {undrawn_regions(drawing.runs[r], undrawn[r], max_terminal_regions,
                                         drawing.runs.size() > 1)},
                        width);
}

}  // namespace

std::string terminal_map(const Drawing &drawing, const TerminalStyle &style)
{
    std::ostringstream out;
    Grid grid = grid_for(drawing, style.width);
    // A title of its own only when there is more than one heading to sum up,
    // or one was asked for.
    if (!drawing.title.empty() || drawing.runs.size() > 1) {
        for (const std::string &line : wrapped(title(drawing.title, drawing.runs), style.width))
            out << line << "\n";
        out << "\n";
    }
    // Runs under several settings of one program share one such line.
    std::vector<std::string> heads = program_headings(drawing.runs);
    bool said_once = drawing.runs.size() > 1 && heads.size() == 1;
    for (const Run &run : drawing.runs) {
        std::string head =
            said_once ? heads.front() : program_heading(run, drawing.runs.size() > 1);
        if (head.empty())
            continue;
        for (const std::string &line : wrapped(head, style.width))
            out << line << "\n";
        if (said_once) {
            out << "\n";
            break;
        }
        if (!run.regions.empty())
            out << "\n";
    }
    // Each region comes with its counterparts, one entry for each run.
    std::vector<DrawnRegion> regions = drawn_regions(drawing.runs);
    std::size_t shown = std::min(regions.size(), max_terminal_regions * drawing.runs.size());
    for (std::size_t k = 0; k < shown; k++) {
        const DrawnRegion &drawn = regions[k];
        if (k > 0)
            out << "\n";
        if (drawn.region < 0)
            write_lines(out, drawn.lacking, style.width);
        else
            write_region(out, drawing.runs[drawn.run], drawn, drawing, grid, style);
    }
    if (shown < regions.size())
        write_undrawn(out, drawing, regions, shown, style.width);
    return out.str();
}
