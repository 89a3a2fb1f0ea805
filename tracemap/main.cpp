// tracemap: draws which thread ran which iteration, from the standard output
// of tunetrace or blocksum, in the terminal and optionally as an SVG image.
#include <getopt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "map.hpp"
#include "trace.hpp"

namespace {

const char usage[] =
    "uso: tracemap [--svg FICHERO] [FICHERO]\n"
    "Dibuja qué thread ejecutó cada iteración, a partir de la salida de tunetrace o\n"
    "de blocksum leída de FICHERO o, sin él o con -, de la entrada estándar.\n"
    "Las líneas que escribe el propio runtime de OpenMP se saltan.\n"
    "  --svg FICHERO  escribe además el mapa como imagen SVG en FICHERO\n"
    "  -h, --help     muestra esta ayuda\n"
    "      --version  muestra la versión\n";

// COLUMNS first, as other tools do, then the terminal's own width.
int terminal_width()
{
    if (const char *columns = std::getenv("COLUMNS")) {
        char *end = nullptr;
        long value = std::strtol(columns, &end, 10);
        if (end != columns && *end == '\0' && value >= 20 && value <= 10000)
            return static_cast<int>(value);
    }
    winsize size{};
    if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col >= 20)
        return size.ws_col;
    return 80;
}

bool use_colour()
{
    const char *no_color = std::getenv("NO_COLOR");
    return isatty(STDOUT_FILENO) && (no_color == nullptr || *no_color == '\0');
}

// Exit statuses.
constexpr int drawn = 0, write_failed = 1, bad_input = 2;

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
    std::string svg_path;    // empty: no SVG
    std::string input_path;  // empty or "-": standard input
};

// parse_options' answer when the command line asks for a map.
constexpr int go_on = -1;

int usage_error(const std::string &message)
{
    std::fprintf(stderr, "tracemap: %s\n%s", message.c_str(), usage);
    return bad_input;
}

// Reads the command line into `options` with getopt_long, which also takes
// options after the file and stops at "--". Its own English messages are
// off (opterr = 0): every message is tracemap's. Returns go_on, or the exit
// status when the command line asked for no map or is wrong.
int parse_options(int argc, char *argv[], Options &options)
{
    enum { svg_option = 1000, version_option };
    static const option long_options[] = {
        {"svg", required_argument, nullptr, svg_option},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, version_option},
        {nullptr, 0, nullptr, 0},
    };
    opterr = 0;
    for (int c; (c = getopt_long(argc, argv, ":h", long_options, nullptr)) != -1;) {
        switch (c) {
        case svg_option:
            // Standard output is the terminal map's: the picture needs a file.
            if (*optarg == '\0' || std::strcmp(optarg, "-") == 0)
                return usage_error("--svg necesita el nombre de un fichero, no «" +
                                   std::string(optarg) + "»");
            options.svg_path = optarg;
            break;
        case 'h':
            return print(usage);
        case version_option:
            return print("tracemap (omptrazas) " TRACEMAP_VERSION "\n");
        case ':':
            return usage_error("falta el fichero de --svg");
        default:
            return usage_error(std::string("opción desconocida: ") + argv[optind - 1]);
        }
    }
    if (optind < argc && *argv[optind] == '\0')
        return usage_error("el nombre del fichero de entrada está vacío");
    if (optind < argc)
        options.input_path = argv[optind++];
    if (optind < argc)
        return usage_error(std::string("sobra el argumento ") + argv[optind]);
    return go_on;
}

// Reads and checks the input named by `path`; false, with the reason on
// standard error, when it cannot be read or no run could have printed it.
bool read_input(const std::string &path, Schedule &schedule)
{
    bool from_stdin = path.empty() || path == "-";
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
    } catch (const InputError &error) {
        if (error.line > 0)
            std::fprintf(stderr, "tracemap: %s:%d: %s\n", name.c_str(), error.line, error.what());
        else
            std::fprintf(stderr, "tracemap: %s: %s\n", name.c_str(), error.what());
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

int draw(const Options &options)
{
    Schedule schedule;
    if (!read_input(options.input_path, schedule))
        return bad_input;
    if (!options.svg_path.empty()) {
        std::FILE *file = std::fopen(options.svg_path.c_str(), "w");
        int error = file == nullptr ? errno : write_and_close(file, svg_map(schedule));
        if (error != 0) {
            std::fprintf(stderr, "tracemap: no se puede escribir %s: %s\n",
                         options.svg_path.c_str(), std::strerror(error));
            return write_failed;
        }
    }
    return print(terminal_map(schedule, {terminal_width(), use_colour()}));
}

}  // namespace

int main(int argc, char *argv[])
{
    // Nothing that goes wrong may end tracemap with an uncaught exception:
    // bad input is reported where it is found, and running out of memory,
    // which no input can cause, is reported as a failure like any other.
    try {
        Options options;
        if (int status = parse_options(argc, argv, options); status != go_on)
            return status;
        return draw(options);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "tracemap: %s\n", error.what());
        return write_failed;
    }
}
