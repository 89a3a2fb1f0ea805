/*
 * Renders a schedule as text or as an SVG document, each built up as a string and returned whole.
 * Both forms open with the same heading and close with the lines of summary_lines, with the grid
 * of threads against iterations between them. The text folds iterations into columns until they
 * fit the terminal, while the image keeps a cell for each step and grows wider instead. Thread and
 * iteration numbers serve as indices with no check here, so the steps must lie within the
 * schedule's counts.
 */
#include "map.hpp"

#include <algorithm>
#include <sstream>

namespace {

std::string plural(long long count, const std::string &one, const std::string &many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string heading(const Schedule &schedule)
{
    std::string text = std::string(program_name(schedule.program)) + ": ";
    if (schedule.iterations == 0)
        return text + "sin iteraciones";
    // Threads that ran nothing past the last row leave no trace to count.
    text += plural(schedule.iterations, "iteración", "iteraciones");
    if (schedule.threads == 1)
        return text + " en el thread 0";
    return text + " en los threads 0 a " + std::to_string(schedule.threads - 1);
}

// Which thread ran each iteration.
std::vector<int> owners(const Schedule &schedule)
{
    // -1 matches no thread, so an iteration without a step is marked in no row. Were two steps to
    // name one iteration, the later would stand.
    std::vector<int> owner(schedule.iterations, -1);
    for (const Step &step : schedule.steps)
        owner[step.i] = step.thread;
    return owner;
}

// Colours that stay apart on dark and light terminals; they repeat after 12.
const int terminal_palette[] = {33, 208, 40, 199, 226, 51, 160, 129, 118, 214, 39, 201};

std::string xml_escaped(const std::string &text)
{
    // Works one character at a time, so the ampersand of an entity just written is not escaped
    // again.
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

// Hues a golden angle apart, so that neighbouring threads never look alike.
std::string svg_colour(int thread)
{
    // The product is cut to an integer before the remainder is taken: thread 3 gives 412.524, then
    // 412, then hue 52.
    int hue = static_cast<int>(thread * 137.508) % 360;
    return "hsl(" + std::to_string(hue) + ",70%,45%)";
}

}  // namespace

std::vector<std::string> summary_lines(const Schedule &schedule)
{
    std::vector<std::string> lines;
    std::vector<ThreadSummary> threads = summarise(schedule);
    bool blocks = schedule.program == Program::blocksum;
    for (int t = 0; t < schedule.threads; t++) {
        const ThreadSummary &s = threads[t];
        std::string line = "thread " + std::to_string(t) + ": ";
        if (s.iterations == 0)
            line += "ninguna iteración";
        else
            line += plural(s.iterations, "iteración", "iteraciones") + " en " +
                    plural(s.chunks, "chunk", "chunks") + (blocks ? ", sumalocal=" : ", suma=") +
                    std::to_string(s.last_sum);
        lines.push_back(line);
    }

    std::string reported = std::to_string(schedule.reported);
    if (!blocks) {
        // A negative owner means that there was no last iteration. It is tested before
        // threads[owner] is read, which would otherwise be out of range.
        int owner = last_iteration_thread(schedule);
        if (owner < 0)
            lines.push_back("Sin iteraciones ningún thread copia su suma: queda el 0 inicial.");
        else
            lines.push_back("La última iteración, la " + std::to_string(schedule.iterations - 1) +
                            ", la ejecutó el thread " + std::to_string(owner) +
                            ": su suma privada, " + std::to_string(threads[owner].last_sum) +
                            ", es la que sobrevive al bucle (lastprivate).");
        // The match is stated here, not tested, so it must already hold for a schedule that gets
        // this far.
        lines.push_back("El informe final dice suma=" + reported + ": coincide.");
    } else {
        std::string sums;
        long long total = 0;
        for (const ThreadSummary &s : threads) {
            sums += (sums.empty() ? "" : " + ") + std::to_string(s.last_sum);
            total += s.last_sum;
        }
        if (schedule.threads == 0)
            lines.push_back("Sin iteraciones todas las sumas parciales son 0.");
        else
            lines.push_back("Sumas parciales: " + sums + " = " + std::to_string(total) + ".");
        lines.push_back("El master imprime suma=" + reported + ": coincide.");
    }
    return lines;
}

std::string terminal_map(const Schedule &schedule, const TerminalStyle &style)
{
    std::ostringstream out;
    int n = schedule.iterations;
    // The highest thread number makes the widest label, and every row is padded to it: with 12
    // threads, 10 characters including the space. The max keeps zero threads from giving -1.
    std::string label_format_width = std::to_string(std::max(schedule.threads - 1, 0));
    int label_width = static_cast<int>(("thread " + label_format_width + " ").size());

    // Fold evenly: every column stands for the same number of iterations.
    int room = std::max(style.width - label_width, 10);
    // Both divisions round up. With a width of 80 and 10 characters of label there is room for 70,
    // so 150 iterations go 3 to a column and fill 50 columns.
    int per_column = n > room ? (n + room - 1) / room : 1;
    int columns = (n + per_column - 1) / per_column;

    out << heading(schedule);
    if (n > 0)
        out << "; cada columna, " << plural(per_column, "iteración", "iteraciones");
    out << "\n";

    if (n > 0) {
        // The axis: the first iteration of every tenth column; a mark may
        // run past the last column by the few digits it has.
        std::string axis(label_width + columns + 3, ' ');
        for (int c = 0; c < columns; c += 10) {
            std::string mark = std::to_string(c * per_column);
            // Takes out as many characters as it puts in, so later marks keep their columns. At
            // the end of the string it takes out fewer and the line grows, so a long number is not
            // cut.
            axis.replace(label_width + c, mark.size(), mark);
        }
        out << axis.substr(0, axis.find_last_not_of(' ') + 1) << "\n";

        std::vector<int> owner = owners(schedule);
        for (int t = 0; t < schedule.threads; t++) {
            std::string label = "thread " + std::to_string(t);
            out << label << std::string(label_width - label.size(), ' ');
            for (int c = 0; c < columns; c++) {
                // The last column may be short: 101 iterations at 2 to a column leave it only
                // iteration 100.
                int first = c * per_column, last = std::min(first + per_column, n);
                // One iteration is enough to mark the column, so once iterations are folded the
                // same column can be marked in several rows.
                bool ran = std::find(owner.begin() + first, owner.begin() + last, t) !=
                           owner.begin() + last;
                if (!style.colour)
                    out << (ran ? '#' : '.');
                else if (ran)
                    out << "\x1b[38;5;" << terminal_palette[t % 12] << "m\u2588\x1b[0m";
                else
                    out << "\x1b[2m\u00b7\x1b[0m";
            }
            out << "\n";
        }
    }
    out << "\n";
    for (const std::string &line : summary_lines(schedule))
        out << line << "\n";
    return out.str();
}

std::string svg_map(const Schedule &schedule)
{
    const int n = schedule.iterations;
    const int left = 90, top = 56, row = 20;
    // Shares out 960 pixels within limits of 4 and 24 a cell: 100 iterations get 9 pixels each, 20
    // get 24, and 1000 get 4, which makes the grid 4000 wide. Testing n first avoids a division by
    // zero.
    const int cell = std::clamp(n > 0 ? 960 / n : 24, 4, 24);
    std::vector<std::string> summary = summary_lines(schedule);
    const std::string title = xml_escaped(heading(schedule));
    const int grid_width = std::max(n, 1) * cell;
    const int grid_height = schedule.threads * row;
    const int width = std::max(left + grid_width + 30, 520);
    const int summary_top = top + grid_height + 36;
    const int height = summary_top + static_cast<int>(summary.size()) * 18 + 10;

    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << width << "\" height=\"" << height
        << "\" viewBox=\"0 0 " << width << " " << height
        << "\" font-family=\"sans-serif\" font-size=\"12\">\n"
        << "<title>" << title << "</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n"
        << "<text x=\"10\" y=\"22\" font-size=\"16\" font-weight=\"bold\">" << title << "</text>\n";

    // Axes: a row label per thread, iterations along the top.
    svg << "<g class=\"ejes\">\n";
    svg << "<text x=\"" << left + grid_width / 2 << "\" y=\"" << top - 22
        << "\" text-anchor=\"middle\">iteración i</text>\n";
    int tick = std::max(1, (n + 19) / 20);
    // Raises the step to 1, 2, 5 or a multiple of 10, which keeps the axis to 20 numbers at most:
    // 45 iterations give 3, raised to 5, and 130 give 7, raised to 10.
    tick = tick <= 1 ? 1 : tick <= 2 ? 2 : tick <= 5 ? 5 : (tick + 9) / 10 * 10;
    for (int i = 0; i < n; i += tick)
        svg << "<text x=\"" << left + i * cell + cell / 2 << "\" y=\"" << top - 6
            << "\" text-anchor=\"middle\" font-size=\"10\">" << i << "</text>\n";
    for (int t = 0; t < schedule.threads; t++) {
        svg << "<rect x=\"" << left << "\" y=\"" << top + t * row << "\" width=\"" << grid_width
            << "\" height=\"" << row << "\" fill=\"" << (t % 2 ? "#f4f4f4" : "#fafafa") << "\"/>\n"
            << "<text x=\"" << left - 8 << "\" y=\"" << top + t * row + row / 2 + 4
            << "\" text-anchor=\"end\">thread " << t << "</text>\n";
    }
    svg << "</g>\n";

    svg << "<g class=\"celdas\">\n";
    // The cells come after the row backgrounds because SVG paints later elements on top. Each
    // leaves 2 pixels free above and below, which keeps the rows apart.
    for (const Step &step : schedule.steps)
        svg << "<rect class=\"celda\" data-thread=\"" << step.thread << "\" data-i=\"" << step.i
            << "\" x=\"" << left + step.i * cell << "\" y=\"" << top + step.thread * row + 2
            << "\" width=\"" << cell << "\" height=\"" << row - 4 << "\" fill=\""
            << svg_colour(step.thread) << "\"><title>thread " << step.thread << ": a[" << step.i
            << "], suma " << step.sum << "</title></rect>\n";
    svg << "</g>\n";

    svg << "<g class=\"resumen\">\n";
    for (std::size_t k = 0; k < summary.size(); k++)
        svg << "<text x=\"10\" y=\"" << summary_top + static_cast<int>(k) * 18 << "\">"
            << xml_escaped(summary[k]) << "</text>\n";
    svg << "</g>\n</svg>\n";
    return svg.str();
}
