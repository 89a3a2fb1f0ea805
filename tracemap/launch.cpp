#include "launch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cut_timeline.hpp"
#include "files.hpp"
#include "input.hpp"
#include "messages.hpp"
#include "recorder.hpp"
#include "trace_reader.hpp"

extern char **environ;

namespace {

// The signals that would end tracemap run and that it can catch: each goes
// on to the program, and tracemap ends with it once the program has ended
// and the temporary files are gone. SIGPIPE among them: when what reads
// tracemap's output goes away (tracemap run ... | head -1), the program's
// output has nowhere to go either, and both end as a plain pipe would have
// ended the program.
constexpr int passed_on[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2,
                             SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
volatile sig_atomic_t child = 0;
volatile sig_atomic_t signalled = 0;

void pass_on(int signal)
{
    signalled = signal;
    if (child > 0)
        kill(static_cast<pid_t>(child), signal);
}

void catch_signals()
{
    struct sigaction action{};
    action.sa_handler = pass_on;
    sigemptyset(&action.sa_mask);
    for (int signal : passed_on)
        sigaction(signal, &action, nullptr);
}

// Writes all of `data` to `fd`; the errno of the failure, or 0.
int write_all(int fd, const char *data, std::size_t size)
{
    for (std::size_t done = 0; done < size;) {
        ssize_t written = write(fd, data + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        done += static_cast<std::size_t>(written);
    }
    return 0;
}

// Reads what `fd` has, up to `size` bytes, as read(2) does but for an
// interrupted call, which is tried again.
ssize_t read_some(int fd, char *buffer, std::size_t size)
{
    ssize_t got = 0;
    while ((got = read(fd, buffer, size)) < 0 && errno == EINTR) {
    }
    return got;
}

// The program's output as the trace reader reads it: from the pipe, each
// byte also written to the trace file, and the end seen or not.
struct Tee {
    int pipe = -1;
    int copy = -1;
    bool at_end = false;
    int copy_error = 0;
    bool keep = true;             // whether what is read goes into the copy
    std::size_t room = SIZE_MAX;  // how much more the copy may take
    bool cut = false;             // whether the copy stopped at its room
    std::string first_line;       // read ahead, and given out before the rest
    std::size_t given = 0;
};

// Reads from the pipe, the line read ahead first.
ssize_t take(Tee &tee, char *buffer, std::size_t size)
{
    if (tee.given < tee.first_line.size()) {
        std::size_t count = std::min(size, tee.first_line.size() - tee.given);
        tee.first_line.copy(buffer, count, tee.given);
        tee.given += count;
        return static_cast<ssize_t>(count);
    }
    return read_some(tee.pipe, buffer, size);
}

// The program's first line, up to its newline, the end of its output or
// 4096 bytes: whether tunetrace or blocksum printed it says how the rest
// is read. It is read as the pipe gives it, a block at a time: what comes
// after that line is given out with it, before the rest.
constexpr std::size_t first_line_limit = 4096;

std::string read_first_line(Tee &tee)
{
    char block[first_line_limit];
    while (tee.first_line.size() < first_line_limit &&
           tee.first_line.find('\n') == std::string::npos) {
        ssize_t got = read_some(tee.pipe, block, first_line_limit - tee.first_line.size());
        if (got <= 0)
            break;
        tee.first_line.append(block, static_cast<std::size_t>(got));
    }
    return tee.first_line.substr(0, tee.first_line.find('\n'));
}

// Reads as take does, and writes what it read into the copy while the
// copy has room and can be written. A copy that cannot (a full $TMPDIR)
// stops there, and the reading goes on: only the saving fails for it.
ssize_t read_and_keep(void *cookie, char *buffer, std::size_t size)
{
    auto *tee = static_cast<Tee *>(cookie);
    ssize_t got = take(*tee, buffer, size);
    if (got == 0)
        tee->at_end = true;
    if (tee->keep && got > 0) {
        std::size_t count = std::min(static_cast<std::size_t>(got), tee->room);
        tee->room -= count;
        tee->copy_error = write_all(tee->copy, buffer, count);
        if (count < static_cast<std::size_t>(got))
            tee->cut = true;
        if (tee->copy_error != 0 || tee->cut)
            tee->keep = false;
    }
    return got;
}

// Any other program's output goes to standard output as it comes, and
// into the file, to its end; returns whether it ended in the middle of a
// line.
bool pass_through(Tee &tee)
{
    char buffer[65536];
    bool open_line = false;
    // With nowhere to show it, it is still kept.
    for (ssize_t got; (got = read_and_keep(&tee, buffer, sizeof buffer)) > 0;) {
        write_all(STDOUT_FILENO, buffer, static_cast<std::size_t>(got));
        open_line = buffer[got - 1] != '\n';
    }
    return open_line;
}

// Reads the program's output through the trace reader until its end or
// the reader's refusal, when its first line is one of tunetrace's or
// blocksum's, whatever the program (cat playing a saved trace back, say),
// kept whole to be drawn again; any other output passes through to its
// end, and only its first kept_output_limit bytes are kept: nothing bounds
// what such a program writes. Nothing is kept unless `keep_output` asks.
void read_output(Tee &tee, RunOutput &output, bool keep_output)
{
    tee.keep = keep_output;
    std::string line = read_first_line(tee);
    if (tee.first_line.empty() || !is_trace_line(line)) {
        output.passed_through = true;
        tee.room = kept_output_limit;
        output.open_line = pass_through(tee);
        return;
    }
    cookie_io_functions_t functions{read_and_keep, nullptr, nullptr, nullptr};
    std::FILE *input = fopencookie(&tee, "r", functions);
    if (input == nullptr)
        throw std::bad_alloc();
    try {
        output.run = read_trace(input);
    } catch (const InputError &error) {
        output.refusal = error;
    }
    std::fclose(input);
}

// The program's exit status, or 128 + the signal that ended it, which is
// kept apart in `signal` (0 when it exited): exit(139) is no SIGSEGV.
int wait_for(pid_t pid, int &signal)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    child = 0;
    signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A new file named after `path`, beside it, that nothing else has (see
// files.hpp), its path set in `temporary`.
int create_beside(const std::string &path, std::string &temporary)
{
    char made[PATH_MAX];
    int fd = ::create_beside(AT_FDCWD, path.c_str(), made, sizeof made);
    temporary = fd >= 0 ? made : "";
    return fd;
}

// Copies the file `from` into a new file beside `to`, whose name it sets
// in `temporary`, a block at a time; the errno of the failure, or 0.
int copy_beside(const std::string &from, const std::string &to, std::string &temporary)
{
    int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return errno;
    int fd = create_beside(to, temporary);
    if (fd < 0) {
        int error = errno;
        close(in);
        return error;
    }
    int error = 0;
    char block[65536];
    for (ssize_t got = 0; error == 0 && (got = read_some(in, block, sizeof block)) != 0;)
        error = got > 0 ? write_all(fd, block, static_cast<std::size_t>(got)) : errno;
    close(in);
    if (close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        unlink(temporary.c_str());
        temporary.clear();
    }
    return error;
}

// Starts the program `argv` with `environment`, its standard output on
// `output` and the signal mask `mask`, as posix_spawnp would, and sets its
// number in `pid`; the errno of the failure, or 0. The program is ended
// (SIGKILL) if tracemap dies first, even of a signal it cannot catch, so
// that it never runs on alone writing into a pipe nobody reads.
int spawn(char *const argv[], char *const environment[], int output, const sigset_t &mask,
          pid_t &pid)
{
    // The child says on this pipe why it could not run the program; the
    // pipe closes without a word when it could.
    int report[2] = {-1, -1};
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    pid_t parent = getpid();
    pid = fork();
    if (pid < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        int error = 0;
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        // tracemap ignores SIGXFSZ, to report a file size limit as a failed
        // write; the program gets it, and every signal tracemap catches
        // (which exec resets anyway), as it would without tracemap.
        struct sigaction as_default{};
        as_default.sa_handler = SIG_DFL;
        sigaction(SIGXFSZ, &as_default, nullptr);
        if (dup2(output, STDOUT_FILENO) < 0 || sigprocmask(SIG_SETMASK, &mask, nullptr) != 0)
            error = errno;
        else
            execvpe(argv[0], argv, environment);
        if (error == 0)
            error = errno;
        ssize_t written = write(report[1], &error, sizeof error);
        static_cast<void>(written);
        _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got = 0;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got != static_cast<ssize_t>(sizeof error))
        return 0;
    // The child is gone as soon as it said why.
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error;
}

bool cannot_write(const std::string &path, int error)
{
    warn("no se puede escribir " + path, error);
    return false;
}

// The memory file system, and the room it must have to hold a run's
// files: a timeline of some five million events, at about 180 bytes each.
constexpr const char *memory_folder = "/dev/shm";
constexpr unsigned long long memory_room = 1ULL << 30;

// Where the run's private directory goes: in $TMPDIR when it is set, as
// for any program; else in memory where there is a file system there that
// tracemap may write in and that has room, since on a disk making and
// removing the files costs a short run more than the program takes; else
// in /tmp.
std::string temporary_folder()
{
    const char *tmpdir = std::getenv("TMPDIR");
    if (tmpdir != nullptr && *tmpdir != '\0')
        return tmpdir;
    struct statvfs memory{};
    if (access(memory_folder, W_OK | X_OK) == 0 && statvfs(memory_folder, &memory) == 0 &&
        memory.f_frsize > 0 && memory.f_bavail >= memory_room / memory.f_frsize)
        return memory_folder;
    return "/tmp";
}

// Has libomp write how it looked for its tool to a file in `directory`,
// added to `settings`: it does so as it starts, and only then, so a run
// that leaves no such file never started the runtime. The file's path, or
// nothing for another runtime, for no recorder, or where the user's
// environment or the run's `setting` sets where it writes already.
std::string note_tool_registration(const Recorder &recorder, const std::string &directory,
                                   const std::string &setting, std::vector<std::string> &settings)
{
    const std::string variable = "OMP_TOOL_VERBOSE_INIT";
    if (recorder.runtime != Runtime::libomp || recorder.library.empty() ||
        std::getenv(variable.c_str()) != nullptr || setting.rfind(variable + "=", 0) == 0)
        return "";
    std::string registration = directory + "/tool-registration.txt";
    settings.push_back(variable + "=" + registration);
    return registration;
}

// Whether the runtime never started, by the file `registration` that
// note_tool_registration named: unknown (false) where it named none.
bool never_started(const std::string &registration)
{
    return !registration.empty() && access(registration.c_str(), F_OK) != 0;
}

}  // namespace

int run_with_tool(const std::vector<std::string> &command, bool keep_output, RunFiles &files,
                  RunOutput &output, const std::string &setting)
{
    catch_signals();
    std::string pattern = temporary_folder() + "/tracemap-run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        int error = errno;
        warn("no se puede crear un directorio temporal en " + pattern.substr(0, pattern.rfind('/')),
             error);
        return -1;
    }
    files.directory = pattern;
    files.trace = files.directory + "/traza.txt";
    std::string timeline = files.directory + "/timeline.json";
    files.recorder = choose_recorder(command[0]);
    const Recorder &recorder = files.recorder;

    // The environment as it is, plus the recorder and where it writes, and
    // what the run is asked to vary, which is none of the recorder's.
    std::vector<std::string> settings = recorder_settings(recorder, timeline);
    // Where the recorder keeps its logs in files, for a timeline to be
    // written from them should a signal end the program.
    settings.push_back("TRACEMAP_LOGS=" + files.directory);
    std::string registration = note_tool_registration(recorder, files.directory, setting, settings);
    if (!setting.empty())
        settings.push_back(setting);
    std::vector<char *> environment;
    for (char **entry = environ; *entry != nullptr; entry++)
        if (!replaced_by(*entry, settings))
            environment.push_back(*entry);
    for (std::string &setting : settings)
        environment.push_back(setting.data());
    environment.push_back(nullptr);
    std::vector<std::string> words(command);
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    Tee tee;
    tee.copy = open(files.trace.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    int pipe_ends[2] = {-1, -1};
    if (tee.copy < 0 || pipe2(pipe_ends, O_CLOEXEC) != 0) {
        int error = errno;
        warn("no se puede preparar la ejecución en " + files.directory, error);
        if (tee.copy >= 0)
            close(tee.copy);
        return -1;
    }
    tee.pipe = pipe_ends[0];

    // The signals wait until the program's number is known; the program
    // starts with the signal mask tracemap had.
    sigset_t stopping, before;
    sigemptyset(&stopping);
    for (int signal : passed_on)
        sigaddset(&stopping, signal);
    sigprocmask(SIG_BLOCK, &stopping, &before);
    pid_t pid = 0;
    int error = spawn(argv.data(), environment.data(), pipe_ends[1], before, pid);
    close(pipe_ends[1]);
    if (error == 0)
        child = pid;
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (error != 0) {
        close(tee.pipe);
        close(tee.copy);
        warn(std::string("no se puede ejecutar ") + argv[0], error);
        return -1;
    }

    read_output(tee, output, keep_output);
    // The reader stopped before the end: the rest would only be thrown away.
    if (!tee.at_end) {
        output.ended = true;
        kill(pid, SIGTERM);
    }
    close(tee.pipe);
    int status = wait_for(pid, output.signal);
    if (close(tee.copy) != 0 && tee.copy_error == 0)
        tee.copy_error = errno;
    files.trace_error = tee.copy_error;
    files.trace_cut = tee.cut;
    files.runtime_unstarted = never_started(registration);
    if (access(timeline.c_str(), R_OK) == 0) {
        files.timeline = timeline;
    } else if (output.signal != 0 && signalled == 0 && !output.ended) {
        // A signal of the program's own ended it (not one passed on, nor
        // tracemap's own ending of it) before its recorder wrote the
        // timeline: what it recorded until then is in its logs.
        const char *abbreviation = sigabbrev_np(output.signal);
        std::string signal = abbreviation != nullptr ? "SIG" + std::string(abbreviation)
                                                     : std::to_string(output.signal);
        if (write_cut_timeline(files.directory.c_str(), pid, signal.c_str(), timeline.c_str())) {
            files.timeline = timeline;
            files.timeline_cut = true;
        }
    }
    return status;
}

namespace {

// Whether the run in `files` may be saved with its timeline at `timeline`,
// and whether there is a file there already; the reason on standard error
// when it may not.
bool may_save(const RunFiles &files, const std::string &timeline, bool &had_timeline)
{
    if (files.trace_error != 0) {
        warn("no se puede guardar la ejecución: no se pudo copiar la salida del programa en " +
                 files.directory,
             files.trace_error);
        return false;
    }
    struct stat there{};
    int looked = lstat(timeline.c_str(), &there) == 0 ? 0 : errno;
    if (looked != 0 && looked != ENOENT)
        return cannot_write(timeline, looked);
    had_timeline = looked == 0;
    // Whatever is there, another run's timeline or a file of the user's,
    // the trace must not stand beside it, and it is not tracemap's to
    // remove.
    if (files.timeline.empty() && had_timeline) {
        warn("no se guarda la ejecución: no tiene timeline y ya existe " + timeline +
             ", que tracemap no borra");
        return false;
    }
    return true;
}

// Moves the file at `path` to a new name beside it that nothing else has,
// set in `aside`; the errno of the failure, or 0, with `aside` empty.
int set_aside(const std::string &path, std::string &aside)
{
    int fd = create_beside(path, aside);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        close(fd);
        if (rename(path.c_str(), aside.c_str()) != 0) {
            error = errno;
            unlink(aside.c_str());
        }
    }
    if (error != 0)
        aside.clear();
    return error;
}

}  // namespace

bool save_run(const RunFiles &files, const std::string &prefix)
{
    std::string trace = prefix + ".txt", timeline = prefix + ".json";
    bool had_timeline = false;
    if (!may_save(files, timeline, had_timeline))
        return false;
    // Both new files first, beside their places; only then is either put
    // in place, the timeline first, so that a trace never stands beside a
    // timeline of another run.
    std::string new_trace, new_timeline;
    if (int error = copy_beside(files.trace, trace, new_trace); error != 0)
        return cannot_write(trace, error);
    if (!files.timeline.empty()) {
        if (int error = copy_beside(files.timeline, timeline, new_timeline); error != 0) {
            unlink(new_trace.c_str());
            return cannot_write(timeline, error);
        }
    }
    // The older timeline waits beside its place, under a name of its own,
    // until the new trace is in place too; when either cannot be put in
    // place it goes back, and both files are as they were.
    std::string old_timeline;
    auto give_up = [&](const std::string &path, int error) {
        unlink(new_trace.c_str());
        if (!new_timeline.empty())
            unlink(new_timeline.c_str());
        if (!old_timeline.empty() && rename(old_timeline.c_str(), timeline.c_str()) != 0)
            warn("el " + timeline + " de antes queda en " + old_timeline, errno);
        return cannot_write(path, error);
    };
    if (had_timeline) {
        if (int error = set_aside(timeline, old_timeline); error != 0)
            return give_up(timeline, error);
    }
    if (!new_timeline.empty()) {
        if (rename(new_timeline.c_str(), timeline.c_str()) != 0)
            return give_up(timeline, errno);
        new_timeline.clear();
        // Now in place: the old one goes back over it, or it goes alone.
        if (old_timeline.empty())
            new_timeline = timeline;
    }
    if (rename(new_trace.c_str(), trace.c_str()) != 0)
        return give_up(trace, errno);
    if (!old_timeline.empty())
        unlink(old_timeline.c_str());
    if (files.trace_cut)
        warn("en " + trace + " se guardan solo los primeros " +
             std::to_string(kept_output_limit >> 20) + " MiB de la salida del programa");
    return true;
}

void clean_up(const RunFiles &files)
{
    if (files.directory.empty())
        return;
    // The trace, the timeline, and whatever the tool left half-written
    // when the program was ended.
    if (DIR *directory = opendir(files.directory.c_str())) {
        while (dirent *entry = readdir(directory)) {
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                unlinkat(dirfd(directory), entry->d_name, 0);
        }
        closedir(directory);
    }
    rmdir(files.directory.c_str());
}

void stop_if_signalled()
{
    int signal = signalled;
    if (signal == 0)
        return;
    std::fflush(stdout);
    std::signal(signal, SIG_DFL);
    raise(signal);
}

bool output_gone() { return signalled == SIGPIPE; }
