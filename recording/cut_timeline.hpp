// tracemap's writing of the timeline of a program that a signal ended
// before it wrote its own, from what its recorder left in the run's
// private directory (shared_run.hpp). Declared apart from the recorders'
// types, which tracemap's own do not mix with.
#pragma once

// Writes to `path` (a new file) the timeline of the process `pid`, which
// left its run and its logs in `folder` and was ended by the signal
// `signal` (its name) before it wrote its own: the events it had
// published, those still open cut at the last moment any thread recorded.
// Returns whether there was a run and the timeline was written.
bool write_cut_timeline(const char *folder, long long pid, const char *signal, const char *path);
