// tracemap: draws which thread ran which iteration, from the standard output
// of tunetrace or blocksum, in the terminal and optionally as an SVG image;
// with run, of a run it makes itself, with its timeline.
#include <signal.h>

#include <csignal>
#include <cstring>
#include <exception>
#include <optional>

#include "commands.hpp"
#include "messages.hpp"
#include "options.hpp"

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
        bool run = argc > 1 && std::strcmp(argv[1], "run") == 0;
        if (std::optional<int> status =
                run ? parse_run(argc - 1, argv + 1, options) : parse_options(argc, argv, options))
            return *status;
        return run ? run_and_draw(options) : draw_inputs(options);
    } catch (const std::exception &error) {
        warn(error.what());
        return exit_status::out_of_memory;
    }
}
