// Reading tracemap's input a line at a time, within the bounds of what a
// real run prints, and the error that refuses it.
#pragma once

#include <cstdio>
#include <stdexcept>
#include <string>

// Input that no run of either program can have written, or that cannot be
// read at all.
struct InputError : std::runtime_error {
    int line;  // 0 when the input as a whole is at fault
    InputError(int line, const std::string &message) : std::runtime_error(message), line(line) {}
};

// An event of a timeline, for the messages about it: its place in
// traceEvents, from 1, and its category or metadata name once it is known
// to be one.
struct TimelineEvent {
    const std::string &path;
    int event;
    std::string what;

    // Throws InputError: "el evento N del timeline PATH (WHAT) WHY".
    [[noreturn]] void refuse(const std::string &why) const
    {
        throw InputError(0, "el evento " + std::to_string(event) + " del timeline " + path +
                                (what.empty() ? "" : " (" + what + ")") + " " + why);
    }
};

// The longest line taken: far beyond any line of either program (under 150
// bytes), with room for the runtime's own, whose affinity lines name every
// CPU of the machine.
constexpr std::size_t max_line_bytes = 4096;

class LineSource {
  public:
    explicit LineSource(std::FILE *file) : file_(file) {}

    // The next line, without its new line or a carriage return before it;
    // false at the end of the input. Throws InputError for a line longer
    // than max_line_bytes, as soon as it is, and for a failed read.
    bool next(std::string &text);

    int number() const { return number_; }  // of the line last read, from 1

  private:
    std::FILE *file_;
    int number_ = 0;
};
