/*
 * Launches a program in a forked child and gathers its output and how it ended. `run` prepares the
 * argument arrays and descriptors before the fork. The child then only wires them up and calls
 * execve, while the parent drops its copies of the writing ends, reads to the end of output and
 * reaps the child. Error output always comes through a pipe, standard output only for the kinds
 * the parent can read. Helpers split text into lines, build an OpenMP environment and manage a
 * scratch directory.
 */
#include "process.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdexcept>
#include <stdlib.h>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// Far beyond the longest real run (under ThreadSanitizer, 64 threads);
// reaching it means the program hung.
constexpr int hang_limit_ms = 60000;

// Reads errno, so call it straight after the call that failed.
void fail(const char *what)
{
    throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

std::vector<std::pair<std::string, std::string>> team_of(int threads)
{
    return {{"OMP_NUM_THREADS", std::to_string(threads)}, {"OMP_DYNAMIC", "false"}};
}

std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        // "a\nb" gives "a\n" (start 0, end 2), then "b", where no new line is found and end
        // becomes the size, 3. Empty text gives no lines.
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

namespace {

// argv and envp for execve, with the strings they point into.
struct ExecArguments {
    std::vector<std::string> arg_strings, env_strings;
    std::vector<char *> argv, envp;

    ExecArguments(const std::string &program, const Launch &launch)
    {
        // The sanitizers' options pass on, unless the launch sets its own.
        for (const char *name :
             {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "LD_LIBRARY_PATH"}) {
            bool set = std::any_of(launch.env.begin(), launch.env.end(),
                                   [&](const auto &variable) { return variable.first == name; });
            if (const char *value = std::getenv(name); value != nullptr && !set)
                env_strings.push_back(std::string(name) + "=" + value);
        }
        for (const auto &[name, value] : launch.env)
            env_strings.push_back(std::string(name).append("=").append(value));
        // With `empty_argv` the launch's `args` are dropped too: argv holds only its closing null.
        if (!launch.empty_argv) {
            arg_strings.push_back(program);
            arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
        }
        // Pointers are taken only once both string vectors are complete: a later push_back could
        // move the strings and leave argv or envp dangling.
        for (auto &s : arg_strings)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto &s : env_strings)
            envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

// The descriptors the child's standard output and error go to, and the
// ones the parent reads them from. Every one is close-on-exec, so nothing
// but descriptors 0, 1 and 2 reaches the program.
struct Pipes {
    // -1 marks a descriptor that was never opened or is already closed; `close_child_ends` and
    // `run` test for it.
    int err[2] = {-1, -1};
    int out[2] = {-1, -1};  // out[0]: the parent's end (or a terminal's master)
    int terminal_slave = -1;

    explicit Pipes(Stdout kind)
    {
        if (pipe2(err, O_CLOEXEC) != 0)
            fail("pipe");
        if ((kind == Stdout::captured || kind == Stdout::broken_pipe) && pipe2(out, O_CLOEXEC) != 0)
            fail("pipe");
        if (kind == Stdout::terminal) {
            out[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            // The slave can be opened only after grantpt and unlockpt.
            if (out[0] < 0 || grantpt(out[0]) != 0 || unlockpt(out[0]) != 0)
                fail("posix_openpt");
            terminal_slave = open(ptsname(out[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
            if (terminal_slave < 0)
                fail("open pseudo-terminal");
        }
        if (kind == Stdout::broken_pipe) {
            close(out[0]);
            out[0] = -1;
        }
    }

    // The parent keeps only its reading ends.
    void close_child_ends() const
    {
        // While the parent held a writing end, its reads would never see the end of the stream,
        // and `read_all` would wait out the hang limit.
        close(err[1]);
        if (out[1] >= 0)
            close(out[1]);
        if (terminal_slave >= 0)
            close(terminal_slave);
    }
};

// In the child, between fork and execve: only async-signal-safe calls.
[[noreturn]] void start_child(const std::string &program, const Launch &launch, const Pipes &pipes,
                              ExecArguments &exec)
{
    // dup2's copy does not inherit close-on-exec, so it survives execve while the original closes.
    dup2(pipes.err[1], 2);
    if (launch.stdin_path.empty()) {
        close(0);
    } else {
        int in = open(launch.stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
        // _exit skips the exit handlers and stdio buffers copied from the parent. The caller sees
        // a normal exit with status 127.
        if (in < 0 || dup2(in, 0) < 0)
            _exit(127);
    }
    switch (launch.out) {
    case Stdout::captured:
    case Stdout::broken_pipe:
        dup2(pipes.out[1], 1);
        break;
    case Stdout::closed:
        close(1);
        break;
    case Stdout::terminal:
        dup2(pipes.terminal_slave, 1);
        break;
    case Stdout::file: {
        // Without O_CREAT the file must already exist. If descriptor 0 was closed above, open may
        // return 0, and close-on-exec then closes it again for the program.
        int fd = open(launch.stdout_path.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0 || dup2(fd, 1) < 0)
            _exit(127);
        break;
    }
    }
    // An ignored signal stays ignored across execve, so the default is set explicitly too;
    // otherwise the test's own setting would leak in.
    signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL);
    // Comes after the opens, so relative stdin and stdout paths start from the caller's folder,
    // but a relative `program` from the new one.
    if (!launch.folder.empty() && chdir(launch.folder.c_str()) != 0)
        _exit(127);
    execve(program.c_str(), exec.argv.data(), exec.envp.data());
    _exit(127);
}

// `read_all` closes `fd`; `text` must outlive that call.
struct Stream {
    int fd;
    std::string *text;
};

// Reads every stream to its end; false when nothing came for so long that
// the program must have hung.
bool read_all(std::vector<Stream> streams)
{
    bool finished = true;
    while (!streams.empty()) {
        std::vector<pollfd> fds;
        fds.reserve(streams.size());
        for (const auto &stream : streams)
            fds.push_back({stream.fd, POLLIN, 0});
        // The limit is on silence, not total time: each arrival starts the wait afresh. Polling
        // all streams together keeps the child from blocking on a full pipe nobody reads.
        int ready = poll(fds.data(), fds.size(), hang_limit_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            finished = false;
            break;
        }
        // Backwards, so that erasing stream k leaves the lower indices still matching `fds`.
        for (std::size_t k = fds.size(); k-- > 0;) {
            if (fds[k].revents == 0)
                continue;
            char buffer[65536];
            ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                streams[k].text->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {  // a terminal ends with EIO
                close(fds[k].fd);
                streams.erase(streams.begin() + static_cast<long>(k));
            }
        }
    }
    for (const auto &stream : streams)
        close(stream.fd);
    return finished;
}

}  // namespace

Outcome run(const std::string &program, const Launch &launch)
{
    // Built before the fork because it allocates memory, which the child must not do.
    ExecArguments exec(program, launch);
    Pipes pipes(launch.out);
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        start_child(program, launch, pipes, exec);
    pipes.close_child_ends();

    Outcome outcome;
    std::vector<Stream> streams{{pipes.err[0], &outcome.err}};
    if (pipes.out[0] >= 0)
        streams.push_back({pipes.out[0], &outcome.out});
    if (!read_all(streams)) {
        outcome.hung = true;
        // The waitpid below still reaps it, so a hung run normally also reports SIGKILL as its
        // signal.
        kill(pid, SIGKILL);
    }

    int wait_status = 0;
    while (waitpid(pid, &wait_status, 0) < 0) {
        if (errno != EINTR)
            fail("waitpid");
    }
    if (WIFEXITED(wait_status)) {
        outcome.exited = true;
        outcome.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
        outcome.signal = WTERMSIG(wait_status);
    }
    return outcome;
}

TempDirectory::TempDirectory()
{
    // A writable array, since mkdtemp replaces the X's in place.
    char name[] = "/tmp/tracemap-test-dir-XXXXXX";
    if (mkdtemp(name) == nullptr)
        fail("mkdtemp");
    path_ = name;
}

TempDirectory::~TempDirectory()
{
    // `entries` returns a finished list, so removal does not disturb the directory being read.
    // rmdir needs the directory empty, hence last.
    for (const std::string &name : entries())
        std::remove((path_ + "/" + name).c_str());
    rmdir(path_.c_str());
}

std::vector<std::string> TempDirectory::entries() const
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list.
    if (DIR *dir = opendir(path_.c_str())) {
        while (dirent *entry = readdir(dir))
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                names.emplace_back(entry->d_name);
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}
