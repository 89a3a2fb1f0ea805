// Any bytes as tracemap's standard input: the trace reader either refuses
// them with an InputError or returns a run that the maps can draw. Anything
// else (another exception, a crash, a sanitizer's report, a hang) is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "drawing.hpp"
#include "input.hpp"
#include "trace_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // fmemopen refuses an empty buffer; an empty input is one byte short of
    // the smallest, which the seeds cover.
    if (size == 0)
        return 0;
    std::FILE *input = fmemopen(const_cast<std::uint8_t *>(data), size, "r");
    if (input == nullptr)
        return 0;
    try {
        Drawing drawing;
        drawing.runs.push_back(read_trace(input));
        drawing.runs.back().label = "fuzz";
        terminal_map(drawing, TerminalStyle{});
        svg_map(drawing);
        // And on the smallest slide, on as many pages as it takes.
        drawing.svg_size = {320, 180};
        svg_map(drawing);
    } catch (const InputError &) {
    }
    std::fclose(input);
    return 0;
}
