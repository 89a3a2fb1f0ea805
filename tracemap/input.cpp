/*
 * Reads a stdio stream byte by byte into numbered lines, refusing an overlong one before storing
 * more of it.
 */
#include "input.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

bool LineSource::next(std::string &text)
{
    text.clear();
    int c = 0;
    while ((c = std::getc(file_)) != EOF && c != '\n') {
        // With 4096 bytes held, one more throws; number_ still counts the line before, hence the +
        // 1.
        if (text.size() == max_line_bytes)
            throw InputError(number_ + 1, "la línea pasa de " + std::to_string(max_line_bytes) +
                                              " bytes, más que cualquier línea de una ejecución");
        text += static_cast<char>(c);
    }
    if (c == EOF && std::ferror(file_))
        throw InputError(0, std::string("no se puede leer la entrada: ") + std::strerror(errno));
    // Text left at the end without a new line still counts as a line.
    if (c == EOF && text.empty())
        return false;
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    number_++;
    return true;
}
