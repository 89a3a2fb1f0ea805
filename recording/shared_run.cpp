#include "shared_run.hpp"
#include "cut_timeline.hpp"
#include "files.hpp"
#include "log.hpp"
#include "moment.hpp"
#include "timeline.hpp"
#include "timeline_format.hpp"

#include <dirent.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace {

constexpr int max_unseen = 16;
constexpr char run_magic[8] = "tmrun1";

// The run as the file holds it: fixed fields, the recorder's names by their
// number, then `modules` LoadedModule records.
struct SharedRun {
    char magic[sizeof run_magic];
    int recorder;  // timeline_format::Recorder
    unsigned openmp;
    int chunks;
    int unseen_count;
    int unseen[max_unseen];  // timeline_format::Unseen
    long long pid;
    long long earliest;  // the monotonic clock when the run began
    char runtime[256];
    char program[256];
    int modules;
};

bool write_all(int fd, const void *data, std::size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    for (std::size_t done = 0; done < size;) {
        ssize_t written = write(fd, bytes + done, size - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// One loaded file as a record: its loaded segments and its path as
// CodeModules names it (the executable's own for the program, the
// absolute path of a library); none for a file with no such path.
int add_module(dl_phdr_info *info, std::size_t /*size*/, void *data)
{
    int fd = *static_cast<int *>(data);
    LoadedModule module{};
    module.base = info->dlpi_addr;
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
        if (executable_path(module.path, sizeof module.path) == 0)
            return 0;
    } else if (realpath(info->dlpi_name, module.path) == nullptr) {
        std::snprintf(module.path, sizeof module.path, "%s", info->dlpi_name);
    }
    if (module.path[0] != '/')
        return 0;
    for (int k = 0; k < info->dlpi_phnum && module.segments < LoadedModule::max_segments; k++) {
        const ElfW(Phdr) &header = info->dlpi_phdr[k];
        if (header.p_type != PT_LOAD)
            continue;
        module.begin[module.segments] = info->dlpi_addr + header.p_vaddr;
        module.end[module.segments] = info->dlpi_addr + header.p_vaddr + header.p_memsz;
        module.segments++;
    }
    write_all(fd, &module, sizeof module);
    return 0;
}

// The mirrored counts, mapped from counts-PID in the folder the logs are
// shared in; null until share_run() maps them, or when it could not.
constexpr int shared_counts = static_cast<int>(SharedCount::prepared_loops) + 1;
std::atomic<std::atomic<long long> *> mirrored{nullptr};
static_assert(std::atomic<long long>::is_always_lock_free &&
                  sizeof(std::atomic<long long>) == sizeof(long long),
              "a count in a shared file is a plain number to the process that reads it");

// Makes counts-PID in `folder`, its counts zero, and maps it: null when it
// cannot be. Zeros are whole counts: the file needs no name of its own
// while it is made.
std::atomic<long long> *map_counts(int folder, long long pid)
{
    char name[64];
    std::snprintf(name, sizeof name, "counts-%lld", pid);
    int fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    constexpr std::size_t size = shared_counts * sizeof(std::atomic<long long>);
    void *memory = ftruncate(fd, size) == 0
                       ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                       : MAP_FAILED;
    close(fd);
    if (memory == MAP_FAILED) {
        unlinkat(folder, name, 0);
        return nullptr;
    }
    return static_cast<std::atomic<long long> *>(memory);
}

void *read_whole(int folder, const char *name, std::size_t limit, std::size_t &size);

// The mirrored counts the process `pid` left in `folder`, into `counts`;
// all 0 when there are none.
void read_counts(int folder, long long pid, long long (&counts)[shared_counts])
{
    std::fill(std::begin(counts), std::end(counts), 0);
    char name[64];
    std::snprintf(name, sizeof name, "counts-%lld", pid);
    std::size_t size = 0;
    void *memory = read_whole(folder, name, sizeof counts, size);
    if (memory == nullptr)
        return;
    if (size == sizeof counts)
        std::memcpy(counts, memory, sizeof counts);
    munmap(memory, size);
    for (long long &count : counts)
        count = std::max(0LL, count);
}

int unseen_number(const char *name)
{
    for (int k = 0; k < static_cast<int>(std::size(timeline_format::unseen_names)); k++)
        if (std::strcmp(name, timeline_format::unseen_names[k]) == 0)
            return k;
    return -1;
}

int recorder_number(const char *tool)
{
    for (int k = 0; k < timeline_format::recorders; k++)
        if (std::strcmp(tool, timeline_format::tool_names[k]) == 0)
            return k;
    return -1;
}

// The whole of a file of at most `limit` bytes, into memory of its own
// (munmap it): null when it cannot be read.
void *read_whole(int folder, const char *name, std::size_t limit, std::size_t &size)
{
    int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat info{};
    void *memory = nullptr;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<unsigned long long>(info.st_size) <= limit) {
        size = static_cast<std::size_t>(info.st_size);
        memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
        if (memory == MAP_FAILED)
            memory = nullptr;
    }
    close(fd);
    return memory;
}

// The run in `memory`, when it is one a recorder wrote: its texts ended,
// its numbers among the names they stand for, its records whole.
bool plausible(const SharedRun &run, std::size_t size)
{
    if (std::memcmp(run.magic, run_magic, sizeof run_magic) != 0 || run.recorder < 0 ||
        run.recorder >= timeline_format::recorders || run.unseen_count < 0 ||
        run.unseen_count > max_unseen || run.modules < 0 ||
        std::memchr(run.runtime, '\0', sizeof run.runtime) == nullptr ||
        std::memchr(run.program, '\0', sizeof run.program) == nullptr ||
        size != sizeof run + sizeof(LoadedModule) * static_cast<std::size_t>(run.modules))
        return false;
    for (int k = 0; k < run.unseen_count; k++)
        if (run.unseen[k] < 0 ||
            run.unseen[k] >= static_cast<int>(std::size(timeline_format::unseen_names)))
            return false;
    const auto *modules = reinterpret_cast<const LoadedModule *>(&run + 1);
    for (int m = 0; m < run.modules; m++)
        if (modules[m].segments < 0 || modules[m].segments > LoadedModule::max_segments ||
            std::memchr(modules[m].path, '\0', sizeof modules[m].path) == nullptr)
            return false;
    return true;
}

// The logs that the process left in `folder`, log-PID-N, each copied into
// memory of this process's own, chained from the last one made, as the
// recorder chains them; null when there are none.
ThreadLog *adopt_logs(int folder, const SharedRun &run)
{
    char prefix[32];
    int prefix_length = std::snprintf(prefix, sizeof prefix, "log-%lld-", run.pid);
    int fd = openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *directory = fd >= 0 ? fdopendir(fd) : nullptr;
    if (directory == nullptr) {
        if (fd >= 0)
            close(fd);
        return nullptr;
    }
    // The logs' numbers, in the order they were made.
    constexpr int most = 1 << 16;
    static int numbers[most];
    int count = 0;
    while (dirent *entry = readdir(directory)) {
        if (std::strncmp(entry->d_name, prefix, static_cast<std::size_t>(prefix_length)) != 0)
            continue;
        char *end = nullptr;
        long number = std::strtol(entry->d_name + prefix_length, &end, 10);
        if (*end == '\0' && number >= 0 && number < INT_MAX && count < most)
            numbers[count++] = static_cast<int>(number);
    }
    closedir(directory);
    std::sort(numbers, numbers + count);
    ThreadLog *logs = nullptr;
    for (int k = 0; k < count; k++) {
        char name[64];
        std::snprintf(name, sizeof name, "%s%d", prefix, numbers[k]);
        std::size_t size = 0;
        void *memory = read_whole(folder, name, ThreadLog::file_bytes(), size);
        if (memory == nullptr)
            continue;
        if (size != ThreadLog::file_bytes()) {
            munmap(memory, size);
            continue;
        }
        logs = ThreadLog::adopt(memory, run.earliest, logs);
    }
    return logs;
}

// Whether the logs hold a region or a loop: a program that died before
// either has nothing to draw, and left no timeline.
bool recorded_anything(const ThreadLog *logs)
{
    for (const ThreadLog *log = logs; log != nullptr; log = log->next())
        for (int k = 0; k < log->count(); k++)
            if (log->event(k).category == Category::parallel ||
                log->event(k).category == Category::loop)
                return true;
    return false;
}

void release_logs(const ThreadLog *logs)
{
    while (logs != nullptr) {
        const ThreadLog *next = logs->next();
        munmap(const_cast<ThreadLog *>(logs), ThreadLog::file_bytes());
        logs = next;
    }
}

}  // namespace

void share_run(const Run &run)
{
    int folder = ThreadLog::shared_folder();
    if (folder < 0)
        return;
    SharedRun shared{};
    std::memcpy(shared.magic, run_magic, sizeof run_magic);
    shared.recorder = recorder_number(run.tool);
    shared.openmp = run.openmp;
    shared.chunks = run.chunks ? 1 : 0;
    for (const char *const *thing = run.unseen; thing != nullptr && *thing != nullptr; thing++)
        if (int number = unseen_number(*thing); number >= 0 && shared.unseen_count < max_unseen)
            shared.unseen[shared.unseen_count++] = number;
    shared.pid = run.pid;
    // A bound on how early the run's events may be: a recorder may read the
    // clock for its first event just before it shares the run.
    constexpr long long slack = 1LL << 40;
    shared.earliest = now().wall - slack;
    std::snprintf(shared.runtime, sizeof shared.runtime, "%s", run.runtime);
    std::snprintf(shared.program, sizeof shared.program, "%s", run.program);
    // Made whole under a name of its own, then renamed into place: tracemap
    // finds the whole run or none.
    char temporary[64], name[64];
    std::snprintf(name, sizeof name, "run-%lld", run.pid);
    int fd = create_beside(folder, name, temporary, sizeof temporary);
    if (fd < 0)
        return;
    bool written = write_all(fd, &shared, sizeof shared);
    if (written)
        dl_iterate_phdr(add_module, &fd);
    // The number of records comes last, once they are written.
    struct stat info{};
    written = written && fstat(fd, &info) == 0;
    if (written) {
        shared.modules = static_cast<int>((static_cast<std::size_t>(info.st_size) - sizeof shared) /
                                          sizeof(LoadedModule));
        written = pwrite(fd, &shared.modules, sizeof shared.modules,
                         offsetof(SharedRun, modules)) == sizeof shared.modules;
    }
    // The counts are there before the run is: tracemap that finds the run
    // finds them.
    std::atomic<long long> *counts = written ? map_counts(folder, run.pid) : nullptr;
    if (close(fd) != 0 || !written || renameat(folder, temporary, folder, name) != 0) {
        unlinkat(folder, temporary, 0);
        if (counts != nullptr)
            munmap(counts, shared_counts * sizeof *counts);
        return;
    }
    // A child the program forks counts for itself, in no file: the
    // parent's are the parent's.
    if (counts != nullptr)
        pthread_atfork(nullptr, nullptr,
                       [] { mirrored.store(nullptr, std::memory_order_relaxed); });
    mirrored.store(counts, std::memory_order_release);
}

void count_shared(SharedCount count)
{
    if (std::atomic<long long> *counts = mirrored.load(std::memory_order_acquire))
        counts[static_cast<int>(count)].fetch_add(1, std::memory_order_relaxed);
}

bool write_cut_timeline(const char *folder_path, long long pid, const char *signal,
                        const char *path)
{
    int folder = open(folder_path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return false;
    char name[64];
    std::snprintf(name, sizeof name, "run-%lld", pid);
    std::size_t size = 0;
    constexpr std::size_t most_modules = 4096;
    void *memory =
        read_whole(folder, name, sizeof(SharedRun) + most_modules * sizeof(LoadedModule), size);
    const auto *shared = static_cast<const SharedRun *>(memory);
    bool written = false;
    if (shared != nullptr && size >= sizeof *shared && plausible(*shared, size) &&
        shared->pid == pid) {
        ThreadLog *logs = adopt_logs(folder, *shared);
        long long counts[shared_counts];
        read_counts(folder, pid, counts);
        // What was not seen, as the recorder says it at its exit: what it
        // said as the run began, and what the program passed on since.
        using timeline_format::Unseen;
        bool not_seen[std::size(timeline_format::unseen_names)] = {};
        for (int k = 0; k < shared->unseen_count; k++)
            not_seen[shared->unseen[k]] = true;
        not_seen[static_cast<int>(Unseen::taskloop)] |=
            counts[static_cast<int>(SharedCount::taskloops_passed)] > 0;
        not_seen[static_cast<int>(Unseen::prepared_loop)] |=
            counts[static_cast<int>(SharedCount::prepared_loops)] > 0;
        const char *unseen[std::size(timeline_format::unseen_names) + 1] = {};
        int unseen_count = 0;
        for (std::size_t k = 0; k < std::size(not_seen); k++)
            if (not_seen[k])
                unseen[unseen_count++] = timeline_format::unseen_names[k];
        LoadedModules modules{reinterpret_cast<const LoadedModule *>(shared + 1), shared->modules};
        using timeline_format::Recorder;
        auto recorder = static_cast<Recorder>(shared->recorder);
        Run run{timeline_format::tool_name(recorder),
                timeline_format::recorder_name(recorder),
                shared->runtime,
                shared->openmp,
                shared->chunks != 0,
                unseen,
                shared->program,
                shared->pid};
        run.cut = signal;
        run.modules = &modules;
        run.loops_outside = counts[static_cast<int>(SharedCount::loops_outside)];
        run.tasks_unseen = counts[static_cast<int>(SharedCount::tasks_unseen)];
        int fd =
            !recorded_anything(logs)
                ? -1
                : openat(folder, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            written = write_timeline(fd, run, logs) == 0;
            written = close(fd) == 0 && written;
            if (!written)
                unlinkat(folder, path, 0);
        }
        release_logs(logs);
    }
    if (memory != nullptr)
        munmap(memory, size);
    close(folder);
    return written;
}
