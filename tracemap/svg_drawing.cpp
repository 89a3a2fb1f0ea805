// The maps as one standalone SVG image for a slide: 1280 pixels wide, or
// exactly the size asked, in a fixed-width font of at least 14 pixels so
// that every text's extent is known and kept inside the view box.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "colours.hpp"
#include "drawing.hpp"
#include "run.hpp"
#include "text.hpp"
#include "timeline_format.hpp"
#include "wording.hpp"

namespace {

// A fixed-width font advances every character by 0.6 em (DejaVu Sans Mono
// and Liberation Mono do); a little more leaves a margin.
constexpr double advance = 0.62;
constexpr int text_size = svg_text_size, title_size = 18;
constexpr int line_height = 20, title_height = 24;
constexpr int margin = 12;
constexpr int default_width = 1280;
// Rows are this high unless the picture is made for a slide (--size): there
// they are as high as lets it all fit, from the lowest that a thread's
// label still fits beside to the highest that still looks like a row, and
// what does not fit at the lowest goes on more pages.
constexpr int full_row = 22, lowest_row = slide_lowest_row, highest_row = 40;
// What an axis takes above its rows: its line of labels and its ticks.
constexpr int axis_height = line_height + 6;

// The outline every mark has: dark enough to stand out on any row
// background and on white, whatever the mark's own fill.
constexpr const char *outline = "#1a1a1a";
// Below this width or height a mark's outline is half a pixel thick: a
// full pixel on each side of a mark 2 pixels wide would leave its colour
// a third of it, and hundreds of chunks side by side would read as dark
// rows, one much like the other.
constexpr int fully_outlined = 6;

// The outline's attributes for a mark `width` by `height` pixels.
std::string outline_of(int width, int height)
{
    return std::string(" stroke=\"") + outline + "\"" +
           (std::min(width, height) < fully_outlined ? " stroke-width=\"0.5\"" : "");
}

// The rows' backgrounds, alternating so that a row is followed by eye: a
// map's light, under its chunks; a timeline's, while the thread is in its
// task, darker, at least 1.5:1 against the white before and after it.
const char *row_background(int thread) { return thread % 2 ? "#e6e6e6" : "#f5f5f5"; }
const char *task_background(int thread) { return thread % 2 ? "#c4c4c4" : "#d0d0d0"; }

int text_width(const std::string &text, int size)
{
    return static_cast<int>(static_cast<double>(display_width(text)) * advance * size + 0.999);
}

// Characters of `size` that fit in `width` pixels.
std::size_t fitting(int width, int size)
{
    return std::max<std::size_t>(1, static_cast<std::size_t>(width / (advance * size)));
}

// Text already printable (no control bytes, valid UTF-8), with XML's own
// characters escaped.
std::string xml_escaped(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// `text` in lines of at most `width` characters: broken between words, and
// a word longer than a line (a file's name) broken where it must, so that
// nothing is cut at the picture's edge.
std::vector<std::string> lines_of(const std::string &text, std::size_t width)
{
    std::vector<std::string> lines;
    for (const std::string &line : wrapped(printable(text), width)) {
        std::string rest = line;
        while (display_width(rest) > width) {
            std::size_t at = 0;
            for (std::size_t characters = 0; at < rest.size(); at++)
                if ((static_cast<unsigned char>(rest[at]) & 0xc0) != 0x80 && characters++ == width)
                    break;
            lines.push_back(rest.substr(0, at));
            rest = (width > 4 ? "  " : "") + rest.substr(at);
        }
        lines.push_back(rest);
    }
    return lines;
}

// Where marks and texts go, for one width of picture and one row height.
struct Layout {
    int width = default_width;
    int row = full_row;
    int left = 0;  // where the grid starts, after the row labels
    // The height of each page; 0: one page, as high as the drawing.
    int page_height = 0;
    // Pixels added to the gap above each region and each timeline, so that
    // a drawing far lower than its slide is spread over it; taken from it,
    // so that one a little higher fits.
    int spread = 0;
    int grid_width() const { return width - left - margin; }
};

Layout layout_for(const Drawing &drawing, int width, int row)
{
    int threads = 1;
    Layout layout;
    layout.width = width;
    layout.row = row;
    for (const Run &run : drawing.runs)
        for (const Region &region : run.regions)
            threads = std::max(threads, static_cast<int>(region.threads.size()));
    int labels =
        std::max({text_width("thread " + std::to_string(threads - 1), text_size),
                  text_width(svg_iteration_axis, text_size), text_width(svg_time_axis, text_size)});
    layout.left = margin + labels + 8;
    return layout;
}

// A mark's fill: its thread's colour for a chunk or a loop, a pattern of
// its own for a single, a master and each barrier's wait.
std::string mark_fill(Activity activity, Barrier barrier, int thread)
{
    switch (activity) {
    case Activity::chunk:
    case Activity::loop:
        return thread_colour(thread).svg;
    case Activity::single:
    case Activity::other_single:
        return "url(#single)";
    case Activity::master:
        return "url(#master)";
    case Activity::task:
        return "url(#tarea)";
    case Activity::mutex_wait:
        return "url(#espera-mutex)";
    case Activity::task_wait:
        return "url(#espera-tareas)";
    default:
        return std::string("url(#espera-") + barrier_name(barrier) + ")";
    }
}

// The patterns: the single and the master dark with white, the waits light
// with dark lines, each kind its own, none a thread's colour.
const char patterns[] =
    "<defs>\n"
    "<pattern id=\"single\" width=\"5\" height=\"5\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"5\" height=\"5\" fill=\"#3d3d3d\"/>"
    "<rect width=\"2\" height=\"5\" fill=\"#ffffff\"/></pattern>\n"
    "<pattern id=\"master\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"6\" height=\"6\" fill=\"#3d3d3d\"/>"
    "<circle cx=\"3\" cy=\"3\" r=\"1.5\" fill=\"#ffffff\"/></pattern>\n"
    "<pattern id=\"espera-loop\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"6\" height=\"6\" fill=\"#a8a8a8\"/></pattern>\n"
    "<pattern id=\"espera-region\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"6\" height=\"6\" fill=\"#d4d4d4\"/>"
    "<path d=\"M-1,7 L7,-1 M-1,1 L1,-1 M5,7 L7,5\" stroke=\"#3d3d3d\" "
    "stroke-width=\"1.2\"/></pattern>\n"
    "<pattern id=\"espera-explicit\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"6\" height=\"6\" fill=\"#d4d4d4\"/>"
    "<path d=\"M0,0 L6,6 M6,0 L0,6\" stroke=\"#3d3d3d\" stroke-width=\"1\"/></pattern>\n"
    "<pattern id=\"espera-single\" width=\"6\" height=\"4\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"6\" height=\"4\" fill=\"#d4d4d4\"/>"
    "<rect y=\"1\" width=\"6\" height=\"1.3\" fill=\"#3d3d3d\"/></pattern>\n"
    "</defs>\n";

// An explicit task's pattern: dark with white rings, of its own beside the
// single's stripes and the master's dots, and wide enough apart to read as
// rings beside the dots on a slide; written only where tasks ran.
const char task_pattern[] =
    "<defs>\n"
    "<pattern id=\"tarea\" width=\"11\" height=\"11\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"11\" height=\"11\" fill=\"#3d3d3d\"/>"
    "<circle cx=\"5.5\" cy=\"5.5\" r=\"3.4\" fill=\"none\" stroke=\"#ffffff\" "
    "stroke-width=\"1.4\"/></pattern>\n"
    "</defs>\n";

// A barrier that is an explicit one or a static loop's end, unknown which:
// light, with a zigzag, a shape of its own beside the explicit one's cross;
// written only where one is drawn.
const char unsure_wait_pattern[] =
    "<defs>\n"
    "<pattern id=\"espera-explicit-or-static-loop\" width=\"6\" height=\"6\" "
    "patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"6\" height=\"6\" fill=\"#d4d4d4\"/>"
    "<path d=\"M0,4.5 L3,1.5 L6,4.5\" fill=\"none\" stroke=\"#3d3d3d\" "
    "stroke-width=\"1\"/></pattern>\n"
    "</defs>\n";

// A wait for a lock, drawn over the construct it is in: light, with dark
// squares in a chequer, a shape that no other mark has (the single's
// stripes are upright), so that it is never taken for the single whatever
// the lightness; written only where one is drawn.
const char lock_pattern[] =
    "<defs>\n"
    "<pattern id=\"espera-mutex\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"8\" height=\"8\" fill=\"#d4d4d4\"/>"
    "<rect width=\"4\" height=\"4\" fill=\"#3d3d3d\"/>"
    "<rect x=\"4\" y=\"4\" width=\"4\" height=\"4\" fill=\"#3d3d3d\"/></pattern>\n"
    "</defs>\n";

// A wait for tasks, drawn over the task that waits: light, with a dark
// lattice of upright and level lines, not the task's rings, so that it is
// told from a task by shape; written only where one is drawn.
const char task_wait_pattern[] =
    "<defs>\n"
    "<pattern id=\"espera-tareas\" width=\"6\" height=\"6\" patternUnits=\"userSpaceOnUse\">"
    "<rect width=\"6\" height=\"6\" fill=\"#d4d4d4\"/>"
    "<path d=\"M0,1 H6 M1,0 V6\" stroke=\"#3d3d3d\" stroke-width=\"1\"/></pattern>\n"
    "</defs>\n";

// What the timelines of a drawing show, for their legend: the marks drawn
// (the waits by their kind), and whether blocksum's blocks are among the
// blanks.
struct TimelineMarks {
    std::set<Activity> activities;
    std::set<Barrier> waits;
    LoopBarrierEnds loop_waits;  // what the waits at a loop's barrier end
    bool blocksum = false;
    bool cut = false;  // an event still open when the program was ended
};

// A legend's swatch and what it means; a cut one ends in the zigzag a cut
// event ends in.
struct Entry {
    std::string fill, text;
    bool cut = false;
};

// The right edge of an event that was still open when the program was
// ended, at `x` from `top` for `height` pixels: a zigzag of teeth 5
// pixels deep, dark on whatever is past it (white, as a rule, where the
// recording stopped).
void ragged_edge(std::ostringstream &body, int x, int top, int height, const std::string &about)
{
    constexpr int depth = 5, half_tooth = 3;
    body << "<polyline class=\"corte\"" << about << " points=\"";
    for (int k = 0; k * half_tooth <= height; k++)
        body << (k ? " " : "") << x + (k % 2 ? depth : 0) << ","
             << top + std::min(k * half_tooth, height);
    body << "\" fill=\"none\" stroke=\"" << outline << "\" stroke-width=\"2\"/>\n";
}

class SvgWriter {
  public:
    explicit SvgWriter(const Layout &layout) : layout_(layout) {}

    // The drawing's heading, on top of its first page, and of every other
    // page with the page's number, of `pages` in all (1: no number).
    void heading(const std::string &text, int pages)
    {
        title_ = printable(text);
        pages_total_ = pages;
        gap(4);
        // A title higher than a page goes on with the next.
        write_lines(page_words(text), title_size, "bold", true);
        page_top_ = y_;
    }

    // Lines of text from the left margin, wrapped to the picture's width:
    // on a page, a short paragraph goes whole on the next one when it does
    // not fit, a long one line by line.
    void paragraph(const std::string &text, int size, const char *weight = "normal")
    {
        int height = paragraph_height(text, size);
        if (height <= layout_.page_height / 4)
            room_for(height);
        write_lines(text, size, weight, height > layout_.page_height / 4);
    }

    int paragraph_height(const std::string &text, int size) const
    {
        return static_cast<int>(lines_of(text, fitting(layout_.width - 2 * margin, size)).size()) *
               (size == title_size ? title_height : line_height);
    }

    void gap(int pixels) { y_ += pixels; }

    // The gap above a region or a timeline, with the drawing's spread.
    void section_gap(int pixels)
    {
        sections_++;
        gap(pixels + layout_.spread);
    }

    // The heading of the region being drawn, which a page that begins
    // inside it repeats; empty between regions.
    void set_region(const std::string &head) { region_ = head; }

    // How many gaps above regions and timelines the drawing has.
    int sections() const { return sections_; }

    // On a page, a new page unless `above` pixels and the first rows of
    // `rows` under an axis fit on this one below the last line: all of
    // them when they fit on a page of their own, else a few, the rest to
    // go on the pages after.
    void keep_with_rows(int above, int rows)
    {
        if (layout_.page_height <= 0)
            return;
        int kept = std::min(rows, 2);
        if (page_top_ + above + axis_height + rows * layout_.row <= bottom())
            kept = rows;
        room_for(above + axis_height + kept * layout_.row);
    }

    // The pages written so far: all but the one being written.
    int pages() const { return static_cast<int>(pages_.size()) + 1; }

    // The axis of `n` iterations, each at `x`, and a row under it for
    // each thread of the band being drawn; where the rows begin. Its ticks
    // are spaced for an axis of `axis_n` iterations, which it shares with
    // its counterparts in compared runs, so that theirs fall alike.
    template <typename X> int iteration_rows(long long n, long long axis_n, X x)
    {
        int widest = text_width(std::to_string(axis_n - 1), text_size);
        axis(
            round_step(std::max(1.0, static_cast<double>(widest + 16) *
                                         static_cast<double>(axis_n) / layout_.grid_width())),
            0, static_cast<double>(n - 1), svg_iteration_axis,
            // A tick in the middle of its iteration's column.
            [&](double i) {
                auto at = static_cast<long long>(i);
                return (x(at) + x(at + 1)) / 2;
            },
            [](double i) { return std::to_string(static_cast<long long>(i)); });
        int top = y_ + 6;
        for (int t = band_.first; t < band_.end; t++)
            row_start(t, top, layout_.left, x(n) - layout_.left, "fila",
                      "thread " + std::to_string(t));
        return top;
    }

    // The threads of a map or a timeline drawn under one axis: all of them,
    // or, on a page too low for them all, those that fit, the others under
    // an axis of their own on the next page.
    struct Band {
        int first = 0, end = 0;
    };

    // Calls draw() once for each band of a team of `rows` threads, each
    // begun where the last ended, and a page begun when none of the band
    // fits on this one; on a page with room for them all, one band.
    template <typename Draw> void in_bands(int rows, Draw draw)
    {
        for (int first = 0; first < rows;) {
            int count = rows - first;
            if (layout_.page_height > 0) {
                auto fitting_rows = [&] { return (bottom() - y_ - axis_height) / layout_.row; };
                if (fitting_rows() < std::min(count, 2) && y_ > page_top_)
                    next_page();
                count = std::clamp(fitting_rows(), 1, count);
            }
            band_ = {first, first + count};
            draw();
            first += count;
        }
        band_ = {0, 0};
    }

    // A loop: one row per thread (the whole team, when a timeline gives
    // it), one rectangle per chunk (a trace's tramo while the chunk size is
    // unknown), or, with more chunks than the map has pixels, one per
    // stretch of pixels a thread's chunks fill. A derived chunk is drawn
    // paler, with a dashed outline. The full width stands for `axis_n`
    // iterations, the loop's or the most of its counterparts' in compared
    // runs, which share that scale.
    void map(const Run &run, const Region &region, const Loop &loop, long long axis_n)
    {
        long long n = loop.iterations;
        if (loop.chunks.empty() || n <= 0)
            return;
        axis_n = std::max(axis_n, n);
        int grid = layout_.grid_width();
        auto x = [&](long long i) {
            return layout_.left + static_cast<int>(std::lround(static_cast<double>(i) * grid /
                                                               static_cast<double>(axis_n)));
        };
        int rows = static_cast<int>(region.threads.size());
        in_bands(rows, [&] {
            int top = iteration_rows(n, axis_n, x);
            if (loop.chunks.size() <= static_cast<std::size_t>(grid)) {
                for (const LoopChunk &chunk : loop.chunks)
                    if (chunk.thread >= band_.first && chunk.thread < band_.end)
                        ran_rect(top, chunk, x(chunk.first),
                                 x(chunk.first + chunk.count) - x(chunk.first),
                                 svg_chunk_title(run, region, chunk));
            } else {
                ran_stretches(top, rows, loop, axis_n, x);
            }
            y_ = top + (band_.end - band_.first) * layout_.row;
        });
    }

    // The iterations of `ran` on its thread's row, from `left`, named by
    // `title` when pointed at. Neighbouring rectangles stay a pixel apart,
    // and none is too thin to be seen.
    void ran_rect(int top, const LoopChunk &ran, int left, int width, const std::string &title)
    {
        int inset = bar_inset();
        width = std::max(2, width > 3 ? width - 1 : width);
        int height = layout_.row - 2 * inset;
        body_ << "<rect class=\"celda\" data-thread=\"" << ran.thread << "\" data-first=\""
              << ran.first << "\" data-count=\"" << ran.count << "\" x=\"" << left << "\" y=\""
              << top + (ran.thread - band_.first) * layout_.row + inset << "\" width=\"" << width
              << "\" height=\"" << height << "\" fill=\"" << thread_colour(ran.thread).svg << "\""
              << outline_of(width, height)
              << (ran.derived ? " fill-opacity=\"0.45\" stroke-dasharray=\"3 2\"" : "")
              << "><title>" << title << "</title></rect>\n";
    }

    // Which pixels each thread's chunks fill (1 reported, 2 only derived),
    // drawn as one rectangle per stretch.
    template <typename X>
    void ran_stretches(int top, int rows, const Loop &loop, long long axis_n, X x)
    {
        int grid = layout_.grid_width();
        long long n = axis_n;
        std::vector<std::vector<char>> filled(static_cast<std::size_t>(rows),
                                              std::vector<char>(static_cast<std::size_t>(grid)));
        for (const LoopChunk &chunk : loop.chunks) {
            int from = x(chunk.first) - layout_.left;
            int to =
                std::min(grid, std::max(from + 1, x(chunk.first + chunk.count) - layout_.left));
            for (int p = from; p < to; p++) {
                char &at = filled[chunk.thread][p];
                at = at == 1 || !chunk.derived ? 1 : 2;
            }
        }
        auto first_at = [&](int p) {
            return static_cast<long long>(
                std::ceil(static_cast<double>(p) * static_cast<double>(n) / grid));
        };
        for (int t = band_.first; t < band_.end; t++)
            for_each_stretch(filled[t], [&](int p, int end, char kind) {
                LoopChunk stretch{first_at(p), std::max(1LL, first_at(end) - first_at(p)), 0,
                                  static_cast<std::uint16_t>(t), kind == 2};
                ran_rect(top, stretch, layout_.left + p, end - p + 1, svg_stretch_title(stretch));
            });
    }

    // Calls draw(begin, end, value) for each stretch [begin, end) of
    // pixels that hold the same value, but 0.
    template <typename Draw>
    static void for_each_stretch(const std::vector<char> &pixels, Draw draw)
    {
        auto size = static_cast<int>(pixels.size());
        for (int p = 0; p < size;) {
            int end = p;
            while (end < size && pixels[end] == pixels[p])
                end++;
            if (pixels[p] != 0)
                draw(p, end, pixels[p]);
            p = end;
        }
    }

    // How far a bar stands in from the edges of its row.
    int bar_inset() const { return std::max(1, layout_.row / 10); }

    void map_legend(bool chunks_known, bool chunks_unknown, bool derived = false)
    {
        gap(4);
        std::vector<Entry> entries{
            {thread_colour(0).svg, svg_ran_legend(chunks_known, chunks_unknown)},
            {row_background(0), svg_not_ran_legend}};
        if (derived)
            entries.push_back({"#9fc5e8", svg_derived_legend});
        legend(entries);
    }

    // The team along the drawn span of the region's time, on an axis as
    // long as `axis_length` microseconds: waits low and under the rest,
    // chunks, singles and masters the row's height.
    void timeline(const Recording &recording, const Region &region, const TimeWindow &window,
                  double axis_length)
    {
        patterned_ = true;
        tasked_ = tasked_ || ran_tasks(region);
        locks_patterned_ = locks_patterned_ || waits_for_locks(region);
        unsure_patterned_ = unsure_patterned_ || waits_unsure(region);
        task_waits_patterned_ = task_waits_patterned_ || waits_for_tasks(region);
        Span drawn = drawn_span(window, region);
        int width = layout_.grid_width();
        double scale = axis_length > 0 ? width / axis_length : 0;
        auto x = [&](double time) {
            return layout_.left + static_cast<int>(std::lround((time - drawn.begin) * scale));
        };
        double least = 1;
        if (axis_length > 0) {
            int widest = text_width(duration(drawn.begin + axis_length) + "0", text_size);
            least = std::max(1.0, (widest + 16) / scale);
        }
        in_bands(region.team, [&] {
            axis(
                round_step(least), drawn.begin, drawn.begin + axis_length, svg_time_axis,
                [&](double time) { return x(time); }, [](double time) { return duration(time); });
            team_rows(recording, region, drawn, x);
        });
    }

    // The rows of the threads of the band being drawn, under its axis.
    template <typename X>
    void team_rows(const Recording &recording, const Region &region, Span drawn, X x)
    {
        int width = layout_.grid_width();
        int top = y_ + 6;
        const std::map<long long, std::string> taskloop_titles = taskloop_task_titles(region);
        for (int t = band_.first; t < band_.end; t++) {
            const Thread &thread = region.threads[t];
            int y = top + (t - band_.first) * layout_.row;
            row_start(t, top, 0, 0, nullptr, thread_label(region, t));
            Span task{std::max(thread.task.begin, drawn.begin),
                      std::min(thread.task.end, drawn.end)};
            if (task.begin <= task.end)
                body_ << "<rect class=\"tarea\" data-thread=\"" << t << "\" x=\"" << x(task.begin)
                      << "\" y=\"" << y << "\" width=\"" << std::max(1, x(task.end) - x(task.begin))
                      << "\" height=\"" << layout_.row << "\" fill=\"" << task_background(t)
                      << "\"/>\n";
            // Waits first: what the thread did is drawn over them. With more
            // chunks than the row has pixels, the chunks are drawn as the
            // stretches of pixels they fill.
            std::size_t chunks =
                std::count_if(thread.slices.begin(), thread.slices.end(),
                              [](const Slice &slice) { return slice.activity == Activity::chunk; });
            bool stretches = chunks > static_cast<std::size_t>(width);
            std::vector<bool> sections = sections_barriers(thread, region.loops);
            for (bool waits : {true, false})
                for (std::size_t k = 0; k < thread.slices.size(); k++) {
                    const Slice &slice = thread.slices[k];
                    if (is_drawn(recording, slice) && (slice.activity == Activity::wait) == waits &&
                        !(stretches && slice.activity == Activity::chunk) &&
                        shows(drawn, slice.span))
                        mark(slice, t, y, x(std::max(slice.span.begin, drawn.begin)),
                             x(std::min(slice.span.end, drawn.end)), sections[k], taskloop_titles);
                }
            if (stretches)
                chunk_stretches(thread, t, y, drawn, x);
            cut_edges(recording, thread, t, y, drawn, x);
        }
        y_ = top + (band_.end - band_.first) * layout_.row;
    }

    // The ragged right edge of each event of thread `t`'s row at `y` that
    // was still open when the program was ended: its task's the row's
    // height, a construct's or a wait's as high as its mark.
    template <typename X>
    void cut_edges(const Recording &recording, const Thread &thread, int t, int y, Span drawn, X x)
    {
        auto about = [&](int event) {
            return " data-thread=\"" + std::to_string(t) + "\" data-event=\"" +
                   std::to_string(event) + "\"";
        };
        auto ends_in = [&](const Span &span) {
            return span.end >= drawn.begin && span.end <= drawn.end;
        };
        if (thread.was_cut(thread.task_event) && ends_in(thread.task))
            ragged_edge(body_, x(thread.task.end), y, layout_.row, about(thread.task_event));
        for (const Slice &slice : thread.slices)
            if (thread.was_cut(slice.event) && is_drawn(recording, slice) && ends_in(slice.span)) {
                int inset = inset_of(slice);
                ragged_edge(body_, x(slice.span.end), y + inset, layout_.row - 2 * inset,
                            about(slice.event));
            }
    }

    // How far a slice's mark lies inside its row, above and below: a
    // wait's low, under the rest.
    int inset_of(const Slice &slice) const
    {
        bool wait = slice.activity == Activity::wait || slice.activity == Activity::mutex_wait ||
                    slice.activity == Activity::task_wait;
        return wait ? std::max(1, layout_.row / 4) : bar_inset();
    }

    // The chunks of thread `t`'s row at `y`, as the stretches of pixels
    // they fill.
    template <typename X> void chunk_stretches(const Thread &thread, int t, int y, Span drawn, X x)
    {
        int left = layout_.left, width = layout_.grid_width();
        std::vector<char> filled(static_cast<std::size_t>(width) + 1, 0);
        for (const Slice &slice : thread.slices)
            if (slice.activity == Activity::chunk && shows(drawn, slice.span)) {
                int from = std::clamp(x(std::max(slice.span.begin, drawn.begin)) - left, 0, width);
                int to = std::clamp(x(std::min(slice.span.end, drawn.end)) - left, from, width);
                for (int p = from; p <= std::max(from, to - 1); p++)
                    filled[p] = 1;
            }
        int inset = bar_inset();
        int height = layout_.row - 2 * inset;
        for_each_stretch(filled, [&](int p, int end, char /*value*/) {
            int width = std::max(2, end - p);
            body_ << "<rect class=\"tiempo\" data-thread=\"" << t << "\" x=\"" << left + p
                  << "\" y=\"" << y + inset << "\" width=\"" << width << "\" height=\"" << height
                  << "\" fill=\"" << mark_fill(Activity::chunk, Barrier::single, t) << "\""
                  << outline_of(width, height) << "><title>thread " << t
                  << ": chunks</title></rect>\n";
        });
    }

    // A slice of thread `t`'s row at `y`, drawn from `from` to `to`; a
    // wait at the barrier that ends a sections construct if `ends_sections`;
    // a task of a taskloop with what it ran, from `taskloop_titles`.
    void mark(const Slice &slice, int t, int y, int from, int to, bool ends_sections,
              const std::map<long long, std::string> &taskloop_titles)
    {
        std::string title = svg_slice_title(slice, ends_sections);
        if (slice.activity == Activity::task)
            if (auto of = taskloop_titles.find(slice.first); of != taskloop_titles.end())
                title += of->second;
        bool lock = slice.activity == Activity::mutex_wait;
        bool for_tasks = slice.activity == Activity::task_wait;
        bool wait = slice.activity == Activity::wait || lock || for_tasks;
        bool bar = slice.activity == Activity::chunk || slice.activity == Activity::loop;
        int width = to - from;
        // Chunks one after another stay apart by a pixel.
        width = std::max(2, bar && width > 3 ? width - 1 : width);
        int inset = inset_of(slice);
        int height = layout_.row - 2 * inset;
        body_ << "<rect class=\"tiempo\" data-thread=\"" << t;
        if (wait)
            body_ << "\" data-wait=\""
                  << (lock        ? "mutex"
                      : for_tasks ? timeline_format::task_wait_names[slice.first]
                                  : barrier_name(slice.barrier));
        body_ << "\" x=\"" << from << "\" y=\"" << y + inset << "\" width=\"" << width
              << "\" height=\"" << height << "\" fill=\""
              << mark_fill(slice.activity, slice.barrier, t) << "\"" << outline_of(width, height)
              << "><title>thread " << t << ": " << xml_escaped(printable(title)) << ", "
              << duration(slice.span.length()) << "</title></rect>\n";
    }

    void timeline_legend(const TimelineMarks &marks)
    {
        gap(4);
        std::vector<Entry> entries;
        for (Activity activity :
             {Activity::chunk, Activity::loop, Activity::single, Activity::master, Activity::task,
              Activity::mutex_wait, Activity::task_wait})
            if (marks.activities.count(activity))
                entries.push_back(
                    {mark_fill(activity, Barrier::single, 0), svg_mark_legend(activity)});
        for (Barrier barrier : {Barrier::explicit_barrier, Barrier::explicit_or_static_loop,
                                Barrier::single, Barrier::loop, Barrier::region})
            if (marks.waits.count(barrier))
                entries.push_back({mark_fill(Activity::wait, barrier, 0),
                                   svg_mark_legend(Activity::wait, barrier, marks.loop_waits)});
        entries.push_back(
            {task_background(0),
             svg_in_task_legend(marks.blocksum ? Program::blocksum : Program::tunetrace)});
        entries.push_back({"#ffffff", svg_outside_task_legend});
        if (marks.cut)
            entries.push_back({task_background(0), svg_cut_legend, true});
        legend(entries);
    }

    // How high the last page comes out.
    int height() const { return y_ + margin; }

    // Each page as a standalone image, `height` high; of several, each
    // says in its root which page of how many it is.
    std::vector<std::string> finish(int height)
    {
        pages_.push_back(body_.str());
        body_.str("");
        std::vector<std::string> images;
        auto count = static_cast<int>(pages_.size());
        for (int page = 1; page <= count; page++) {
            std::ostringstream svg;
            svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << layout_.width
                << "\" height=\"" << height << "\" viewBox=\"0 0 " << layout_.width << " " << height
                << "\"";
            if (count > 1)
                svg << " data-page=\"" << page << "\" data-pages=\"" << count << "\"";
            svg << " font-family=\"DejaVu Sans Mono, Liberation Mono, monospace\">\n"
                << "<title>"
                << xml_escaped(count > 1 ? title_ + svg_page_words(page, count) : title_)
                << "</title>\n"
                << (patterned_ ? patterns : "") << (tasked_ ? task_pattern : "")
                << (locks_patterned_ ? lock_pattern : "")
                << (unsure_patterned_ ? unsure_wait_pattern : "")
                << (task_waits_patterned_ ? task_wait_pattern : "")
                << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
                << pages_[page - 1] << "</svg>\n";
            images.push_back(svg.str());
            pages_[page - 1].clear();
        }
        return images;
    }

  private:
    // The lowest a line or a row may reach on a page.
    int bottom() const { return layout_.page_height - margin; }

    // On a page, whether `pixels` more fit below the last line written;
    // when they do not, and the page holds more than its heading, the
    // next page is begun.
    void room_for(int pixels)
    {
        if (layout_.page_height > 0 && y_ + pixels > bottom() && y_ > page_top_)
            next_page();
    }

    // The page after this one, its heading on top.
    void next_page()
    {
        pages_.push_back(body_.str());
        body_.str("");
        y_ = 0;
        gap(4);
        int page = pages();
        std::string head = page_words(title_, page);
        // A heading that would take much of a small slide gives way to the
        // page's number alone.
        if (paragraph_height(head, title_size) > layout_.page_height / 4)
            head = svg_page_alone(page, pages_total_);
        write_lines(head, title_size, "bold");
        // As far from it as the first page's first region is, and under
        // the heading of the region it goes on with, if any.
        gap(10);
        if (!region_.empty()) {
            write_lines(region_ + svg_going_on, text_size, "bold");
            gap(6);
        }
        page_top_ = y_;
    }

    // The drawing's heading on page `page`, with its number when there are
    // several.
    std::string page_words(const std::string &text, int page = 1) const
    {
        return pages_total_ > 1 ? text + svg_page_words(page, pages_total_) : text;
    }

    // The lines of a paragraph, each on the next page when it does not fit
    // on this one if `breaking`.
    void write_lines(const std::string &text, int size, const char *weight, bool breaking = false)
    {
        int advance = size == title_size ? title_height : line_height;
        for (std::string line : lines_of(text, fitting(layout_.width - 2 * margin, size))) {
            if (breaking)
                room_for(advance);
            y_ += advance;
            // SVG collapses leading blanks: a continuation line's indent
            // becomes its x.
            std::size_t indent = std::min(line.find_first_not_of(' '), line.size());
            line.erase(0, indent);
            text_at(margin + text_width(std::string(indent, ' '), size), y_, line, size, "start",
                    weight);
        }
    }
    void text_at(int x, int y, const std::string &text, int size, const char *anchor = "start",
                 const char *weight = "normal")
    {
        body_ << "<text x=\"" << x << "\" y=\"" << y << "\" font-size=\"" << size << "\"";
        if (std::string(anchor) != "start")
            body_ << " text-anchor=\"" << anchor << "\"";
        if (std::string(weight) != "normal")
            body_ << " font-weight=\"" << weight << "\"";
        body_ << ">" << xml_escaped(text) << "</text>\n";
    }

    // A line of ticks every `step` from `from` to `to`, each named by
    // `label` and placed by `x`, with the axis's name in the labels' column.
    // A label that would run into the one before is left out; its tick
    // stays.
    template <typename X, typename Label>
    void axis(double step, double from, double to, const char *name, X x, Label label)
    {
        y_ += line_height;
        text_at(layout_.left - 8, y_, name, text_size, "end");
        int free_from = layout_.left;
        // Counted in steps so that no error adds up; + 0.0: a first tick at
        // zero is 0, never -0.
        auto first = static_cast<long long>(std::ceil(from / step - 1e-9));
        for (long long k = first; static_cast<double>(k) * step <= to + 1e-9 * step; k++) {
            double value = static_cast<double>(k) * step + 0.0;
            int at = x(value);
            std::string text = label(value);
            int half = text_width(text, text_size) / 2;
            // Labels at the ends are moved inside the picture.
            int start = std::clamp(at - half, layout_.left, layout_.width - margin - 2 * half);
            if (start >= free_from) {
                text_at(start + half, y_, text, text_size, "middle");
                free_from = start + 2 * half + 12;
            }
            body_ << "<line x1=\"" << at << "\" y1=\"" << y_ + 2 << "\" x2=\"" << at << "\" y2=\""
                  << y_ + 6 << "\" stroke=\"" << outline << "\"/>\n";
        }
    }

    // A row's label, "thread N" or in a league "equipo N", every row being
    // as high as a line of text at least, and, with a `kind`, its
    // background from `x` over `width`.
    void row_start(int t, int top, int x, int width, const char *kind, const std::string &label)
    {
        int y = top + (t - band_.first) * layout_.row;
        if (kind != nullptr)
            body_ << "<rect class=\"" << kind << "\" data-thread=\"" << t << "\" x=\"" << x
                  << "\" y=\"" << y << "\" width=\"" << width << "\" height=\"" << layout_.row
                  << "\" fill=\"" << row_background(t) << "\"/>\n";
        text_at(layout_.left - 8, y + layout_.row / 2 + 5, label, text_size, "end");
    }

    // Swatches with their meaning, side by side as long as they fit.
    void legend(const std::vector<Entry> &entries)
    {
        constexpr int swatch = 24, after_swatch = 6, between = 20;
        int x = layout_.width;  // starts a line
        for (const Entry &entry : entries) {
            int room = layout_.width - 2 * margin - swatch - after_swatch;
            std::vector<std::string> lines = lines_of(entry.text, fitting(room, text_size));
            int width = swatch + after_swatch + text_width(lines[0], text_size);
            if (lines.size() > 1 || x + width > layout_.width - margin) {
                room_for(static_cast<int>(lines.size()) * line_height);
                y_ += line_height;
                x = margin;
            }
            body_ << "<rect x=\"" << x << "\" y=\"" << y_ - 12 << "\" width=\"" << swatch
                  << "\" height=\"14\" fill=\"" << entry.fill << "\" stroke=\"" << outline
                  << "\"/>\n";
            if (entry.cut)
                ragged_edge(body_, x + swatch - 10, y_ - 12, 14, "");
            for (std::size_t k = 0; k < lines.size(); k++) {
                std::string line = lines[k];
                line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
                text_at(x + swatch + after_swatch, y_, line, text_size);
                if (k + 1 < lines.size())
                    y_ += line_height;
            }
            x = lines.size() > 1 ? layout_.width : x + width + between;
        }
    }

    const Layout &layout_;
    std::ostringstream body_;
    std::vector<std::string> pages_;  // the pages before the one in body_
    std::string title_;
    int pages_total_ = 1;  // the pages its headings number
    std::string region_;
    int page_top_ = 0;  // where the page's heading ends
    Band band_;         // the threads of the map or timeline being drawn
    int sections_ = 0;
    int y_ = 0;                          // the baseline of the last line written
    bool patterned_ = false;             // whether a timeline's marks use the patterns
    bool tasked_ = false;                // whether they hold an explicit task's
    bool locks_patterned_ = false;       // and the one of waits for locks
    bool unsure_patterned_ = false;      // and the one of barriers not told apart
    bool task_waits_patterned_ = false;  // and the one of waits for tasks
};

// Whether `label` is already said in `text` as words of its own: a run
// labelled "chunk 1" needs no label before "…, chunk 1; …".
bool says(const std::string &text, const std::string &label)
{
    auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
    for (std::size_t at = text.find(label); !label.empty() && at != std::string::npos;
         at = text.find(label, at + 1)) {
        std::size_t end = at + label.size();
        if ((at == 0 || !is_word(text[at - 1])) && (end == text.size() || !is_word(text[end])))
            return true;
    }
    return false;
}

// The heading of a region among several: its run's label first, unless
// the heading already says it.
std::string run_region_heading(const Run &run, const Region &region, bool several)
{
    std::string plain = heading(run, region, false);
    return several && !says(plain, run.label) ? heading(run, region, true) : plain;
}

// What the legends say and where they go: under the last map and the last
// timeline, for what all of them show.
struct Legends {
    const Region *last_map = nullptr, *last_timeline = nullptr;
    bool chunks_known = false, chunks_unknown = false;
    bool derived = false;  // a loop's chunks worked out
    TimelineMarks marks;
};

// Adds the marks of `region`'s timeline that the stretch `drawn` shows.
void add_marks(TimelineMarks &marks, const Recording &recording, const Region &region,
               const Span &drawn)
{
    for (const Thread &thread : region.threads)
        for (const Slice &slice : thread.slices) {
            if (!is_drawn(recording, slice) || !shows(drawn, slice.span))
                continue;
            if (slice.activity == Activity::wait)
                marks.waits.insert(slice.barrier);
            else
                marks.activities.insert(slice.activity);
        }
    LoopBarrierEnds ends = loop_barrier_ends(region, drawn);
    marks.loop_waits.loops |= ends.loops;
    marks.loop_waits.sections |= ends.sections;
    marks.cut = marks.cut || shows_cut(region, drawn);
}

Legends legends_for(const Drawing &drawing)
{
    Legends legends;
    for (const DrawnRegion &drawn : drawn_regions(drawing.runs)) {
        if (drawn.region < 0)
            continue;
        const Run &run = drawing.runs[drawn.run];
        const Region &region = run.regions[drawn.region];
        for (const Loop &loop : region.loops)
            if (!loop.chunks.empty()) {
                legends.last_map = &region;
                (loop.seen == Loop::Seen::tramos ? legends.chunks_unknown : legends.chunks_known) =
                    true;
                legends.derived |=
                    loop.seen == Loop::Seen::derived || loop.seen == Loop::Seen::alone;
            }
        if (region.timed && run.recording) {
            legends.last_timeline = &region;
            add_marks(legends.marks, *run.recording, region, drawn_span(drawing.window, region));
            legends.marks.blocksum |= run.program == Program::blocksum;
        }
    }
    return legends;
}

// Lines of text under a map, a little apart from it.
void sentences(SvgWriter &svg, const std::vector<std::string> &lines)
{
    svg.gap(6);
    for (const std::string &line : lines)
        svg.paragraph(line, text_size);
}

// A region: its heading (of a traced run, its map's, when the title does
// not already say it), each loop's map, with the legend under the last
// one, each thread's lines, and the sums its trace adds up: a region whose
// trace sums it up says each thread's lines with the sums, under the
// legend.
void draw_loops(SvgWriter &svg, const Drawing &drawing, const Run &run, const DrawnRegion &drawn,
                const Legends &legends)
{
    const Region &region = run.regions[drawn.region];
    bool several = drawing.runs.size() > 1;
    std::string own = region_heading(run, region, several, drawing.parts == DrawnParts::timeline);
    if (!own.empty() || several || !drawing.title.empty()) {
        svg.section_gap(10);
        std::string head = own.empty() ? run_region_heading(run, region, several) : own;
        // With the heading of its first loop, or its timeline's, and its rows.
        svg.keep_with_rows(svg.paragraph_height(head, text_size) + 12 + line_height,
                           static_cast<int>(region.threads.size()));
        svg.paragraph(head, text_size, "bold");
        svg.set_region(head);
    }
    if (drawing.parts == DrawnParts::timeline)
        return;
    std::vector<std::string> closing = closing_lines(run, region);
    for (std::size_t k = 0; k < region.loops.size(); k++) {
        const Loop &loop = region.loops[k];
        if (!own.empty()) {
            svg.gap(8);
            std::string head = loop_heading(region, loop);
            if (!loop.chunks.empty())
                svg.keep_with_rows(svg.paragraph_height(head, text_size),
                                   static_cast<int>(region.threads.size()));
            svg.paragraph(head, text_size);
        }
        svg.map(run, region, loop, drawn.axis_iterations[k]);
        if (drawing.per_thread && closing.empty() && !loop.chunks.empty())
            sentences(svg, thread_lines(run, region, loop));
    }
    if (!drawn.lacking.empty())
        sentences(svg, drawn.lacking);
    if (&region == legends.last_map)
        svg.map_legend(legends.chunks_known, legends.chunks_unknown, legends.derived);
    if (!drawing.per_thread || closing.empty())
        return;
    std::vector<std::string> lines;
    for (const Loop &loop : region.loops)
        for (std::string &line : thread_lines(run, region, loop))
            lines.push_back(std::move(line));
    for (std::string &line : closing)
        lines.push_back(std::move(line));
    sentences(svg, lines);
}

// A region's timeline under its heading, the legend under the last one,
// and its sentences.
void draw_timeline(SvgWriter &svg, const Drawing &drawing, const Run &run,
                   const Recording &recording, const Region &region, const Legends &legends)
{
    svg.section_gap(12);
    std::string head = drawn_timeline_heading(recording, run, region, drawing.window);
    svg.keep_with_rows(svg.paragraph_height(head, text_size), region.team);
    svg.paragraph(head, text_size, "bold");
    svg.timeline(recording, region, drawing.window, time_axis_length(drawing));
    if (&region == legends.last_timeline)
        svg.timeline_legend(legends.marks);
    if (drawing.per_thread)
        sentences(svg, timeline_lines(region, recording.chunks));
}

// A drawing laid out: its pages, how high the last one's drawing came out,
// and its gaps above regions and timelines.
struct Drawn {
    std::vector<std::string> pages;
    int height = 0;
    int sections = 0;
};

// The whole picture with one layout, its headings numbering `pages`
// pages; each page at least `at_least` high, and, of a layout of pages,
// exactly that high.
Drawn drawn(const Drawing &drawing, const Layout &layout, int pages, int at_least)
{
    SvgWriter svg(layout);
    svg.heading(title(drawing.title, drawing.runs), pages);
    Legends legends = legends_for(drawing);
    for (const DrawnRegion &item : drawn_regions(drawing.runs)) {
        if (item.region < 0) {
            svg.gap(10);
            sentences(svg, item.lacking);
            continue;
        }
        const Run &run = drawing.runs[item.run];
        const Region &region = run.regions[item.region];
        draw_loops(svg, drawing, run, item, legends);
        if (drawing.parts != DrawnParts::map && region.timed && run.recording)
            draw_timeline(svg, drawing, run, *run.recording, region, legends);
        svg.set_region("");
    }
    Drawn result;
    result.height = svg.height();
    result.sections = svg.sections();
    result.pages =
        svg.finish(layout.page_height > 0 ? layout.page_height : std::max(result.height, at_least));
    return result;
}

}  // namespace

SvgMap svg_map(const Drawing &drawing)
{
    const SlideSize &size = drawing.svg_size;
    SvgMap image;
    image.width = size.width > 0 ? size.width : default_width;
    image.font_size = text_size;
    auto layout = [&](int row, int page_height, int spread) {
        Layout laid = layout_for(drawing, image.width, row);
        laid.page_height = page_height;
        laid.spread = spread;
        return laid;
    };
    auto keep = [&image](Drawn &&laid, int row) {
        image.pages = std::move(laid.pages);
        image.row = row;
        return image;
    };
    if (size.height <= 0) {
        Drawn own = drawn(drawing, layout(full_row, 0, 0), 1, 0);
        image.height = own.height;
        return keep(std::move(own), full_row);
    }
    image.height = size.height;
    auto natural = [&](int row, int spread) {
        return drawn(drawing, layout(row, 0, spread), 1, 0);
    };
    Drawn lowest = natural(lowest_row, 0);
    if (lowest.height <= size.height) {
        // One page: the rows as high as fit, every row adding as much to
        // the height; then what is left spread between its parts.
        int per_row = natural(lowest_row + 1, 0).height - lowest.height;
        int row = per_row > 0
                      ? std::min(highest_row, lowest_row + (size.height - lowest.height) / per_row)
                      : highest_row;
        Drawn fitted = natural(row, 0);
        while (fitted.height > size.height && row > lowest_row)
            fitted = natural(--row, 0);
        constexpr int widest_spread = line_height;
        int spread =
            std::min(widest_spread, (size.height - fitted.height) / std::max(1, fitted.sections));
        Drawn spread_out = drawn(drawing, layout(row, 0, spread), 1, size.height);
        if (spread_out.height > size.height)
            spread_out = drawn(drawing, layout(row, 0, 0), 1, size.height);
        return keep(std::move(spread_out), row);
    }
    // Closer parts may yet keep it on one page.
    constexpr int closest = -6;
    if (Drawn close = drawn(drawing, layout(lowest_row, 0, closest), 1, size.height);
        close.height <= size.height)
        return keep(std::move(close), lowest_row);
    // Pages: as few as the lowest rows need, with rows as high as keep them
    // that few; then numbered, which may take a page more.
    auto paged = [&](int row, int pages) {
        return drawn(drawing, layout(row, size.height, 0), pages, size.height);
    };
    int pages = static_cast<int>(paged(lowest_row, 1).pages.size());
    int low = lowest_row, high = highest_row;
    while (low < high) {
        int middle = (low + high + 1) / 2;
        if (static_cast<int>(paged(middle, 1).pages.size()) <= pages)
            low = middle;
        else
            high = middle - 1;
    }
    Drawn numbered = paged(low, pages);
    for (int tries = 0; tries < 3 && static_cast<int>(numbered.pages.size()) != pages; tries++) {
        pages = static_cast<int>(numbered.pages.size());
        numbered = paged(low, pages);
    }
    return keep(std::move(numbered), low);
}
