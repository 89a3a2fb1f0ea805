#include "commands.hpp"

#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "drawing.hpp"
#include "input.hpp"
#include "launch.hpp"
#include "messages.hpp"
#include "options.hpp"
#include "output.hpp"
#include "recorder.hpp"
#include "run.hpp"
#include "source_lines.hpp"
#include "text.hpp"
#include "timeline_reader.hpp"
#include "trace_reader.hpp"
#include "wording.hpp"

namespace {

// COLUMNS first, as other tools do, then the terminal's own width; never
// narrower than 40 columns, below which a map says nothing.
int terminal_width()
{
    constexpr long narrowest = 40, widest = 10000;
    if (const char *columns = std::getenv("COLUMNS")) {
        char *end = nullptr;
        long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value > 0)
            return static_cast<int>(std::clamp(value, narrowest, widest));
    }
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return static_cast<int>(std::clamp<long>(size.ws_col, narrowest, widest));
    return 80;
}

bool use_colour()
{
    const char *no_color = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) && (no_color == nullptr || *no_color == '\0');
}

// The runtime's own lines were skipped: said once the run is read whole.
void say_skipped(const Run &run, const std::string &name)
{
    if (run.runtime_lines == 1)
        warn(name + ": se salta 1 línea del propio runtime de OpenMP");
    else if (run.runtime_lines > 1)
        warn(name + ": se saltan " + std::to_string(run.runtime_lines) +
             " líneas del propio runtime de OpenMP");
}

// Reads and checks the input named by `path`; nothing, with the reason on
// standard error, when it cannot be read or no run could have printed it.
std::optional<Run> read_input(const std::string &path)
{
    bool from_stdin = path == "-";
    std::string name = from_stdin ? "(entrada estándar)" : path;
    std::FILE *file = from_stdin ? stdin : std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        warn("no se puede abrir " + path, errno);
        return std::nullopt;
    }
    std::optional<Run> run;
    try {
        run = read_trace(file);
    } catch (const InputError &error) {
        warn(refusal(error, name));
    }
    if (!from_stdin)
        std::fclose(file);
    if (run)
        say_skipped(*run, name);
    return run;
}

// Whether the drawing of a traced run names anything by its place in the
// code: the locks its threads waited for, and the loops that --loop
// chooses by file and line (`by_place`). Nothing else of it does, since
// its headings are the trace's: a run of tunetrace or blocksum is drawn
// without reading the program's debug information, nor loading libdw.
bool names_code(const Run &run, bool by_place)
{
    return by_place || std::any_of(run.regions.begin(), run.regions.end(),
                                   [](const Region &region) { return !region.locks.empty(); });
}

// Adds to a run what the command line says of it: the chunk size it ran
// with (0: unknown) and its timeline (empty: none), each checked against
// the trace, with its code located where the drawing names it (see
// names_code); false, with the reason on standard error, when they
// disagree.
bool add_sources(Run &run, const std::string &name, int chunk, const std::string &timeline,
                 bool by_place, const std::string &timeline_name = "")
{
    try {
        if (chunk > 0)
            add_chunk(run, chunk);
    } catch (const InputError &error) {
        warn(refusal(error, name));
        return false;
    }
    if (timeline.empty())
        return true;
    try {
        add_timeline(run, read_timeline(timeline, timeline_name));
        if (names_code(run, by_place))
            locate_code(run);
        return true;
    } catch (const InputError &error) {
        // A timeline's own faults name both files; a line is the trace's.
        warn(refusal(error, error.line > 0 ? run.label : ""));
        return false;
    }
}

// Any OpenMP program, from its timeline alone, with its code located, and
// the chunk size it ran with when one is given (0: none); nothing, with
// the reason on standard error, when the timeline is refused or the chunk
// size contradicts it.
std::optional<Run> read_program_run(const std::string &timeline, const std::string &label,
                                    int chunk, const std::string &timeline_name = "")
{
    std::optional<Run> run;
    try {
        run = program_run(read_timeline(timeline, timeline_name), label);
        if (chunk > 0)
            add_chunk(*run, chunk);
    } catch (const InputError &error) {
        warn(refusal(error, ""));
        return std::nullopt;
    }
    locate_code(*run);
    return run;
}

// Whether a loop is at FILE:LINE: the file as the debug information names
// it, or the end of its path ("main.cpp" for /home/ana/lab/main.cpp), and
// the line its own or the one before it, its #pragma's for a loop named by
// its for's.
bool at_place(const Code &code, const std::string &file, int line)
{
    if ((code.line != line && code.line != line + 1) || code.file.size() < file.size())
        return false;
    std::size_t start = code.file.size() - file.size();
    return code.file.compare(start, std::string::npos, file) == 0 &&
           (start == 0 || code.file[start - 1] == '/' || file[0] == '/');
}

// Where a loop is, as --loop's refusal lists it: its file and line, or
// what names it without debug information ("los hay en main (…)", never
// "en en main"); empty when the recorder did not say.
std::string place_words(const Code &code)
{
    std::string where = code_words(code);
    return where.rfind("en ", 0) == 0 ? where.substr(3) : where.substr(0, where.find(','));
}

// Keeps of the run what --region and --loop ask for; false, with the
// reason on standard error, when it has none of it.
bool choose(Run &run, const Options &options)
{
    if (options.region > static_cast<int>(run.regions.size())) {
        warn("--region " + std::to_string(options.region) + ": la ejecución tiene " +
             (run.regions.size() == 1 ? "1 región"
                                      : std::to_string(run.regions.size()) + " regiones"));
        return false;
    }
    if (options.region > 0)
        run.regions = {run.regions[options.region - 1]};
    if (options.loop_file.empty())
        return true;
    std::vector<Region> kept;
    std::vector<std::string> places;
    for (Region &region : run.regions) {
        std::vector<Loop> loops;
        for (Loop &loop : region.loops) {
            if (at_place(loop.code, options.loop_file, options.loop_line))
                loops.push_back(std::move(loop));
            else if (std::string where = place_words(loop.code); !where.empty())
                places.push_back(where);
        }
        if (loops.empty())
            continue;
        region.loops = std::move(loops);
        kept.push_back(std::move(region));
    }
    if (kept.empty()) {
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        std::string known;
        for (const std::string &place : places)
            known += (known.empty() ? "" : ", ") + place;
        warn("--loop " + options.loop_file + ":" + std::to_string(options.loop_line) +
             ": ningún bucle de la ejecución está ahí" +
             (known.empty() ? "" : "; los hay en " + known));
        return false;
    }
    run.regions = std::move(kept);
    return true;
}

// A --window of microseconds that begins at or past the end of a region
// whose timeline is drawn would draw nothing of it: refused, naming the
// region (and its run, of several), with its length; one that ends past
// the end is drawn to the end. False, with the reason on standard error,
// when refused.
bool window_within(const Options &options, const std::vector<Run> &runs)
{
    if (options.window.kind != TimeWindow::microseconds || options.parts == DrawnParts::map)
        return true;
    for (const Run &run : runs)
        for (const Region &region : run.regions)
            if (region.timed && options.window.span.begin >= region.span.end) {
                warn("--window de " + duration(options.window.span.begin) + " a " +
                     duration(options.window.span.end) + " queda fuera de la región " +
                     std::to_string(region.number) +
                     (runs.size() > 1 ? " de " + quoted(run.label) : "") + ", que dura " +
                     duration(region.span.length()) +
                     ": la ventana tiene que empezar antes de su final");
                return false;
            }
    return true;
}

// The most parallel regions one SVG draws: each is some 6 KB of it and
// 0.4 ms of drawing, so that a run of a hundred thousand took 39 s and
// 2.5 GB to write 584 MB, which no viewer opens.
constexpr std::size_t max_svg_regions = 1000;

// An SVG of more regions than that is refused, naming the run (of
// several) and what --region does; false, with the reason on standard
// error, when refused.
bool svg_within(const Options &options, const std::vector<Run> &runs)
{
    if (options.svg_path.empty())
        return true;
    for (const Run &run : runs)
        if (run.regions.size() > max_svg_regions) {
            warn("--svg: " + (runs.size() > 1 ? quoted(run.label) : std::string("la ejecución")) +
                 " tiene " + std::to_string(run.regions.size()) + " regiones, más de las " +
                 std::to_string(max_svg_regions) +
                 " que dibuja una imagen: --region N dibuja solo la región N");
            return false;
        }
    return true;
}

// Writes the SVG, when one is asked for, then the terminal's map.
int draw(const Options &options, std::vector<Run> runs)
{
    if (!window_within(options, runs) || !svg_within(options, runs))
        return exit_status::bad_input;
    Drawing drawing{options.title, std::move(runs), options.per_thread,
                    options.parts, options.window,  options.svg_size};
    std::vector<std::string> pages;
    if (!options.svg_path.empty()) {
        SvgMap image = svg_map(drawing);
        if (!write_drawing(options.svg_path, image.pages))
            return exit_status::not_written;
        if (image.pages.size() > 1)
            for (std::size_t page = 1; page <= image.pages.size(); page++)
                pages.push_back(page_path(options.svg_path, static_cast<int>(page)));
    }
    int status = print(terminal_map(drawing, {terminal_width(), use_colour()}));
    // Said last, after the map and the program's own output, where it is seen.
    if (!pages.empty())
        warn(svg_on_pages(drawing.svg_size.width, drawing.svg_size.height, svg_text_size,
                          slide_lowest_row, pages));
    return status;
}

// Why a run that went well left no timeline, from what tracemap run found.
std::string why_no_timeline(const RunFiles &files, const std::string &program)
{
    if (!files.recorder.split_library.empty()) {
        bool preloaded = files.recorder.runtime == Runtime::libgomp;
        return "no hay timeline: " + program + " usa " +
               (preloaded ? "libgomp, el runtime de OpenMP de GCC, y libtracemap-gomp, que lo "
                            "registra, no se puede precargar"
                          : "libomp, el runtime de OpenMP de LLVM, y libtracemap-ompt, que lo "
                            "registra, no se puede cargar") +
               ": su ruta, " + shell_word(files.recorder.split_library) +
               (preloaded ? ", tiene espacios o dos puntos, donde LD_PRELOAD la parte"
                          : ", tiene dos puntos, donde OMP_TOOL_LIBRARIES la parte");
    }
    if (!files.recorder.build_command.empty())
        return "no hay timeline: " + program + " usa " +
               (files.recorder.runtime == Runtime::libgomp
                    ? "libgomp, el runtime de OpenMP de GCC, y "
                      "libtracemap-gomp"
                    : "libomp, el runtime de OpenMP de LLVM, y "
                      "libtracemap-ompt") +
               ", que lo registra, aún no se ha compilado: " + files.recorder.build_command;
    switch (files.recorder.runtime) {
    case Runtime::libgomp:
        return files.recorder.library.empty()
                   ? "no hay timeline: " + program +
                         " usa libgomp, el runtime de OpenMP de GCC, y esta compilación no "
                         "tiene libtracemap-gomp, que lo registra; la configuración default, "
                         "con g++, lo tiene: cmake --preset default && cmake --build --preset "
                         "default"
                   : "no hay timeline: libtracemap-gomp no escribió ninguno";
    case Runtime::libomp:
        return files.recorder.library.empty()
                   ? "no hay timeline: " + program +
                         " usa libomp, el runtime de OpenMP de LLVM, y esta compilación no "
                         "tiene libtracemap-ompt, que lo registra; la configuración clang, con "
                         "libomp 19, lo tiene: cmake --preset clang && cmake --build --preset "
                         "clang"
               : files.runtime_unstarted
                   ? "no hay timeline: " + program +
                         " enlaza libomp, el runtime de OpenMP de LLVM, pero no lo puso en "
                         "marcha: no pasó por ninguna región ni construcción que lo llame (un "
                         "bucle solo simd no lo llama)"
                   : "el runtime no cargó libtracemap-ompt, así que no hay timeline";
    default:
        return "no hay timeline: " + program +
               " no enlaza libgomp ni libomp, los runtimes de OpenMP cuyas ejecuciones se "
               "saben registrar";
    }
}

// Why a program that loads no OpenMP runtime, and printed no run, has no
// timeline: no recorder can be loaded into it. A program file that links
// neither runtime was most likely built without -fopenmp, or with it but
// with no construct, for which g++ links no runtime.
std::string why_no_runtime(const RunFiles &files, const std::string &program)
{
    std::string text = "no hay timeline: " + program + " no carga ningún runtime de OpenMP";
    if (files.recorder.links_libraries)
        text += "; no enlaza libgomp ni libomp, seguramente porque se compiló sin -fopenmp (o "
                "no tiene ninguna construcción de OpenMP)";
    return text;
}

// A signal as a message names it: SIGSEGV, and for the common ones what
// it means, in a few words; the bare number for one the C library does
// not name.
std::string signal_words(int signal)
{
    struct Known {
        int signal;
        const char *meaning;
    };
    static const Known known[] = {
        {SIGSEGV, "violación de segmento"},
        {SIGABRT, "abortado"},
        {SIGFPE, "error aritmético"},
        {SIGBUS, "error de bus"},
        {SIGILL, "instrucción ilegal"},
        {SIGKILL, "matado"},
        {SIGTERM, "se le pidió terminar"},
        {SIGINT, "interrumpido"},
        {SIGPIPE, "escribió en una tubería sin lector"},
        {SIGHUP, "se colgó su terminal"},
        {SIGQUIT, "se le pidió salir"},
        {SIGALRM, "sonó su alarma"},
        {SIGTRAP, "trampa de depuración"},
        {SIGSYS, "llamada al sistema no válida"},
        {SIGXCPU, "superó su límite de tiempo de CPU"},
        {SIGXFSZ, "superó su límite de tamaño de fichero"},
    };
    const char *abbreviation = sigabbrev_np(signal);
    std::string name =
        abbreviation != nullptr ? "SIG" + std::string(abbreviation) : std::to_string(signal);
    for (const Known &common : known)
        if (common.signal == signal)
            return name + " (" + common.meaning + ")";
    return name;
}

// How a program that did not end well ended: its exit status, or the
// signal that ended it; and, when its recorder was loaded, that it left no
// timeline, if it did not.
std::string program_end(const Options &options, const RunFiles &files, const RunOutput &output,
                        int status)
{
    std::string text = options.command[0] +
                       (output.signal != 0 ? " terminó por la señal " + signal_words(output.signal)
                                           : " acabó con estado " + std::to_string(status));
    bool recorded = files.recorder.runtime != Runtime::other && !files.recorder.library.empty() &&
                    files.recorder.build_command.empty();
    if (recorded && (files.timeline.empty() || files.timeline_cut))
        text += "; no dejó timeline";
    return text;
}

// The last part of a path: the program's name.
std::string base_name(const std::string &path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

namespace {

// Any programs' runs from their timelines alone, compared when there are
// several.
int draw_timelines(const Options &options)
{
    std::vector<Run> runs;
    for (std::size_t k = 0; k < options.timelines.size(); k++) {
        const std::string &timeline = options.timelines[k];
        std::optional<Run> run =
            read_program_run(timeline, options.labels.empty() ? timeline : options.labels[k], 0);
        if (!run || !choose(*run, options))
            return exit_status::bad_input;
        runs.push_back(std::move(*run));
    }
    // Compared runs without --label are named by what differs between
    // them, as drawn: a file's name says nothing of the run.
    if (options.labels.empty() && runs.size() > 1) {
        std::vector<std::string> labels = differing_labels(runs, options.timelines);
        for (std::size_t k = 0; k < runs.size(); k++)
            runs[k].label = labels[k];
    }
    return draw(options, std::move(runs));
}

}  // namespace

int draw_inputs(const Options &options)
{
    if (options.timeline_alone)
        return draw_timelines(options);
    std::vector<Run> runs;
    for (std::size_t k = 0; k < options.inputs.size(); k++) {
        const std::string &path = options.inputs[k];
        std::string name = path == "-" ? "(entrada estándar)" : path;
        std::optional<Run> run = read_input(path);
        if (!run)
            return exit_status::bad_input;
        run->label = !options.labels.empty() ? options.labels[k] : name;
        if (!add_sources(*run, name, options.chunks.empty() ? 0 : options.chunks[k],
                         options.timelines.empty() ? "" : options.timelines[k],
                         !options.loop_file.empty()))
            return exit_status::bad_input;
        runs.push_back(std::move(*run));
    }
    return draw(options, std::move(runs));
}

namespace {

// Keeps a run with --save at `prefix` (empty: not kept) once the drawing
// is made, and removes its temporary files: false when it is to be kept
// and cannot be.
bool keep_and_clean_up(const std::string &prefix, const RunFiles &files, int drawn_status)
{
    bool saved = drawn_status != exit_status::drawn || prefix.empty() || save_run(files, prefix);
    clean_up(files);
    stop_if_signalled();
    return saved;
}

// How messages call the timeline of a run that tracemap run made: by the
// run, since the file in its private directory is gone by then.
std::string run_timeline_name(const std::string &label)
{
    return "de la ejecución de «" + label + "»";
}

// One run of the program, made and read: the run to draw, with its files;
// or, when there is none to draw, the exit status that says why, said on
// standard error and its files removed.
struct Made {
    RunFiles files;
    std::optional<Run> run;
    int status = exit_status::drawn;
    bool cut = false;  // a signal ended the program: drawn from what was recorded
};

// Reads what run `k` of the program, which ended well, made, into
// `made.run`: exit_status::drawn, or the status that says why there is no
// run to draw, with the reason on standard error.
int read_made(const Options &options, std::size_t k, const std::string &name, RunOutput &output,
              Made &made)
{
    const RunFiles &files = made.files;
    std::string label = !options.labels.empty() ? options.labels[k]
                        : !options.vary.empty() ? options.vary[k]
                                                : name;
    int chunk = options.chunks.empty() ? 0 : options.chunks[k];
    // Any other program that ran well: its timeline drawn, when there is one.
    if (output.passed_through) {
        if (files.timeline.empty()) {
            std::string program = base_name(options.command[0]);
            warn(files.recorder.runtime == Runtime::other ? why_no_runtime(files, program)
                                                          : why_no_timeline(files, program));
            return exit_status::no_timeline;
        }
        made.run = read_program_run(files.timeline, label, chunk, run_timeline_name(name));
    } else if (output.run) {
        // A program that ended well left a run the reader either read or refused.
        made.run = std::move(output.run);
        made.run->label = label;
        say_skipped(*made.run, label);
        if (!add_sources(*made.run, label, chunk, files.timeline, !options.loop_file.empty(),
                         run_timeline_name(name)))
            return exit_status::bad_input;
    }
    return made.run && choose(*made.run, options) ? exit_status::drawn : exit_status::bad_input;
}

// Makes run `k` of `count` (with --vary, with its k-th setting), which
// messages call `name`; what follows its output on standard output (the
// next run's, or the drawing) starts on a line of its own.
Made make_run(const Options &options, std::size_t k, std::size_t count, const std::string &name)
{
    Made made;
    RunFiles &files = made.files;
    RunOutput output;
    std::string setting = options.vary.empty() ? "" : options.vary[k];
    int status =
        run_with_tool(options.command, !options.save_prefix.empty(), files, output, setting);
    auto given_up = [&](int why) {
        clean_up(files);
        stop_if_signalled();
        made.status = why;
        return std::move(made);
    };
    if (output_gone()) {
        clean_up(files);
        stop_if_signalled();
    }
    // A program that a signal ended before its recorder wrote the timeline
    // is drawn from what was recorded until then; its status stays its own.
    made.cut = status > 0 && files.timeline_cut && output.passed_through;
    // After a program whose last line had no new line, tracemap's own text
    // starts on a line of its own: the drawing or the next run's output
    // that follows on standard output, and on a terminal, where that line
    // stands, any message too.
    bool followed = (status == 0 || made.cut) && (!files.timeline.empty() || k + 1 < count);
    if (output.open_line && (isatty(STDOUT_FILENO) != 0 || followed)) {
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (status >= 0 && output.refusal && (output.ended || status == 0)) {
        warn(refusal(*output.refusal, name));
        return given_up(exit_status::bad_input);
    }
    if (made.cut) {
        warn(options.command[0] + " terminó por la señal " + signal_words(output.signal) +
             " antes de acabar: se dibuja lo que se registró hasta entonces");
    } else if (status != 0) {
        if (status > 0)
            warn(program_end(options, files, output, status));
        return given_up(status < 0 ? exit_status::not_started : exit_status::program_failed);
    }
    if (int why = read_made(options, k, name, output, made); why != exit_status::drawn) {
        made.run.reset();
        return given_up(why);
    }
    return made;
}

}  // namespace

// Without a timeline (a program on neither runtime, or a build without its
// recorder) the map is drawn all the same, and the status says the
// timeline is missing; so it does after any other program that loads no
// OpenMP runtime, which runs to its end with its output passed through.
// The run is kept with --save only once it is drawn: a refused run leaves
// the saved one as it was. With --vary the runs are made one after
// another, each said on standard error before its output, and drawn
// compared once all are made; each is kept at PREFIX-1, PREFIX-2…
int run_and_draw(const Options &options)
{
    std::string label;
    for (const std::string &word : options.command)
        label += (label.empty() ? "" : " ") + base_name(word);
    std::size_t count = std::max<std::size_t>(1, options.vary.size());
    std::vector<RunFiles> files;
    std::vector<Run> runs;
    bool cut = false;
    for (std::size_t k = 0; k < count; k++) {
        std::string name = label;
        if (count > 1) {
            warn("ejecución " + std::to_string(k + 1) + " de " + std::to_string(count) + ", con " +
                 options.vary[k]);
            name += " con " + options.vary[k];
        }
        Made one = make_run(options, k, count, name);
        if (!one.run) {
            for (const RunFiles &before : files)
                clean_up(before);
            return one.status;
        }
        runs.push_back(std::move(*one.run));
        files.push_back(std::move(one.files));
        cut = cut || one.cut;
    }
    int drawn_status = draw(options, std::move(runs));
    bool saved = true;
    for (std::size_t k = 0; k < count; k++) {
        std::string prefix = options.save_prefix.empty() || count == 1
                                 ? options.save_prefix
                                 : options.save_prefix + "-" + std::to_string(k + 1);
        saved = keep_and_clean_up(prefix, files[k], drawn_status) && saved;
    }
    if (drawn_status != exit_status::drawn)
        return drawn_status;
    if (!saved)
        return exit_status::not_written;
    if (cut)
        return exit_status::program_failed;
    for (const RunFiles &one : files)
        if (one.timeline.empty()) {
            warn(why_no_timeline(one, base_name(options.command[0])));
            return exit_status::no_timeline;
        }
    return exit_status::drawn;
}
