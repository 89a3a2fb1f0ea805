/*
 * Writes prefixed messages to standard error, and words refused input as text without printing it.
 */
#include "messages.hpp"
#include "input.hpp"

#include <cstdio>
#include <cstring>
#include <string>

void warn(const std::string &message) { std::fprintf(stderr, "tracemap: %s\n", message.c_str()); }

void warn(const std::string &message, int error) { warn(message + ": " + std::strerror(error)); }

std::string refusal(const InputError &error, const std::string &where)
{
    // Lines count from 1, so 0 or less leaves the number out.
    if (error.line > 0)
        return where + ":" + std::to_string(error.line) + ": " + error.what();
    if (!where.empty())
        return where + ": " + error.what();
    return error.what();
}
