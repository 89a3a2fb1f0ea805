#include "wording.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "run.hpp"
#include "text.hpp"
#include "timeline_format.hpp"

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
    if (runs.size() == 1 && !traced(runs[0]))
        return program_heading(runs[0]);
    if (runs.size() == 1 && runs[0].regions.size() == 1)
        return heading(runs[0], runs[0].regions[0], false);
    std::vector<std::string> labels;
    labels.reserve(runs.size());
    for (const Run &run : runs)
        labels.push_back(run.label);
    return "Comparación: " + listed(labels);
}

std::string column_note(long long per_column)
{
    return "; cada columna, " + plural(per_column, "iteración", "iteraciones");
}

namespace {

// A sections construct is drawn as a loop whose iterations are its
// sections, each one chunk: its words count sections.
bool is_sections(const Loop &loop) { return loop.schedule == "sections"; }

std::string iterations_of(const Loop &loop, long long count)
{
    return is_sections(loop) ? plural(count, "sección", "secciones")
                             : plural(count, "iteración", "iteraciones");
}

}  // namespace

std::string map_heading(const Run &run, const Region &region, const Loop &loop,
                        long long per_column, bool labelled)
{
    // A trace's heading always says the fold: compared runs share its axis.
    if (traced(run))
        return heading(run, region, labelled) +
               (region.iterations > 0 ? column_note(per_column) : "");
    bool drawn = !loop.chunks.empty() && loop.iterations > 0;
    return loop_heading(region, loop) + (drawn && per_column > 1 ? column_note(per_column) : "");
}

namespace {

// What a thread ran of a loop, as its chunks show it.
struct Share {
    long long iterations = 0, chunks = 0, derived = 0;
    long long first = -1, last = -1;
    long long sum = 0;  // traced: its running sum after its last iteration
};

// How a thread ran its share: blocksum's block by its ends, tunetrace's in
// chunks and tramos ("tramo": consecutive iterations of one thread; chunks
// that one thread took one after another make a single tramo), any
// program's in chunks, some maybe worked out.
std::string share_words(const Run &run, const Loop &loop, const Share &share, const Thread &thread)
{
    if (run.program == Program::blocksum)
        return share.iterations == 1 ? ", a[" + std::to_string(share.first) + "]"
                                     : ", de a[" + std::to_string(share.first) + "] a a[" +
                                           std::to_string(share.last) + "]";
    std::string chunks = plural(share.chunks, "chunk", "chunks");
    if (!traced(run))
        return " en " + chunks +
               (share.derived > 0 ? " (" + plural(share.derived, "deducido", "deducidos") + ")"
                                  : "");
    std::string tramos = plural(thread.runs, "tramo", "tramos");
    return loop.seen == Loop::Seen::tramos ? " en " + tramos
                                           : " en " + chunks + " (" + tramos + ")";
}

// The sections a thread ran, each one chunk.
std::string sections_words(const Share &share)
{
    return share.chunks == 0 ? "ninguna sección" : plural(share.iterations, "sección", "secciones");
}

}  // namespace

std::vector<std::string> thread_lines(const Run &run, const Region &region, const Loop &loop)
{
    std::vector<Share> shares(region.threads.size());
    for (const LoopChunk &chunk : loop.chunks) {
        Share &share = shares[chunk.thread];
        share.iterations += chunk.count;
        share.chunks++;
        share.derived += chunk.derived ? 1 : 0;
        if (share.first < 0)
            share.first = chunk.first;
        share.last = chunk.first + chunk.count - 1;
        share.sum = chunk.sum;
    }
    const char *sum_name = run.program == Program::blocksum ? ", sumalocal=" : ", suma=";
    std::vector<std::string> lines;
    for (std::size_t t = 0; t < region.threads.size(); t++) {
        const Share &share = shares[t];
        std::string line = "thread " + std::to_string(t) + ": ";
        if (!traced(run) && loop.events[t] == 0)
            line += "no llegó al bucle";
        else if (is_sections(loop))
            line += sections_words(share);
        else if (share.chunks == 0 && traced(run))
            line += run.program == Program::blocksum
                        ? "bloque vacío, ninguna iteración, sumalocal=0"
                        : "ninguna iteración";
        else if (share.chunks == 0)
            line += loop.chunks.empty() ? "no se ve qué iteraciones hizo" : "ninguna iteración";
        else
            line += plural(share.iterations, "iteración", "iteraciones") +
                    share_words(run, loop, share, region.threads[t]) +
                    (traced(run) ? sum_name + std::to_string(share.sum) : "");
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> closing_lines(const Run &run, const Region &region)
{
    std::vector<std::string> lines;
    if (!traced(run))
        return lines;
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
    for (const Thread &thread : region.threads) {
        sums += (sums.empty() ? "" : " + ") + std::to_string(thread.last_sum);
        total += thread.last_sum;
    }
    if (region.threads.empty())
        lines.push_back("Sin iteraciones todas las sumas parciales son 0.");
    else
        lines.push_back("Sumas parciales: " + sums + " = " + std::to_string(total) + ".");
    lines.push_back("El master imprime suma=" + reported + ": coincide.");
    return lines;
}

namespace {

// What a recorder cannot see, as the heading names it.
std::string unseen_words(const std::string &thing)
{
    static const struct {
        const char *name, *words;
    } known[] = {
        {"master", "el master"},
        {"static-loop", "los bucles de planificación static"},
        {"region-end", "la espera al final de la región"},
        {"task", "las tareas explícitas"},
        {"sections", "los sections"},
        {"ordered", "las partes ordered de los bucles"},
        {"doacross-loop", "los bucles doacross (ordered con depend)"},
        {"taskloop", "las tareas de los taskloop"},
        {"atomic", "los atomic que el compilador hace una instrucción, sin llamar al runtime"},
        {"prepared-loop", "los bucles static con scan, reduction(task) o lastprivate(conditional), "
                          "que libgomp solo prepara, y sus barreras"},
    };
    for (const auto &unseen : known)
        if (thing == unseen.name)
            return unseen.words;
    return quoted(thing);
}

// ". No se ven ni se dibujan: …": what the recorder could not see, which is
// not drawn; a name it does not know is the file's text, and shown quoted.
// With `why`, g++'s static loops say why they are not seen.
std::string unseen_sentence(const std::vector<std::string> &unseen, bool why)
{
    std::string text;
    for (std::size_t k = 0; k < unseen.size(); k++) {
        text += k == 0 ? ". No se ven ni se dibujan: " : k + 1 == unseen.size() ? " y " : ", ";
        text += unseen_words(unseen[k]);
        if (why && unseen[k] == "static-loop")
            text += " (g++ los compila sin llamar a libgomp, así que sus iteraciones no "
                    "aparecen)";
    }
    return text;
}

}  // namespace

std::string timeline_heading(const Recording &recording, const Run &run, const Region &region)
{
    int team = region.team;
    // Any program's region has said its team and what is unseen above.
    if (!traced(run))
        return "Línea de tiempo de la región " + std::to_string(region.number) + ": duró " +
               duration(region.span.length());
    std::string text = "Línea de tiempo de " + quoted(recording.program) + " en " +
                       quoted(recording.runtime) + ": equipo de " + std::to_string(team) +
                       (team == 1 ? " thread" : " threads") + ", se pidieron " +
                       std::to_string(region.requested) + "; la región duró " +
                       duration(region.span.length());
    if (!recording.chunks)
        text += ". Este runtime no informa de cada chunk (lo hace libomp desde la versión "
                "16): el bucle se dibuja entero";
    return text + unseen_sentence(recording.unseen, false);
}

namespace {

// What each barrier's wait is called in a thread's line.
const char *const barrier_words[barrier_kinds] = {
    "en la del single", "en la explícita", "en la del bucle", "en la del final",
    "en una barrera (explícita o del final de un bucle static)"};

// ", de ellos 577 ms esperando el critical de lab2.c:17": the waits for
// locks within what the thread was doing (`within`, as LockWait has it).
std::string lock_wait_words(const Region &region, const TimeUse &time, int within)
{
    // Places that read the same (a critical the compiler copied, as in an
    // unrolled loop) are said once.
    std::vector<std::pair<std::string, double>> by_words;
    for (const LockWait &wait : time.lock_waits) {
        if (wait.within != within)
            continue;
        std::string words = lock_words(region.locks[wait.lock]);
        auto same = std::find_if(by_words.begin(), by_words.end(),
                                 [&](const auto &said) { return said.first == words; });
        if (same == by_words.end())
            by_words.emplace_back(words, wait.time);
        else
            same->second += wait.time;
    }
    std::vector<std::string> parts;
    parts.reserve(by_words.size());
    for (const auto &[words, waited] : by_words)
        parts.push_back(duration(waited) + " esperando " + words);
    return parts.empty() ? "" : ", de ellos " + listed(parts);
}

// Each lock of the region, by what it is called (places that read the
// same are one): "el critical de lab2.c:17: se entró 100 veces; se esperó
// 577 ms en total, 9 ms la vez más larga; el thread 2 fue el que más esperó
// (201 ms)".
std::vector<std::string> lock_lines(const Region &region)
{
    struct Said {
        std::string words;
        int entries = 0;
        double waited = 0, longest = 0;
        std::vector<double> by_thread;
    };
    std::vector<Said> locks;
    std::vector<int> said_as(region.locks.size());
    for (std::size_t k = 0; k < region.locks.size(); k++) {
        const Lock &lock = region.locks[k];
        std::string words = lock_words(lock);
        auto same = std::find_if(locks.begin(), locks.end(),
                                 [&](const Said &said) { return said.words == words; });
        if (same == locks.end()) {
            locks.push_back({words, 0, 0, 0, std::vector<double>(region.threads.size(), 0)});
            same = locks.end() - 1;
        }
        same->entries += lock.entries;
        same->waited += lock.waited;
        same->longest = std::max(same->longest, lock.longest);
        said_as[k] = static_cast<int>(same - locks.begin());
    }
    for (std::size_t t = 0; t < region.threads.size(); t++)
        for (const LockWait &wait : region.threads[t].time.lock_waits)
            locks[said_as[wait.lock]].by_thread[t] += wait.time;
    std::vector<std::string> lines;
    for (const Said &said : locks) {
        std::string line = said.words + ": se entró " + plural(said.entries, "vez", "veces");
        if (said.waited > 0) {
            auto most = std::max_element(said.by_thread.begin(), said.by_thread.end());
            line += "; se esperó " + duration(said.waited) + " en total, " +
                    duration(said.longest) + " la vez más larga; el thread " +
                    std::to_string(most - said.by_thread.begin()) + " fue el que más esperó (" +
                    duration(*most) + ")";
        }
        lines.push_back(line);
    }
    return lines;
}

// "3 ms en chunks, 4 µs en el single": what the thread's constructs took.
std::string work_words(const Region &region, const TimeUse &time, bool chunks_reported)
{
    std::vector<std::string> parts;
    if (time.chunks > 0)
        parts.push_back(duration(time.chunks) + (chunks_reported ? " en chunks" : " en el bucle") +
                        lock_wait_words(region, time, 0));
    if (time.single > 0)
        parts.push_back(duration(time.single) + " en el single" + lock_wait_words(region, time, 1));
    if (time.master > 0)
        parts.push_back(duration(time.master) + " en el master" + lock_wait_words(region, time, 2));
    if (time.tasks_run > 0) {
        std::string tasks =
            "en tareas: " + plural(time.tasks_run, "tarea", "tareas") + ", " + duration(time.tasks);
        return parts.empty() ? tasks : listed(parts) + "; " + tasks;
    }
    return parts.empty() ? "ninguna construcción" : listed(parts);
}

// "esperó 21 µs: 5 µs en la del single, 16 µs en la del bucle", with what
// the CPU clock says of it.
std::string wait_words(const TimeUse &time)
{
    double waiting = time.waiting();
    if (waiting <= 0 && time.past_region <= 0)
        return "no esperó en ninguna barrera";
    std::vector<std::string> parts;
    for (int kind = 0; kind < barrier_kinds; kind++)
        if (time.waits[kind] > 0)
            parts.push_back(duration(time.waits[kind]) + " " + barrier_words[kind]);
    std::string text = "esperó " + duration(waiting);
    if (!parts.empty())
        text += " (" + listed(parts) + ")";
    if (time.past_region > 0)
        text += " y " + duration(time.past_region) + " más tras acabar la región";
    if (time.waits_cpu >= 0 && waiting + time.past_region > 0) {
        double total = waiting + time.past_region;
        double on_cpu = std::min(time.waits_cpu, total);
        text += ": " + duration(on_cpu) + " con CPU (esperando activamente) y " +
                duration(total - on_cpu) + " sin CPU (dormido, o el sistema no le dio CPU)";
    }
    return text;
}

}  // namespace

std::vector<std::string> timeline_lines(const Region &region, bool chunks_reported)
{
    std::vector<std::string> lines;
    lines.reserve(static_cast<std::size_t>(region.team));
    for (int t = 0; t < region.team; t++) {
        const TimeUse &time = region.threads[t].time;
        std::string line = "thread " + std::to_string(t) + ": " +
                           work_words(region, time, chunks_reported) + "; " + wait_words(time);
        if (time.outside > 0)
            line += "; " + duration(time.outside) + " en su tarea, fuera de toda construcción" +
                    lock_wait_words(region, time, 3);
        if (time.before_task > 0)
            line += "; empezó su tarea " + duration(time.before_task) + " después que la región";
        if (time.chunks_without_cpu > 0)
            line += "; el sistema no le dio CPU durante " + duration(time.chunks_without_cpu) +
                    " de sus chunks";
        lines.push_back(line);
    }
    for (const std::string &line : lock_lines(region))
        lines.push_back(line);
    return lines;
}

std::string window_note(Span drawn, bool loop)
{
    return std::string(loop ? ". Se dibuja el bucle" : ". Se dibuja") + ", de " +
           duration(drawn.begin) + " a " + duration(drawn.end);
}

const char terminal_timeline_legend[] =
    "#: chunk · S: el single · M: master · espera en la barrera del single (-), en la "
    "explícita (=), en la del bucle (~) o en la del final (_) · .: en su tarea, fuera de toda "
    "construcción y barrera · en blanco: su tarea aún no ha empezado o ya acabó";

const char terminal_unsure_wait_legend[] =
    " · ?: espera en una barrera (explícita o del final de un bucle static), que no se distingue";
const char terminal_lock_legend[] =
    " · !: espera de un lock, un critical o un turno ordered, dentro de lo que hacía";
const char terminal_task_legend[] =
    "T: ejecuta una tarea explícita (trabajo, aunque sea dentro de una espera)";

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
    case Activity::task:
        return "tarea explícita " + std::to_string(slice.first);
    case Activity::mutex_wait:
        return "espera de un lock, un critical o un turno ordered";
    case Activity::mutex_held:
        return "con un lock, en un critical o en su turno ordered";
    default:
        return std::string("espera en la barrera (") + barrier_name(slice.barrier) + ")";
    }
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
const char svg_derived_legend[] =
    "más claro y con borde de trazos: un chunk deducido, del que el runtime no informó";

std::string svg_mark_legend(Activity activity, Barrier barrier)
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
    case Activity::task:
        return "una tarea explícita que ejecuta: trabajo, también dentro de una espera";
    case Activity::mutex_wait:
        return "espera de un lock, un critical o un turno ordered, dentro de lo que hacía";
    default:
        break;
    }
    switch (barrier) {
    case Barrier::explicit_barrier:
        return "espera en una barrera explícita";
    case Barrier::single:
        return "espera en la barrera al final del single";
    case Barrier::loop:
        return "espera en la barrera al final del bucle";
    case Barrier::explicit_or_static_loop:
        return "espera en una barrera (explícita o del final de un bucle static)";
    default:
        return "espera en la barrera al final de la región";
    }
}

std::string svg_in_task_legend(Program program)
{
    std::string text = "el fondo de su fila: en su tarea implícita, fuera de toda construcción y "
                       "de toda barrera";
    if (program == Program::blocksum)
        text += " (ahí suma blocksum su bloque)";
    return text;
}

const char svg_outside_task_legend[] =
    "en blanco: su tarea implícita aún no ha empezado o ya acabó";

std::string svg_slice_title(const Slice &slice)
{
    return slice.activity == Activity::wait ? svg_mark_legend(slice.activity, slice.barrier)
                                            : slice_description(slice);
}

std::string svg_stretch_title(const LoopChunk &stretch)
{
    return "thread " + std::to_string(stretch.thread) + ": iteraciones " +
           std::to_string(stretch.first) + " a " +
           std::to_string(stretch.first + stretch.count - 1) +
           (stretch.derived ? ", deducidas" : "");
}

std::string svg_chunk_title(const Run &run, const LoopChunk &chunk)
{
    if (!traced(run))
        return svg_stretch_title(chunk);
    std::string text = "thread " + std::to_string(chunk.thread) + ": ";
    long long last = chunk.first + chunk.count - 1;
    text += chunk.count == 1
                ? "a[" + std::to_string(chunk.first) + "]"
                : "a[" + std::to_string(chunk.first) + "] a a[" + std::to_string(last) + "]";
    return text + (run.program == Program::blocksum ? ", sumalocal " : ", suma ") +
           std::to_string(chunk.sum);
}

std::string svg_does_not_fit(int width, int height, int needed_height, int font_size)
{
    return "el dibujo no cabe en " + std::to_string(width) + "x" + std::to_string(height) +
           " con letra de " + std::to_string(font_size) + " píxeles: la imagen mide " +
           std::to_string(width) + "x" + std::to_string(needed_height);
}

std::string lock_words(const Lock &lock)
{
    static const char *const kinds[timeline_format::mutex_kinds] = {
        "el critical", "el lock", "el lock anidable", "el turno ordered", "el atomic"};
    std::string text = kinds[static_cast<int>(lock.kind)];
    if (!lock.name.empty())
        text += " " + quoted(lock.name);
    if (!lock.code.file.empty())
        return text + " de " + lock.code.file.substr(lock.code.file.rfind('/') + 1) + ":" +
               std::to_string(lock.code.line);
    if (std::string where = code_words(lock.code); !where.empty())
        return text + " de " + where;
    return text;
}

std::string code_words(const Code &code)
{
    if (code.module.empty())
        return "";
    std::string file = code.file.substr(code.file.rfind('/') + 1);
    std::string function = code.function.empty() ? "" : "en " + code.function;
    if (!file.empty())
        return file + ":" + std::to_string(code.line) + (function.empty() ? "" : ", " + function);
    if (!function.empty() && code.shared_call)
        return function + ", desde una llamada compartida con otras regiones";
    if (!function.empty())
        return function + " (sin información de depuración)";
    char address[32];
    std::snprintf(address, sizeof address, "+0x%llx",
                  static_cast<unsigned long long>(code.address));
    return quoted(code.module.substr(code.module.rfind('/') + 1) + address);
}

std::string program_heading(const Run &run, bool labelled)
{
    if (traced(run))
        return "";  // its map's heading names it
    if (!run.recording)
        return run.label;  // any program is drawn from its timeline: never without one
    const Recording &recording = *run.recording;
    std::string text =
        (labelled ? run.label + ": " : "") + quoted(recording.program) + " en " +
        quoted(recording.runtime) + ": " +
        plural(static_cast<long long>(run.regions_run), "región paralela", "regiones paralelas") +
        ", " + plural(static_cast<long long>(run.loops_run), "bucle", "bucles");
    // A loop outside every region runs on the thread that meets it, alone,
    // with no region to draw it in.
    if (long long outside = recording.loops_outside; outside > 0)
        text += "; fuera de toda región paralela, " + plural(outside, "bucle", "bucles") +
                (run.loops_run > 0 ? " más" : "") +
                (outside == 1 ? ", que no se dibuja" : ", que no se dibujan");
    if (!recording.chunks)
        text += ". Este runtime no informa de los chunks de los bucles (lo hace libomp desde la "
                "versión 16): no se ve qué thread hizo cada iteración";
    if (long long untold = recording.tasks_unseen; untold > 0)
        text += ". De " + plural(untold, "tarea explícita creada", "tareas explícitas creadas") +
                " no se pudo seguir quién las ejecutó: su tiempo no se ve";
    return text + unseen_sentence(recording.unseen, true);
}

std::string region_heading(const Run &run, const Region &region, bool labelled)
{
    if (traced(run))
        return "";  // its map's heading names it
    std::string text =
        (labelled ? run.label + ": " : "") + "Región " + std::to_string(region.number);
    if (std::string where = code_words(region.code); !where.empty())
        text += " (" + where + ")";
    if (region.outer > 0)
        text += ", anidada en la región " + std::to_string(region.outer) + " por su thread " +
                std::to_string(region.opener);
    return text + ": equipo de " + plural(region.team, "thread", "threads") + ", se pidieron " +
           std::to_string(region.requested) + "; " +
           (region.loops.empty()
                ? "ningún bucle visto"
                : plural(static_cast<long long>(region.loops.size()), "bucle", "bucles"));
}

std::string loop_heading(const Region &region, const Loop &loop)
{
    std::string text = "Bucle " + std::to_string(loop.number);
    if (region.number > 1)
        text += " de la región " + std::to_string(region.number);
    if (std::string where = code_words(loop.code); !where.empty())
        text += " (" + where + ")";
    text += ": ";
    if (is_sections(loop) && loop.seen == Loop::Seen::all)
        return text + "sections, " + iterations_of(loop, loop.iterations);
    if (loop.schedule != "unknown")
        text += "schedule(" + loop.schedule +
                (loop.chunk_size > 0 ? ", " + std::to_string(loop.chunk_size) : "") + "), ";
    if (loop.iterations >= 0)
        text += plural(loop.iterations, "iteración", "iteraciones");
    else
        text += "iteraciones que el runtime no dice";
    long long reported = 0;
    for (const LoopChunk &chunk : loop.chunks)
        reported += chunk.derived ? 0 : 1;
    switch (loop.seen) {
    case Loop::Seen::all:
        return text + " en " +
               plural(static_cast<long long>(loop.chunks.size()), "chunk", "chunks");
    case Loop::Seen::derived:
        return text + " en " +
               plural(static_cast<long long>(loop.chunks.size()), "chunk", "chunks") +
               ". El runtime informó solo del primer chunk de cada thread (" +
               plural(reported, "chunk", "chunks") +
               "); los demás se deducen del reparto por turnos que fija schedule(static, " +
               std::to_string(loop.chunk_size) + ") y se dibujan como deducidos";
    case Loop::Seen::alone:
        return text + ". El runtime no informó de sus chunks, pero en un equipo de 1 thread las "
                      "hizo todas el thread 0: se dibujan como deducidas";
    default:
        if (loop.chunks.empty())
            return text + ". El runtime no informó de sus chunks: no se ve qué thread hizo cada "
                          "iteración";
        return text + ". El runtime informó de " +
               plural(loop.seen_iterations, "iteración", "iteraciones") + " en " +
               plural(reported, "chunk", "chunks") + "; de las demás no se ve qué thread las hizo";
    }
}

const char derived_chunks_legend[] = "+: un chunk deducido, del que el runtime no informó";
