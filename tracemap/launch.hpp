// tracemap run: runs a program with a timeline recorder loaded, so that one
// command gives the map and the timeline of the same run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "input.hpp"
#include "recorder.hpp"
#include "run.hpp"

struct RunFiles {
    std::string directory;   // a private temporary directory, removed by clean_up
    std::string trace;       // the program's standard output, with --save
    std::string timeline;    // what the tool wrote; empty when it wrote nothing
    Recorder recorder;       // for the program's runtime, as choose_recorder found it
    int trace_error = 0;     // why `trace` stopped short, or 0
    bool trace_cut = false;  // `trace` holds only the first kept_output_limit bytes
    // `timeline` was written by tracemap from what the recorder had
    // recorded when a signal ended the program, before it wrote its own.
    bool timeline_cut = false;
    // libomp left no record of looking for its tool, which it does as it
    // starts: the program never started it, so no recorder was loaded.
    bool runtime_unstarted = false;
};

// How much of an output that is no run tracemap keeps with --save: nothing
// bounds what such a program writes, and only its timeline is drawn again.
constexpr std::size_t kept_output_limit = std::size_t{64} << 20;

// What became of the program's output, read as it was written.
struct RunOutput {
    std::optional<Run> run;             // the run it shows, once read whole
    std::optional<InputError> refusal;  // why the trace reader refused it
    bool ended = false;                 // the program was ended for it, before its own end
    bool passed_through = false;        // not a trace: written out as it came
    bool open_line = false;             // and its last line had no new line
    int signal = 0;                     // the signal that ended it; 0: it exited
};

// Runs `command` (program first) with the recorder for its runtime loaded,
// in a private directory under $TMPDIR (or /tmp). Its standard output is
// read through a pipe, and kept as it is read only with `keep_output`
// (--save): when its first line is tunetrace's or blocksum's, by the trace
// reader, with the reader's own bounds, and once the reader refuses it the
// program is ended; any other program's output, whatever runtime it loads
// or none, goes on to standard output untouched to its end, and its first
// kept_output_limit bytes are kept. A copy that cannot be written (a full
// $TMPDIR) stops, and only the saving fails for it. Its standard error
// stays the terminal's.
// SIGINT, SIGTERM and SIGHUP are passed on to the program, which is waited for; the caller then
// cleans up and calls stop_if_signalled. Returns the program's exit status (128 + the signal that
// ended it, which `output` keeps), or -1 with the reason on standard error when it could not be
// started. A `setting`, NAME=value, replaces that variable of tracemap's
// environment in the program's (--vary).
int run_with_tool(const std::vector<std::string> &command, bool keep_output, RunFiles &files,
                  RunOutput &output, const std::string &setting = "");

// Keeps the trace and the timeline as PREFIX.txt and PREFIX.json, each
// written whole beside its place and renamed into it, never following a
// link there; when either cannot be put in place, both stay as they were.
// Without a timeline nothing is saved over an existing PREFIX.json, which
// the trace would stand beside and tracemap does not remove. False, with
// the reason on standard error, when it cannot.
bool save_run(const RunFiles &files, const std::string &prefix);

// Removes the temporary directory and everything in it.
void clean_up(const RunFiles &files);

// When one of the signals passed on to the program has come, ends tracemap
// with that signal, as it would have without the handler.
void stop_if_signalled();

// Whether what reads tracemap's output has gone away (SIGPIPE came): there
// is no one left to draw for.
bool output_gone();
