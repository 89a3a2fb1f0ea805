// tracemap: draws which thread ran which iteration, from the standard output
// of tunetrace or blocksum, in the terminal and optionally as an SVG image.
#include <getopt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "map.hpp"
#include "run.hpp"
#include "timeline.hpp"
#include "trace.hpp"

namespace {

const char usage[] =
    "uso: tracemap [OPCIONES] [FICHERO...]\n"
    "     tracemap run [OPCIONES] -- PROGRAMA [ARGUMENTOS...]\n"
    "Dibuja qué thread ejecutó cada iteración, a partir de la salida de tunetrace o\n"
    "de blocksum leída de cada FICHERO o, sin ninguno o con -, de la entrada\n"
    "estándar. Varios ficheros se dibujan uno bajo otro, sobre el mismo eje.\n"
    "Las líneas que escribe el propio runtime de OpenMP se saltan.\n"
    "  --svg FICHERO    escribe además los mapas como imagen SVG en FICHERO\n"
    "  --title TEXTO    el título del mapa y de la imagen\n"
    "  --label TEXTO    el nombre de una entrada, en su orden (por omisión, el del\n"
    "                   fichero)\n"
    "  --chunk N        el chunk con que se ejecutó una entrada, en su orden (uno\n"
    "                   solo vale para todas): se comprueba y se dibuja cada chunk\n"
    "  --timeline FICHERO  el timeline de una entrada, en su orden, escrito por\n"
    "                   libtracemap-ompt o libtracemap-gomp: se comprueba y se\n"
    "                   dibuja bajo el mapa\n"
    "  --no-summary     sin las líneas de cada thread\n"
    "Con run, tracemap ejecuta PROGRAMA con el registrador de su runtime de OpenMP\n"
    "(libtracemap-gomp para libgomp, libtracemap-ompt para libomp) y dibuja el mapa\n"
    "y el timeline de esa ejecución:\n"
    "  --save PREFIJO   guarda además la traza en PREFIJO.txt y el timeline en\n"
    "                   PREFIJO.json, una vez dibujados\n"
    "  -h, --help       muestra esta ayuda\n"
    "      --version    muestra la versión\n";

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

// Exit statuses.
constexpr int drawn = 0, write_failed = 1, bad_input = 2, no_timeline = 3;

// Writes all of `text` and closes `file`; the errno of the first failure,
// or 0.
int write_and_close(std::FILE *file, const std::string &text)
{
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0)
        error = errno != 0 ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    return error;
}

// Writes `text` to standard output, or says why it could not.
int print(const std::string &text)
{
    errno = 0;
    if (int error = write_and_close(stdout, text); error != 0) {
        std::fprintf(stderr, "tracemap: error al escribir la salida estándar: %s\n",
                     std::strerror(error));
        return write_failed;
    }
    return drawn;
}

// What the command line asks for.
struct Options {
    std::string svg_path;  // empty: no SVG
    std::string title;
    std::vector<std::string> inputs;  // "-": standard input
    std::vector<std::string> labels;
    std::vector<int> chunks;
    std::vector<std::string> timelines;
    bool per_thread = true;
    std::string save_prefix;           // run: where to keep the trace and the timeline
    std::vector<std::string> command;  // run: the program and its arguments
};

// parse_options' answer when the command line asks for a map.
constexpr int go_on = -1;

int usage_error(const std::string &message)
{
    std::fprintf(stderr, "tracemap: %s\n%s", message.c_str(), usage);
    return bad_input;
}

// A chunk size as the programs take it: a positive decimal count.
bool read_chunk(const char *text, int &chunk)
{
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno != 0 || value < 1 || value > 1000000)
        return false;
    chunk = static_cast<int>(value);
    return true;
}

// The labels and chunk sizes go with the inputs in their order; a single
// chunk size goes with all of them.
int check_pairing(Options &options)
{
    if (options.inputs.empty())
        options.inputs.emplace_back("-");
    std::size_t count = options.inputs.size();
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1)
        return usage_error("la entrada estándar solo puede leerse una vez");
    if (!options.labels.empty() && options.labels.size() != count)
        return usage_error("hay " + std::to_string(options.labels.size()) + " --label para " +
                           std::to_string(count) + " entradas");
    if (options.chunks.size() == 1)
        options.chunks.assign(count, options.chunks[0]);
    if (!options.chunks.empty() && options.chunks.size() != count)
        return usage_error("hay " + std::to_string(options.chunks.size()) + " --chunk para " +
                           std::to_string(count) + " entradas");
    if (!options.timelines.empty() && options.timelines.size() != count)
        return usage_error("hay " + std::to_string(options.timelines.size()) + " --timeline para " +
                           std::to_string(count) + " entradas");
    return go_on;
}

// Reads the command line into `options` with getopt_long, which also takes
// options after the files and stops at "--". Its own English messages are
// off (opterr = 0): every message is tracemap's. Returns go_on, or the exit
// status when the command line asked for no map or is wrong.
int parse_options(int argc, char *argv[], Options &options)
{
    enum {
        svg_option = 1000,
        title_option,
        label_option,
        chunk_option,
        timeline_option,
        save_option,
        no_summary_option,
        version_option
    };
    static const option long_options[] = {
        {"svg", required_argument, nullptr, svg_option},
        {"title", required_argument, nullptr, title_option},
        {"label", required_argument, nullptr, label_option},
        {"chunk", required_argument, nullptr, chunk_option},
        {"timeline", required_argument, nullptr, timeline_option},
        {"save", required_argument, nullptr, save_option},
        {"no-summary", no_argument, nullptr, no_summary_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, version_option},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", long_options, nullptr)) != -1;) {
        int chunk = 0;
        switch (c) {
        case svg_option:
            // Standard output is the terminal map's: the picture needs a file.
            if (*optarg == '\0' || std::strcmp(optarg, "-") == 0)
                return usage_error("--svg necesita el nombre de un fichero, no «" +
                                   std::string(optarg) + "»");
            options.svg_path = optarg;
            break;
        case title_option:
            options.title = optarg;
            break;
        case label_option:
            options.labels.emplace_back(optarg);
            break;
        case chunk_option:
            if (!read_chunk(optarg, chunk))
                return usage_error("--chunk necesita un número de iteraciones positivo, no «" +
                                   std::string(optarg) + "»");
            options.chunks.push_back(chunk);
            break;
        case timeline_option:
            if (*optarg == '\0')
                return usage_error("--timeline necesita el nombre de un fichero");
            options.timelines.emplace_back(optarg);
            break;
        case save_option:
            if (*optarg == '\0')
                return usage_error("--save necesita un prefijo");
            options.save_prefix = optarg;
            break;
        case no_summary_option:
            options.per_thread = false;
            break;
        case 'h':
            return print(usage);
        case version_option:
            return print("tracemap (omptrazas) " TRACEMAP_VERSION "\n");
        case ':':
            return usage_error(std::string("falta el argumento de ") + argv[optind - 1]);
        default:
            return usage_error(std::string("opción desconocida: ") + argv[optind - 1]);
        }
    }
    for (; optind < argc; optind++) {
        if (*argv[optind] == '\0')
            return usage_error("el nombre del fichero de entrada está vacío");
        options.inputs.emplace_back(argv[optind]);
    }
    return check_pairing(options);
}

// Bad input, on standard error: where (if anything is named), the line (if
// one is at fault), and what is wrong.
void report(const InputError &error, const std::string &where)
{
    if (error.line > 0)
        std::fprintf(stderr, "tracemap: %s:%d: %s\n", where.c_str(), error.line, error.what());
    else if (!where.empty())
        std::fprintf(stderr, "tracemap: %s: %s\n", where.c_str(), error.what());
    else
        std::fprintf(stderr, "tracemap: %s\n", error.what());
}

// Reads and checks the input named by `path`, against its chunk size when
// it is known; false, with the reason on standard error, when it cannot be
// read or no run could have printed it.
bool read_input(const std::string &path, int chunk, Schedule &schedule)
{
    bool from_stdin = path == "-";
    std::string name = from_stdin ? "(entrada estándar)" : path;
    std::FILE *file = from_stdin ? stdin : std::fopen(path.c_str(), "r");
    if (file == nullptr) {
        std::fprintf(stderr, "tracemap: no se puede abrir %s: %s\n", path.c_str(),
                     std::strerror(errno));
        return false;
    }
    bool read = true;
    try {
        schedule = read_schedule(file);
        if (chunk > 0)
            check_chunk(schedule, chunk);
    } catch (const InputError &error) {
        report(error, name);
        read = false;
    }
    if (!from_stdin)
        std::fclose(file);
    if (read && schedule.runtime_lines > 0)
        std::fprintf(
            stderr, "tracemap: %s: %s del propio runtime de OpenMP\n", name.c_str(),
            schedule.runtime_lines == 1
                ? "se salta 1 línea"
                : ("se saltan " + std::to_string(schedule.runtime_lines) + " líneas").c_str());
    return read;
}

// Reads the timeline at `path` and checks it against the trace of the same
// run; false, with the reason on standard error, when they disagree.
bool read_timeline_of(const std::string &path, Trace &trace)
{
    try {
        auto timeline = std::make_shared<Timeline>(read_timeline(path));
        check_timeline(*timeline, trace);
        trace.timeline = timeline;
        return true;
    } catch (const InputError &error) {
        // A timeline's own faults name both files; a line is the trace's.
        report(error, error.line > 0 ? trace.label : "");
        return false;
    }
}

int draw(const Options &options)
{
    Drawing drawing;
    drawing.title = options.title;
    drawing.per_thread = options.per_thread;
    for (std::size_t k = 0; k < options.inputs.size(); k++) {
        Trace trace;
        const std::string &path = options.inputs[k];
        trace.label = !options.labels.empty() ? options.labels[k]
                      : path == "-"           ? "(entrada estándar)"
                                              : path;
        trace.chunk = options.chunks.empty() ? 0 : options.chunks[k];
        if (!read_input(path, trace.chunk, trace.schedule))
            return bad_input;
        if (!options.timelines.empty() && !read_timeline_of(options.timelines[k], trace))
            return bad_input;
        drawing.traces.push_back(std::move(trace));
    }
    if (!options.svg_path.empty()) {
        std::FILE *file = std::fopen(options.svg_path.c_str(), "w");
        int error = file == nullptr ? errno : write_and_close(file, svg_map(drawing));
        if (error != 0) {
            std::fprintf(stderr, "tracemap: no se puede escribir %s: %s\n",
                         options.svg_path.c_str(), std::strerror(error));
            return write_failed;
        }
    }
    return print(terminal_map(drawing, {terminal_width(), use_colour()}));
}

// tracemap run [OPTIONS] -- PROGRAM [ARGS...]: the options before "--", the
// command after it, untouched.
int parse_run(int argc, char *argv[], Options &options)
{
    int separator = 1;
    while (separator < argc && std::strcmp(argv[separator], "--") != 0)
        separator++;
    if (separator + 1 >= argc)
        return usage_error("tracemap run necesita -- PROGRAMA [ARGUMENTOS...]");
    options.command.assign(argv + separator + 1, argv + argc);
    argv[separator] = nullptr;
    if (int status = parse_options(separator, argv, options); status != go_on)
        return status;
    if (options.inputs.size() != 1 || options.inputs[0] != "-" || !options.timelines.empty())
        return usage_error("tracemap run dibuja la ejecución que hace: sin FICHERO ni --timeline");
    return go_on;
}

// Why a run that went well left no timeline, from what tracemap run found.
std::string why_no_timeline(const RunFiles &files, const std::string &program)
{
    switch (files.runtime) {
    case Runtime::libgomp:
        return files.tool.empty()
                   ? "no hay timeline: " + program +
                         " usa libgomp, el runtime de OpenMP de GCC, y esta compilación no "
                         "tiene libtracemap-gomp, que lo registra; la configuración default, "
                         "con g++, lo tiene: cmake --preset default && cmake --build --preset "
                         "default"
                   : "no hay timeline: libtracemap-gomp no escribió ninguno";
    case Runtime::libomp:
        return files.tool.empty()
                   ? "no hay timeline: " + program +
                         " usa libomp, el runtime de OpenMP de LLVM, y esta compilación no "
                         "tiene libtracemap-ompt, que lo registra; la configuración clang, con "
                         "libomp 19, lo tiene: cmake --preset clang && cmake --build --preset "
                         "clang"
                   : "el runtime no cargó libtracemap-ompt, así que no hay timeline";
    default:
        return "no hay timeline: " + program +
               " no enlaza libgomp ni libomp, los runtimes de OpenMP cuyas ejecuciones se "
               "saben registrar";
    }
}

// Runs the program with the recorder for its runtime and draws its map and
// timeline. Without a timeline (a program on neither runtime, or a build
// without its recorder) the map is drawn all the same, and the status says
// the timeline is missing. The run is kept with --save only once it is
// drawn: a refused run leaves the saved one as it was.
int run_and_draw(Options &options)
{
    std::string label;
    for (const std::string &word : options.command)
        label += (label.empty() ? "" : " ") + word.substr(word.rfind('/') + 1);
    RunFiles files;
    RunOutput output;
    int status = run_with_tool(options.command, files, output);
    if (status >= 0 && output.refused && (output.ended || status == 0)) {
        clean_up(files);
        stop_if_signalled();
        report(output.refusal, label);
        return bad_input;
    }
    if (status != 0) {
        clean_up(files);
        stop_if_signalled();
        if (status > 0)
            std::fprintf(stderr, "tracemap: %s acabó con estado %d\n", options.command[0].c_str(),
                         status);
        return status < 0 ? bad_input : write_failed;
    }
    options.inputs = {files.trace};
    if (options.labels.empty())
        options.labels = {label};
    if (!files.timeline.empty())
        options.timelines = {files.timeline};
    int drawn_status = draw(options);
    bool saved = drawn_status != drawn || options.save_prefix.empty() ||
                 save_run(files, options.save_prefix);
    clean_up(files);
    stop_if_signalled();
    if (drawn_status != drawn || !saved)
        return drawn_status != drawn ? drawn_status : write_failed;
    if (files.timeline.empty()) {
        std::fprintf(
            stderr, "tracemap: %s\n",
            why_no_timeline(files, options.command[0].substr(options.command[0].rfind('/') + 1))
                .c_str());
        return no_timeline;
    }
    return drawn;
}

}  // namespace

int main(int argc, char *argv[])
{
    // Nothing that goes wrong may end tracemap with an uncaught exception:
    // bad input is reported where it is found, and running out of memory,
    // which no input can cause, is reported as a failure like any other.
    // A file size limit (ulimit -f) fails a write, which is reported, rather
    // than ending tracemap in the middle of it.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        Options options;
        if (argc > 1 && std::strcmp(argv[1], "run") == 0) {
            if (int status = parse_run(argc - 1, argv + 1, options); status != go_on)
                return status;
            return run_and_draw(options);
        }
        if (int status = parse_options(argc, argv, options); status != go_on)
            return status;
        return draw(options);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tracemap: %s\n", error.what());
        return write_failed;
    }
}
