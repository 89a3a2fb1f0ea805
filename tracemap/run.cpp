#include "run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

extern char **environ;

namespace {

bool copy_file(const std::string &from, const std::string &to)
{
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary);
    out << in.rdbuf();
    out.close();
    if (in && out)
        return true;
    std::fprintf(stderr, "tracemap: no se puede escribir %s: %s\n", to.c_str(),
                 std::strerror(errno != 0 ? errno : EIO));
    return false;
}

}  // namespace

int run_with_tool(const std::vector<std::string> &command, RunFiles &files)
{
    char directory[] = "/tmp/tracemap-run-XXXXXX";
    if (mkdtemp(directory) == nullptr) {
        std::fprintf(stderr, "tracemap: no se puede crear un directorio temporal: %s\n",
                     std::strerror(errno));
        return -1;
    }
    files.directory = directory;
    files.trace = files.directory + "/traza.txt";
    std::string timeline = files.directory + "/timeline.json";
    Recorder recorder = choose_recorder(command[0]);
    files.runtime = recorder.runtime;
    files.tool = recorder.library;

    // The environment as it is, plus the recorder and where it writes.
    std::vector<std::string> settings = recorder_settings(recorder, timeline);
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

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, files.trace.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        std::fprintf(stderr, "tracemap: no se puede ejecutar %s: %s\n", argv[0],
                     std::strerror(error));
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (access(timeline.c_str(), R_OK) == 0)
        files.timeline = timeline;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool save_run(const RunFiles &files, const std::string &prefix)
{
    return copy_file(files.trace, prefix + ".txt") &&
           (files.timeline.empty() || copy_file(files.timeline, prefix + ".json"));
}

void clean_up(const RunFiles &files)
{
    if (files.directory.empty())
        return;
    std::remove(files.trace.c_str());
    if (!files.timeline.empty())
        std::remove(files.timeline.c_str());
    rmdir(files.directory.c_str());
}
