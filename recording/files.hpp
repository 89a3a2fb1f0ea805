// Two things done with files by the recorders and by tracemap alike: a new
// file made beside another, to be renamed over it once it is whole, and the
// path of the running executable. Plain C library calls, since the
// recorders load no C++ runtime.
#pragma once

#include <cstddef>

// Creates a new file beside `name`, a path from the folder `folder` (a
// folder's descriptor, or AT_FDCWD), that nothing else has: created by this
// call (O_EXCL), never through a link (O_NOFOLLOW), with the mode any new
// file gets, open for writing. Its path from `folder` goes into `temporary`:
// the folder part of `name`, then a dot and at most the first 128 bytes of
// its last part, so that it fits in a folder's entry whenever that part
// does, then the process and the clock, which no other writer picks.
// Returns the descriptor, or -1 and errno.
int create_beside(int folder, const char *name, char *temporary, std::size_t size);

// The path of the running executable as the kernel names it, no link in it
// (not argv[0], which a link or the caller may have renamed), into `path`:
// its length, or 0, with `path` empty, when it cannot be known.
std::size_t executable_path(char *path, std::size_t size);
