// tracemap: draws which thread ran which iteration, from the standard output
// of tunetrace or blocksum, in the terminal and optionally as an SVG image.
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

}  // namespace

int main(int argc, char *argv[])
{
    std::string svg_path, input_path;
    bool options_done = false;
    for (int k = 1; k < argc; k++) {
        std::string arg = argv[k];
        if (!options_done && (arg == "-h" || arg == "--help")) {
            std::fputs(usage, stdout);
            return 0;
        } else if (!options_done && arg == "--version") {
            std::puts("tracemap (omptrazas) " TRACEMAP_VERSION);
            return 0;
        } else if (!options_done && arg == "--svg") {
            if (++k == argc) {
                std::fprintf(stderr, "tracemap: falta el fichero de --svg\n%s", usage);
                return 2;
            }
            svg_path = argv[k];
        } else if (!options_done && arg.rfind("--svg=", 0) == 0) {
            svg_path = arg.substr(6);
        } else if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg.size() > 1 && arg[0] == '-') {
            std::fprintf(stderr, "tracemap: opción desconocida: %s\n%s", arg.c_str(), usage);
            return 2;
        } else if (input_path.empty()) {
            input_path = arg;
        } else {
            std::fprintf(stderr, "tracemap: sobra el argumento %s\n%s", arg.c_str(), usage);
            return 2;
        }
    }
    bool from_stdin = input_path.empty() || input_path == "-";
    std::string input_name = from_stdin ? "(entrada estándar)" : input_path;
    std::ifstream file;
    if (!from_stdin) {
        file.open(input_path);
        if (!file) {
            std::fprintf(stderr, "tracemap: no se puede abrir %s: %s\n", input_path.c_str(),
                         std::strerror(errno));
            return 2;
        }
    }

    Schedule schedule;
    try {
        schedule = read_schedule(from_stdin ? std::cin : file);
    } catch (const InputError &error) {
        if (error.line > 0)
            std::fprintf(stderr, "tracemap: %s:%d: %s\n", input_name.c_str(), error.line, error.what());
        else
            std::fprintf(stderr, "tracemap: %s: %s\n", input_name.c_str(), error.what());
        return 2;
    }

    if (!svg_path.empty() && !write_file(svg_path, svg_map(schedule))) {
        std::fprintf(stderr, "tracemap: no se puede escribir %s: %s\n", svg_path.c_str(),
                     std::strerror(errno));
        return 1;
    }

    std::string map = terminal_map(schedule, {terminal_width(), use_colour()});
    std::fwrite(map.data(), 1, map.size(), stdout);
    errno = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "tracemap: error al escribir la salida estándar: %s\n",
                     errno != 0 ? std::strerror(errno) : "error de escritura");
        return 1;
    }
    return 0;
}
