#include "timeline.hpp"
#include "critical_names.hpp"
#include "files.hpp"
#include "loaded_code.hpp"
#include "log.hpp"
#include "timeline_format.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

namespace {

// The timeline is formatted into one buffer and written in blocks of its
// size: a million events are written at the end of a long run, and every
// number goes out through to_chars, not a format string. A write that fails
// keeps its errno and ends the writing; what follows is dropped. The
// buffer is the library's, not the stack's: the timeline is written once,
// at the end, by whichever thread ends the program, whose stack may be
// small.
char output_buffer[std::size_t{1} << 18];

class Output {
  public:
    explicit Output(int fd) : fd_(fd) {}
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // A string literal, whose length the compiler knows and copies inline.
    template <std::size_t size> void put(const char (&text)[size]) { put(text, size - 1); }
    void put_string(const char *text) { put(text, std::strlen(text)); }
    void put(const char *text, std::size_t length)
    {
        if (length <= sizeof buffer_ - used_) {
            std::memcpy(buffer_ + used_, text, length);
            used_ += length;
            return;
        }
        while (length > 0) {
            if (used_ == sizeof buffer_ && !flush())
                return;
            std::size_t part = std::min(length, sizeof buffer_ - used_);
            std::memcpy(buffer_ + used_, text, part);
            used_ += part;
            text += part;
            length -= part;
        }
    }
    void put(char c)
    {
        if (used_ == sizeof buffer_ && !flush())
            return;
        buffer_[used_++] = c;
    }
    void put_integer(long long value)
    {
        constexpr std::size_t longest = 20;  // "-9223372036854775808"
        if (sizeof buffer_ - used_ < longest && !flush())
            return;
        std::to_chars_result end = std::to_chars(buffer_ + used_, buffer_ + sizeof buffer_, value);
        used_ = static_cast<std::size_t>(end.ptr - buffer_);
    }
    // Where the next `length` bytes (no more than the buffer holds) go,
    // written straight by the caller, who then says where they end: the
    // buffer is written first when it has less room. After a failed write
    // the bytes go to a buffer that is never written again.
    char *room(std::size_t length)
    {
        if (sizeof buffer_ - used_ < length)
            flush();
        return buffer_ + used_;
    }
    void filled_to(const char *end) { used_ = static_cast<std::size_t>(end - buffer_); }
    // Writes what the buffer holds; false once a write has failed.
    bool flush()
    {
        for (std::size_t written = 0; error_ == 0 && written < used_;) {
            ssize_t part = ::write(fd_, buffer_ + written, used_ - written);
            if (part > 0)
                written += static_cast<std::size_t>(part);
            else if (part == 0)
                error_ = EIO;
            else if (errno != EINTR)
                error_ = errno;
        }
        used_ = 0;
        return error_ == 0;
    }
    // 0, or the errno of the write that failed.
    int error() const { return error_; }

  private:
    int fd_;
    int error_ = 0;
    std::size_t used_ = 0;
    char (&buffer_)[sizeof output_buffer] = output_buffer;
};

// Writing straight into the room an Output gave: each returns where the
// next byte goes.
template <std::size_t size> char *append(char *at, const char (&text)[size])
{
    std::memcpy(at, text, size - 1);
    return at + size - 1;
}
char *append(char *at, const char *text, std::size_t length)
{
    std::memcpy(at, text, length);
    return at + length;
}
// Up to 20 bytes, "-9223372036854775808". Most of an event's numbers
// (its thread, row, region, count) are one digit, spelled inline.
char *append_integer(char *at, long long value)
{
    if (value >= 0 && value < 10) {
        *at = static_cast<char>('0' + value);
        return at + 1;
    }
    return std::to_chars(at, at + 20, value).ptr;
}

// The length of the well-formed UTF-8 sequence that starts at `text`, or 0
// when its first byte starts none (a stray, overlong or surrogate byte, a
// sequence cut short or past U+10FFFF).
int utf8_sequence_length(const unsigned char *text)
{
    unsigned char first = text[0];
    if (first < 0x80)
        return 1;
    int length = first >= 0xc2 && first <= 0xdf   ? 2
                 : first >= 0xe0 && first <= 0xef ? 3
                 : first >= 0xf0 && first <= 0xf4 ? 4
                                                  : 0;
    // The second byte's range depends on the first: it is what rules out
    // overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = first == 0xe0 ? 0xa0 : first == 0xf0 ? 0x90 : 0x80;
    unsigned char high = first == 0xed ? 0x9f : first == 0xf4 ? 0x8f : 0xbf;
    for (int i = 1; i < length; i++) {
        unsigned char next = text[i];
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xbf))
            return 0;
    }
    return length;
}

// A JSON string: quotes, backslashes and control characters escaped. File
// names are bytes, and a JSON text is UTF-8: each byte that is not part of
// a well-formed UTF-8 character is written as the four characters \xNN
// (NN its value in lowercase hexadecimal), which a reader turns back into
// the byte to open the file.
template <typename Sink> void write_quoted(Sink &out, const char *text)
{
    static constexpr char hex_digits[] = "0123456789abcdef";
    out.put('"');
    for (const char *c = text; *c != '\0';) {
        auto byte = static_cast<unsigned char>(*c);
        int length = utf8_sequence_length(reinterpret_cast<const unsigned char *>(c));
        if (*c == '"' || *c == '\\') {
            out.put('\\');
            out.put(*c);
        } else if (byte < 0x20) {
            const char escape[] = {
                '\\', 'u', '0', '0', hex_digits[byte >> 4], hex_digits[byte & 0xf]};
            out.put(escape, sizeof escape);
        } else if (length == 0) {
            const char escape[] = {'\\', '\\', 'x', hex_digits[byte >> 4], hex_digits[byte & 0xf]};
            out.put(escape, sizeof escape);
        } else {
            out.put(c, length);
            c += length;
            continue;
        }
        c++;
    }
    out.put('"');
}

// Text spelled into a fixed array, as write_quoted writes it: whether it
// all fitted.
class Spelling {
  public:
    Spelling(char *text, std::size_t size) : text_(text), size_(size) {}
    void put(char c) { put(&c, 1); }
    void put(const char *text, std::size_t length)
    {
        if (length > size_ - used_) {
            fits_ = false;
            return;
        }
        std::memcpy(text_ + used_, text, length);
        used_ += length;
    }
    template <std::size_t size> void put(const char (&text)[size]) { put(text, size - 1); }
    std::size_t length() const { return used_; }
    bool fits() const { return fits_; }

  private:
    char *text_;
    std::size_t size_, used_ = 0;
    bool fits_ = true;
};

// The ELF file that holds a code address, and the address as a virtual
// address of that file: what a reader looks up in its debug information.
// Asked of the dynamic linker (or found in the files the recorder saw
// loaded) when the timeline is written, never while the program runs, and
// once for each loaded segment: each answer is kept with the segment's
// range and its file's name spelled as the file has it, for the next
// address in it. A run's addresses lie in a few files, as a rule in the
// program itself.
class CodeModules {
  public:
    explicit CodeModules(const LoadedModules *loaded) : loaded_(loaded) {}

    // Writes ,"module":...,"address":... for `code`, and ,"entry":true
    // when it is the entry of an outlined body; nothing when it is unknown
    // or in no loaded file.
    void write(Output &out, const void *code, bool entry)
    {
        if (code == nullptr)
            return;
        auto address = reinterpret_cast<std::uintptr_t>(code);
        const Segment *segment = known(address);
        if (segment == nullptr)
            segment = learn(code);
        if (segment == nullptr || !segment->named)
            return;
        if (segment->spelled)
            out.put(kept_[segment - segments_].text, segment->length);
        else {
            out.put(",\"module\":");
            write_quoted(out, kept_[segment - segments_].path);
            out.put(",\"address\":");
        }
        // The address as an unsigned 64-bit number, as it always was.
        char *at = out.room(48);
        at = std::to_chars(at, at + 20, static_cast<unsigned long long>(address - segment->base))
                 .ptr;
        if (entry)
            at = append(at, ",\"entry\":true");
        out.filled_to(at);
    }

  private:
    // A loaded segment, as found: its range, where its file was loaded,
    // and whether the file has a name to write (the vDSO has none).
    struct Segment {
        std::uintptr_t first, end, base;
        bool named, spelled;
        std::size_t length;
    };
    // Its file's name, and ,"module":"NAME","address": spelled once; a
    // name that does not fit spelled (one full of bytes to escape) is
    // spelled each time.
    struct Kept {
        char path[PATH_MAX];
        char text[PATH_MAX + 64];
    };
    static constexpr int most = 16;

    const Segment *known(std::uintptr_t address) const
    {
        if (last_ >= 0 &&
            address - segments_[last_].first < segments_[last_].end - segments_[last_].first)
            return &segments_[last_];
        for (int k = 0; k < count_; k++)
            if (address >= segments_[k].first && address < segments_[k].end) {
                last_ = k;
                return &segments_[k];
            }
        return nullptr;
    }

    // Finds the segment that holds `code` and keeps it, in place of the
    // one kept longest when all the places are taken; null when none holds
    // it.
    const Segment *learn(const void *code)
    {
        auto address = reinterpret_cast<std::uintptr_t>(code);
        int k = count_ < most ? count_ : next_++ % most;
        Segment &segment = segments_[k];
        Kept &kept = kept_[k];
        if (!(loaded_ != nullptr ? find_loaded(address, segment, kept)
                                 : find_in_process(code, segment, kept)))
            return nullptr;
        if (k == count_)
            count_++;
        if (segment.named) {
            Spelling spelled(kept.text, sizeof kept.text);
            spelled.put(",\"module\":");
            write_quoted(spelled, kept.path);
            spelled.put(",\"address\":");
            segment.spelled = spelled.fits();
            segment.length = spelled.length();
        }
        last_ = k;
        return &segment;
    }

    // In the files the recorder saw loaded.
    bool find_loaded(std::uintptr_t address, Segment &segment, Kept &kept) const
    {
        for (int m = 0; m < loaded_->count; m++) {
            const LoadedModule &module = loaded_->modules[m];
            for (int k = 0; k < module.segments; k++)
                if (module.begin[k] <= address && address < module.end[k]) {
                    segment = {static_cast<std::uintptr_t>(module.begin[k]),
                               static_cast<std::uintptr_t>(module.end[k]),
                               static_cast<std::uintptr_t>(module.base),
                               true,
                               false,
                               0};
                    std::snprintf(kept.path, sizeof kept.path, "%s", module.path);
                    return true;
                }
        }
        return false;
    }

    // As the dynamic linker has it in this process.
    static bool find_in_process(const void *code, Segment &segment, Kept &kept)
    {
        Dl_info info{};
        link_map *module = nullptr;
        auto address = reinterpret_cast<std::uintptr_t>(code);
        if (dladdr1(code, &info, reinterpret_cast<void **>(&module), RTLD_DL_LINKMAP) == 0 ||
            module == nullptr)
            return false;
        LoadedCode loaded = loaded_segment_of(code);
        if (!loaded.holds(code))
            loaded = {address, address + 1};
        segment = {loaded.first, loaded.end, module->l_addr, path_of(module, kept.path), false, 0};
        return true;
    }

    // The main program's link map has no name: its file is /proc/self/exe.
    // A library's name is the one it was loaded by, made absolute.
    static bool path_of(const link_map *module, char (&path)[PATH_MAX])
    {
        if (module->l_name == nullptr || module->l_name[0] == '\0')
            return executable_path(path, sizeof path) > 0;
        if (realpath(module->l_name, path) == nullptr)
            std::snprintf(path, sizeof path, "%s", module->l_name);
        return path[0] == '/';
    }

    const LoadedModules *loaded_;
    Segment segments_[most] = {};
    // The names, in the library's memory rather than the stack's, which
    // may be small: one writer at a time.
    static Kept kept_[most];
    int count_ = 0, next_ = 0;
    mutable int last_ = -1;
};
CodeModules::Kept CodeModules::kept_[CodeModules::most];

// A wait for a mutex or the time it was held: its kind, the lock (its
// address, the same for every wait on it), a named critical's name, and
// where the construct is.
void write_mutex(Output &out, const Event &event, CodeModules &modules, CriticalNames &criticals)
{
    static const char *const waits[timeline_format::mutex_kinds] = {
        "espera del critical",      "espera del lock",   "espera del lock anidable",
        "espera del turno ordered", "espera del atomic", "espera para combinar las reduction"};
    static const char *const held[timeline_format::mutex_kinds] = {
        "en el critical",      "con el lock",  "con el lock anidable",
        "en su turno ordered", "en el atomic", "combinando las reduction"};
    int kind = static_cast<int>(event.first);
    // clang's critical around a reduction's combining is the combining.
    if (static_cast<Mutex>(kind) == Mutex::critical &&
        criticals.combines_reductions(static_cast<std::uintptr_t>(event.second)))
        kind = static_cast<int>(Mutex::reduction);
    out.put("\"name\":\"");
    out.put_string((event.category == Category::mutex_wait ? waits : held)[kind]);
    out.put("\",\"args\":{\"kind\":\"");
    out.put_string(timeline_format::name(static_cast<Mutex>(kind)));
    out.put("\",\"lock\":");
    out.put_integer(event.second);
    if (static_cast<Mutex>(kind) == Mutex::critical)
        if (const char *name = criticals.name_of(static_cast<std::uintptr_t>(event.second))) {
            out.put(",\"name\":");
            write_quoted(out, name);
        }
    modules.write(out, event.code, false);
}

// A taskloop's task: its taskloop's number, the iterations it ran, once
// told, and the taskloop's number of them, when told. The count is read
// first: a recorder that learns the iterations once the task's stretch has
// begun writes the first iteration before it.
void write_taskloop_part(Output &out, const Event &event)
{
    if (event.third <= 0)
        return;
    long long count = __atomic_load_n(&event.iteration_count, __ATOMIC_ACQUIRE);
    long long first = __atomic_load_n(&event.iteration_first, __ATOMIC_RELAXED);
    out.put(",\"taskloop\":");
    out.put_integer(event.third);
    if (count == splits)
        out.put(",\"splits\":true");
    if (count > 0) {
        out.put(",\"first\":");
        out.put_integer(first);
        out.put(",\"count\":");
        out.put_integer(count);
    }
    if (event.taskloop_iterations > 0) {
        out.put(",\"iterations\":");
        out.put_integer(event.taskloop_iterations);
    }
}

// The event's name, then its args up to their closing brace, which is left
// to the caller to add the CPU time before it.
void write_name_and_args(Output &out, const Event &event, CodeModules &modules,
                         CriticalNames &criticals)
{
    switch (event.category) {
    case Category::parallel: {
        // The third holds the league's bit and above it the run-sched-var
        // the team was forked with: its kind, as omp_sched_t numbers it,
        // and its chunk size.
        bool league = (event.third & 1) != 0;
        long long run_kind = event.third >> 1 & 7, run_chunk = event.third >> 8;
        out.put_string(league ? "\"name\":\"liga de equipos\",\"args\":{\"requested\":"
                              : "\"name\":\"región paralela\",\"args\":{\"requested\":");
        out.put_integer(event.first);
        out.put(",\"region\":");
        out.put_integer(event.region);
        out.put(",\"outer\":");
        out.put_integer(event.second);
        if (league)
            out.put(",\"league\":true");
        // omp_sched_t's kinds are Schedule's static, dynamic, guided and auto.
        if (run_kind >= 1 && run_kind <= 4) {
            out.put(",\"run_schedule\":\"");
            out.put_string(timeline_format::name(static_cast<Schedule>(run_kind)));
            out.put("\",\"run_chunk_size\":");
            out.put_integer(run_chunk);
        }
        modules.write(out, event.code, event.code_is_entry);
        return;
    }
    case Category::implicit_task:
        out.put_string(event.second != 0
                           ? "\"name\":\"tarea inicial del equipo\",\"args\":{\"team\":"
                           : "\"name\":\"tarea implícita\",\"args\":{\"team\":");
        out.put_integer(event.first);
        break;
    case Category::single:
        out.put_string(event.first != 0
                           ? "\"name\":\"single: lo ejecuta\",\"args\":{\"executor\":true"
                           : "\"name\":\"single: no lo ejecuta\",\"args\":{\"executor\":false");
        break;
    case Category::loop:
        out.put("\"name\":\"bucle\",\"args\":{\"region\":");
        out.put_integer(event.region);
        out.put(",\"schedule\":\"");
        out.put_string(
            timeline_format::name(static_cast<Schedule>(event.first & (scan_second_pass - 1))));
        out.put('"');
        if ((event.first & scan_second_pass) != 0)
            out.put(",\"pass\":2");
        if (event.second != unknown_count) {
            out.put(",\"chunk_size\":");
            out.put_integer(event.second);
        }
        if (event.third != unknown_count) {
            out.put(",\"iterations\":");
            out.put_integer(event.third);
        }
        modules.write(out, event.code, event.code_is_entry);
        return;
    case Category::chunk: {
        // The commonest event, some 150 bytes: written straight.
        char *at = out.room(256);
        at = append(at, "\"name\":\"chunk ");
        char *first = at;
        at = append_integer(at, event.first);
        auto first_length = static_cast<std::size_t>(at - first);
        at = append(at, "–");
        at = append_integer(at, event.first + event.second - 1);
        at = append(at, "\",\"args\":{\"first\":");
        at = append(at, first, first_length);
        at = append(at, ",\"count\":");
        at = append_integer(at, event.second);
        at = append(at, ",\"region\":");
        out.filled_to(append_integer(at, event.region));
        return;
    }
    case Category::barrier:
        out.put("\"name\":\"espera en la barrera\",\"args\":{\"kind\":\"");
        out.put_string(timeline_format::name(static_cast<Barrier>(event.first)));
        out.put('"');
        // The entry of the body whose last act was to jump to the barrier.
        modules.write(out, event.code, event.code_is_entry);
        break;
    case Category::task:
        out.put("\"name\":\"tarea explícita\",\"args\":{\"task\":");
        out.put_integer(event.first);
        out.put(",\"creator\":");
        out.put_integer(event.second);
        write_taskloop_part(out, event);
        out.put(",\"region\":");
        out.put_integer(event.region);
        modules.write(out, event.code, false);
        return;
    case Category::mutex_wait:
    case Category::mutex_held:
        write_mutex(out, event, modules, criticals);
        break;
    case Category::task_wait:
        out.put_string(event.first == static_cast<long long>(TaskWait::taskgroup)
                           ? "\"name\":\"espera en el taskgroup\",\"args\":{\"kind\":\"taskgroup\""
                           : "\"name\":\"espera en el taskwait\",\"args\":{\"kind\":\"taskwait\"");
        break;
    default:
        out.put("\"name\":\"master\",\"args\":{\"region\":");
        out.put_integer(event.region);
        return;
    }
    out.put(",\"region\":");
    out.put_integer(event.region);
}

// Whether the event's args tell the CPU time its thread consumed during it.
// A parallel region's does not: the region is the whole team's, and the
// time of the one thread that asked for it would read as the team's. Each
// thread's share is in its implicit task. Nor do a wait for a mutex and
// its hold, whose boundaries the recorders mark on the monotonic clock
// alone: what the thread consumed in them is in the chunk, task or
// implicit task they lie in.
bool tells_cpu(Category category)
{
    return category != Category::parallel && category != Category::mutex_wait &&
           category != Category::mutex_held;
}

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
// A fraction of a microsecond, in units of 1e-10 µs, as the point and its
// digits up to the last that is not 0; returns its length.
constexpr int spell_fraction(long long fraction, char (&digits)[11])
{
    digits[0] = '.';
    for (int k = 10; k >= 1; k--, fraction /= 10)
        digits[k] = static_cast<char>('0' + fraction % 10);
    int length = 11;
    while (digits[length - 1] == '0')
        length--;
    return length;
}

// Each of the 1024 fractions of a microsecond spelled once, when the
// library is compiled, since every event writes three; the spelling of a
// count that is negative (a CPU clock read out of order) is made as it
// comes.
class UnitsWriter {
  public:
    constexpr UnitsWriter()
    {
        for (long long fraction = 1; fraction < units_per_microsecond; fraction++)
            length_[fraction] =
                static_cast<unsigned char>(spell_fraction(fraction * 9765625, text_[fraction]));
    }
    // Up to 31 bytes: 20 of the whole microseconds and 11 of the fraction.
    char *spell(char *at, long long units) const
    {
        long long whole = units / units_per_microsecond;
        long long fraction = units % units_per_microsecond;
        at = append_integer(at, whole);
        if (fraction > 0) {
            // All 11 bytes, the fraction's spelling and what follows it,
            // in one copy of a known length.
            std::memcpy(at, text_[fraction], sizeof text_[fraction]);
            return at + length_[fraction];
        }
        if (fraction < 0) {
            char digits[11];
            return append(at, digits,
                          static_cast<std::size_t>(spell_fraction(fraction * 9765625, digits)));
        }
        return at;
    }

  private:
    char text_[units_per_microsecond][11] = {};
    unsigned char length_[units_per_microsecond] = {};
};
constexpr UnitsWriter units_writer;

// The rows a viewer shows, one for each thread of the operating system
// that recorded anything, so that the threads of two teams nested side by
// side never share one: an event's tid is its row, and its number in its
// team is in its args. The initial thread's row comes first, then the
// others in the order of the first team each was in and their numbers in
// it, so that a run without nested regions has its rows in the order of
// the thread numbers. Kept in a mapping of its own; without one, the rows
// follow the list of logs.
class Rows {
  public:
    explicit Rows(const ThreadLog *logs)
    {
        for (const ThreadLog *log = logs; log != nullptr; log = log->next())
            count_ += log->count() > 0 ? 1 : 0;
        if (count_ > 0) {
            bytes_ = sizeof(const ThreadLog *) * static_cast<std::size_t>(count_);
            void *memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                                MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
            if (memory != MAP_FAILED)
                rows_ = static_cast<const ThreadLog **>(memory);
        }
        if (rows_ == nullptr) {
            logs_ = logs;
            return;
        }
        int row = 0;
        for (const ThreadLog *log = logs; log != nullptr; log = log->next())
            if (log->count() > 0)
                rows_[row++] = log;
        // std::sort, which takes no memory (the recorders load no C++
        // runtime); two logs that began alike keep their addresses' order.
        std::sort(rows_, rows_ + count_, [](const ThreadLog *one, const ThreadLog *other) {
            const Event &first = one->event(0), &second = other->event(0);
            if (first.region != second.region)
                return first.region < second.region;
            if (first.thread != second.thread)
                return first.thread < second.thread;
            return std::less<const ThreadLog *>()(one, other);
        });
    }
    Rows(const Rows &) = delete;
    Rows &operator=(const Rows &) = delete;
    ~Rows()
    {
        if (rows_ != nullptr)
            munmap(static_cast<void *>(rows_), bytes_);
    }
    int count() const { return count_; }
    // The log of row `row`, from 0 to count() - 1, asked for in order.
    const ThreadLog *log(int row)
    {
        if (rows_ != nullptr)
            return rows_[row];
        while (logs_->count() == 0)
            logs_ = logs_->next();
        const ThreadLog *log = logs_;
        logs_ = logs_->next();
        return log;
    }

  private:
    const ThreadLog **rows_ = nullptr;
    const ThreadLog *logs_ = nullptr;
    int count_ = 0;
    std::size_t bytes_ = 0;
};

// Returns the moment of the run's first event, found in the same pass.
long long write_metadata(Output &out, const Run &run, const ThreadLog *logs, int rows)
{
    out.put("{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":");
    out.put_integer(run.pid);
    out.put(",\"tid\":0,\"args\":{\"name\":");
    write_quoted(out, run.program);
    out.put("}}");
    long long start = LLONG_MAX;
    for (const ThreadLog *log = logs; log != nullptr; log = log->next())
        for (int k = 0; k < log->count(); k++)
            start = std::min(start, log->event(k).begin);
    for (int row = 0; row < rows; row++) {
        out.put(",\n{\"name\":\"thread_name\",\"ph\":\"M\",\"pid\":");
        out.put_integer(run.pid);
        out.put(",\"tid\":");
        out.put_integer(row);
        out.put(",\"args\":{\"name\":\"thread ");
        out.put_integer(row);
        out.put("\"}},\n{\"name\":\"thread_sort_index\",\"ph\":\"M\",\"pid\":");
        out.put_integer(run.pid);
        out.put(",\"tid\":");
        out.put_integer(row);
        out.put(",\"args\":{\"sort_index\":");
        out.put_integer(row);
        out.put("}}");
    }
    return start;
}

// The ends of the first `count` events of a log, as the writer reads
// them: a thread may still be recording while its log is written (a
// program that exits inside a region leaves the rest of its team
// running), and an event found open must stay open on every later look,
// or one that ended since would end past the open event around it that
// was ended at the thread's last moment seen. An end, once written, never
// changes: until an event is found open each end is read from the log as
// it is needed, and every event before it was found ended. From the first
// one found open, the ends of it and of those after it are read once into
// a mapping of their own (as a rule no event is open, and none is made);
// without one, each end is read as it is needed.
class EndsRead {
  public:
    EndsRead(const ThreadLog &log, int count) : log_(log), count_(count) {}
    EndsRead(const EndsRead &) = delete;
    EndsRead &operator=(const EndsRead &) = delete;
    ~EndsRead()
    {
        if (ends_ != nullptr)
            munmap(ends_, bytes_);
    }
    // Event `k`, the first found open, and those after it read once.
    void keep_from(int k)
    {
        bytes_ = sizeof(Ends) * static_cast<std::size_t>(count_ - k);
        void *memory = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE,
                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (memory == MAP_FAILED)
            return;
        ends_ = static_cast<Ends *>(memory);
        from_ = k;
        ends_[0] = {0, 0};
        for (int j = k + 1; j < count_; j++) {
            // The CPU time is written before the end: valid once the end is.
            Ends &kept = ends_[j - k];
            kept.end = log_.end_of(j);
            kept.cpu_end = kept.end != 0 ? log_.cpu_end_of(j) : 0;
        }
    }
    long long end(int k) const
    {
        return ends_ != nullptr && k >= from_ ? ends_[k - from_].end : log_.end_of(k);
    }
    long long cpu_end(int k) const
    {
        return ends_ != nullptr && k >= from_ ? ends_[k - from_].cpu_end : log_.cpu_end_of(k);
    }

  private:
    struct Ends {
        long long end, cpu_end;
    };
    const ThreadLog &log_;
    int count_;
    Ends *ends_ = nullptr;
    int from_ = 0;
    std::size_t bytes_ = 0;
};

// The last moment a thread's log tells, on each clock, of its first
// `count` events.
void last_moments(const ThreadLog &log, const EndsRead &ends, int count, long long &seen,
                  long long &cpu)
{
    for (int j = 0; j < count; j++) {
        seen = std::max({seen, log.event(j).begin, ends.end(j)});
        cpu = std::max(cpu, log.event(j).cpu_begin);
        if (ends.end(j) != 0)
            cpu = std::max(cpu, ends.cpu_end(j));
    }
}

// The last moment that any log tells, on the wall clock.
long long last_moment(const ThreadLog *logs)
{
    long long last = 0;
    for (const ThreadLog *log = logs; log != nullptr; log = log->next())
        for (int k = 0; k < log->count(); k++)
            last = std::max({last, log->event(k).begin, log->end_of(k)});
    return last;
}

// An event's times, in units since the run's first event: its begin, its
// end, the CPU time its thread used in it (no more than the time that
// passed), and whether it was still open where the run was cut.
struct EventTimes {
    long long begin, end, cpu;
    bool cut;
};

// Text that many events share, spelled once: what closes an event's args
// and opens its ts, for each category, and what ends every event of a row.
struct Spelled {
    char text[64];
    std::size_t length;
};

class SharedText {
  public:
    explicit SharedText(long long pid)
    {
        char *at = pid_.text;
        at = append(at, ",\"pid\":");
        pid_.length = static_cast<std::size_t>(append_integer(at, pid) - pid_.text);
        for (int c = 0; c < categories; c++) {
            Spelled &close = closings_[c];
            const char *name = timeline_format::category_names[c];
            at = append(close.text, "},\"cat\":\"");
            at = append(at, name, std::strlen(name));
            at = append(at, "\",\"ph\":\"X\",\"ts\":");
            close.length = static_cast<std::size_t>(at - close.text);
        }
    }
    // ,"pid":P,"tid":ROW}
    void start_row(int row)
    {
        char *at = append(row_.text, pid_.text, pid_.length);
        at = append(at, ",\"tid\":");
        at = append_integer(at, row);
        *at++ = '}';
        row_.length = static_cast<std::size_t>(at - row_.text);
    }
    const Spelled &row() const { return row_; }
    const Spelled &closing(Category category) const
    {
        return closings_[static_cast<int>(category)];
    }

  private:
    Spelled pid_{}, row_{};
    Spelled closings_[categories]{};
};

// What follows an event's name and args: its CPU time, for a category that
// tells it, its thread's number in its team, the cut, and where and when.
void write_times_and_row(Output &out, const Event &event, const EventTimes &times,
                         const SharedText &shared)
{
    // At most 38 + 30 + 11 + 64 + 31 + 38 + 64 bytes.
    char *at = out.room(320);
    if (tells_cpu(event.category)) {
        at = append(at, ",\"cpu\":");
        at = units_writer.spell(at, times.cpu);
    }
    at = append(at, ",\"thread\":");
    at = append_integer(at, event.thread);
    if (times.cut)
        at = append(at, ",\"cut\":true");
    const Spelled &closing = shared.closing(event.category);
    at = append(at, closing.text, closing.length);
    at = units_writer.spell(at, times.begin);
    at = append(at, ",\"dur\":");
    at = units_writer.spell(at, times.end - times.begin);
    out.filled_to(append(at, shared.row().text, shared.row().length));
}

// Whether the file at `path` is the program named `program`, its file's
// own name.
bool same_program(const char *path, const char *program)
{
    const char *slash = std::strrchr(path, '/');
    return program != nullptr && std::strcmp(slash != nullptr ? slash + 1 : path, program) == 0;
}

void write_events(Output &out, const Run &run, const ThreadLog *logs, Rows &rows, long long start)
{
    // Times count from the first event of the run; an event still open at
    // the end (a thread the runtime never ended) ends at its thread's last
    // moment seen, on both clocks (in a run a signal ended, at the run's
    // last moment seen, on the wall clock). The CPU time during an event is counted
    // like its duration: each reading of the thread's CPU clock is rounded
    // to units once, and the event's is the difference of the two counts.
    // At a boundary the two clocks are read one after the other, and the
    // CPU clock counts whatever the thread spent between the reads: as a
    // rule a fraction of a microsecond, but on a virtual machine whose CPU
    // the host took away right then, as long as it was gone, which the
    // guest charges to the thread. A thread cannot consume more CPU time
    // than the time that passed, so what goes beyond the duration is the
    // reading's and is left out.
    CodeModules modules(run.modules);
    CriticalNames criticals;
    // Written for a process that has ended, from the files it had loaded:
    // the first is the program's own, the one its named criticals are in.
    if (run.modules != nullptr && run.modules->count > 0)
        if (const LoadedModule &own = run.modules->modules[0]; same_program(own.path, run.program))
            criticals.load_file(own.path, own.base);
    SharedText shared(run.pid);
    // In a run that a signal ended, whatever was open then was open until
    // the last moment any thread recorded, the closest the logs tell of
    // when the program died: a region another thread was still working in
    // does not end at the last moment of the thread that began it. The
    // process is gone, and its logs no longer change.
    // A program that called exit() inside a region may still run as its
    // timeline is written: what it left open ends at its thread's last
    // moment seen, as at any end.
    bool ended = run.cut != nullptr && std::strcmp(run.cut, timeline_format::exit_cut) != 0;
    long long run_end = ended ? last_moment(logs) : 0;
    for (int row = 0; row < rows.count(); row++) {
        const ThreadLog *log = rows.log(row);
        shared.start_row(row);
        int count = log->count();
        EndsRead ends(*log, count);
        // The thread's last moment, found when an event is found open: as
        // a rule none is, and the log is read once more only then.
        bool last_found = false;
        long long last_seen = 0, last_cpu = 0;
        for (int k = 0; k < count; k++) {
            const Event &event = log->event(k);
            long long end = ends.end(k);
            if (end == 0 && !last_found) {
                last_found = true;
                ends.keep_from(k);
                last_moments(*log, ends, count, last_seen, last_cpu);
                if (ended)
                    last_seen = run_end;
            }
            long long cpu_end = end != 0 ? ends.cpu_end(k) : last_cpu;
            EventTimes times;
            times.begin = units_since(event.begin, start);
            times.end = units_since(end != 0 ? end : last_seen, start);
            times.cpu =
                std::min(units_of(cpu_end) - units_of(event.cpu_begin), times.end - times.begin);
            times.cut = end == 0 && run.cut != nullptr;
            out.filled_to(append(out.room(3), ",\n{"));
            write_name_and_args(out, event, modules, criticals);
            write_times_and_row(out, event, times, shared);
        }
    }
}

void write_other_data(Output &out, const Run &run, long long dropped)
{
    out.put("\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":{\"tool\":");
    write_quoted(out, run.tool);
    out.put(",\"recorder\":");
    write_quoted(out, run.recorder);
    out.put(",\"program\":");
    write_quoted(out, run.program);
    out.put(",\"runtime\":");
    write_quoted(out, run.runtime);
    out.put(",\"openmp\":");
    out.put_integer(run.openmp);
    out.put(",\"chunks\":");
    out.put_string(run.chunks ? "true" : "false");
    out.put(",\"unseen\":[");
    for (const char *const *thing = run.unseen; thing != nullptr && *thing != nullptr; thing++) {
        if (thing != run.unseen)
            out.put(',');
        write_quoted(out, *thing);
    }
    out.put(']');
    if (run.loops_outside > 0) {
        out.put(",\"loops_outside\":");
        out.put_integer(run.loops_outside);
    }
    if (run.tasks_unseen > 0) {
        out.put(",\"tasks_unseen\":");
        out.put_integer(run.tasks_unseen);
    }
    if (run.cut != nullptr) {
        out.put(",\"cut\":");
        write_quoted(out, run.cut);
    }
    out.put(",\"dropped\":");
    out.put_integer(dropped);
    out.put("}}\n");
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

namespace {

// Whether a region was still running as the timeline is written: the
// program called exit() inside it, and whatever was open then is cut there.
bool region_open(const ThreadLog *logs)
{
    for (const ThreadLog *log = logs; log != nullptr; log = log->next())
        for (int k = 0; k < log->count(); k++)
            if (log->event(k).category == Category::parallel && log->end_of(k) == 0)
                return true;
    return false;
}

}  // namespace

int write_timeline(int fd, const Run &recorded, const ThreadLog *logs)
{
    Run run = recorded;
    if (run.cut == nullptr && region_open(logs))
        run.cut = timeline_format::exit_cut;
    Output out(fd);
    out.put("{\"");
    out.put(timeline_format::version_member);
    out.put("\":");
    out.put_integer(timeline_format::version);
    out.put(",\"traceEvents\":[\n");
    Rows rows(logs);
    long long start = write_metadata(out, run, logs, rows.count());
    write_events(out, run, logs, rows, start);
    write_other_data(out, run, dropped_events(logs));
    out.flush();
    return out.error();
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
    } else {
        error = write_timeline(fd, run, logs);
        if (close(fd) != 0 && error == 0)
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
    // Under tracemap run (which hands the recorder a folder for its logs)
    // tracemap says the loss itself, of the run, not of a file of its own
    // folder that is gone by the time it is read.
    const char *logs_folder = std::getenv("TRACEMAP_LOGS");
    if (long long dropped = dropped_events(logs);
        dropped > 0 && (logs_folder == nullptr || *logs_folder == '\0'))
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
