/*
 * Turns a command line into an Options value in two stages. Each option is first taken alone, in
 * the order given, and its text checked and stored; once the files are gathered too, check_pairing
 * judges the whole and fills in what was left out, such as standard input or a chunk size shared
 * by several inputs. The parser for run cuts the line at the first --, keeps the program after it
 * and hands the part before it to the ordinary parser. Between these functions an empty optional
 * means go on, and a value is the exit status to end with.
 */
#include "options.hpp"

#include <getopt.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "drawing.hpp"
#include "messages.hpp"
#include "output.hpp"

namespace {

// One text serves both -h and a wrong command line. It is kept by hand apart from long_options, so
// a change to an option there has to be repeated here.
const char usage[] =
    "uso: tracemap [OPCIONES] [FICHERO...]\n"
    "     tracemap [OPCIONES] --timeline FICHERO\n"
    "     tracemap run [OPCIONES] -- PROGRAMA [ARGUMENTOS...]\n"
    "Dibuja qué thread ejecutó cada iteración, a partir de la salida de tunetrace o\n"
    "de blocksum leída de cada FICHERO o, sin ninguno o con -, de la entrada\n"
    "estándar. Varios ficheros se dibujan uno bajo otro, sobre el mismo eje.\n"
    "Las líneas que escribe el propio runtime de OpenMP se saltan. Con --timeline\n"
    "y sin FICHERO, dibuja de cualquier programa OpenMP lo que dice su timeline:\n"
    "cada región paralela, y de cada bucle su línea, su mapa y su tiempo.\n"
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
    "  --only QUÉ       dibuja solo el mapa (map) o solo el timeline (timeline)\n"
    "  --window TRAMO   dibuja del timeline solo el bucle (loop), o de DESDE a HASTA\n"
    "                   microsegundos desde el inicio de la región (100-250)\n"
    "  --size ANCHOxALTO  hace la imagen SVG de ese tamaño en píxeles (1280x720)\n"
    "  --region N       de un programa cualquiera, dibuja solo su región N\n"
    "  --loop FICHERO:LÍNEA  de un programa cualquiera, dibuja solo los bucles de\n"
    "                   esa línea (main.cpp:12) y sus regiones\n"
    "Con run, tracemap ejecuta PROGRAMA con el registrador de su runtime de OpenMP\n"
    "(libtracemap-gomp para libgomp, libtracemap-ompt para libomp) y dibuja el mapa\n"
    "y el timeline de esa ejecución; la salida de un programa que no es tunetrace ni\n"
    "blocksum pasa tal cual, y después se dibuja su timeline:\n"
    "  --save PREFIJO   guarda además la traza en PREFIJO.txt y el timeline en\n"
    "                   PREFIJO.json, una vez dibujados (con --vary, en PREFIJO-1,\n"
    "                   PREFIJO-2... en su orden)\n"
    "  --vary NOMBRE=VALOR  ejecuta PROGRAMA una vez con cada valor de esa variable\n"
    "                   de entorno, una --vary por ejecución (OMP_SCHEDULE=guided),\n"
    "                   y dibuja las ejecuciones comparadas\n"
    "  -h, --help       muestra esta ayuda\n"
    "      --version    muestra la versión\n";

// Returns the status as well as reporting, so that a check can warn and stop in a single return;
// where an optional is returned, the int fills it.
int usage_error(const std::string &message)
{
    warn(message);
    std::fputs(usage, stderr);
    return exit_status::usage;
}

// A chunk size as the programs take it: a positive decimal count.
bool read_chunk(const char *text, int &chunk)
{
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // Each test stops a different text: end == text one with no number, *end one with something
    // after it, such as 4x, and errno one too large for a long, which is why errno is cleared
    // first. The upper limit also keeps the cast to int from losing anything.
    if (end == text || *end != '\0' || errno != 0 || value < 1 || value > 1000000)
        return false;
    chunk = static_cast<int>(value);
    return true;
}

// A count from 1, in decimal: a region's number, a line's.
bool read_count(const char *text, int &count)
{
    char *end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    // strtol skips leading blanks and takes a sign, so +12 would pass the other tests; the look at
    // the first character refuses it.
    if (end == text || *end != '\0' || errno != 0 || value < 1 || value > INT_MAX ||
        !std::isdigit(static_cast<unsigned char>(*text)))
        return false;
    count = static_cast<int>(value);
    return true;
}

// FILE:LINE, the file's name not empty; the last colon ends it.
bool read_place(const char *text, std::string &file, int &line)
{
    const char *colon = std::strrchr(text, ':');
    if (colon == nullptr || colon == text || !read_count(colon + 1, line))
        return false;
    file.assign(text, colon);
    return true;
}

// A window of the region's time: "loop", or FROM-TO in microseconds from
// the region's begin, FROM before TO.
bool read_window(const char *text, TimeWindow &window)
{
    if (std::strcmp(text, "loop") == 0) {
        window.kind = TimeWindow::loop;
        return true;
    }
    char *end = nullptr;
    errno = 0;
    // In 100-250 strtod takes 100 and leaves end at the hyphen, after which the second number
    // starts. A leading hyphen belongs to the number instead: -5-10 gives a from of -5, which the
    // test for negatives below refuses.
    double from = std::strtod(text, &end);
    if (end == text || *end != '-' || errno != 0)
        return false;
    const char *second = end + 1;
    double to = std::strtod(second, &end);
    // The comparisons are negated so that NaN, which strtod can read and which makes them false,
    // is refused too. The limit of 1e15 shuts out infinity. errno was cleared before the first
    // conversion, and a successful strtod does not touch it, so the test holds for the second.
    if (end == second || *end != '\0' || errno != 0 || !(from >= 0) || !(to > from) || !(to < 1e15))
        return false;
    window.kind = TimeWindow::microseconds;
    window.span = {from, to};
    return true;
}

// WIDTHxHEIGHT in pixels, from a small screen's 320x180 to 8K's 7680x4320.
bool read_size(const char *text, SlideSize &size)
{
    char *end = nullptr;
    errno = 0;
    long width = std::strtol(text, &end, 10);
    if (end == text || *end != 'x' || errno != 0)
        return false;
    const char *second = end + 1;
    long height = std::strtol(second, &end, 10);
    if (end == second || *end != '\0' || errno != 0 || width < 320 || width > 7680 ||
        height < 180 || height > 4320)
        return false;
    // Both numbers were compared with their limits as long values, so the casts lose nothing. A
    // stored width is therefore at least 320, and check_pairing can take a width above 0 to mean
    // that --size was given.
    size = {static_cast<int>(width), static_cast<int>(height)};
    return true;
}

// A mistake in --vary, said in one line: the usage would bury it.
int vary_error(const std::string &message)
{
    warn(message);
    return exit_status::usage;
}

// NAME=value, NAME as the shell takes a variable's name: letters, digits
// and _, not starting with a digit. The variables that load the recorder
// and say where it writes are tracemap run's own.
std::optional<int> read_vary(const char *text, std::vector<std::string> &vary)
{
    // The first equals sign ends the name, so the value may hold others or be empty: A=b=c names
    // A. The test against text is needed because all_of is true of an empty range and would let =x
    // through.
    const char *equals = std::strchr(text, '=');
    bool named = equals != nullptr && equals != text &&
                 std::isdigit(static_cast<unsigned char>(*text)) == 0 &&
                 std::all_of(text, equals, [](char c) {
                     return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
                 });
    if (!named)
        return vary_error("--vary necesita NOMBRE=VALOR, con el nombre de una variable de entorno "
                          "(letras, cifras y _, sin empezar por cifra), no «" +
                          std::string(text) + "»");
    std::string name(text, equals);
    for (const char *own : {"LD_PRELOAD", "OMP_TOOL_LIBRARIES", "TRACEMAP_TIMELINE"})
        if (name == own)
            return vary_error("--vary no puede cambiar " + name +
                              ": tracemap run la usa para cargar el registrador");
    vary.emplace_back(text);
    return std::nullopt;
}

// Runs that --vary makes are compared: two at least, each a --label when
// there are labels and one --chunk for all, made by tracemap run alone.
std::optional<int> check_vary(Options &options)
{
    if (options.vary.empty())
        return std::nullopt;
    if (options.command.empty())
        return vary_error("--vary es de tracemap run: ejecuta el programa una vez con cada valor "
                          "y compara las ejecuciones");
    if (!options.inputs.empty() || !options.timelines.empty())
        return vary_error("--vary compara las ejecuciones que hace tracemap run: sin FICHERO ni "
                          "--timeline");
    if (options.vary.size() == 1)
        return vary_error("con una sola --vary no hay nada que comparar: se da una por ejecución, "
                          "dos o más");
    if (!options.labels.empty() && options.labels.size() != options.vary.size())
        return vary_error("hay " + std::to_string(options.labels.size()) + " --label para " +
                          std::to_string(options.vary.size()) + " --vary");
    if (options.chunks.size() > 1)
        return vary_error("con --vary, un solo --chunk vale para todas las ejecuciones");
    // Repeats the one size for each run: three --vary with --chunk 4 leave 4, 4, 4. The count test
    // in check_pairing, which then counts runs rather than inputs, passes with that.
    if (options.chunks.size() == 1)
        options.chunks.assign(options.vary.size(), options.chunks[0]);
    return std::nullopt;
}

// The labels and chunk sizes go with the inputs in their order; a single
// chunk size goes with all of them.
// Timelines and no trace: any program's runs, each drawn from its
// timeline alone, one under another, each labelled by its --label in
// their order; --region and --loop choose in such a drawing only.
std::optional<int> check_timeline_alone(Options &options)
{
    options.timeline_alone =
        options.inputs.empty() && !options.timelines.empty() && options.command.empty();
    bool choosing = options.region > 0 || !options.loop_file.empty();
    if (choosing && !options.timeline_alone && options.command.empty())
        return usage_error("--region y --loop eligen qué dibujar de un programa cualquiera: "
                           "necesitan --timeline sin FICHERO, o tracemap run");
    if (!options.timeline_alone)
        return std::nullopt;
    std::size_t count = options.timelines.size();
    // A single timeline has its own message for a second label or a chunk size; the tests below
    // hold several to the same rule. With three timelines, no label or three labels pass, and two
    // are refused.
    if (count == 1 && (options.labels.size() > 1 || !options.chunks.empty()))
        return usage_error("un timeline sin traza lleva a lo sumo un --label, y ningún --chunk");
    if (!options.chunks.empty())
        return usage_error("los timelines sin traza no llevan --chunk");
    if (!options.labels.empty() && options.labels.size() != count)
        return usage_error("hay " + std::to_string(options.labels.size()) + " --label para " +
                           std::to_string(count) + " timelines sin traza");
    return std::nullopt;
}

// The order matters. check_vary and check_timeline_alone judge the list of inputs as typed, so
// they must run before an empty one is given its default entry; the counts are compared after
// that, since they need the final number of inputs. The first contradiction ends the checks, so
// only one is reported.
std::optional<int> check_pairing(Options &options)
{
    if (std::optional<int> status = check_vary(options))
        return status;
    if (std::optional<int> status = check_timeline_alone(options))
        return status;
    if (options.timeline_alone && options.svg_size.width > 0 && options.svg_path.empty())
        return usage_error("--size es el tamaño de la imagen: necesita --svg");
    // Leaves before the default input is added, which would bring in standard input as a trace
    // that these drawings do not have.
    if (options.timeline_alone)
        return std::nullopt;
    if (options.inputs.empty())
        options.inputs.emplace_back("-");
    std::size_t count = options.inputs.size();
    if (std::count(options.inputs.begin(), options.inputs.end(), "-") > 1)
        return usage_error("la entrada estándar solo puede leerse una vez");
    // With --vary, a --label and a --chunk go with each run, as checked.
    if (!options.vary.empty())
        count = options.vary.size();
    if (!options.labels.empty() && options.labels.size() != count)
        return usage_error("hay " + std::to_string(options.labels.size()) + " --label para " +
                           std::to_string(count) + " entradas");
    // Runs once count is settled: --chunk 4 with three files becomes 4, 4, 4. Two sizes for three
    // files are not spread out, and the test below refuses them.
    if (options.chunks.size() == 1)
        options.chunks.assign(count, options.chunks[0]);
    if (!options.chunks.empty() && options.chunks.size() != count)
        return usage_error("hay " + std::to_string(options.chunks.size()) + " --chunk para " +
                           std::to_string(count) + " entradas");
    if (!options.timelines.empty() && options.timelines.size() != count)
        return usage_error("hay " + std::to_string(options.timelines.size()) + " --timeline para " +
                           std::to_string(count) + " entradas");
    // What is drawn of a timeline needs one: from --timeline, or from run.
    bool timed = !options.timelines.empty() || !options.command.empty();
    if (options.parts == DrawnParts::timeline && !timed)
        return usage_error("--only timeline necesita --timeline, o tracemap run");
    if (options.window.kind != TimeWindow::whole && !timed)
        return usage_error("--window recorta el timeline: necesita --timeline, o tracemap run");
    if (options.svg_size.width > 0 && options.svg_path.empty())
        return usage_error("--size es el tamaño de la imagen: necesita --svg");
    return std::nullopt;
}

// The long options, which have no short form but --help's -h.
enum {
    // The values start above any character code, so they cannot be taken for 'h', for ':' or for
    // the '?' that getopt_long returns for an option it does not know.
    svg_option = 1000,
    title_option,
    label_option,
    chunk_option,
    timeline_option,
    save_option,
    no_summary_option,
    only_option,
    window_option,
    size_option,
    region_option,
    loop_option,
    vary_option,
    version_option
};

// With a null third field getopt_long returns the fourth, so -h and --help meet in one case of
// take_option. The row of zeros ends the table and must stay last. An unambiguous beginning of a
// name is taken too, as --reg for --region, so a new option can make a shortening ambiguous that
// worked before.
const option long_options[] = {
    {"svg", required_argument, nullptr, svg_option},
    {"title", required_argument, nullptr, title_option},
    {"label", required_argument, nullptr, label_option},
    {"chunk", required_argument, nullptr, chunk_option},
    {"timeline", required_argument, nullptr, timeline_option},
    {"save", required_argument, nullptr, save_option},
    {"no-summary", no_argument, nullptr, no_summary_option},
    {"only", required_argument, nullptr, only_option},
    {"window", required_argument, nullptr, window_option},
    {"size", required_argument, nullptr, size_option},
    {"region", required_argument, nullptr, region_option},
    {"loop", required_argument, nullptr, loop_option},
    {"vary", required_argument, nullptr, vary_option},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, version_option},
    {nullptr, 0, nullptr, 0},
};

// One option of the command line, with its argument when it takes one;
// nothing when the map is still to be drawn, or the exit status.
std::optional<int> take_option(int c, char *argv[], Options &options)
{
    int chunk = 0;
    switch (c) {
    case svg_option:
        // Standard output is the terminal map's: the picture needs a file.
        if (*optarg == '\0' || std::strcmp(optarg, "-") == 0)
            return usage_error("--svg necesita el nombre de un fichero, no «" +
                               std::string(optarg) + "»");
        // Assigned, so the last --svg given wins. Labels, chunk sizes, timelines and --vary are
        // appended instead, because they are paired by their position.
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
    case only_option:
        if (std::strcmp(optarg, "map") == 0)
            options.parts = DrawnParts::map;
        else if (std::strcmp(optarg, "timeline") == 0)
            options.parts = DrawnParts::timeline;
        else
            return usage_error("--only necesita map o timeline, no «" + std::string(optarg) + "»");
        break;
    case window_option:
        if (!read_window(optarg, options.window))
            return usage_error("--window necesita loop o DESDE-HASTA en microsegundos, con "
                               "DESDE menor que HASTA, no «" +
                               std::string(optarg) + "»");
        break;
    case size_option:
        if (!read_size(optarg, options.svg_size))
            return usage_error("--size necesita ANCHOxALTO en píxeles, de 320x180 a "
                               "7680x4320, no «" +
                               std::string(optarg) + "»");
        break;
    case region_option:
        if (!read_count(optarg, options.region))
            return usage_error("--region necesita el número de una región, de 1 en adelante, "
                               "no «" +
                               std::string(optarg) + "»");
        break;
    case loop_option:
        if (!read_place(optarg, options.loop_file, options.loop_line))
            return usage_error("--loop necesita FICHERO:LÍNEA, como main.cpp:12, no «" +
                               std::string(optarg) + "»");
        break;
    case vary_option:
        return read_vary(optarg, options.vary);
    case 'h':
        // Help is given as soon as its option is met, so a mistake earlier in the line is reported
        // instead of it.
        return print(usage);
    case version_option:
        return print("tracemap (omptrazas) " TRACEMAP_VERSION "\n");
    // Arrives only because the option string starts with a colon; without that, a missing argument
    // would come as '?' and get the message below. optind has already moved past the option, hence
    // the 1 taken off.
    case ':':
        return usage_error(std::string("falta el argumento de ") + argv[optind - 1]);
    // Also reached by an ambiguous shortening such as --ti, and by an argument given to an option
    // that takes none, as in --no-summary=1.
    default:
        return usage_error(std::string("opción desconocida: ") + argv[optind - 1]);
    }
    return std::nullopt;
}

}  // namespace

// getopt_long also takes options after the files and stops at "--". Its
// own English messages are off (opterr = 0): every message is tracemap's.
std::optional<int> parse_options(int argc, char *argv[], Options &options)
{
    // opterr and optind are globals of the C library. optind starts at 1 and is not reset here, so
    // this function suits one call in a process, which is what main makes through either parser.
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", long_options, nullptr)) != -1;)
        if (std::optional<int> status = take_option(c, argv, options))
            return status;
    for (; optind < argc; optind++) {
        if (*argv[optind] == '\0')
            return usage_error("el nombre del fichero de entrada está vacío");
        options.inputs.emplace_back(argv[optind]);
    }
    return check_pairing(options);
}

std::optional<int> parse_run(int argc, char *argv[], Options &options)
{
    // argv[0] is the word run, as main passes it, so the search starts at 1. Only the first --
    // counts; later ones belong to the program. In run --size 1280x720 -- prog -n 5 it is found at
    // 3, and the command becomes prog, -n and 5.
    int separator = 1;
    while (separator < argc && std::strcmp(argv[separator], "--") != 0)
        separator++;
    if (separator + 1 >= argc)
        return usage_error("tracemap run necesita -- PROGRAMA [ARGUMENTOS...]");
    // Stored before the options are parsed, because the checks on them tell a run by its command:
    // without it, --vary and --window would be refused.
    options.command.assign(argv + separator + 1, argv + argc);
    // An argument list ends in a null pointer, so the separator becomes one and its index the
    // count. An option left without its argument just before -- is then reported as such, rather
    // than taking the -- for it.
    argv[separator] = nullptr;
    if (std::optional<int> status = parse_options(separator, argv, options))
        return status;
    // parse_options gives an empty list of inputs the single entry -, so that is what a run
    // without files looks like by now.
    if (options.inputs.size() != 1 || options.inputs[0] != "-" || !options.timelines.empty() ||
        options.timeline_alone)
        return usage_error("tracemap run dibuja la ejecución que hace: sin FICHERO ni --timeline");
    return std::nullopt;
}
