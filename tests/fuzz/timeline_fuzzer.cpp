// Any bytes as a timeline file: the timeline reader either refuses them
// with an InputError or returns regions that the checks against a real
// trace of the same program, and then the maps, take without fault.
// Anything else (another exception, a crash, a sanitizer's report, a hang)
// is a fault.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

#include "drawing.hpp"
#include "input.hpp"
#include "run.hpp"
#include "timeline_reader.hpp"
#include "trace_reader.hpp"

namespace {

// The file each input is written to, and its name for the reader, which
// opens a path: a memory file, so that no input touches the disk.
int timeline_fd = -1;
std::string timeline_path;
// The trace the timeline is checked against: tunetrace's or blocksum's,
// as the seeds' timelines are of either.
Run traces[2];

Run read_trace_file(const char *path)
{
    std::FILE *file = std::fopen(path, "r");
    if (file == nullptr) {
        std::perror(path);
        std::exit(1);
    }
    Run run = read_trace(file);
    std::fclose(file);
    run.label = path;
    return run;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    timeline_fd = memfd_create("timeline", 0);
    if (timeline_fd < 0) {
        std::perror("memfd_create");
        std::exit(1);
    }
    timeline_path = "/proc/self/fd/" + std::to_string(timeline_fd);
    traces[0] = read_trace_file(FUZZ_TUNETRACE_TRACE);
    traces[1] = read_trace_file(FUZZ_BLOCKSUM_TRACE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (ftruncate(timeline_fd, 0) != 0 ||
        pwrite(timeline_fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    Timeline timeline;
    try {
        timeline = read_timeline(timeline_path, "fuzz");
    } catch (const InputError &) {
        return 0;
    }
    for (const Run &trace : traces) {
        try {
            Drawing drawing;
            drawing.runs.push_back(trace);
            add_timeline(drawing.runs.back(), timeline);
            terminal_map(drawing, TerminalStyle{});
            svg_map(drawing);
        } catch (const InputError &) {
        }
    }
    return 0;
}
