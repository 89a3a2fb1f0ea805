#include "timeline.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

namespace {

// Names read beside the programs' Spanish output; `cat` is fixed, for tools.
const char *category_name(Category category)
{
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
std::string quoted(const char *text)
{
    std::string out = "\"";
    for (const char *c = text; *c != '\0'; c++) {
        auto byte = static_cast<unsigned char>(*c);
        if (*c == '"' || *c == '\\') {
            out += '\\';
            out += *c;
        } else if (byte < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", byte);
            out += escape;
        } else {
            out += *c;
        }
    }
    return out + "\"";
}

std::string name_and_args(const Event &event)
{
    std::string first = std::to_string(event.first), second = std::to_string(event.second);
    switch (event.category) {
    case Category::parallel:
        return "\"name\":\"región paralela\",\"args\":{\"requested\":" + first + "}";
    case Category::implicit_task:
        return "\"name\":\"tarea implícita\",\"args\":{\"team\":" + first + "}";
    case Category::single:
        return event.first != 0
                   ? "\"name\":\"single: lo ejecuta\",\"args\":{\"executor\":true}"
                   : "\"name\":\"single: no lo ejecuta\",\"args\":{\"executor\":false}";
    case Category::loop:
        return "\"name\":\"bucle\",\"args\":{}";
    case Category::chunk:
        return "\"name\":\"chunk " + first + "–" + std::to_string(event.first + event.second - 1) +
               "\",\"args\":{\"first\":" + first + ",\"count\":" + second + "}";
    case Category::barrier:
        return std::string("\"name\":\"espera en la barrera\",\"args\":{\"kind\":\"") +
               barrier_kind(event.first) + "\"}";
    default:
        return "\"name\":\"master\",\"args\":{}";
    }
}

std::string microseconds(long long nanoseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%lld.%03lld", nanoseconds / 1000, nanoseconds % 1000);
    return text;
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
    errno = 0;
    std::fprintf(file, "{\"traceEvents\":[\n");
    bool first = true;
    for (const ThreadLog *log = logs; log != nullptr; log = log->next()) {
        int count = log->count();
        long long last_seen = 0;
        for (int k = 0; k < count; k++)
            last_seen = std::max({last_seen, log->event(k).begin, log->end_of(k)});
        for (int k = 0; k < count; k++) {
            const Event &event = log->event(k);
            long long end = log->end_of(k);
            if (end == 0)
                end = last_seen;
            std::fprintf(file,
                         "%s{%s,\"cat\":\"%s\",\"ph\":\"X\",\"ts\":%s,\"dur\":%s,\"pid\":%lld,"
                         "\"tid\":%d}",
                         first ? "" : ",\n", name_and_args(event).c_str(),
                         category_name(event.category), microseconds(event.begin - start).c_str(),
                         microseconds(end - event.begin).c_str(), run.pid, event.thread);
            first = false;
        }
    }
    std::fprintf(file,
                 "\n],\n\"displayTimeUnit\":\"ns\",\n\"otherData\":{\"tool\":\"libtracemap-ompt\","
                 "\"program\":%s,\"runtime\":%s,\"openmp\":%u,\"chunks\":%s,\"dropped\":%d}}\n",
                 quoted(run.program).c_str(), quoted(run.runtime).c_str(), run.openmp,
                 run.chunks ? "true" : "false", dropped);
    return std::ferror(file) ? (errno != 0 ? errno : EIO) : 0;
}
