/*
 * Turns the threads' logs into one JSON object, walking the list twice. The first pass finds the
 * earliest begin, which becomes time zero, and adds up the dropped events; the second writes each
 * event with its start and duration. Facts about the whole run follow in "otherData". Write errors
 * are not checked call by call but once at the end, through the stream's error flag.
 */
#include "timeline.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>

namespace {

// Names read beside the programs' Spanish output; `cat` is fixed, for tools.
const char *category_name(Category category)
{
    // A category without a case here is written as "master", and likewise in write_name_and_args,
    // so a new one needs a case in both.
    switch (category) {
    case Category::parallel:
        return "parallel";
    case Category::implicit_task:
        return "implicit-task";
    case Category::single:
        return "single";
    case Category::loop:
        return "loop";
    case Category::chunk:
        return "chunk";
    case Category::barrier:
        return "barrier";
    default:
        return "master";
    }
}

const char *barrier_kind(long long kind)
{
    switch (static_cast<BarrierKind>(kind)) {
    case BarrierKind::explicit_barrier:
        return "explicit";
    case BarrierKind::single:
        return "single";
    case BarrierKind::loop:
        return "loop";
    default:
        return "region";
    }
}

// A JSON string: quotes, backslashes and control characters escaped.
void write_quoted(std::FILE *file, const char *text)
{
    std::fputc('"', file);
    for (const char *c = text; *c != '\0'; c++) {
        // Unsigned, so that the bytes of UTF-8 letters, negative where char is signed, are not
        // taken for control characters; they are copied as they are.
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

void write_name_and_args(std::FILE *file, const Event &event)
{
    switch (event.category) {
    case Category::parallel:
        std::fprintf(file, "\"name\":\"región paralela\",\"args\":{\"requested\":%lld}",
                     event.first);
        break;
    case Category::implicit_task:
        std::fprintf(file, "\"name\":\"tarea implícita\",\"args\":{\"team\":%lld}", event.first);
        break;
    case Category::single:
        std::fputs(event.first != 0
                       ? "\"name\":\"single: lo ejecuta\",\"args\":{\"executor\":true}"
                       : "\"name\":\"single: no lo ejecuta\",\"args\":{\"executor\":false}",
                   file);
        break;
    case Category::loop:
        std::fputs("\"name\":\"bucle\",\"args\":{}", file);
        break;
    case Category::chunk:
        // The name shows the last iteration, the arguments the count: first 4 and count 3 give
        // "chunk 4–6".
        std::fprintf(file, "\"name\":\"chunk %lld–%lld\",\"args\":{\"first\":%lld,\"count\":%lld}",
                     event.first, event.first + event.second - 1, event.first, event.second);
        break;
    case Category::barrier:
        std::fprintf(file, "\"name\":\"espera en la barrera\",\"args\":{\"kind\":\"%s\"}",
                     barrier_kind(event.first));
        break;
    default:
        std::fputs("\"name\":\"master\",\"args\":{}", file);
    }
}

// Microseconds with the nanoseconds as decimals.
void write_microseconds(std::FILE *file, long long nanoseconds)
{
    // The padding keeps the decimals in place: 1005 ns is written 1.005. The value must not be
    // negative, or the remainder would put a minus sign after the point.
    std::fprintf(file, "%lld.%03lld", nanoseconds / 1000, nanoseconds % 1000);
}

}  // namespace

int write_timeline(std::FILE *file, const Run &run, const ThreadLog *logs)
{
    // Times count from the first event of the run; an event still open at
    // the end (a thread the runtime never ended) ends at its thread's last
    // moment seen.
    long long start = LLONG_MAX;
    int dropped = 0;
    for (const ThreadLog *log = logs; log != nullptr; log = log->next()) {
        for (int k = 0; k < log->count(); k++)
            start = std::min(start, log->event(k).begin);
        dropped += log->dropped();
    }
    // Cleared so that the return below cannot report an error left from before the writing.
    errno = 0;
    std::fprintf(file, "{\"traceEvents\":[\n");
    bool first = true;
    for (const ThreadLog *log = logs; log != nullptr; log = log->next()) {
        // Read once, so that both loops below cover the same events even if the thread is still
        // adding more.
        int count = log->count();
        long long last_seen = 0;
        // Open events have end 0 and add only their begin. With one event open since 100 and
        // another from 150 to 300, the open one is written as ending at 300.
        for (int k = 0; k < count; k++)
            last_seen = std::max({last_seen, log->event(k).begin, log->end_of(k)});
        for (int k = 0; k < count; k++) {
            const Event &event = log->event(k);
            long long end = log->end_of(k);
            if (end == 0)
                end = last_seen;
            // JSON allows no trailing comma, so each event but the first writes the one before it;
            // `first` is shared by all the logs.
            std::fputs(first ? "{" : ",\n{", file);
            write_name_and_args(file, event);
            std::fprintf(file,
                         ",\"cat\":\"%s\",\"ph\":\"X\",\"ts\":", category_name(event.category));
            write_microseconds(file, event.begin - start);
            std::fputs(",\"dur\":", file);
            write_microseconds(file, end - event.begin);
            // The tid is the OpenMP number stored in the event, not one per log, so threads of
            // different teams can share a tid.
            std::fprintf(file, ",\"pid\":%lld,\"tid\":%d}", run.pid, event.thread);
            first = false;
        }
    }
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
    // A null list and an empty one both give "[]".
    for (const char *const *unseen = run.unseen; unseen != nullptr && *unseen != nullptr;
         unseen++) {
        if (unseen != run.unseen)
            std::fputc(',', file);
        write_quoted(file, *unseen);
    }
    std::fprintf(file, "],\"dropped\":%d}}\n", dropped);
    // The error flag stays set after any failed write, and EIO stands in when errno says nothing.
    // Data still in the stream's buffer has not been tried yet, so the caller must check its flush
    // or close too.
    return std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
}
