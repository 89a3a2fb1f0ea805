// Which recorder tracemap run loads into a program: the one for the OpenMP
// runtime the program links, as its ELF file's NEEDED entries name it.
// libomp reports the run to an OpenMP tool named in OMP_TOOL_LIBRARIES;
// libgomp has no tools interface, and its recorder is preloaded in front
// of it.
#pragma once

#include <string>
#include <vector>

enum class Runtime { libgomp, libomp, other };

struct Recorder {
    Runtime runtime = Runtime::other;
    std::string library;  // the recorder for that runtime; empty when there is none
    // When there is none only because this build tree has not built it
    // yet: the command that builds it.
    std::string build_command;
    // Sanitizer runtimes the program links that must be loaded before any
    // other library, so before the preloaded recorder: their sonames.
    std::vector<std::string> first;
    // Whether the program's file is a dynamically linked ELF file, which
    // names the libraries it links: not a script, nor a static program.
    bool links_libraries = false;
    // The recorder found where the variable that loads it would split its
    // path (LD_PRELOAD at spaces and colons, OMP_TOOL_LIBRARIES at
    // colons): it is not loaded, and `library` is empty.
    std::string split_library;
};

// The recorder for `program`, found as posix_spawnp finds it (on PATH
// unless it names a directory); beside tracemap in the build tree or in the
// installed layout.
Recorder choose_recorder(const std::string &program);

// The environment settings, NAME=value, that load the recorder and have it
// write the timeline to `timeline`; they replace the variables of those
// names in tracemap's own environment, and keep what the user preloads.
std::vector<std::string> recorder_settings(const Recorder &recorder, const std::string &timeline);

// A path as a shell reads it back: quoted when it holds more than letters,
// digits and / . _ + -.
std::string shell_word(const std::string &path);

// Whether `entry`, NAME=value, is one of the variables `settings` replaces.
bool replaced_by(const char *entry, const std::vector<std::string> &settings);
