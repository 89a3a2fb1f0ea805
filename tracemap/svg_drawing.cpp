// The maps as one standalone SVG image, laid out in a fixed-width font so
// that every text's extent is known and kept inside the view box.
#include <algorithm>
#include <sstream>

#include "colours.hpp"
#include "drawing.hpp"
#include "input.hpp"
#include "wording.hpp"

namespace {

// A fixed-width font advances every character by 0.6 em (DejaVu Sans Mono
// and Liberation Mono do); a little more leaves a margin.
constexpr double advance = 0.62;
constexpr int text_size = 12, title_size = 15, tick_size = 10;
constexpr int margin = 10, row = 20, line_height = 17;

int text_width(const std::string &text, int size)
{
    return static_cast<int>(static_cast<double>(display_width(text)) * advance * size + 0.999);
}

// Characters of `size` that fit in `width` pixels.
std::size_t fitting(int width, int size)
{
    return static_cast<std::size_t>(width / (advance * size));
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

struct Layout {
    int left = 0;   // where the grid starts, after the row labels
    int cell = 0;   // width of one iteration
    int width = 0;  // of the whole picture
    int iterations = 0;
};

Layout layout_for(const Drawing &drawing)
{
    int threads = 1;
    Layout layout;
    for (const Run &run : drawing.runs)
        for (const Region &region : run.regions) {
            threads = std::max(threads, region.printed);
            layout.iterations = std::max(layout.iterations, region.iterations);
        }
    int n = layout.iterations;
    layout.left = margin + text_width("thread " + std::to_string(threads - 1), text_size) + 8;
    layout.cell = std::clamp(n > 0 ? 960 / n : 24, 4, 24);
    // Room on the right for the last tick's number, centred on its cell.
    layout.width = std::max(layout.left + std::max(n, 1) * layout.cell + 2 * margin, 640);
    return layout;
}

class SvgWriter {
  public:
    explicit SvgWriter(const Layout &layout) : layout_(layout) {}

    // Lines of text from the left margin, wrapped to the picture's width.
    void paragraph(const std::string &text, int size, const char *weight = "normal")
    {
        for (std::string line :
             wrapped(printable(text), fitting(layout_.width - 2 * margin, size))) {
            y_ += size == title_size ? 20 : line_height;
            // SVG collapses leading blanks: a continuation line's indent
            // becomes its x.
            std::size_t indent = line.find_first_not_of(' ');
            line.erase(0, indent);
            body_ << "<text x=\"" << margin + text_width(std::string(indent, ' '), size)
                  << "\" y=\"" << y_ << "\" font-size=\"" << size << "\" font-weight=\"" << weight
                  << "\">" << xml_escaped(line) << "</text>\n";
        }
    }

    void gap(int pixels) { y_ += pixels; }

    void map(const Region &region)
    {
        int n = region.iterations;
        if (n == 0)
            return;
        int grid_width = n * layout_.cell;
        y_ += 16;
        body_ << "<text x=\"" << layout_.left + grid_width / 2 << "\" y=\"" << y_
              << "\" text-anchor=\"middle\" font-size=\"" << text_size << "\">iteración i</text>\n";
        y_ += 14;
        int tick = std::max(1, (n + 19) / 20);
        tick = tick <= 1 ? 1 : tick <= 2 ? 2 : tick <= 5 ? 5 : (tick + 9) / 10 * 10;
        for (int i = 0; i < n; i += tick)
            body_ << "<text x=\"" << layout_.left + i * layout_.cell + layout_.cell / 2 << "\" y=\""
                  << y_ << "\" text-anchor=\"middle\" font-size=\"" << tick_size << "\">" << i
                  << "</text>\n";
        int top = y_ + 6;
        for (int t = 0; t < region.printed; t++)
            body_ << "<rect x=\"" << layout_.left << "\" y=\"" << top + t * row << "\" width=\""
                  << grid_width << "\" height=\"" << row << "\" fill=\""
                  << (t % 2 ? "#ececec" : "#f7f7f7") << "\"/>\n"
                  << "<text x=\"" << layout_.left - 8 << "\" y=\"" << top + t * row + row / 2 + 4
                  << "\" text-anchor=\"end\" font-size=\"" << text_size << "\">thread " << t
                  << "</text>\n";
        // With a known chunk size each chunk is its own bar: a thin gap
        // opens where one chunk ends and the next begins.
        for (const Step &step : region.steps) {
            bool starts_chunk = region.chunk > 0 && step.i > 0 && step.i % region.chunk == 0;
            int gap = starts_chunk && layout_.cell >= 4 ? 1 : 0;
            body_ << "<rect class=\"celda\" data-thread=\"" << step.thread << "\" data-i=\""
                  << step.i << "\" x=\"" << layout_.left + step.i * layout_.cell + gap << "\" y=\""
                  << top + step.thread * row + 2 << "\" width=\"" << layout_.cell - gap
                  << "\" height=\"" << row - 4 << "\" fill=\"" << thread_colour(step.thread).svg
                  << "\"><title>thread " << step.thread << ": a[" << step.i << "], suma "
                  << step.sum << "</title></rect>\n";
        }
        y_ = top + region.printed * row + 4;
    }

    // The team along the region's time: each chunk a bar of its thread's
    // colour, the single and master darker, waits pale, idle time blank.
    void timeline(const Recording &recording, const Region &region, bool per_thread)
    {
        gap(12);
        paragraph(timeline_heading(recording, region), text_size, "bold");
        int team = region.team;
        int left =
            margin + text_width("thread " + std::to_string(std::max(team - 1, 0)), text_size) + 8;
        TimeAxis axis{region.span, left, layout_.width - left - 2 * margin};
        y_ += 16;
        body_ << "<text x=\"" << left << "\" y=\"" << y_ << "\" font-size=\"" << tick_size
              << "\">0</text>\n"
              << "<text x=\"" << left + axis.width << "\" y=\"" << y_
              << "\" text-anchor=\"end\" font-size=\"" << tick_size << "\">"
              << duration(region.span.length()) << "</text>\n";
        int top = y_ + 6;
        for (int t = 0; t < team; t++)
            timeline_row(recording, region.threads[t], t, axis, top + t * row);
        y_ = top + team * row + 4;
        paragraph(svg_timeline_legend, text_size);
        if (per_thread)
            for (const std::string &line : timeline_lines(region, recording.chunks))
                paragraph(line, text_size);
    }

    std::string finish() const
    {
        int height = y_ + margin;
        std::ostringstream svg;
        svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << layout_.width
            << "\" height=\"" << height << "\" viewBox=\"0 0 " << layout_.width << " " << height
            << "\" font-family=\"DejaVu Sans Mono, Liberation Mono, monospace\">\n"
            << "<title>" << xml_escaped(title_) << "</title>\n"
            << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
            << body_.str() << "</svg>\n";
        return svg.str();
    }

    void set_title(const std::string &text) { title_ = printable(text); }

  private:
    // Times of the region mapped onto `width` pixels from `left`.
    struct TimeAxis {
        Span region;
        int left, width;
        int x(double time) const
        {
            double scale = region.length() > 0 ? width / region.length() : 0;
            return left + static_cast<int>(
                              (std::clamp(time, region.begin, region.end) - region.begin) * scale);
        }
    };

    void timeline_row(const Recording &recording, const Thread &thread, int t, const TimeAxis &axis,
                      int y)
    {
        body_ << "<text x=\"" << axis.left - 8 << "\" y=\"" << y + row / 2 + 4
              << "\" text-anchor=\"end\" font-size=\"" << text_size << "\">thread " << t
              << "</text>\n"
              << "<rect x=\"" << axis.x(thread.task.begin) << "\" y=\"" << y << "\" width=\""
              << std::max(1, axis.x(thread.task.end) - axis.x(thread.task.begin)) << "\" height=\""
              << row << "\" fill=\"" << (t % 2 ? "#ececec" : "#f7f7f7") << "\"/>\n";
        for (const Slice &slice : thread.slices) {
            if (!is_drawn(recording, slice))
                continue;
            int x = axis.x(slice.span.begin);
            int w = std::max(1, axis.x(slice.span.end) - x);
            bool bar = slice.activity == Activity::chunk || slice.activity == Activity::loop;
            // Chunks one after another stay apart by a pixel.
            if (bar && w > 2)
                w--;
            const char *fill = bar                                ? thread_colour(t).svg
                               : slice.activity == Activity::wait ? "#d9d9d9"
                                                                  : "#555555";
            int inset = slice.activity == Activity::wait ? 6 : 2;
            body_ << "<rect class=\"tiempo\" x=\"" << x << "\" y=\"" << y + inset << "\" width=\""
                  << w << "\" height=\"" << row - 2 * inset << "\" fill=\"" << fill
                  << "\"><title>thread " << t << ": " << slice_description(slice) << ", "
                  << duration(slice.span.length()) << "</title></rect>\n";
        }
    }

    const Layout &layout_;
    std::ostringstream body_;
    std::string title_;
    int y_ = 0;  // the baseline of the last line written
};

}  // namespace

std::string svg_map(const Drawing &drawing)
{
    Layout layout = layout_for(drawing);
    SvgWriter svg(layout);
    std::string heading_text = title(drawing.title, drawing.runs);
    svg.set_title(heading_text);
    svg.gap(4);
    svg.paragraph(heading_text, title_size, "bold");
    bool several = drawing.runs.size() > 1;
    for (const Run &run : drawing.runs)
        for (const Region &region : run.regions) {
            if (several || !drawing.title.empty()) {
                svg.gap(10);
                svg.paragraph(heading(run, region, several), text_size, "bold");
            }
            svg.map(region);
            svg.gap(8);
            if (drawing.per_thread)
                for (const std::string &line : thread_lines(run, region))
                    svg.paragraph(line, text_size);
            for (const std::string &line : closing_lines(run, region))
                svg.paragraph(line, text_size);
            if (region.timed && run.recording)
                svg.timeline(*run.recording, region, drawing.per_thread);
        }
    return svg.finish();
}
