// Writing what tracemap draws, every failure seen.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Writes all of `text` and closes `file`; the errno of the first failure,
// or 0.
int write_and_close(std::FILE *file, const std::string &text);

// Writes `text` to standard output and closes it, or says why it could
// not; the exit status.
int print(const std::string &text);

// The path of page `page` of a drawing asked to go to `path`: "-2" before
// its ".svg" (of any case), or at its end when it has none.
std::string page_path(const std::string &path, int page);

// Writes a drawing's images: one to `path`, as it is asked; several to
// their page paths, each made whole beside its place before any is put in
// place, over nothing or an older page of tracemap's only. Then the older
// pages of the same path that the drawing has not (a page set of more
// pages, or any, when it went to `path`) are removed, as long as they are
// tracemap's. False, with the reason on standard error, when a page is
// refused or cannot be written: then none is put in place.
bool write_drawing(const std::string &path, const std::vector<std::string> &images);
