// Starts a built program the way a user would and captures what it did.
#pragma once

#include <string>
#include <utility>
#include <vector>

enum class Stdout {
    captured,     // a pipe read by the test
    closed,       // descriptor 1 closed before the program starts
    broken_pipe,  // a pipe whose reading end is already closed
    file,         // opened from `stdout_path` (for instance /dev/full)
    terminal,     // a pseudo-terminal read by the test
};

struct Launch {
    std::vector<std::string> args;                         // after the program name
    std::vector<std::pair<std::string, std::string>> env;  // on top of a clean environment
    bool empty_argv = false;                               // argc 0: not even the program name
    Stdout out = Stdout::captured;
    std::string stdout_path;
    bool ignore_sigpipe = false;
    std::string stdin_path = "/dev/null";  // empty: descriptor 0 closed
    std::string folder;                    // the working folder it starts in; empty: the test's
};

struct Outcome {
    std::string out;
    std::string err;
    bool exited = false;  // ended through exit, with `status`
    int status = -1;
    int signal = 0;     // the signal that ended it, when it did not exit
    bool hung = false;  // killed after running far longer than any real run
};

// The environment is built from scratch: OMP_*, GOMP_* and KMP_* variables
// of the caller never leak in. Only the sanitizers' settings pass through.
Outcome run(const std::string &program, const Launch &launch);

// An OpenMP environment with a fixed team size and no dynamic adjustment.
std::vector<std::pair<std::string, std::string>> team_of(int threads);

// Splits text into lines, each keeping its closing new line; a last line
// without one is kept as it is.
std::vector<std::string> lines_of(const std::string &text);

// A new, private directory under /tmp, removed with everything in it (files
// and links, no subdirectories) when the object goes.
class TempDirectory {
  public:
    TempDirectory();
    ~TempDirectory();
    TempDirectory(const TempDirectory &) = delete;
    TempDirectory &operator=(const TempDirectory &) = delete;
    const std::string &path() const { return path_; }
    // The names of what it holds, sorted.
    std::vector<std::string> entries() const;

  private:
    std::string path_;
};
