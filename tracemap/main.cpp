// tracemap: draws which thread ran which iteration, from the standard output
// of tunetrace or blocksum, in the terminal and optionally as an SVG image.
#include <getopt.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "map.hpp"
#include "trace.hpp"

namespace {

const char usage[] =
    "uso: tracemap [--svg FICHERO] [FICHERO]\n"
    "Dibuja qué thread ejecutó cada iteración, a partir de la salida de tunetrace o\n"
    "de blocksum leída de FICHERO o, sin él o con -, de la entrada estándar.\n"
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

bool write_file(const std::string &path, const std::string &text)
{
    std::FILE *file = std::fopen(path.c_str(), "w");
    if (file == nullptr)
        return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// What the command line asks for.
struct Options {
    std::string svg_path;    // empty: no SVG
    std::string input_path;  // empty or "-": standard input
};

// Exit statuses.
constexpr int drawn = 0, write_failed = 1, bad_input = 2;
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
            options.svg_path = optarg;
            break;
        case 'h':
            std::fputs(usage, stdout);
            return drawn;
        case version_option:
            std::puts("tracemap (omptrazas) " TRACEMAP_VERSION);
            return drawn;
        case ':':
            return usage_error("falta el fichero de --svg");
        default:
            return usage_error(std::string("opción desconocida: ") + argv[optind - 1]);
        }
    }
    if (optind < argc)
        options.input_path = argv[optind++];
    if (optind < argc)
        return usage_error(std::string("sobra el argumento ") + argv[optind]);
    return go_on;
}

// Reads and checks the input named by `path`; false, with the reason on
// standard error, when it cannot be opened or no run could have printed it.
bool read_input(const std::string &path, Schedule &schedule)
{
    bool from_stdin = path.empty() || path == "-";
    std::string name = from_stdin ? "(entrada estándar)" : path;
    std::ifstream file;
    if (!from_stdin) {
        file.open(path);
        if (!file) {
            std::fprintf(stderr, "tracemap: no se puede abrir %s: %s\n", path.c_str(),
                         std::strerror(errno));
            return false;
        }
    }
    try {
        schedule = read_schedule(from_stdin ? std::cin : file);
    } catch (const InputError &error) {
        if (error.line > 0)
            std::fprintf(stderr, "tracemap: %s:%d: %s\n", name.c_str(), error.line, error.what());
        else
            std::fprintf(stderr, "tracemap: %s: %s\n", name.c_str(), error.what());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char *argv[])
{
    Options options;
    if (int status = parse_options(argc, argv, options); status != go_on)
        return status;
    Schedule schedule;
    if (!read_input(options.input_path, schedule))
        return bad_input;

    if (!options.svg_path.empty() && !write_file(options.svg_path, svg_map(schedule))) {
        std::fprintf(stderr, "tracemap: no se puede escribir %s: %s\n", options.svg_path.c_str(),
                     std::strerror(errno));
        return write_failed;
    }

    std::string map = terminal_map(schedule, {terminal_width(), use_colour()});
    std::fwrite(map.data(), 1, map.size(), stdout);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tracemap: error al escribir la salida estándar: %s\n",
                     errno != 0 ? std::strerror(errno) : "error de escritura");
        return write_failed;
    }
    return drawn;
}
