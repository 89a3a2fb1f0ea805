#include "wording.hpp"

#include <algorithm>
#include <cstdio>

#include "input.hpp"

namespace {

std::string plural(long long count, const std::string &one, const std::string &many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The threads that printed at least one line.
std::vector<int> printing_threads(const Region &region)
{
    std::vector<int> threads;
    for (int t = 0; t < region.printed; t++)
        if (region.threads[t].iterations > 0)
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

std::string heading(const Run &run, const Region &region, bool labelled)
{
    std::string text = labelled ? run.label + ": " : "";
    text += std::string(program_name(run.program)) + ", ";
    if (region.iterations == 0)
        return text + "sin iteraciones";
    text += plural(region.iterations, "iteración", "iteraciones");
    if (region.chunk > 0)
        text += ", chunk " + std::to_string(region.chunk);
    // Only the threads that printed are known; the team may be larger.
    std::vector<int> printed = printing_threads(region);
    return text + (printed.size() == 1 ? "; imprimió el thread " : "; imprimieron los threads ") +
           ranges(printed);
}

std::string title(const std::string &asked, const std::vector<Run> &runs)
{
    if (!asked.empty())
        return asked;
    if (runs.size() == 1 && runs[0].regions.size() == 1)
        return heading(runs[0], runs[0].regions[0], false);
    std::vector<std::string> labels;
    labels.reserve(runs.size());
    for (const Run &run : runs)
        labels.push_back(run.label);
    return "Comparación: " + listed(labels);
}

std::string column_note(int per_column)
{
    return "; cada columna, " + plural(per_column, "iteración", "iteraciones");
}

std::vector<std::string> thread_lines(const Run &run, const Region &region)
{
    std::vector<std::string> lines;
    for (int t = 0; t < region.printed; t++) {
        const Thread &thread = region.threads[t];
        std::string line = "thread " + std::to_string(t) + ": ";
        if (thread.iterations == 0) {
            lines.push_back(line + "ninguna iteración");
            continue;
        }
        line += plural(thread.iterations, "iteración", "iteraciones");
        if (run.program == Program::blocksum) {
            line += thread.iterations == 1 ? ", a[" + std::to_string(thread.first) + "]"
                                           : ", de a[" + std::to_string(thread.first) + "] a a[" +
                                                 std::to_string(thread.last) + "]";
            lines.push_back(line + ", sumalocal=" + std::to_string(thread.last_sum));
            continue;
        }
        // A run ("tramo") is consecutive iterations of one thread: chunks
        // that one thread took one after another make a single run.
        std::string runs = plural(thread.runs, "tramo", "tramos");
        if (region.chunk > 0)
            line += " en " + plural(thread.chunks, "chunk", "chunks") + " (" + runs + ")";
        else
            line += " en " + runs;
        lines.push_back(line + ", suma=" + std::to_string(thread.last_sum));
    }
    return lines;
}

std::vector<std::string> closing_lines(const Run &run, const Region &region)
{
    std::vector<std::string> lines;
    std::string reported = std::to_string(run.reported);
    if (run.program == Program::tunetrace) {
        int owner = last_iteration_thread(region);
        if (owner < 0)
            lines.push_back("Sin iteraciones ningún thread copia su suma: queda el 0 inicial.");
        else
            lines.push_back("La última iteración, la " + std::to_string(region.iterations - 1) +
                            ", la ejecutó el thread " + std::to_string(owner) +
                            ": su suma privada, " + std::to_string(region.threads[owner].last_sum) +
                            ", es la que sobrevive al bucle (lastprivate).");
        lines.push_back("El informe final dice suma=" + reported + ": coincide.");
        return lines;
    }
    std::string sums;
    long long total = 0;
    for (int t = 0; t < region.printed; t++) {
        sums += (sums.empty() ? "" : " + ") + std::to_string(region.threads[t].last_sum);
        total += region.threads[t].last_sum;
    }
    if (region.printed == 0)
        lines.push_back("Sin iteraciones todas las sumas parciales son 0.");
    else
        lines.push_back("Sumas parciales: " + sums + " = " + std::to_string(total) + ".");
    lines.push_back("El master imprime suma=" + reported + ": coincide.");
    return lines;
}

std::string timeline_heading(const Recording &recording, const Region &region)
{
    int team = region.team;
    std::string text = "Timeline de " + quoted(recording.program) + " en " +
                       quoted(recording.runtime) + ": equipo de " + std::to_string(team) +
                       (team == 1 ? " thread" : " threads") + ", se pidieron " +
                       std::to_string(region.requested) + "; la región duró " +
                       duration(region.span.length());
    if (!recording.chunks)
        text += ". Este runtime no informa de cada chunk (lo hace libomp desde la versión "
                "16): el bucle se dibuja entero";
    // What the recorder could not see is not drawn, and the heading says so;
    // a name it does not know is the file's text, and shown quoted.
    const std::vector<std::string> &unseen = recording.unseen;
    for (std::size_t k = 0; k < unseen.size(); k++) {
        text += k == 0 ? ". No se ven ni se dibujan: " : k + 1 == unseen.size() ? " y " : ", ";
        text += unseen[k] == "master"        ? "el master"
                : unseen[k] == "static-loop" ? "los bucles de planificación static"
                : unseen[k] == "region-end"  ? "la espera al final de la región"
                                             : quoted(unseen[k]);
    }
    return text;
}

std::vector<std::string> timeline_lines(const Region &region)
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(region.team));
    for (int t = 0; t < region.team; t++)
        lines.push_back("thread " + std::to_string(t) + ": ocupado " +
                        duration(region.threads[t].busy) + ", esperando " +
                        duration(region.threads[t].waiting));
    return lines;
}

const char terminal_timeline_legend[] =
    "S: el single · #: chunk · -: espera en una barrera · M: master · .: nada de eso";

std::string slice_description(const Slice &slice)
{
    switch (slice.activity) {
    case Activity::chunk:
        return "chunk de a[" + std::to_string(slice.first) + "] a a[" +
               std::to_string(slice.first + slice.count - 1) + "]";
    case Activity::loop:
        return "bucle";
    case Activity::single:
    case Activity::other_single:
        return "ejecuta el single";
    case Activity::master:
        return "master";
    default:
        return "espera en la barrera (" + slice.wait_kind + ")";
    }
}

std::string duration(double microseconds)
{
    char text[32];
    if (microseconds < 1000)
        std::snprintf(text, sizeof text, "%.0f\u00a0µs", microseconds);
    else
        std::snprintf(text, sizeof text, "%.2f\u00a0ms", microseconds / 1000);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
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

const char svg_iteration_axis[] = "iteración";
const char svg_time_axis[] = "tiempo";

std::string svg_ran_legend(bool chunks_known, bool chunks_unknown)
{
    return std::string("el color de un thread: las iteraciones que ejecutó, ") +
           (!chunks_unknown ? "un rectángulo por chunk"
            : chunks_known  ? "un rectángulo por chunk, o por tramo sin el tamaño del chunk"
                            : "un rectángulo por tramo");
}

const char svg_not_ran_legend[] = "el fondo de su fila: las que no ejecutó";

std::string svg_mark_legend(Activity activity, const std::string &wait_kind)
{
    switch (activity) {
    case Activity::chunk:
        return "un chunk, del color de su thread";
    case Activity::loop:
        return "el bucle, del color de su thread";
    case Activity::single:
    case Activity::other_single:
        return "el single";
    case Activity::master:
        return "el master";
    default:
        break;
    }
    if (wait_kind == "explicit")
        return "espera en una barrera explícita";
    if (wait_kind == "single")
        return "espera en la barrera al final del single";
    if (wait_kind == "loop")
        return "espera en la barrera al final del bucle";
    if (wait_kind == "region")
        return "espera en la barrera al final de la región";
    return "espera en una barrera (" + quoted(wait_kind) + ")";
}

std::string svg_in_task_legend(Program program)
{
    std::string text = "el fondo de su fila: en su tarea implícita, fuera de todo constructo y "
                       "de toda espera";
    if (program == Program::blocksum)
        text += " (ahí suma blocksum su bloque)";
    return text;
}

const char svg_outside_task_legend[] =
    "en blanco: su tarea implícita aún no ha empezado o ya terminó";

std::string svg_slice_title(const Slice &slice)
{
    return slice.activity == Activity::wait ? svg_mark_legend(slice.activity, slice.wait_kind)
                                            : slice_description(slice);
}

std::string svg_does_not_fit(int width, int height, int needed_height, int font_size)
{
    return "el dibujo no cabe en " + std::to_string(width) + "x" + std::to_string(height) +
           " con letra de " + std::to_string(font_size) + " píxeles: la imagen mide " +
           std::to_string(width) + "x" + std::to_string(needed_height);
}
