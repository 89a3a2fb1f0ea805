#include "text.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when there is none.
std::size_t utf8_length(const std::string &text, std::size_t at)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    unsigned char lead = byte(at);
    std::size_t length = lead < 0x80                   ? 1
                         : lead >= 0xc2 && lead < 0xe0 ? 2
                         : lead >= 0xe0 && lead < 0xf0 ? 3
                         : lead >= 0xf0 && lead < 0xf5 ? 4
                                                       : 0;
    if (length == 0 || at + length > text.size())
        return 0;
    for (std::size_t k = 1; k < length; k++)
        if ((byte(at + k) & 0xc0) != 0x80)
            return 0;
    // Overlong forms, surrogates, code points past U+10FFFF, and the C1
    // controls U+0080 to U+009F, which some terminals obey like ESC.
    if ((lead == 0xc2 && byte(at + 1) < 0xa0) || (lead == 0xe0 && byte(at + 1) < 0xa0) ||
        (lead == 0xed && byte(at + 1) >= 0xa0) || (lead == 0xf0 && byte(at + 1) < 0x90) ||
        (lead == 0xf4 && byte(at + 1) >= 0x90))
        return 0;
    return length;
}

// Whether the character of `length` bytes at text[at] is a bidirectional
// control: U+061C, U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069,
// which make a terminal show the text after them in another order.
bool is_bidi_control(const std::string &text, std::size_t at, std::size_t length)
{
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    if (length == 2)
        return byte(0) == 0xd8 && byte(1) == 0x9c;
    if (length != 3 || byte(0) != 0xe2)
        return false;
    return (byte(1) == 0x80 &&
            (byte(2) == 0x8e || byte(2) == 0x8f || (byte(2) >= 0xaa && byte(2) <= 0xae))) ||
           (byte(1) == 0x81 && byte(2) >= 0xa6 && byte(2) <= 0xa9);
}

void append_escaped(std::string &out, unsigned char c)
{
    static const char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[c >> 4];
    out += hex[c & 0xf];
}

// Appends the character at text[at], or \xNN for a control byte, a byte
// that is not valid UTF-8 and each byte of a bidirectional control;
// returns where the next character starts.
std::size_t append_printable(std::string &out, const std::string &text, std::size_t at)
{
    std::size_t length = utf8_length(text, at);
    unsigned char c = static_cast<unsigned char>(text[at]);
    if (length == 0 || c < 0x20 || c == 0x7f) {
        append_escaped(out, c);
        return at + 1;
    }
    if (is_bidi_control(text, at, length)) {
        for (std::size_t k = 0; k < length; k++)
            append_escaped(out, static_cast<unsigned char>(text[at + k]));
        return at + length;
    }
    out.append(text, at, length);
    return at + length;
}

}  // namespace

std::string quoted(const std::string &text)
{
    constexpr std::size_t shown = 120;  // characters: any whole line of either program
    std::size_t first = text.find_first_not_of(' ');
    std::size_t last = text.find_last_not_of(' ');
    std::string out = "«";
    std::size_t characters = 0;
    for (std::size_t at = first; first != std::string::npos && at <= last; characters++) {
        if (characters == shown) {
            out += "…";
            break;
        }
        at = append_printable(out, text, at);
    }
    return out + "»";
}

std::string printable(const std::string &text)
{
    std::string out;
    for (std::size_t at = 0; at < text.size();)
        at = append_printable(out, text, at);
    return out;
}

std::string duration(double microseconds)
{
    char text[32];
    // Under 10 µs a tenth is worth saying: a wait of 0,5 µs is not none.
    if (microseconds < 9.95 && std::lround(microseconds * 10) % 10 != 0)
        std::snprintf(text, sizeof text, "%.1f\u00a0µs", microseconds);
    else if (microseconds < 1000)
        std::snprintf(text, sizeof text, "%.0f\u00a0µs", microseconds);
    else
        std::snprintf(text, sizeof text, "%.2f\u00a0ms", microseconds / 1000);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
}

std::size_t display_width(const std::string &text)
{
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
    }));
}

std::vector<std::string> wrapped(const std::string &text, std::size_t width)
{
    std::vector<std::string> lines;
    std::string line;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find(' ', at);
        if (end == std::string::npos)
            end = text.size();
        std::string word = text.substr(at, end - at);
        at = end + 1;
        std::string candidate = line.empty() && !lines.empty() ? "  " : line;
        candidate.append(line.empty() ? "" : " ").append(word);
        if (!line.empty() && display_width(candidate) > width) {
            lines.push_back(line);
            line = "  " + word;
        } else {
            line = candidate;
        }
    }
    if (!line.empty() || lines.empty())
        lines.push_back(line);
    return lines;
}
