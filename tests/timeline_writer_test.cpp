// The recorders' timeline writer, in-process: the file it writes for a
// table of events of every category, byte for byte, and the module and
// address it names each code address by, looked up in this process.
#include "log.hpp"
#include "moment.hpp"
#include "timeline.hpp"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace {

// Address space that holds no file: the code addresses of the files that
// the tests make up, which a recorder saw loaded, lie in it, counted from
// its first byte.
const char *made_up_image()
{
    // Static, so the range is reserved once and each later call gives the same address. It is not
    // unmapped here, so module bounds and recorded codes built in different tests keep agreeing
    // with each other.
    static const char *image = [] {
        // 1 << 21 is 0x200000 bytes, and the highest made-up file in these tests ends at offset
        // 0x1a0000; a test that goes past 0x200000 needs a larger range. PROT_NONE is enough
        // because the addresses are compared and printed, never read through: a read would fault.
        // While the range is held, the loader cannot place a real library in it.
        void *reserved = mmap(nullptr, std::size_t{1} << 21, PROT_NONE,
                              MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        return reserved == MAP_FAILED ? nullptr : static_cast<const char *>(reserved);
    }();
    return image;
}

// The pointer form of an offset, as a log takes it; address_at gives the same place as the integer
// a LoadedModule holds. The two must count from the same byte: code_at(0x2010) has to fall between
// address_at(0x2000) and address_at(0x3000).
const void *code_at(std::uintptr_t offset) { return made_up_image() + offset; }

unsigned long long address_at(std::uintptr_t offset)
{
    return reinterpret_cast<std::uintptr_t>(made_up_image()) + offset;
}

// Two files a program had loaded, as a recorder saw them: the program at
// the image's first byte and a library whose path needs quoting 0x10000
// after it, each with two segments.
LoadedModules fake_modules()
{
    // Static because the LoadedModules returned points into this array, which must outlive the
    // call.
    static LoadedModule modules[2] = {};
    modules[0].base = address_at(0);
    modules[0].segments = 2;
    // The bounds leave a gap from 0x1000 to 0x2000 that belongs to no segment. Reported addresses
    // count from the base and not from the segment: a code at 0x2010, in the second segment, is
    // expected as 8208.
    modules[0].begin[0] = address_at(0);
    modules[0].end[0] = address_at(0x1000);
    modules[0].begin[1] = address_at(0x2000);
    modules[0].end[1] = address_at(0x3000);
    std::strcpy(modules[0].path, "/home/ana/lab/suma");
    modules[1].base = address_at(0x10000);
    modules[1].segments = 1;
    // The one segment starts 0x1000 past the base, so that base and segment start differ: a code
    // at 0x11234 is expected as 0x1234, which is 4660, and not as 0x234.
    modules[1].begin[0] = address_at(0x11000);
    modules[1].end[0] = address_at(0x19000);
    // The literal is cut before the b because a hex escape takes every hex digit that follows, and
    // \xadb would be one escape. The bytes c3 ad are a valid UTF-8 í and are expected unchanged;
    // the quotes need a JSON escape; ff is not valid in UTF-8 and is expected spelled out as text.
    std::strcpy(modules[1].path, "/opt/l\xc3\xad"
                                 "b \"x\"\xff"
                                 "/libtrabajo.so");
    return {modules, 2};
}

// A moment counted in microseconds from a fixed start, with a few odd nanoseconds added so that
// most spans are not whole. Wall time gains the remainder by 7 and CPU time the remainder by 3:
// at(10, 10) is 1000010003 ns and 500010001 ns. A span that is a multiple of 7 (wall) or 3 (CPU)
// comes out whole, since both its ends gain the same.
Moment at(long long microseconds, long long cpu_microseconds)
{
    return {1000000000 + microseconds * 1000 + microseconds % 7,
            500000000 + cpu_microseconds * 1000 + cpu_microseconds % 3};
}

// A team of two threads in one region: every category of event, with and
// without code, codes in both files, in none, and repeated; a nest of
// constructs; and, on the second thread, a chunk and a task wait left
// open, as a thread the runtime never ended leaves them.
void record_table()
{
    // Creation order matters: the expected text has the first log as thread 0 and the second as
    // thread 1. The ASSERT macros below return from the function they stand in, which is why this
    // one returns void.
    ThreadLog *first = ThreadLog::create(), *second = ThreadLog::create();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // The expected text has this as region 1, which holds only if no region number was taken
    // before in the process. The other tests therefore call table_logs() before they take one.
    int region = ThreadLog::next_region();
    // The region opens before the thread enters the team and is closed after the loop, so its
    // event surrounds the whole of the first thread's work and is expected with "outer":0.
    first->begin_region(at(0, 0), region, 2, code_at(0x120), true, false, 2, 4);
    for (int thread = 0; thread < 2; thread++) {
        ThreadLog &log = thread == 0 ? *first : *second;
        // The second thread runs 3 microseconds behind the first, so the same steps get other
        // nanosecond remainders and are rounded differently.
        long long t = 10 + thread * 3;
        log.enter_team(thread, region);
        log.begin(Category::implicit_task, at(t, t), 2);
        log.begin(Category::loop, at(t + 1, t + 1), static_cast<long long>(Schedule::dynamic), 1,
                  100, code_at(0x200));
        for (long long k = 0; k < 3; k++) {
            // The two threads share out the iterations: the first gets 0, 2 and 4, the second 1, 3
            // and 5. Each chunk takes 7 microseconds of wall time and 6 of CPU time, so the
            // remainders cancel and the expected spans are exactly 7 and 6.
            log.begin(Category::chunk, at(t + 2 + 10 * k, t + 2 + 9 * k), 2 * k + thread, 1);
            // An event begun apart is closed by the number begin_apart returns, while end() is
            // given a category. The wait ends at the very moment the hold begins, and both lie
            // inside the open chunk.
            int wait =
                log.begin_apart(Category::mutex_wait, at(t + 3 + 10 * k, t + 3 + 9 * k),
                                static_cast<long long>(Mutex::critical), 4096, code_at(0x2010));
            log.end_apart(wait, at(t + 5 + 10 * k, t + 4 + 9 * k));
            int held =
                log.begin_apart(Category::mutex_held, at(t + 5 + 10 * k, t + 4 + 9 * k),
                                static_cast<long long>(Mutex::critical), 4096, code_at(0x2010));
            log.end_apart(held, at(t + 7 + 10 * k, t + 6 + 9 * k));
            log.end(Category::chunk, at(t + 9 + 10 * k, t + 8 + 9 * k));
        }
        log.end(Category::loop, at(t + 40, t + 35));
        // The barrier starts at the moment the loop ended, and the task and the lock wait below
        // nest inside it. The final true is expected as "entry":true beside the address.
        log.begin(Category::barrier, at(t + 40, t + 35),
                  static_cast<long long>(Barrier::explicit_or_static_loop), 0, 0, code_at(0x11234),
                  true);
        // Each thread runs a task with the other thread's number as its creator: task 1 by creator
        // 1 on thread 0, task 2 by creator 0 on thread 1. Mixing up the two fields would show in
        // the text.
        log.begin(Category::task, at(t + 41, t + 36), 1 + thread, 1 - thread, 0, code_at(0x12000));
        // Offset 0x8000 lies past the program's last segment, which ends at 0x3000, and before the
        // library's, which starts at 0x11000. The event is therefore expected with no module or
        // address.
        int lock = log.begin_apart(Category::mutex_wait, at(t + 42, t + 37),
                                   static_cast<long long>(Mutex::nest_lock), 8192, code_at(0x8000));
        log.end_apart(lock, at(t + 43, t + 37));
        log.end(Category::task, at(t + 44, t + 38));
        log.end(Category::barrier, at(t + 45, t + 39));
        log.begin(Category::single, at(t + 45, t + 39), thread == 0 ? 1 : 0);
        log.end(Category::single, at(t + 46, t + 40));
        // The second-pass mark shares one value with the schedule, and the writer has to take them
        // apart: "schedule":"static" and "pass":2 are expected. The unknown counts are expected to
        // be left out, not written as numbers.
        log.begin(Category::loop, at(t + 46, t + 40),
                  static_cast<long long>(Schedule::static_schedule) | scan_second_pass,
                  unknown_count, unknown_count, code_at(0x204));
        log.end(Category::loop, at(t + 47, t + 41));
        if (thread == 0) {
            log.begin(Category::master, at(t + 47, t + 41));
            log.end(Category::master, at(t + 48, t + 42));
            log.begin(Category::task_wait, at(t + 48, t + 42),
                      static_cast<long long>(TaskWait::taskwait));
            log.end(Category::task_wait, at(t + 49, t + 43));
            log.end(Category::implicit_task, at(t + 50, t + 44));
            log.leave_team();
        } else {
            // From here the second thread's implicit task, task wait and chunk stay open and it
            // does not leave the team. They are expected to end at its last recorded moment, t +
            // 49 = 62: the implicit task from 13 lasts 49, the wait from 61 about 1, and the
            // chunk, begun at 62, 0.
            log.begin(Category::task_wait, at(t + 48, t + 42),
                      static_cast<long long>(TaskWait::taskgroup));
            log.begin(Category::chunk, at(t + 49, t + 43), 7, 2);
        }
    }
    first->end(Category::parallel, at(70, 60));
}

const ThreadLog *table_logs()
{
    // The table is recorded once however many tests ask for it, and the value of ThreadLog::all()
    // from that moment is kept. Tests that add a log of their own call ThreadLog::all() again to
    // have it written as well.
    static const ThreadLog *logs = [] {
        record_table();
        return ThreadLog::all();
    }();
    return logs;
}

// What the writer writes for `run`, read back from memory of its own.
std::string written(const Run &run, const ThreadLog *logs = table_logs())
{
    // EXPECT is used here because ASSERT cannot stand in a function that returns a value; a
    // failure is reported and the text is still returned for the caller to compare.
    int fd = memfd_create("timeline", MFD_CLOEXEC);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write_timeline(fd, run, logs), 0);
    std::string text;
    char block[4096];
    // Writing leaves the file offset at the end, so without this seek the reads would find
    // nothing.
    lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;)
        text.append(block, static_cast<std::size_t>(got));
    close(fd);
    return text;
}

// The null pointer ends the list; the two names before it are expected under "unseen".
const char *const unseen[] = {"master", "static-loop", nullptr};

::Run table_run()
{
    // The members not given here keep their defaults. Where a test sets no modules, codes are
    // expected to be named from the files loaded in this process.
    return {"libtracemap-gomp", "gomp", "GNU libgomp 12", 201511, true, unseen, "suma", 4242};
}

TEST(TimelineWriter, WritesTheTableAsItAlwaysHas)
{
    // Static so that the pointer put in the run stays valid. The run's type is written with a
    // leading :: because inside a TEST body plain Run would find the member function of
    // testing::Test.
    static const LoadedModules modules = fake_modules();
    ::Run run = table_run();
    run.modules = &modules;
    run.loops_outside = 2;
    run.tasks_unseen = 1;
    // The literal is raw, so its backslashes are those of the output: \\xff is an escaped
    // backslash and xff. Events come log by log, each in the order they began, and the earliest
    // moment stands at ts 1. Times are in microseconds rounded to the nearest 1024th: the first
    // critical wait runs from 13006 to 15001 ns, and 1995 ns is 2042.88 of 1024, so 2043 / 1024 =
    // 1.9951171875.
    const char expected[] = R"json({"formatVersion":2,"traceEvents":[
{"name":"process_name","ph":"M","pid":4242,"tid":0,"args":{"name":"suma"}},
{"name":"thread_name","ph":"M","pid":4242,"tid":0,"args":{"name":"thread 0"}},
{"name":"thread_sort_index","ph":"M","pid":4242,"tid":0,"args":{"sort_index":0}},
{"name":"thread_name","ph":"M","pid":4242,"tid":1,"args":{"name":"thread 1"}},
{"name":"thread_sort_index","ph":"M","pid":4242,"tid":1,"args":{"sort_index":1}},
{"name":"región paralela","args":{"requested":2,"region":1,"outer":0,"run_schedule":"dynamic","run_chunk_size":4,"module":"/home/ana/lab/suma","address":288,"entry":true,"thread":0},"cat":"parallel","ph":"X","ts":1,"dur":70,"pid":4242,"tid":0},
{"name":"tarea implícita","args":{"team":2,"region":1,"cpu":43.9990234375,"thread":0},"cat":"implicit-task","ph":"X","ts":11.0029296875,"dur":50.0009765625,"pid":4242,"tid":0},
{"name":"bucle","args":{"region":1,"schedule":"dynamic","chunk_size":1,"iterations":100,"module":"/home/ana/lab/suma","address":512,"cpu":33.998046875,"thread":0},"cat":"loop","ph":"X","ts":12.00390625,"dur":38.9970703125,"pid":4242,"tid":0},
{"name":"chunk 0–0","args":{"first":0,"count":1,"region":1,"cpu":6,"thread":0},"cat":"chunk","ph":"X","ts":13.0048828125,"dur":7,"pid":4242,"tid":0},
{"name":"espera del critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":0},"cat":"mutex-wait","ph":"X","ts":14.005859375,"dur":1.9951171875,"pid":4242,"tid":0},
{"name":"en el critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":0},"cat":"mutex-held","ph":"X","ts":16.0009765625,"dur":2.001953125,"pid":4242,"tid":0},
{"name":"chunk 2–2","args":{"first":2,"count":1,"region":1,"cpu":6,"thread":0},"cat":"chunk","ph":"X","ts":23.0009765625,"dur":7,"pid":4242,"tid":0},
{"name":"espera del critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":0},"cat":"mutex-wait","ph":"X","ts":24.001953125,"dur":2.001953125,"pid":4242,"tid":0},
{"name":"en el critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":0},"cat":"mutex-held","ph":"X","ts":26.00390625,"dur":2.001953125,"pid":4242,"tid":0},
{"name":"chunk 4–4","args":{"first":4,"count":1,"region":1,"cpu":6,"thread":0},"cat":"chunk","ph":"X","ts":33.00390625,"dur":7,"pid":4242,"tid":0},
{"name":"espera del critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":0},"cat":"mutex-wait","ph":"X","ts":34.0048828125,"dur":1.9951171875,"pid":4242,"tid":0},
{"name":"en el critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":0},"cat":"mutex-held","ph":"X","ts":36,"dur":2.001953125,"pid":4242,"tid":0},
{"name":"espera en la barrera","args":{"kind":"explicit-or-static-loop","module":"/opt/líb \"x\"\\xff/libtrabajo.so","address":4660,"entry":true,"region":1,"cpu":4.0009765625,"thread":0},"cat":"barrier","ph":"X","ts":51.0009765625,"dur":5.0048828125,"pid":4242,"tid":0},
{"name":"tarea explícita","args":{"task":1,"creator":1,"region":1,"module":"/opt/líb \"x\"\\xff/libtrabajo.so","address":8192,"cpu":1.9990234375,"thread":0},"cat":"task","ph":"X","ts":52.001953125,"dur":3.0029296875,"pid":4242,"tid":0},
{"name":"espera del lock anidable","args":{"kind":"nest_lock","lock":8192,"region":1,"thread":0},"cat":"mutex-wait","ph":"X","ts":53.0029296875,"dur":1.0009765625,"pid":4242,"tid":0},
{"name":"single: lo ejecuta","args":{"executor":true,"region":1,"cpu":0.994140625,"thread":0},"cat":"single","ph":"X","ts":56.005859375,"dur":0.994140625,"pid":4242,"tid":0},
{"name":"bucle","args":{"region":1,"schedule":"static","pass":2,"module":"/home/ana/lab/suma","address":516,"cpu":0.998046875,"thread":0},"cat":"loop","ph":"X","ts":57,"dur":1.0009765625,"pid":4242,"tid":0},
{"name":"master","args":{"region":1,"cpu":1.0009765625,"thread":0},"cat":"master","ph":"X","ts":58.0009765625,"dur":1.0009765625,"pid":4242,"tid":0},
{"name":"espera en el taskwait","args":{"kind":"taskwait","region":1,"cpu":1.0009765625,"thread":0},"cat":"task-wait","ph":"X","ts":59.001953125,"dur":1.0009765625,"pid":4242,"tid":0},
{"name":"tarea implícita","args":{"team":2,"region":1,"cpu":43.0009765625,"thread":1},"cat":"implicit-task","ph":"X","ts":14.005859375,"dur":49,"pid":4242,"tid":1},
{"name":"bucle","args":{"region":1,"schedule":"dynamic","chunk_size":1,"iterations":100,"module":"/home/ana/lab/suma","address":512,"cpu":33.998046875,"thread":1},"cat":"loop","ph":"X","ts":15,"dur":39.00390625,"pid":4242,"tid":1},
{"name":"chunk 1–1","args":{"first":1,"count":1,"region":1,"cpu":6,"thread":1},"cat":"chunk","ph":"X","ts":16.0009765625,"dur":7,"pid":4242,"tid":1},
{"name":"espera del critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":1},"cat":"mutex-wait","ph":"X","ts":17.001953125,"dur":2.001953125,"pid":4242,"tid":1},
{"name":"en el critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":1},"cat":"mutex-held","ph":"X","ts":19.00390625,"dur":2.001953125,"pid":4242,"tid":1},
{"name":"chunk 3–3","args":{"first":3,"count":1,"region":1,"cpu":6,"thread":1},"cat":"chunk","ph":"X","ts":26.00390625,"dur":7,"pid":4242,"tid":1},
{"name":"espera del critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":1},"cat":"mutex-wait","ph":"X","ts":27.0048828125,"dur":1.9951171875,"pid":4242,"tid":1},
{"name":"en el critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":1},"cat":"mutex-held","ph":"X","ts":29,"dur":2.001953125,"pid":4242,"tid":1},
{"name":"chunk 5–5","args":{"first":5,"count":1,"region":1,"cpu":6,"thread":1},"cat":"chunk","ph":"X","ts":36,"dur":7,"pid":4242,"tid":1},
{"name":"espera del critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":1},"cat":"mutex-wait","ph":"X","ts":37.0009765625,"dur":2.001953125,"pid":4242,"tid":1},
{"name":"en el critical","args":{"kind":"critical","lock":4096,"module":"/home/ana/lab/suma","address":8208,"region":1,"thread":1},"cat":"mutex-held","ph":"X","ts":39.0029296875,"dur":2.001953125,"pid":4242,"tid":1},
{"name":"espera en la barrera","args":{"kind":"explicit-or-static-loop","module":"/opt/líb \"x\"\\xff/libtrabajo.so","address":4660,"entry":true,"region":1,"cpu":4.0009765625,"thread":1},"cat":"barrier","ph":"X","ts":54.00390625,"dur":4.998046875,"pid":4242,"tid":1},
{"name":"tarea explícita","args":{"task":2,"creator":0,"region":1,"module":"/opt/líb \"x\"\\xff/libtrabajo.so","address":8192,"cpu":1.9990234375,"thread":1},"cat":"task","ph":"X","ts":55.0048828125,"dur":2.99609375,"pid":4242,"tid":1},
{"name":"espera del lock anidable","args":{"kind":"nest_lock","lock":8192,"region":1,"thread":1},"cat":"mutex-wait","ph":"X","ts":56.005859375,"dur":0.994140625,"pid":4242,"tid":1},
{"name":"single: no lo ejecuta","args":{"executor":false,"region":1,"cpu":1.0009765625,"thread":1},"cat":"single","ph":"X","ts":59.001953125,"dur":1.0009765625,"pid":4242,"tid":1},
{"name":"bucle","args":{"region":1,"schedule":"static","pass":2,"module":"/home/ana/lab/suma","address":516,"cpu":0.998046875,"thread":1},"cat":"loop","ph":"X","ts":60.0029296875,"dur":1.0009765625,"pid":4242,"tid":1},
{"name":"espera en el taskgroup","args":{"kind":"taskgroup","region":1,"cpu":1.0009765625,"thread":1},"cat":"task-wait","ph":"X","ts":62.0048828125,"dur":1.0009765625,"pid":4242,"tid":1},
{"name":"chunk 7–8","args":{"first":7,"count":2,"region":1,"cpu":0,"thread":1},"cat":"chunk","ph":"X","ts":63.005859375,"dur":0,"pid":4242,"tid":1}
],
"displayTimeUnit":"ns",
"otherData":{"tool":"libtracemap-gomp","recorder":"gomp","program":"suma","runtime":"GNU libgomp 12","openmp":201511,"chunks":true,"unseen":["master","static-loop"],"loops_outside":2,"tasks_unseen":1,"dropped":0}}
)json";
    EXPECT_EQ(written(run), expected);
}

// Where the dynamic linker says `code` is: its file's absolute path and
// the address in it; "" when in none.
std::string where(const void *code)
{
    // The link map is asked for because it holds the load offset taken off below. dladdr1 returns
    // 0 for an address in no loaded file, such as one on the heap.
    Dl_info info{};
    link_map *module = nullptr;
    if (dladdr1(code, &info, reinterpret_cast<void **>(&module), RTLD_DL_LINKMAP) == 0 ||
        module == nullptr)
        return "";
    char path[PATH_MAX];
    // The dynamic linker gives the main program an empty name, so its path is found through
    // /proc/self/exe, which realpath then resolves to the real file.
    const char *name = module->l_name[0] != '\0' ? module->l_name : "/proc/self/exe";
    if (realpath(name, path) == nullptr)
        return "";
    // This is the very fragment the writer puts in an event's args, so the two can be compared as
    // strings. The path goes in unescaped, so they match only for paths that JSON writes as they
    // are.
    return std::string(",\"module\":\"") + path + "\",\"address\":" +
           std::to_string(reinterpret_cast<std::uintptr_t>(code) - module->l_addr);
}

// The two functions return different values, so they are not identical code that a linker could
// fold into one address.
int in_this_program() { return 1; }
int also_in_this_program() { return 2; }

// Code addresses in this process, looked up as the recorders do when they
// write their own timeline: in the program, in the C library, in the C++
// one, none and one in no file, each asked for again after another, so
// that what is kept of an answer must be right for the next.
TEST(TimelineWriter, NamesEachCodeByItsFileInThisProcess)
{
    std::unique_ptr<char[]> heap(new char[64]);
    // The order is what the test is about. The program and the C library alternate, the null and
    // heap entries at 7 and 8 follow a code that has a file, and the codes after them need their
    // file again. The last entry is one byte into the first function, so its address must be one
    // higher although the file is the same.
    std::vector<const void *> codes = {
        reinterpret_cast<const void *>(&in_this_program),
        reinterpret_cast<const void *>(&::write),
        reinterpret_cast<const void *>(&also_in_this_program),
        reinterpret_cast<const void *>(&::write),
        reinterpret_cast<const void *>(&::read),
        reinterpret_cast<const void *>(&std::terminate),
        reinterpret_cast<const void *>(&in_this_program),
        nullptr,
        heap.get(),
        reinterpret_cast<const void *>(&std::terminate),
        reinterpret_cast<const char *>(&in_this_program) + 1,
    };
    // Recorded first so that the table keeps region 1 and the first two logs even when this test
    // runs alone or before the others.
    table_logs();
    ThreadLog *log = ThreadLog::create();
    ASSERT_NE(log, nullptr);
    int region = ThreadLog::next_region();
    log->enter_team(0, region);
    for (std::size_t k = 0; k < codes.size(); k++) {
        auto number = static_cast<long long>(k);
        log->begin(Category::task, at(100 + 2 * number, 50), number, 0, 0, codes[k]);
        log->end(Category::task, at(101 + 2 * number, 50));
    }
    log->leave_team();
    std::string text = written(table_run(), ThreadLog::all());
    for (std::size_t k = 0; k < codes.size(); k++) {
        // The text also holds the table's tasks and those of other tests, which reuse small task
        // numbers; the region number singles out this test's own.
        std::string task = "{\"task\":" + std::to_string(k) +
                           ",\"creator\":0,\"region\":" + std::to_string(region);
        std::size_t found = text.find(task);
        ASSERT_NE(found, std::string::npos) << task;
        std::size_t begin = found + task.size();
        // What stands between the region number and the CPU time is just the module and address,
        // or nothing for a code with no file.
        std::string named = text.substr(begin, text.find(",\"cpu\":", begin) - begin);
        EXPECT_EQ(named, codes[k] == nullptr ? "" : where(codes[k])) << k;
        // This keeps the comparison above from passing on two empty strings: only the null
        // pointer, 7, and the heap block, 8, may go unnamed.
        EXPECT_EQ(named.empty(), k == 7 || k == 8) << k;
    }
}

// A taskloop's task says its taskloop, the iterations it ran (given as
// its stretch begins, or told once it has begun) and the taskloop's; one
// that only splits the range says so; a stretch of a plain task, nothing.
TEST(TimelineWriter, WritesWhatATaskloopsTaskRan)
{
    table_logs();
    ThreadLog *log = ThreadLog::create();
    ASSERT_NE(log, nullptr);
    int region = ThreadLog::next_region();
    log->enter_team(0, region);
    // In order: the taskloop's number, the first iteration, how many this task ran, and how many
    // the taskloop has. They are expected as "taskloop":3, "first":8, "count":4 and
    // "iterations":20.
    TaskloopPart given{3, 8, 4, 20};
    log->begin_task(at(100, 50), 1, 0, given, nullptr);
    log->end(Category::task, at(101, 50));
    log->begin_task(at(102, 50), 2, 0, {3, 0, 0, 20}, nullptr);
    // Told while the task is still open, this fills in the first iteration and count that began as
    // 0, so task 2 is expected to read just as if they had been given at the start.
    log->tell_iterations(16, 4);
    log->end(Category::task, at(103, 50));
    log->begin_task(at(104, 50), 3, 0, {3, 0, 0, 20}, nullptr);
    // In place of a count, splits marks a task that ran no iterations itself: "splits":true is
    // expected where "first" and "count" would stand.
    log->tell_iterations(0, splits);
    log->end(Category::task, at(105, 50));
    // With no range and no total known, only the taskloop's number is expected; the zeros must not
    // be written.
    log->begin_task(at(106, 50), 4, 0, {4, 0, 0, 0}, nullptr);
    log->end(Category::task, at(107, 50));
    log->begin_task(at(108, 50), 5, 0, {}, nullptr);
    // This task belongs to no taskloop, so what it is told must leave no trace: its region is
    // expected straight after its creator.
    log->tell_iterations(1, 1);
    log->end(Category::task, at(109, 50));
    log->leave_team();
    std::string text = written(table_run(), ThreadLog::all());
    // The comma after the number keeps region 2 from matching region 20. As each search string
    // runs unbroken from the task to the region, an extra field between them would fail the test.
    std::string in_region = ",\"region\":" + std::to_string(region) + ",";
    for (const std::string &args :
         {"{\"task\":1,\"creator\":0,\"taskloop\":3,\"first\":8,\"count\":4,"
          "\"iterations\":20" +
              in_region,
          "{\"task\":2,\"creator\":0,\"taskloop\":3,\"first\":16,\"count\":4,"
          "\"iterations\":20" +
              in_region,
          "{\"task\":3,\"creator\":0,\"taskloop\":3,\"splits\":true,\"iterations\":20" + in_region,
          "{\"task\":4,\"creator\":0,\"taskloop\":4" + in_region,
          "{\"task\":5,\"creator\":0" + in_region})
        EXPECT_NE(text.find(args), std::string::npos) << args << "\n" << text;
}

// More files than the writer keeps answers for, each named again after
// the others: the files the recorder saw loaded, with names of every
// length up to one that is long and all escapes, and an address between
// two segments of one file, which is in none.
TEST(TimelineWriter, NamesCodeInManyFilesSeenLoaded)
{
    constexpr int files = 40;
    static LoadedModule modules[files] = {};
    std::vector<std::string> names;
    for (int m = 0; m < files; m++) {
        LoadedModule &module = modules[m];
        // Each file takes 0x4000 bytes, so the last starts at 0x19c000 and ends at 0x1a0000,
        // inside the reserved range. All lie beyond 0x19000, where the table's own codes end, so
        // those fall in none of these files.
        std::uintptr_t base = 0x100000 + 0x4000 * static_cast<std::uintptr_t>(m);
        module.base = address_at(base);
        module.segments = 2;
        module.begin[0] = address_at(base + 0x1000);
        module.end[0] = address_at(base + 0x2000);
        module.begin[1] = address_at(base + 0x3000);
        module.end[1] = address_at(base + 0x4000);
        std::string path = "/lib/" + std::string(static_cast<std::size_t>(m * 7), 'a') + "/m" +
                           std::to_string(m) + ".so";
        std::string spelled = path;
        if (m == files - 1) {
            path = "/" + std::string(2000, '\x01');
            spelled = "/";
            for (int k = 0; k < 2000; k++)
                spelled += "\\u0001";
        }
        std::snprintf(module.path, sizeof module.path, "%s", path.c_str());
        names.push_back(spelled);
    }
    static const LoadedModules loaded = {modules, files};
    table_logs();
    ThreadLog *log = ThreadLog::create();
    ASSERT_NE(log, nullptr);
    int region = ThreadLog::next_region();
    log->enter_team(0, region);
    std::vector<std::string> expected;
    for (int k = 0; k < 3 * files; k++) {
        // As 7 and 40 share no factor, every 40 steps visit each file once, and two steps in a row
        // never use the same one. As 40 leaves 1 when divided by 3, each file meets all three
        // cases: file 7 comes up at k = 1 in the second segment, at 41 in the gap and at 81 in the
        // first segment.
        int m = k * 7 % files, segment = k % 3;
        std::uintptr_t base = 0x100000 + 0x4000 * static_cast<std::uintptr_t>(m);
        // 0x1010 is just inside the first segment, 0x3ff0 is 16 bytes before the end of the
        // second, and 0x2800 is in the gap between 0x2000 and 0x3000, where no file may be named
        // even though the file's other code surrounds it.
        std::uintptr_t offset = segment == 0 ? 0x1010 : segment == 1 ? 0x3ff0 : 0x2800;
        log->begin(Category::task, at(200 + 2 * k, 60), 1000 + k, 0, 0, code_at(base + offset));
        log->end(Category::task, at(201 + 2 * k, 60));
        expected.push_back(segment == 2 ? ""
                                        : ",\"module\":\"" + names[m] +
                                              "\",\"address\":" + std::to_string(offset));
    }
    log->leave_team();
    ::Run run = table_run();
    run.modules = &loaded;
    std::string text = written(run, ThreadLog::all());
    for (int k = 0; k < 3 * files; k++) {
        std::string task = "{\"task\":" + std::to_string(1000 + k) +
                           ",\"creator\":0,\"region\":" + std::to_string(region);
        std::size_t found = text.find(task);
        ASSERT_NE(found, std::string::npos) << task;
        std::size_t begin = found + task.size();
        EXPECT_EQ(text.substr(begin, text.find(",\"cpu\":", begin) - begin), expected[k]) << k;
    }
}

}  // namespace
