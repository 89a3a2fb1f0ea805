// What reading a timeline costs, against its floor: RapidJSON's SAX parse
// of the same file, with the flags tracemap's reader parses it with and
// through the same stream of 64 KiB blocks (bounded_file), into a handler
// that only counts what it is given. `read` is tracemap's reader, which
// checks each event as it arrives, keeps what it says and makes the
// regions of it; `parse` is the floor. Each run is one process, for
// pairs.py to time and /usr/bin/time to measure.
//
// Usage: reader_cost read|parse TIMELINE
#include <cstdio>
#include <cstring>
#include <exception>
#include <rapidjson/encodings.h>
#include <rapidjson/reader.h>

#include "bounded_file.hpp"
#include "run.hpp"
#include "timeline_reader.hpp"

namespace {

struct Counter : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Counter> {
    unsigned long long values = 0;
    bool Default()
    {
        values++;
        return true;
    }
    bool RawNumber(const char * /*text*/, rapidjson::SizeType /*length*/, bool /*copy*/)
    {
        return Default();
    }
};

int parse(const char *path)
{
    BoundedFile file(path, max_timeline_bytes);
    if (!file.opened()) {
        std::fprintf(stderr, "reader_cost: %s: %s\n", path, std::strerror(file.error()));
        return 1;
    }
    Counter counter;
    rapidjson::Reader parser;
    constexpr unsigned flags =
        rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;
    if (parser.Parse<flags>(file, counter).IsError()) {
        std::fprintf(stderr, "reader_cost: %s is no JSON\n", path);
        return 1;
    }
    std::printf("%llu values\n", counter.values);
    return 0;
}

int read(const char *path)
{
    try {
        Timeline timeline = read_timeline(path);
        std::size_t slices = 0;
        for (const Region &region : timeline.regions)
            for (const Thread &thread : region.threads)
                slices += thread.slices.size();
        std::printf("%zu regions, %zu slices\n", timeline.regions.size(), slices);
        return 0;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "reader_cost: %s\n", error.what());
        return 1;
    }
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && std::strcmp(argv[1], "parse") == 0)
        return parse(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "read") == 0)
        return read(argv[2]);
    std::fprintf(stderr, "usage: reader_cost read|parse TIMELINE\n");
    return 2;
}
