// The map as text for a terminal.
#include <algorithm>
#include <sstream>

#include "colours.hpp"
#include "map.hpp"
#include "text.hpp"

namespace {

struct Grid {
    int label_width = 0;  // "thread N " for the largest N
    int per_column = 1;   // iterations folded into one column
};

// Folds evenly, every column standing for the same number of iterations,
// and only as much as the width needs: one column per iteration whenever
// the longest trace fits.
Grid grid_for(const Drawing &drawing, int width)
{
    int threads = 1, iterations = 0;
    for (const Trace &trace : drawing.traces) {
        threads = std::max(threads, trace.schedule.threads);
        iterations = std::max(iterations, trace.schedule.iterations);
    }
    Grid grid;
    grid.label_width = static_cast<int>(("thread " + std::to_string(threads - 1) + " ").size());
    int room = width - grid.label_width;
    grid.per_column = iterations > room ? (iterations + room - 1) / room : 1;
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

std::string cell(bool ran, int thread, bool colour)
{
    if (!colour)
        return ran ? "#" : ".";
    if (!ran)
        return "\x1b[2m\u00b7\x1b[0m";
    int code = thread_colour(thread).terminal;
    std::string block = "\u2588";
    return code < 0 ? block : "\x1b[38;5;" + std::to_string(code) + "m" + block + "\x1b[0m";
}

void write_trace(std::ostringstream &out, const Trace &trace, const Drawing &drawing,
                 const Grid &grid, const TerminalStyle &style)
{
    const Schedule &s = trace.schedule;
    int n = s.iterations;
    std::string head = heading(trace, drawing.traces.size() > 1);
    if (n > 0)
        head += "; cada columna, " + std::to_string(grid.per_column) +
                (grid.per_column == 1 ? " iteración" : " iteraciones");
    for (const std::string &line : wrapped(head, style.width))
        out << line << "\n";
    if (n > 0) {
        int columns = (n + grid.per_column - 1) / grid.per_column;
        out << axis(grid, columns, style.width) << "\n";
        std::vector<int> owner(n, -1);
        for (const Step &step : s.steps)
            owner[step.i] = step.thread;
        for (int t = 0; t < s.threads; t++) {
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
        lines = thread_lines(trace);
    for (const std::string &line : closing_lines(trace))
        lines.push_back(line);
    for (const std::string &line : lines)
        for (const std::string &part : wrapped(line, style.width))
            out << part << "\n";
}

}  // namespace

std::string terminal_map(const Drawing &drawing, const TerminalStyle &style)
{
    std::ostringstream out;
    Grid grid = grid_for(drawing, style.width);
    // A title of its own only when there is more than one heading to sum up,
    // or one was asked for.
    if (!drawing.title.empty() || drawing.traces.size() > 1) {
        for (const std::string &line : wrapped(title(drawing), style.width))
            out << line << "\n";
        out << "\n";
    }
    for (std::size_t k = 0; k < drawing.traces.size(); k++) {
        if (k > 0)
            out << "\n";
        write_trace(out, drawing.traces[k], drawing, grid, style);
    }
    return out.str();
}
