#include "process.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Far beyond the longest real run (under ThreadSanitizer, 64 threads);
// reaching it means the program hung.
constexpr int hang_limit_ms = 60000;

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
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        lines.push_back(text.substr(start, end - start));
        start = end;
    }
    return lines;
}

Outcome run(const std::string &program, const Launch &launch)
{
    std::vector<std::string> env_strings;
    for (const char *name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                             "LD_LIBRARY_PATH"}) {
        if (const char *value = std::getenv(name))
            env_strings.push_back(std::string(name) + "=" + value);
    }
    for (const auto &[name, value] : launch.env)
        env_strings.push_back(name + "=" + value);

    std::vector<std::string> arg_strings;
    if (!launch.empty_argv) {
        arg_strings.push_back(program);
        arg_strings.insert(arg_strings.end(), launch.args.begin(), launch.args.end());
    }
    std::vector<char *> argv, envp;
    for (auto &s : arg_strings)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    for (auto &s : env_strings)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    int out_pipe[2] = {-1, -1}, err_pipe[2];
    if (pipe2(err_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    if ((launch.out == Stdout::captured || launch.out == Stdout::broken_pipe) &&
        pipe2(out_pipe, O_CLOEXEC) != 0)
        fail("pipe");
    int terminal_slave = -1;
    if (launch.out == Stdout::terminal) {
        out_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (out_pipe[0] < 0 || grantpt(out_pipe[0]) != 0 || unlockpt(out_pipe[0]) != 0)
            fail("posix_openpt");
        terminal_slave = open(ptsname(out_pipe[0]), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_slave < 0)
            fail("open pseudo-terminal");
    }
    if (launch.out == Stdout::broken_pipe) {
        close(out_pipe[0]);
        out_pipe[0] = -1;
    }

    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here to execve.
        dup2(err_pipe[1], 2);
        int in = open(launch.stdin_path.c_str(), O_RDONLY);
        if (in < 0 || dup2(in, 0) < 0)
            _exit(127);
        switch (launch.out) {
        case Stdout::captured:
        case Stdout::broken_pipe:
            dup2(out_pipe[1], 1);
            break;
        case Stdout::closed:
            close(1);
            break;
        case Stdout::terminal:
            dup2(terminal_slave, 1);
            break;
        case Stdout::file: {
            int fd = open(launch.stdout_path.c_str(), O_WRONLY);
            if (fd < 0 || dup2(fd, 1) < 0)
                _exit(127);
            break;
        }
        }
        signal(SIGPIPE, launch.ignore_sigpipe ? SIG_IGN : SIG_DFL);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }

    close(err_pipe[1]);
    if (out_pipe[1] >= 0)
        close(out_pipe[1]);
    if (terminal_slave >= 0)
        close(terminal_slave);

    Outcome outcome;
    struct Stream {
        int fd;
        std::string *text;
    };
    std::vector<Stream> open_streams{{err_pipe[0], &outcome.err}};
    if (out_pipe[0] >= 0)
        open_streams.push_back({out_pipe[0], &outcome.out});

    while (!open_streams.empty()) {
        std::vector<pollfd> fds;
        for (const auto &stream : open_streams)
            fds.push_back({stream.fd, POLLIN, 0});
        int ready = poll(fds.data(), fds.size(), hang_limit_ms);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            outcome.hung = true;
            kill(pid, SIGKILL);
            break;
        }
        for (std::size_t k = fds.size(); k-- > 0;) {
            if (fds[k].revents == 0)
                continue;
            char buffer[65536];
            ssize_t got = read(fds[k].fd, buffer, sizeof buffer);
            if (got > 0) {
                open_streams[k].text->append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {  // a terminal ends with EIO
                close(fds[k].fd);
                open_streams.erase(open_streams.begin() + static_cast<long>(k));
            }
        }
    }
    for (const auto &stream : open_streams)
        close(stream.fd);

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
