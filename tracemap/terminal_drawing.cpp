// The map as text for a terminal.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include "colours.hpp"
#include "drawing.hpp"
#include "run.hpp"
#include "wording.hpp"

namespace {

// The columns of every map and timeline of a drawing, which share them.
struct Grid {
    int label_width = 0;       // "thread N " for the largest N
    long long per_column = 1;  // iterations folded into one column of a map
    int time_columns = 0;      // columns of a timeline
    double time_length = 0;    // microseconds that a timeline's columns stand for
};

// Folds evenly, every column standing for the same number of iterations,
// and only as much as the width needs: one column per iteration whenever
// the longest trace fits.
Grid grid_for(const Drawing &drawing, int width)
{
    int threads = 1, iterations = 0;
    for (const Run &run : drawing.runs)
        for (const Region &region : run.regions) {
            threads = std::max(threads, static_cast<int>(region.threads.size()));
            iterations = std::max(iterations, region.iterations);
        }
    Grid grid;
    grid.label_width = static_cast<int>(("thread " + std::to_string(threads - 1) + " ").size());
    int room = width - grid.label_width;
    grid.per_column = iterations > room ? (iterations + room - 1) / room : 1;
    grid.time_columns = std::max(width - grid.label_width, 10);
    grid.time_length = time_axis_length(drawing);
    return grid;
}

// The first iteration of every tenth column, as far as the width allows.
std::string axis(const Grid &grid, int columns, int width)
{
    std::string line(static_cast<std::size_t>(width), ' ');
    for (int c = 0; c < columns; c += 10) {
        std::string mark = std::to_string(c * grid.per_column);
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

std::string timeline_cell(char mark, int thread, bool colour)
{
    if (!colour)
        return std::string(1, mark);
    switch (mark) {
    case '#':
        return cell(true, thread, true);
    case '.':
        return "\x1b[2m.\x1b[0m";
    case 'S':
    case 'M':
        return "\x1b[1m" + std::string(1, mark) + "\x1b[0m";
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
void write_timeline(std::ostringstream &out, const Recording &recording, Program program,
                    const Region &region, const Drawing &drawing, const Grid &grid,
                    const TerminalStyle &style)
{
    Span drawn = drawn_span(drawing.window, region);
    for (const std::string &line :
         wrapped(drawn_timeline_heading(recording, program, region, drawing.window), style.width))
        out << line << "\n";
    out << time_axis(grid, drawn.begin) << "\n";
    double step = grid.time_length / grid.time_columns;
    for (int t = 0; t < region.team; t++) {
        std::string label = "thread " + std::to_string(t);
        out << label << std::string(grid.label_width - label.size(), ' ');
        std::string marks =
            marks_along(recording, region.threads[t], drawn, step, grid.time_columns);
        for (char mark : marks)
            out << timeline_cell(mark, t, style.colour);
        out << "\n";
    }
    // In colour a chunk is drawn as a block, as in the map above.
    std::string legend = terminal_timeline_legend;
    if (style.colour)
        legend.replace(legend.find('#'), 1, "\u2588");
    for (const std::string &line : wrapped(legend, style.width))
        out << line << "\n";
    if (drawing.per_thread)
        for (const std::string &line : timeline_lines(region, recording.chunks))
            for (const std::string &part : wrapped(line, style.width))
                out << part << "\n";
}

// The map of which thread ran each iteration, its summary and what the
// program's last lines say.
void write_map(std::ostringstream &out, const Run &run, const Region &region,
               const Drawing &drawing, const Grid &grid, const TerminalStyle &style)
{
    int n = region.iterations;
    std::string head = heading(run, region, drawing.runs.size() > 1);
    if (n > 0)
        head += column_note(grid.per_column);
    for (const std::string &line : wrapped(head, style.width))
        out << line << "\n";
    if (n > 0) {
        int columns = static_cast<int>((n + grid.per_column - 1) / grid.per_column);
        out << axis(grid, columns, style.width) << "\n";
        std::vector<int> owner(n, -1);
        for (const Step &step : region.steps)
            owner[step.i] = step.thread;
        for (int t = 0; t < static_cast<int>(region.threads.size()); t++) {
            std::string label = "thread " + std::to_string(t);
            out << label << std::string(grid.label_width - label.size(), ' ');
            for (int c = 0; c < columns; c++) {
                long start = static_cast<long>(c) * grid.per_column;
                auto first = owner.begin() + start;
                auto last = owner.begin() + std::min<long>(start + grid.per_column, n);
                out << cell(std::find(first, last, t) != last, t, style.colour);
            }
            out << "\n";
        }
    }
    out << "\n";
    std::vector<std::string> lines;
    if (drawing.per_thread)
        lines = thread_lines(run, region);
    for (const std::string &line : closing_lines(run, region))
        lines.push_back(line);
    for (const std::string &line : lines)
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

// The map of one loop: which thread ran the iterations of each column,
// from the loop's chunks, folded evenly into the width.
void write_loop(std::ostringstream &out, const Region &region, const Loop &loop,
                const Drawing &drawing, const Grid &grid, const TerminalStyle &style)
{
    long long n = loop.iterations;
    bool drawn = !loop.chunks.empty() && n > 0;
    long long room = std::max(1, style.width - grid.label_width);
    long long per_column = n > room ? (n + room - 1) / room : 1;
    long long columns = drawn ? (n + per_column - 1) / per_column : 0;
    std::string head = loop_heading(region, loop);
    if (drawn && per_column > 1)
        head += column_note(per_column);
    for (const std::string &line : wrapped(head, style.width))
        out << line << "\n";
    if (drawn) {
        Grid folded = grid;
        folded.per_column = per_column;
        out << axis(folded, static_cast<int>(columns), style.width) << "\n";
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
    if (drawing.per_thread && !loop.chunks.empty())
        for (const std::string &line : loop_thread_lines(region, loop))
            for (const std::string &part : wrapped(line, style.width))
                out << part << "\n";
}

// A region of any program: its line, the map of each loop, its timeline.
void write_program_region(std::ostringstream &out, const Run &run, const Region &region,
                          const Drawing &drawing, const Grid &grid, const TerminalStyle &style)
{
    for (const std::string &line : wrapped(region_heading(region), style.width))
        out << line << "\n";
    if (drawing.parts != DrawnParts::timeline)
        for (const Loop &loop : region.loops) {
            out << "\n";
            write_loop(out, region, loop, drawing, grid, style);
        }
    if (drawing.parts != DrawnParts::map) {
        out << "\n";
        write_timeline(out, *run.recording, run.program, region, drawing, grid, style);
    }
}

void write_region(std::ostringstream &out, const Run &run, const Region &region,
                  const Drawing &drawing, const Grid &grid, const TerminalStyle &style)
{
    if (run.program == Program::other)
        return write_program_region(out, run, region, drawing, grid, style);
    bool timeline = region.timed && run.recording && drawing.parts != DrawnParts::map;
    if (drawing.parts != DrawnParts::timeline) {
        write_map(out, run, region, drawing, grid, style);
        if (timeline)
            out << "\n";
    }
    if (timeline)
        write_timeline(out, *run.recording, run.program, region, drawing, grid, style);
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
    for (const Run &run : drawing.runs)
        if (run.program == Program::other) {
            for (const std::string &line : wrapped(program_heading(run), style.width))
                out << line << "\n";
            if (!run.regions.empty())
                out << "\n";
        }
    bool first = true;
    for (const Run &run : drawing.runs)
        for (const Region &region : run.regions) {
            if (!first)
                out << "\n";
            first = false;
            write_region(out, run, region, drawing, grid, style);
        }
    return out.str();
}
