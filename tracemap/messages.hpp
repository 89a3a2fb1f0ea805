// tracemap's exit statuses and its messages on standard error.
#pragma once

#include <string>

#include "input.hpp"

// One name for each cause of an exit status; causes that share a status
// share its value, as the manual page groups them.
namespace exit_status {
constexpr int drawn = 0;
constexpr int not_written = 1;     // the output, the SVG, the help or a saved run
constexpr int out_of_memory = 1;   // which no input can cause
constexpr int program_failed = 1;  // run: the program ended with a status other than 0
constexpr int bad_input = 2;       // refused input, or input that cannot be read
constexpr int usage = 2;           // a wrong command line
constexpr int not_started = 2;     // run: the program could not be started
constexpr int no_timeline = 3;     // run: the map is drawn, but there is no timeline
}  // namespace exit_status

// "tracemap: `message`" on standard error.
void warn(const std::string &message);

// The same, followed by the system's reason for `error`, an errno value.
void warn(const std::string &message, int error);

// Refused input as a message says it: where (when anything is named), the
// line (when one is at fault), and what is wrong.
std::string refusal(const InputError &error, const std::string &where);
