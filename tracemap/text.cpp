#include "text.hpp"

#include <algorithm>

namespace {

std::string plural(long long count, const std::string &one, const std::string &many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The threads that printed at least one line.
std::vector<int> printing_threads(const Schedule &schedule)
{
    std::vector<bool> printed(schedule.threads, false);
    for (const Step &step : schedule.steps)
        printed[step.thread] = true;
    std::vector<int> threads;
    for (int t = 0; t < schedule.threads; t++)
        if (printed[t])
            threads.push_back(t);
    return threads;
}

// "a, b y c"
std::string listed(const std::vector<std::string> &parts)
{
    std::string text;
    for (std::size_t k = 0; k < parts.size(); k++)
        text += (k == 0 ? "" : k + 1 == parts.size() ? " y " : ", ") + parts[k];
    return text;
}

// "0 a 3, 5 y 7": three or more consecutive numbers make a range.
std::string ranges(const std::vector<int> &numbers)
{
    std::vector<std::string> parts;
    for (std::size_t k = 0; k < numbers.size();) {
        std::size_t end = k;
        while (end + 1 < numbers.size() && numbers[end + 1] == numbers[end] + 1)
            end++;
        if (end >= k + 2) {
            parts.push_back(std::to_string(numbers[k]) + " a " + std::to_string(numbers[end]));
            k = end + 1;
        } else {
            parts.push_back(std::to_string(numbers[k++]));
        }
    }
    return listed(parts);
}

}  // namespace

std::string heading(const Trace &trace, bool labelled)
{
    const Schedule &s = trace.schedule;
    std::string text = labelled ? trace.label + ": " : "";
    text += std::string(program_name(s.program)) + ", ";
    if (s.iterations == 0)
        return text + "sin iteraciones";
    text += plural(s.iterations, "iteración", "iteraciones");
    if (trace.chunk > 0)
        text += ", chunk " + std::to_string(trace.chunk);
    // Only the threads that printed are known; the team may be larger.
    std::vector<int> printed = printing_threads(s);
    return text + (printed.size() == 1 ? "; imprimió el thread " : "; imprimieron los threads ") +
           ranges(printed);
}

std::string title(const Drawing &drawing)
{
    if (!drawing.title.empty())
        return drawing.title;
    if (drawing.traces.size() == 1)
        return heading(drawing.traces[0], false);
    std::vector<std::string> labels;
    labels.reserve(drawing.traces.size());
    for (const Trace &trace : drawing.traces)
        labels.push_back(trace.label);
    return "Comparación: " + listed(labels);
}

std::vector<std::string> thread_lines(const Trace &trace)
{
    const Schedule &s = trace.schedule;
    std::vector<ThreadSummary> threads = summarise(s);
    std::vector<int> first(s.threads, -1), last(s.threads, -1), chunks(s.threads, 0);
    for (const Step &step : s.steps) {
        if (first[step.thread] < 0)
            first[step.thread] = step.i;
        // A thread's iterations increase, so a new chunk is a new i / chunk.
        if (trace.chunk > 0 &&
            (last[step.thread] < 0 || step.i / trace.chunk != last[step.thread] / trace.chunk))
            chunks[step.thread]++;
        last[step.thread] = step.i;
    }
    std::vector<std::string> lines;
    for (int t = 0; t < s.threads; t++) {
        const ThreadSummary &summary = threads[t];
        std::string line = "thread " + std::to_string(t) + ": ";
        if (summary.iterations == 0) {
            lines.push_back(line + "ninguna iteración");
            continue;
        }
        line += plural(summary.iterations, "iteración", "iteraciones");
        if (s.program == Program::blocksum) {
            line += summary.iterations == 1 ? ", a[" + std::to_string(first[t]) + "]"
                                            : ", de a[" + std::to_string(first[t]) + "] a a[" +
                                                  std::to_string(last[t]) + "]";
            lines.push_back(line + ", sumalocal=" + std::to_string(summary.last_sum));
            continue;
        }
        // A run ("tramo") is consecutive iterations of one thread: chunks
        // that one thread took one after another make a single run.
        std::string runs = plural(summary.runs, "tramo", "tramos");
        if (trace.chunk > 0)
            line += " en " + plural(chunks[t], "chunk", "chunks") + " (" + runs + ")";
        else
            line += " en " + runs;
        lines.push_back(line + ", suma=" + std::to_string(summary.last_sum));
    }
    return lines;
}

std::vector<std::string> closing_lines(const Trace &trace)
{
    const Schedule &s = trace.schedule;
    std::vector<std::string> lines;
    std::vector<ThreadSummary> threads = summarise(s);
    std::string reported = std::to_string(s.reported);
    if (s.program == Program::tunetrace) {
        int owner = last_iteration_thread(s);
        if (owner < 0)
            lines.push_back("Sin iteraciones ningún thread copia su suma: queda el 0 inicial.");
        else
            lines.push_back("La última iteración, la " + std::to_string(s.iterations - 1) +
                            ", la ejecutó el thread " + std::to_string(owner) +
                            ": su suma privada, " + std::to_string(threads[owner].last_sum) +
                            ", es la que sobrevive al bucle (lastprivate).");
        lines.push_back("El informe final dice suma=" + reported + ": coincide.");
        return lines;
    }
    std::string sums;
    long long total = 0;
    for (const ThreadSummary &t : threads) {
        sums += (sums.empty() ? "" : " + ") + std::to_string(t.last_sum);
        total += t.last_sum;
    }
    if (s.threads == 0)
        lines.push_back("Sin iteraciones todas las sumas parciales son 0.");
    else
        lines.push_back("Sumas parciales: " + sums + " = " + std::to_string(total) + ".");
    lines.push_back("El master imprime suma=" + reported + ": coincide.");
    return lines;
}

std::size_t display_width(const std::string &text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

std::vector<std::string> wrapped(const std::string &text, std::size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        std::string candidate = line.empty() && !lines.empty() ? "  " : line;
        candidate.append(line.empty() ? "" : " ").append(word);
        if (!line.empty() && display_width(candidate) > width) {
            lines.push_back(line);
            line = "  " + word;
        } else {
            line = candidate;
        }
    }
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}
