#include "timeline.hpp"
#include "files.hpp"
#include "log.hpp"
#include "timeline_format.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A JSON string: quotes, backslashes and control characters escaped.
void write_quoted(std::FILE *file, const char *text)
{
    std::fputc('"', file);
    for (const char *c = text; *c != '\0'; c++) {
        auto byte = static_cast<unsigned char>(*c);
        if (*c == '"' || *c == '\\')
            std::fprintf(file, "\\%c", *c);
        else if (byte < 0x20)
            std::fprintf(file, "\\u%04x", byte);
        else
            std::fputc(*c, file);
    }
    std::fputc('"', file);
}

// The ELF file that holds a code address, and the address as a virtual
// address of that file: what a reader looks up in its debug information.
// Asked of the dynamic linker when the timeline is written, never while the
// program runs; the last answer is kept, since most addresses of a run lie
// in the program itself.
class CodeModules {
  public:
    // Writes ,"module":...,"address":... for `code`, and ,"entry":true
    // when it is the entry of an outlined body; nothing when it is unknown
    // or in no loaded file.
    void write(std::FILE *file, const void *code, bool entry)
    {
        if (code == nullptr)
            return;
        Dl_info info{};
        link_map *module = nullptr;
        if (dladdr1(code, &info, reinterpret_cast<void **>(&module), RTLD_DL_LINKMAP) == 0 ||
            module == nullptr)
            return;
        if (module != last_) {
            if (!path_of(module))
                return;
            last_ = module;
        }
        std::fputs(",\"module\":", file);
        write_quoted(file, path_);
        std::fprintf(file, ",\"address\":%llu",
                     static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(code) -
                                                     module->l_addr));
        if (entry)
            std::fputs(",\"entry\":true", file);
    }

  private:
    // The main program's link map has no name: its file is /proc/self/exe.
    // A library's name is the one it was loaded by, made absolute.
    bool path_of(const link_map *module)
    {
        if (module->l_name == nullptr || module->l_name[0] == '\0')
            return executable_path(path_, sizeof path_) > 0;
        if (realpath(module->l_name, path_) == nullptr)
            std::snprintf(path_, sizeof path_, "%s", module->l_name);
        return path_[0] == '/';
    }

    const link_map *last_ = nullptr;
    char path_[PATH_MAX] = {};
};

// A million events are written at the end of a long run: every number
// goes out through to_chars and a plain write into the stream's buffer,
// not a format string. Only this thread writes the file, unlocked.
void put(std::FILE *file, const char *text) { fputs_unlocked(text, file); }

void put_integer(std::FILE *file, long long value)
{
    char digits[24];
    std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
    fwrite_unlocked(digits, 1, static_cast<std::size_t>(end.ptr - digits), file);
}

// A wait for a mutex or the time it was held: its kind, the lock (its
// address, the same for every wait on it) and where the construct is. A
// named critical's lock is a symbol of the program's own, which only its
// static symbol table names, so its name is left to a reader of that.
void write_mutex(std::FILE *file, const Event &event, CodeModules &modules)
{
    static const char *const waits[timeline_format::mutex_kinds] = {
        "espera del critical", "espera del lock", "espera del lock anidable",
        "espera del turno ordered", "espera del atomic"};
    static const char *const held[timeline_format::mutex_kinds] = {
        "en el critical", "con el lock", "con el lock anidable", "en su turno ordered",
        "en el atomic"};
    int kind = static_cast<int>(event.first);
    std::fprintf(file, "\"name\":\"%s\",\"args\":{\"kind\":\"%s\",\"lock\":%lld",
                 (event.category == Category::mutex_wait ? waits : held)[kind],
                 timeline_format::name(static_cast<Mutex>(kind)), event.second);
    modules.write(file, event.code, false);
}

// The event's name, then its args up to their closing brace, which is left
// to the caller to add the CPU time before it.
void write_name_and_args(std::FILE *file, const Event &event, CodeModules &modules)
{
    switch (event.category) {
    case Category::parallel:
        std::fprintf(file,
                     "\"name\":\"región paralela\",\"args\":{\"requested\":%lld,\"region\":%d,"
                     "\"outer\":%lld",
                     event.first, event.region, event.second);
        modules.write(file, event.code, event.code_is_entry);
        return;
    case Category::implicit_task:
        std::fprintf(file, "\"name\":\"tarea implícita\",\"args\":{\"team\":%lld", event.first);
        break;
    case Category::single:
        std::fputs(event.first != 0
                       ? "\"name\":\"single: lo ejecuta\",\"args\":{\"executor\":true"
                       : "\"name\":\"single: no lo ejecuta\",\"args\":{\"executor\":false",
                   file);
        break;
    case Category::loop:
        std::fprintf(file, "\"name\":\"bucle\",\"args\":{\"region\":%d,\"schedule\":\"%s\"",
                     event.region, timeline_format::name(static_cast<Schedule>(event.first)));
        if (event.second != unknown_count)
            std::fprintf(file, ",\"chunk_size\":%lld", event.second);
        if (event.third != unknown_count)
            std::fprintf(file, ",\"iterations\":%lld", event.third);
        modules.write(file, event.code, event.code_is_entry);
        return;
    case Category::chunk:
        put(file, "\"name\":\"chunk ");
        put_integer(file, event.first);
        put(file, "–");
        put_integer(file, event.first + event.second - 1);
        put(file, "\",\"args\":{\"first\":");
        put_integer(file, event.first);
        put(file, ",\"count\":");
        put_integer(file, event.second);
        break;
    case Category::barrier:
        std::fprintf(file, "\"name\":\"espera en la barrera\",\"args\":{\"kind\":\"%s\"",
                     timeline_format::name(static_cast<Barrier>(event.first)));
        break;
    case Category::mutex_wait:
    case Category::mutex_held:
        write_mutex(file, event, modules);
        break;
    default:
        std::fputs("\"name\":\"master\",\"args\":{", file);
        std::fprintf(file, "\"region\":%d", event.region);
        return;
    }
    put(file, ",\"region\":");
    put_integer(file, event.region);
}

// Whether the event's args tell the CPU time its thread consumed during it.
// A parallel region's does not: the region is the whole team's, and the
// time of the one thread that asked for it would read as the team's. Each
// thread's share is in its implicit task.
bool tells_cpu(Category category) { return category != Category::parallel; }

// Times are written in units of 1/1024 µs: a binary fraction, which a
// viewer's double holds exactly, so that the ts + dur it adds up is the
// very boundary the next event begins at. The clock's nanoseconds are
// rounded to units once, and every time and duration is an exact count of
// them. The run's first event is at 1 µs, since viewers take ts 0 for
// "no time" when they set a trace's bounds.
constexpr long long units_per_microsecond = 1024;

// units = ns × 1024 / 1000 = ns × 128 / 125, to the nearest.
long long units_of(long long nanoseconds) { return (nanoseconds * 128 + 62) / 125; }

long long units_since(long long nanoseconds, long long start)
{
    return units_of(nanoseconds - start) + units_per_microsecond;
}

// A count of units as its exact decimal expansion in microseconds: each
// unit is 0.0009765625 µs, so ten decimals always suffice.
void write_units(std::FILE *file, long long units)
{
    long long whole = units / units_per_microsecond;
    long long fraction = units % units_per_microsecond * 9765625;  // in 1e-10 µs
    put_integer(file, whole);
    if (fraction == 0)
        return;
    char digits[11] = {'.'};  // the point, then ten digits
    for (int k = 10; k >= 1; k--, fraction /= 10)
        digits[k] = static_cast<char>('0' + fraction % 10);
    int length = 11;
    while (digits[length - 1] == '0')
        length--;
    fwrite_unlocked(digits, 1, static_cast<std::size_t>(length), file);
}

// The highest thread number that gets a row of its own in a viewer.
constexpr int max_named_thread = 1 << 16;

void write_metadata(std::FILE *file, const Run &run, const ThreadLog *logs)
{
    std::fprintf(file,
                 "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":%lld,\"tid\":0,"
                 "\"args\":{\"name\":",
                 run.pid);
    write_quoted(file, run.program);
    std::fputs("}}", file);
    // Each thread number once, in order: a scan for the next larger one,
    // which costs a pass over the events per thread of the team.
    for (long long last = -1;;) {
        long long next = LLONG_MAX;
        for (const ThreadLog *log = logs; log != nullptr; log = log->next())
            for (int k = 0; k < log->count(); k++)
                if (log->event(k).thread > last)
                    next = std::min<long long>(next, log->event(k).thread);
        if (next == LLONG_MAX || next > max_named_thread)
            return;
        std::fprintf(file,
                     ",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":%lld,\"tid\":%lld,"
                     "\"args\":{\"name\":\"thread %lld\"}}"
                     ",\n{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":%lld,\"tid\":%lld,"
                     "\"args\":{\"sort_index\":%lld}}",
                     run.pid, next, next, run.pid, next, next);
        last = next;
    }
}

void write_events(std::FILE *file, const Run &run, const ThreadLog *logs)
{
    // Times count from the first event of the run; an event still open at
    // the end (a thread the runtime never ended) ends at its thread's last
    // moment seen, on both clocks. The CPU time during an event is counted
    // like its duration: each reading of the thread's CPU clock is rounded
    // to units once, and the event's is the difference of the two counts.
    // At a boundary the two clocks are read one after the other, and the
    // CPU clock counts whatever the thread spent between the reads: as a
    // rule a fraction of a microsecond, but on a virtual machine whose CPU
    // the host took away right then, as long as it was gone, which the
    // guest charges to the thread. A thread cannot consume more CPU time
    // than the time that passed, so what goes beyond the duration is the
    // reading's and is left out.
    CodeModules modules;
    long long start = LLONG_MAX;
    for (const ThreadLog *log = logs; log != nullptr; log = log->next())
        for (int k = 0; k < log->count(); k++)
            start = std::min(start, log->event(k).begin);
    for (const ThreadLog *log = logs; log != nullptr; log = log->next()) {
        int count = log->count();
        long long last_seen = 0, last_cpu = 0;
        for (int k = 0; k < count; k++) {
            last_seen = std::max({last_seen, log->event(k).begin, log->end_of(k)});
            last_cpu = std::max(last_cpu, log->event(k).cpu_begin);
            if (log->end_of(k) != 0)
                last_cpu = std::max(last_cpu, log->cpu_end_of(k));
        }
        for (int k = 0; k < count; k++) {
            const Event &event = log->event(k);
            long long end = log->end_of(k);
            long long cpu_end = end != 0 ? log->cpu_end_of(k) : last_cpu;
            long long begin_units = units_since(event.begin, start);
            long long end_units = units_since(end != 0 ? end : last_seen, start);
            put(file, ",\n{");
            write_name_and_args(file, event, modules);
            if (tells_cpu(event.category)) {
                put(file, ",\"cpu\":");
                long long cpu_units = units_of(cpu_end) - units_of(event.cpu_begin);
                write_units(file, std::min(cpu_units, end_units - begin_units));
            }
            put(file, "},\"cat\":\"");
            put(file, timeline_format::name(event.category));
            put(file, "\",\"ph\":\"X\",\"ts\":");
            write_units(file, begin_units);
            put(file, ",\"dur\":");
            write_units(file, end_units - begin_units);
            put(file, ",\"pid\":");
            put_integer(file, run.pid);
            put(file, ",\"tid\":");
            put_integer(file, event.thread);
            put(file, "}");
        }
    }
}

void write_other_data(std::FILE *file, const Run &run, long long dropped)
{
    std::fputs("\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":{\"tool\":", file);
    write_quoted(file, run.tool);
    std::fputs(",\"recorder\":", file);
    write_quoted(file, run.recorder);
    std::fputs(",\"program\":", file);
    write_quoted(file, run.program);
    std::fputs(",\"runtime\":", file);
    write_quoted(file, run.runtime);
    std::fprintf(file, ",\"openmp\":%u,\"chunks\":%s,\"unseen\":[", run.openmp,
                 run.chunks ? "true" : "false");
    for (const char *const *thing = run.unseen; thing != nullptr && *thing != nullptr; thing++) {
        if (thing != run.unseen)
            std::fputc(',', file);
        write_quoted(file, *thing);
    }
    std::fputc(']', file);
    if (run.loops_outside > 0)
        std::fprintf(file, ",\"loops_outside\":%lld", run.loops_outside);
    std::fprintf(file, ",\"dropped\":%lld}}\n", dropped);
}

// Opens the device or FIFO `name` in `folder` for writing. A FIFO is
// opened without waiting for a reader, and refused (ENXIO) when there is
// none; once open, it is written as any file, waiting for the reader.
int open_stream(int folder, const char *name)
{
    int fd = openat(folder, name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
            int error = errno;
            close(fd);
            errno = error;
            return -1;
        }
    }
    return fd;
}

}  // namespace

long long dropped_events(const ThreadLog *logs)
{
    long long dropped = ThreadLog::lost_without_log();
    for (const ThreadLog *log = logs; log != nullptr; log = log->next())
        dropped += log->dropped();
    return dropped;
}

int write_timeline(std::FILE *file, const Run &run, const ThreadLog *logs)
{
    errno = 0;
    std::fprintf(file, "{\"%s\":%d,\"traceEvents\":[\n", timeline_format::version_member,
                 timeline_format::version);
    write_metadata(file, run, logs);
    write_events(file, run, logs);
    write_other_data(file, run, dropped_events(logs));
    return std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
}

TimelinePlace timeline_place(const char *path)
{
    TimelinePlace place;
    place.path = path;
    const char *slash = std::strrchr(path, '/');
    place.name = slash != nullptr ? slash + 1 : path;
    if (*place.name == '\0') {
        place.error = EISDIR;
        return place;
    }
    std::size_t length = slash == nullptr ? 0 : slash == path ? 1 : slash - path;
    char folder[PATH_MAX];
    if (length >= sizeof folder) {
        place.error = ENAMETOOLONG;
        return place;
    }
    if (length == 0)
        std::strcpy(folder, ".");
    else
        std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(length), path);
    place.folder = open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (place.folder < 0)
        place.error = errno;
    return place;
}

bool write_timeline_file(const TimelinePlace &place, const Run &run, const ThreadLog *logs)
{
    // A file size limit (ulimit -f) must fail the write, not kill the
    // program at its very end: SIGXFSZ is ignored while the file is written.
    struct sigaction ignore{};
    struct sigaction before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &before);
    char temporary[NAME_MAX + 1];
    int error = place.error;
    errno = 0;
    // A device or a FIFO itself (/dev/null, not a link to one) is written as it
    // is: there is no old file to keep, and nothing to rename.
    struct stat info{};
    bool stream = error == 0 &&
                  fstatat(place.folder, place.name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                  (S_ISCHR(info.st_mode) || S_ISFIFO(info.st_mode));
    temporary[0] = '\0';
    int fd = error != 0 ? -1
             : stream   ? open_stream(place.folder, place.name)
                        : create_beside(place.folder, place.name, temporary, sizeof temporary);
    if (fd < 0) {
        // The folder could not be opened when the recorder loaded, or the
        // file cannot be now.
        if (error == 0)
            error = errno != 0 ? errno : EEXIST;
    } else if (std::FILE *file = fdopen(fd, "w"); file == nullptr) {
        error = errno;
        close(fd);
    } else {
        // A large buffer: fewer writes for a long run's megabytes.
        std::setvbuf(file, nullptr, _IOFBF, std::size_t{1} << 20);
        error = write_timeline(file, run, logs);
        if (std::fclose(file) != 0 && error == 0)
            error = errno != 0 ? errno : EIO;
        if (error == 0 && !stream &&
            renameat(place.folder, temporary, place.folder, place.name) != 0)
            error = errno;
        if (error != 0 && !stream)
            unlinkat(place.folder, temporary, 0);
    }
    sigaction(SIGXFSZ, &before, nullptr);
    if (error != 0) {
        std::fprintf(stderr, "%s: no se puede escribir %s: %s\n", run.tool, place.path,
                     std::strerror(error));
        return false;
    }
    if (long long dropped = dropped_events(logs); dropped > 0)
        std::fprintf(stderr, "%s: el timeline %s está incompleto: se perdieron %lld eventos\n",
                     run.tool, place.path, dropped);
    return true;
}

void program_name(char *name, std::size_t size)
{
    char path[PATH_MAX];
    if (executable_path(path, sizeof path) == 0) {
        std::snprintf(name, size, "%s", "");
        return;
    }
    const char *slash = std::strrchr(path, '/');
    std::snprintf(name, size, "%s", slash != nullptr ? slash + 1 : path);
}
