// What writing a timeline costs per event, against its floor: the same
// bytes written from a plain buffer to the same place. Fills the logs of a
// team with a loop of chunks of made-up but fixed times (so that every run
// writes the same file), then in alternating pairs writes the timeline with
// the recorders' writer and the file it made with a plain write(2) of
// 256 KiB blocks, copied through a buffer of that size, into a new file
// beside it, renamed over it, as the writer does.
//
// With `critical` after PAIRS, each chunk holds a critical section
// entered, its wait and its hold, whose code is an address of this
// program: the writer names it by its file and address in the file, as
// for a lock, critical or task event of a real run.
//
// Usage: writer_cost PATH [THREADS [CHUNKS_PER_THREAD [PAIRS [critical]]]]
// Prints the median and the range, over the pairs, of each side's
// nanoseconds per event and of their ratio, and of the same plain write
// made again right after against the first, which is the noise.
#include "log.hpp"
#include "moment.hpp"
#include "timeline.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

long long clock_now()
{
    timespec time{};
    clock_gettime(CLOCK_MONOTONIC, &time);
    return static_cast<long long>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Each thread's implicit task, its loop and its chunks, 1 µs each, with a
// CPU time a little short of it.
void fill(int threads, int chunks, bool critical)
{
    const void *code = reinterpret_cast<const void *>(&fill);
    for (int thread = 0; thread < threads; thread++) {
        ThreadLog *log = ThreadLog::create();
        if (log == nullptr) {
            std::perror("ThreadLog::create");
            std::exit(1);
        }
        log->enter_team(thread, 1);
        long long time = 1000000 + thread * 37;
        log->begin(Category::implicit_task, {time, time / 2}, threads);
        log->begin(Category::loop, {time, time / 2}, static_cast<long long>(Schedule::dynamic), 1,
                   static_cast<long long>(chunks) * threads);
        for (int k = 0; k < chunks; k++) {
            long long first = static_cast<long long>(k) * threads + thread;
            log->begin(Category::chunk, {time, time / 2}, first, 1);
            if (critical) {
                int wait = log->begin_apart(Category::mutex_wait, {time + 100, 0},
                                            static_cast<long long>(Mutex::critical), 4096, code);
                log->end_apart(wait, {time + 300, 0});
                int held = log->begin_apart(Category::mutex_held, {time + 300, 0},
                                            static_cast<long long>(Mutex::critical), 4096, code);
                log->end_apart(held, {time + 400, 0});
            }
            time += 1000 + k % 13;
            log->end(Category::chunk, {time, time / 2 + 300});
        }
        log->end(Category::loop, {time, time / 2 + 400});
        log->end(Category::implicit_task, {time + 10, time / 2 + 410});
        log->leave_team();
    }
}

// The floor: the file's bytes, already in memory, copied through a buffer
// of the writer's size (256 KiB) and written block by block into a new file
// beside it, renamed over it (or into the device itself), as the writer
// does with what it formats.
void plain_write(const char *path, const std::vector<char> &bytes, bool device)
{
    std::string temporary = std::string(path) + ".plain";
    int fd = device ? open(path, O_WRONLY | O_CLOEXEC)
                    : open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        std::perror(path);
        std::exit(1);
    }
    static char block[std::size_t{1} << 18];
    for (std::size_t done = 0; done < bytes.size();) {
        std::size_t length = std::min(sizeof block, bytes.size() - done);
        std::memcpy(block, bytes.data() + done, length);
        for (std::size_t written = 0; written < length;) {
            ssize_t part = write(fd, block + written, length - written);
            if (part <= 0) {
                std::perror(path);
                std::exit(1);
            }
            written += static_cast<std::size_t>(part);
        }
        done += length;
    }
    close(fd);
    if (!device)
        rename(temporary.c_str(), path);
}

std::vector<char> contents(const char *path)
{
    std::vector<char> bytes;
    std::FILE *file = std::fopen(path, "rb");
    if (file == nullptr)
        return bytes;
    char block[1 << 16];
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;)
        bytes.insert(bytes.end(), block, block + got);
    std::fclose(file);
    return bytes;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print(const char *what, const std::vector<double> &values)
{
    std::printf("%-28s median %8.2f  min %8.2f  max %8.2f\n", what, median(values),
                *std::min_element(values.begin(), values.end()),
                *std::max_element(values.begin(), values.end()));
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr,
                     "usage: writer_cost PATH [THREADS [CHUNKS_PER_THREAD [PAIRS [critical]]]]\n");
        return 2;
    }
    const char *path = argv[1];
    int threads = argc > 2 ? std::atoi(argv[2]) : 4;
    int chunks = argc > 3 ? std::atoi(argv[3]) : 250000;
    int pairs = argc > 4 ? std::atoi(argv[4]) : 11;
    bool critical = argc > 5 && std::strcmp(argv[5], "critical") == 0;
    fill(threads, chunks, critical);
    long long events = 0;
    for (const ThreadLog *log = ThreadLog::all(); log != nullptr; log = log->next())
        events += log->count();

    static const char *const unseen[] = {"master", nullptr};
    Run run{"libtracemap-gomp", "gomp", "bench", 201511, true, unseen, "writer_cost", 4242};
    TimelinePlace place = timeline_place(path);
    std::string real_path = path;
    bool device = real_path.rfind("/dev/", 0) == 0 && real_path.rfind("/dev/shm/", 0) != 0;
    std::vector<char> bytes;
    std::vector<double> writer, plain, ratio, again, control;
    for (int pair = 0; pair < pairs + 1; pair++) {
        long long begin = clock_now();
        if (!write_timeline_file(place, run, ThreadLog::all()))
            return 1;
        long long middle = clock_now();
        if (bytes.empty())
            bytes = device ? std::vector<char>(1) : contents(path);
        plain_write(path, bytes, device);
        long long end = clock_now();
        plain_write(path, bytes, device);
        long long end_again = clock_now();
        if (pair == 0) {
            // The first pair warms the page cache and the file system.
            if (device) {
                // The bytes a device swallowed are the writer's own: the same
                // file written to memory first.
                std::string shm = "/dev/shm/writer_cost." + std::to_string(getpid());
                TimelinePlace beside = timeline_place(shm.c_str());
                write_timeline_file(beside, run, ThreadLog::all());
                bytes = contents(shm.c_str());
                unlink(shm.c_str());
                close(beside.folder);
            }
            continue;
        }
        double writer_ns = static_cast<double>(middle - begin) / static_cast<double>(events);
        double plain_ns = static_cast<double>(end - middle) / static_cast<double>(events);
        writer.push_back(writer_ns);
        plain.push_back(plain_ns);
        ratio.push_back(writer_ns / plain_ns);
        double again_ns = static_cast<double>(end_again - end) / static_cast<double>(events);
        again.push_back(again_ns);
        control.push_back(again_ns / plain_ns);
    }
    std::printf("%s: %lld events, %zu bytes (%.1f a event), %d pairs\n", path, events, bytes.size(),
                static_cast<double>(bytes.size()) / static_cast<double>(events), pairs);
    print("writer, ns per event", writer);
    print("plain write, ns per event", plain);
    print("writer / plain", ratio);
    print("plain again, ns per event", again);
    print("plain again / plain", control);
    return 0;
}
