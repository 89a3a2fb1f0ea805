// Writing what tracemap draws, every failure seen.
#pragma once

#include <cstdio>
#include <string>

// Writes all of `text` and closes `file`; the errno of the first failure,
// or 0.
int write_and_close(std::FILE *file, const std::string &text);

// Writes `text` to standard output and closes it, or says why it could
// not; the exit status.
int print(const std::string &text);
