// Text as tracemap shows it: outside input quoted so that it cannot act on
// the terminal, durations as Spanish writes them, and lines wrapped to a
// width by the characters a fixed-width font lays out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

// `text` as a message quotes it, between « and »: without the blanks around
// it, cut to 120 characters, and with every control byte, every byte that
// is not valid UTF-8 and every byte of a bidirectional control written as
// \xNN, so that no input can act on the terminal, reorder what it shows or
// end the message early.
std::string quoted(const std::string &text);

// `text` whole, with the bytes quoted() escapes written as \xNN.
std::string printable(const std::string &text);

// Microseconds as Spanish writes a duration: "812 µs", "1,23 ms", with a
// no-break space so that a line never wraps inside it.
std::string duration(double microseconds);

// Characters of UTF-8 text, as a fixed-width font lays them out.
std::size_t display_width(const std::string &text);

// `text` broken between words into lines of at most `width` characters
// (a longer word stays whole), continuation lines indented by two spaces.
std::vector<std::string> wrapped(const std::string &text, std::size_t width);
