// tracemap's commands in-process: the command line read into its options,
// the drawing of given files and tracemap run, the recorder chosen for a
// program and the run kept with --save, each checked by what it writes and
// the status it ends with. A command that writes standard output closes
// it, and tracemap run catches signals: those run in a child of the test,
// forked with a clean environment, as main runs them.
#include <fcntl.h>
#include <getopt.h>
#include <linux/magic.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "colours.hpp"
#include "commands.hpp"
#include "drawing.hpp"
#include "launch.hpp"
#include "options.hpp"
#include "output.hpp"
#include "process.hpp"
#include "recorder.hpp"
#include "text.hpp"
#include "tracemap_inputs.hpp"

namespace {

// The tests below lean on this file's length: it has 16 lines, so a line added after it is the
// seventeenth, the number that the refusals of «basura» name. It is also the stand-by for a plain
// trace that draws well.
const std::string six = fixtures + "/tunetrace-6-2-on-2.txt";
const std::string ten = fixtures + "/blocksum-10-on-4.txt";
const std::string two_loops = timelines + "/any-two-loops-libgomp.json";

// What a test's own process passes on into any clean environment: the
// sanitizers' settings, and where gcov writes the counts.
void set_clean_environment(const Env &env)
{
    // The values are copied into strings before clearenv, because the pointers that getenv returns
    // point into the environment that is about to be emptied. A variable that is not set is left
    // out, so it stays unset afterwards instead of turning up empty.
    std::vector<std::pair<std::string, std::string>> kept;
    for (const char *name : {"TSAN_OPTIONS", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS",
                             "LD_LIBRARY_PATH", "GCOV_PREFIX", "GCOV_PREFIX_STRIP"})
        if (const char *value = std::getenv(name))
            kept.emplace_back(name, value);
    // The order from here on settles who wins, as each setenv overwrites: first the fixed PATH,
    // then what was kept, then the caller's `env`. A test can therefore give its own PATH, as the
    // recorder's test does to have tunetrace found by name.
    clearenv();
    setenv("PATH", "/usr/bin:/bin", 1);
    for (const auto &[name, value] : kept)
        setenv(name.c_str(), value.c_str(), 1);
    for (const auto &[name, value] : env)
        setenv(name.c_str(), value.c_str(), 1);
}

// The test process's environment, put back when the object goes.
class SavedEnvironment {
  public:
    // Copies the entries as whole "NAME=value" strings. It has to be made before
    // set_clean_environment is called, since clearenv leaves nothing to copy; the tests that use
    // it declare it first.
    SavedEnvironment()
    {
        for (char **entry = environ; *entry != nullptr; entry++)
            saved_.emplace_back(*entry);
    }
    // Empties the environment before putting the entries back, so that variables a test added,
    // such as LD_PRELOAD, go away too and not just those it changed.
    ~SavedEnvironment()
    {
        clearenv();
        for (const std::string &entry : saved_) {
            // Splits at the first '=', as a value may hold more of them: "A=b=c" gives the name A
            // and the value "b=c".
            std::size_t equals = entry.find('=');
            setenv(entry.substr(0, equals).c_str(), entry.substr(equals + 1).c_str(), 1);
        }
    }
    // A copy would restore the environment a second time, when it went, over whatever had been set
    // in between.
    SavedEnvironment(const SavedEnvironment &) = delete;
    SavedEnvironment &operator=(const SavedEnvironment &) = delete;

  private:
    std::vector<std::string> saved_;
};

// `body` run in a forked child, its standard input read from `stdin_path`,
// its standard output written to `stdout_path` (a file of the test's own
// when empty), in a clean environment with `env`; the child ends with the
// status `body` returns, through exit, as main returns it.
Outcome in_child(const std::function<int()> &body, const Env &env = {},
                 const std::string &stdin_path = "/dev/null", const std::string &stdout_path = "")
{
    // Both files are made before the fork, so that parent and child know the same paths: the child
    // writes them and the parent reads them once the child has ended.
    TempFile out, err;
    // Whatever the test has buffered in stdio is written out now. The child gets a copy of the
    // buffers and ends through exit, which flushes them, so that text would otherwise come out
    // twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The files are opened without O_CREAT, so each path has to exist already; that also lets
        // a test name a device such as /dev/full as standard output.
        int in = open(stdin_path.c_str(), O_RDONLY);
        int to = open(stdout_path.empty() ? out.path().c_str() : stdout_path.c_str(), O_WRONLY);
        int errors = open(err.path().c_str(), O_WRONLY);
        // A child whose descriptors could not be set up ends with 125, a status that tracemap's
        // own results in these tests (0 to 3) are not confused with. It uses _exit, so neither the
        // inherited stdio buffers nor the exit handlers of the test program run.
        if (in < 0 || to < 0 || errors < 0 || dup2(in, STDIN_FILENO) < 0 ||
            dup2(to, STDOUT_FILENO) < 0 || dup2(errors, STDERR_FILENO) < 0)
            _exit(125);
        // Done after the fork, so the test's own environment is untouched and no SavedEnvironment
        // is needed around in_child.
        set_clean_environment(env);
        // The status kept if `body` throws, as the assignment below is then not reached; it
        // differs from the 125 of a failed set-up.
        int status = 126;
        // An exception has to stop here: if it left this function, the child would go on as a
        // second copy of the test program, back in the test that called it. Its text goes to
        // standard error, where the parent finds it in `err`.
        try {
            status = body();
        } catch (const std::exception &error) {
            std::fprintf(stderr, "uncaught: %s\n", error.what());
        }
        // Ends the child without returning to the caller. exit flushes stdio, so what `body`
        // printed reaches the files, but it does not destroy local objects, so the child's copies
        // of `out` and `err` do not go through their destructors while the parent still needs the
        // files.
        std::exit(status);
    }
    Outcome outcome;
    // No child was made, so there is nothing to wait for: the failure is recorded in the test and
    // the caller gets an Outcome as it is first built.
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        return outcome;
    }
    int status = 0;
    // A signal that arrives in the test's process can interrupt the wait with EINTR, and the child
    // is then still to be collected, so the wait is made again. Another error ends the loop.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Exactly one of the two endings is filled in. A child that returns 3 gives exited true,
    // status 3 and signal 0; one killed by SIGPIPE gives exited false, status -1 and signal
    // SIGPIPE, so that no killed child passes for one that ended with status 0.
    outcome.exited = WIFEXITED(status);
    outcome.status = outcome.exited ? WEXITSTATUS(status) : -1;
    outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    // Read after the wait, when the child has flushed and closed its output, so the text is
    // complete.
    outcome.out = read_file(out.path());
    outcome.err = read_file(err.path());
    return outcome;
}

// argv for `args`, "tracemap" put first, pointing into them.
std::vector<char *> argv_of(std::vector<std::string> &args)
{
    // Changes the caller's vector: afterwards args.size() is the argc that goes with the result.
    // {"a"} becomes {"tracemap", "a"}, argc 2, and argv holds two pointers and a null one. The
    // pointers are into the strings of `args`, which must outlive argv and not be added to or
    // changed in length meanwhile.
    args.insert(args.begin(), "tracemap");
    std::vector<char *> argv;
    argv.reserve(args.size() + 1);
    for (std::string &arg : args)
        argv.push_back(arg.data());
    // The null pointer that ends main's argv, which getopt's callers may count on; it is not part
    // of argc.
    argv.push_back(nullptr);
    return argv;
}

// tracemap's command line, read and done as main does it.
int tracemap_command(std::vector<std::string> args)
{
    // `args` was taken by value, so the insertion made here does not reach the caller's list. argc
    // is taken after it, to count "tracemap" as well.
    std::vector<char *> argv = argv_of(args);
    int argc = static_cast<int>(args.size());
    Options options;
    bool run = argc > 1 && args[1] == "run";
    // getopt keeps its place in global variables, and a child inherits them from a test process
    // that may have parsed other lines already. With glibc, an optind of 0 makes it start afresh,
    // its inner state included, which 1 would not do.
    optind = 0;
    // For `run` the parser gets the line from that word on, so "run" takes the place of the
    // program's name: {"run", "--", "p"} is four words with "tracemap", and parse_run sees three.
    // A status here means the command is over, as after --help or a mistake; none means that
    // `options` is ready to be acted on.
    if (std::optional<int> status = run ? parse_run(argc - 1, argv.data() + 1, options)
                                        : parse_options(argc, argv.data(), options))
        return *status;
    return run ? run_and_draw(options) : draw_inputs(options);
}

// tracemap with `args`, in-process in a child of the test.
Outcome command(const std::vector<std::string> &args, const Env &env = {},
                const std::string &stdin_path = "/dev/null")
{
    // The lambda may hold `args` by reference because in_child does not return until the child has
    // ended, and the child works on its own copy of the memory.
    return in_child([&] { return tracemap_command(args); }, env, stdin_path);
}

// What standard error says while `body` runs in the test's own process.
std::string stderr_of(const std::function<void()> &body)
{
    // The descriptor itself is redirected, not the stdio stream, so that what programs started by
    // `body` write to standard error is caught as well. `body` has to return normally, since the
    // descriptor is put back by the lines after it.
    TempFile err;
    // Text buffered earlier belongs to the old standard error and is sent there before the
    // descriptor changes.
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int to = open(err.path().c_str(), O_WRONLY);
    dup2(to, STDERR_FILENO);
    // Descriptor 2 now refers to the file by itself, so the extra one is closed; left open, it
    // would be inherited by the programs that `body` starts.
    close(to);
    body();
    // Flushed while descriptor 2 is still the file: text left in the buffer would otherwise go to
    // the real standard error and be missing from the result.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    return read_file(err.path());
}

// The same of standard output and standard error.
std::pair<std::string, std::string> output_of(const std::function<void()> &body)
{
    // Standard output is redirected around stderr_of, which does the same inside for standard
    // error, so `body` runs with both caught, each in its own file. The pair is (standard output,
    // standard error), the order in which the tests unpack it.
    TempFile out;
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    int to = open(out.path().c_str(), O_WRONLY);
    dup2(to, STDOUT_FILENO);
    close(to);
    std::string err = stderr_of(body);
    // stdout is fully buffered when it goes to a file, so without this flush before the descriptor
    // is put back, what `body` printed through stdio would end up in the test's own output.
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    return {read_file(out.path()), err};
}

// The words are not quoted or escaped, so a comma inside one looks like a separator: the settings
// "OMP_SCHEDULE=dynamic,4" and "_X1=a=b" give "OMP_SCHEDULE=dynamic,4,_X1=a=b". Expected texts
// have to be written in that same form. No words give an empty text.
std::string joined(const std::vector<std::string> &words)
{
    std::string text;
    for (const std::string &word : words)
        text += (text.empty() ? "" : ",") + word;
    return text;
}

// Words as a test's name shows them: the fixtures by their own names, so
// that a name is the same in every checkout.
std::string shown(const std::vector<std::string> &words)
{
    // The folder's name is cut out wherever it occurs, also in the middle of a shell command given
    // as one word, by searching again from the start until none is left. Only the name shown
    // changes, not the arguments that the test uses.
    std::string text = joined(words);
    for (std::size_t at; (at = text.find(fixtures + "/")) != std::string::npos;)
        text.erase(at, fixtures.size() + 1);
    return text;
}

// What the options say, each part that is not as it starts.
std::string described(const Options &options)
{
    // Freshly built options, to compare with where "not given" has no empty value of its own: the
    // parts drawn and the image's size. For the rest an empty text or list, or a zero, counts as
    // not given.
    Options plain;
    std::string text;
    auto add = [&](const std::string &part) { text += (text.empty() ? "" : " ") + part; };
    if (!options.inputs.empty())
        add("inputs=" + joined(options.inputs));
    if (!options.labels.empty())
        add("labels=" + joined(options.labels));
    // By the time the options are read, a single --chunk has been spread over the inputs, so this
    // shows one number for each: "chunks=3,3" for one --chunk 3 with two files.
    if (!options.chunks.empty()) {
        std::vector<std::string> chunks;
        chunks.reserve(options.chunks.size());
        for (int chunk : options.chunks)
            chunks.push_back(std::to_string(chunk));
        add("chunks=" + joined(chunks));
    }
    if (!options.timelines.empty())
        add("timelines=" + joined(options.timelines));
    if (options.timeline_alone)
        add("alone");
    if (!options.per_thread)
        add("no-summary");
    // Reached only when the parts differ from those at the start, so what is not `map` here is the
    // timeline alone.
    if (options.parts != plain.parts)
        add(options.parts == DrawnParts::map ? "only=map" : "only=timeline");
    // std::to_string writes a floating-point number with six decimals, which is why the window
    // 100-250.5 is expected as "100.000000-250.500000".
    if (options.window.kind == TimeWindow::loop)
        add("window=loop");
    else if (options.window.kind == TimeWindow::microseconds)
        add("window=" + std::to_string(options.window.span.begin) + "-" +
            std::to_string(options.window.span.end));
    if (!options.svg_path.empty())
        add("svg=" + options.svg_path);
    // Either measure is enough to show both. A command line that asks for the very size the
    // options start with shows no "size=" at all, so a case needs another size to prove that it
    // was read.
    if (options.svg_size.width != plain.svg_size.width ||
        options.svg_size.height != plain.svg_size.height)
        add("size=" + std::to_string(options.svg_size.width) + "x" +
            std::to_string(options.svg_size.height));
    if (!options.title.empty())
        add("title=" + options.title);
    // Regions count from 1 and the command line refuses 0, so 0 can stand for no region chosen.
    if (options.region > 0)
        add("region=" + std::to_string(options.region));
    if (!options.loop_file.empty())
        add("loop=" + options.loop_file + ":" + std::to_string(options.loop_line));
    if (!options.save_prefix.empty())
        add("save=" + options.save_prefix);
    if (!options.vary.empty())
        add("vary=" + joined(options.vary));
    if (!options.command.empty())
        add("command=" + joined(options.command));
    return text;
}

// The command line `args` (after "tracemap") read in-process: the status
// and standard error when it is refused, else the options described.
struct Parsed {
    // No value when the line was accepted, the same meaning that parse_options and parse_run give
    // it; otherwise the status that tracemap would end with.
    std::optional<int> status;
    std::string options, err;
};

// The counterpart of tracemap_command that stops after the parsing: it runs in the test's own
// process, with no child, because nothing is drawn or run and only standard error has to be
// caught.
Parsed parsed(std::vector<std::string> args)
{
    Parsed result;
    Options options;
    result.err = stderr_of([&] {
        std::vector<char *> argv = argv_of(args);
        int argc = static_cast<int>(args.size());
        // Needed here more than anywhere: the cases are parsed one after another in one process,
        // and each would go on from where getopt left the line before.
        optind = 0;
        result.status = argc > 1 && args[1] == "run" ? parse_run(argc - 1, argv.data() + 1, options)
                                                     : parse_options(argc, argv.data(), options);
    });
    // Described even after a refusal, when it holds whatever had been read by then; the tests of
    // mistakes look at the status and the message instead.
    result.options = described(options);
    return result;
}

// --- The command line -----------------------------------------------------

struct OptionsCase {
    // The words after "tracemap", which argv_of adds; the expected text below is in the form that
    // described() builds, parts in its order, not in that of the command line.
    std::vector<std::string> args;
    std::string options;
};

// googletest prints a parameter with this operator, so a failing case is named by its command line
// and not by its bytes. It has to be in the same namespace as the type to be found.
std::ostream &operator<<(std::ostream &os, const OptionsCase &c)
{
    return os << "tracemap " << shown(c.args);
}

class EachCommandLine : public ::testing::TestWithParam<OptionsCase> {};

// Three things make an accepted line: no status to end with, nothing on standard error, and the
// options expected, with no other part changed, since described() shows those that are not as they
// start.
TEST_P(EachCommandLine, GivesItsOptions)
{
    Parsed result = parsed(GetParam().args);
    EXPECT_FALSE(result.status.has_value());
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.options, GetParam().options);
}

// Limits are tried from inside here and from outside in the mistakes further on: chunks of 1 and
// 1000000, and images of 320x180 and 7680x4320, are accepted. An empty line reads standard input,
// shown as "inputs=-".
INSTANTIATE_TEST_SUITE_P(
    Options, EachCommandLine,
    ::testing::Values(
        OptionsCase{{}, "inputs=-"},
        // Options after the files too, and one chunk size for every input.
        OptionsCase{{"a.txt", "--chunk", "3", "b.txt"}, "inputs=a.txt,b.txt chunks=3,3"},
        OptionsCase{{"--chunk", "1000000", "--chunk", "1", "a", "b"},
                    "inputs=a,b chunks=1000000,1"},
        OptionsCase{{"--label", "x", "a", "--label", "y", "-", "--no-summary"},
                    "inputs=a,- labels=x,y no-summary"},
        OptionsCase{{"--timeline", "t.json"}, "timelines=t.json alone"},
        OptionsCase{
            {"--timeline", "t.json", "--label", "L", "--region", "2", "--loop", "src/main.cpp:12"},
            "labels=L timelines=t.json alone region=2 loop=src/main.cpp:12"},
        // The last colon ends the file's name.
        OptionsCase{{"--loop", "a:b:7", "--timeline", "t"}, "timelines=t alone loop=a:b:7"},
        OptionsCase{{"--only", "timeline", "--window", "100-250.5", "--timeline", "t", "a"},
                    "inputs=a timelines=t only=timeline window=100.000000-250.500000"},
        OptionsCase{{"--only", "map", "--window", "loop", "--timeline", "t", "a"},
                    "inputs=a timelines=t only=map window=loop"},
        OptionsCase{{"--svg", "m.svg", "--size", "320x180", "--title", "T", "a"},
                    "inputs=a svg=m.svg size=320x180 title=T"},
        OptionsCase{{"--svg", "m.svg", "--size", "7680x4320", "--timeline", "t"},
                    "timelines=t alone svg=m.svg size=7680x4320"},
        // After "--", a file whose name starts with a dash.
        OptionsCase{{"--", "-x"}, "inputs=-x"},
        // run: the command after "--" untouched, even what looks like an option.
        OptionsCase{{"run", "--save", "p", "--chunk", "2", "--", "prog", "--chunk", "x"},
                    "inputs=- chunks=2 save=p command=prog,--chunk,x"},
        OptionsCase{{"run", "--region", "1", "--loop", "m.c:4", "--only", "timeline", "--", "p"},
                    "inputs=- only=timeline region=1 loop=m.c:4 command=p"},
        // --vary: one run each, a --label each, one --chunk for all; a
        // value may be empty or hold '=' and ','.
        OptionsCase{{"run", "--vary", "OMP_SCHEDULE=dynamic,4", "--vary", "_X1=a=b", "--vary",
                     "OMP_SCHEDULE=", "--chunk", "4", "--", "p"},
                    "inputs=- chunks=4,4,4 vary=OMP_SCHEDULE=dynamic,4,_X1=a=b,OMP_SCHEDULE= "
                    "command=p"},
        OptionsCase{{"run", "--vary", "N=1", "--label", "uno", "--vary", "N=8", "--label", "ocho",
                     "--", "p"},
                    "inputs=- labels=uno,ocho vary=N=1,N=8 command=p"}));

// Used for two kinds of refusal: the one followed by the usage, and that of --vary, which ends
// after its message. The tests that read the cases add the "tracemap: " and what follows.
struct MistakeCase {
    std::vector<std::string> args;
    std::string message;  // after "tracemap: "
};

std::ostream &operator<<(std::ostream &os, const MistakeCase &c)
{
    return os << "tracemap " << shown(c.args);
}

// Got from a child, as --help writes standard output and closes it, which the test's own process
// could not take back.
std::string help_text()
{
    return in_child([] { return tracemap_command({"--help"}); }).out;
}

class EachMistake : public ::testing::TestWithParam<MistakeCase> {};

// Refused with status 2, its reason, and the help's usage after it.
TEST_P(EachMistake, IsRefusedWithItsReasonAndTheUsage)
{
    // Static, so that the help is fetched by one child for the whole set of cases that run in this
    // process and not by one for each.
    static const std::string usage = help_text();
    // rfind with position 0 finds the text only at the very start, which makes it a test for a
    // prefix. Without this check, a help that came out empty would let a refusal with no usage
    // pass the comparison below.
    ASSERT_EQ(usage.rfind("uso: tracemap [OPCIONES] [FICHERO...]\n", 0), 0U) << usage;
    Parsed result = parsed(GetParam().args);
    EXPECT_EQ(result.status, std::optional<int>(2));
    // The whole of standard error is compared, so a second message or a usage printed twice fails
    // too.
    EXPECT_EQ(result.err, "tracemap: " + GetParam().message + "\n" + usage);
}

const std::string run_alone =
    "tracemap run dibuja la ejecución que hace: sin FICHERO ni --timeline";

// The numbers stand just past the limits: 0 and 1000001 for a chunk accepted from 1 to 1000000,
// 319 for a width that starts at 320, 4321 for a height that ends at 4320. The second half are
// options that are right one by one but do not go together, such as two --chunk for three files.
INSTANTIATE_TEST_SUITE_P(
    Options, EachMistake,
    ::testing::Values(
        MistakeCase{{"--chunk", "0"}, "--chunk necesita un número de iteraciones positivo, no «0»"},
        MistakeCase{{"--chunk", "1000001"},
                    "--chunk necesita un número de iteraciones positivo, no «1000001»"},
        MistakeCase{{"--chunk", "3x"},
                    "--chunk necesita un número de iteraciones positivo, no «3x»"},
        MistakeCase{{"--region", "+1", "--timeline", "t"},
                    "--region necesita el número de una región, de 1 en adelante, no «+1»"},
        MistakeCase{{"--region", "0", "--timeline", "t"},
                    "--region necesita el número de una región, de 1 en adelante, no «0»"},
        MistakeCase{{"--loop", "main.cpp"},
                    "--loop necesita FICHERO:LÍNEA, como main.cpp:12, no «main.cpp»"},
        MistakeCase{{"--loop", ":3"}, "--loop necesita FICHERO:LÍNEA, como main.cpp:12, no «:3»"},
        MistakeCase{{"--window", "250-100"},
                    "--window necesita loop o DESDE-HASTA en microsegundos, con DESDE menor que "
                    "HASTA, no «250-100»"},
        MistakeCase{{"--window", "-5-10"},
                    "--window necesita loop o DESDE-HASTA en microsegundos, con DESDE menor que "
                    "HASTA, no «-5-10»"},
        MistakeCase{{"--size", "319x180"},
                    "--size necesita ANCHOxALTO en píxeles, de 320x180 a 7680x4320, no «319x180»"},
        MistakeCase{{"--size", "1280x4321"},
                    "--size necesita ANCHOxALTO en píxeles, de 320x180 a 7680x4320, no "
                    "«1280x4321»"},
        MistakeCase{{"--only", "both"}, "--only necesita map o timeline, no «both»"},
        MistakeCase{{"--svg", "-"}, "--svg necesita el nombre de un fichero, no «-»"},
        MistakeCase{{"--timeline", ""}, "--timeline necesita el nombre de un fichero"},
        MistakeCase{{"--save", ""}, "--save necesita un prefijo"},
        MistakeCase{{""}, "el nombre del fichero de entrada está vacío"},
        MistakeCase{{"--bogus"}, "opción desconocida: --bogus"},
        MistakeCase{{"-x"}, "opción desconocida: -x"},
        MistakeCase{{"a", "--chunk"}, "falta el argumento de --chunk"},
        // How the options go with the inputs.
        MistakeCase{{"-", "-"}, "la entrada estándar solo puede leerse una vez"},
        MistakeCase{{"--label", "x", "a", "b"}, "hay 1 --label para 2 entradas"},
        MistakeCase{{"--chunk", "1", "--chunk", "2", "a", "b", "c"},
                    "hay 2 --chunk para 3 entradas"},
        MistakeCase{{"--timeline", "t", "a", "b"}, "hay 1 --timeline para 2 entradas"},
        MistakeCase{{"--only", "timeline", "a"},
                    "--only timeline necesita --timeline, o tracemap run"},
        MistakeCase{{"--window", "loop", "a"},
                    "--window recorta el timeline: necesita --timeline, o tracemap run"},
        MistakeCase{{"--size", "320x180", "a"}, "--size es el tamaño de la imagen: necesita --svg"},
        MistakeCase{{"--size", "320x180", "--timeline", "t"},
                    "--size es el tamaño de la imagen: necesita --svg"},
        MistakeCase{{"--region", "2", "a"},
                    "--region y --loop eligen qué dibujar de un programa cualquiera: necesitan "
                    "--timeline sin FICHERO, o tracemap run"},
        MistakeCase{{"--loop", "m.c:3", "--timeline", "t", "a"},
                    "--region y --loop eligen qué dibujar de un programa cualquiera: necesitan "
                    "--timeline sin FICHERO, o tracemap run"},
        MistakeCase{{"--timeline", "t", "--chunk", "3"},
                    "un timeline sin traza lleva a lo sumo un --label, y ningún --chunk"},
        MistakeCase{{"--timeline", "t", "--label", "a", "--label", "b"},
                    "un timeline sin traza lleva a lo sumo un --label, y ningún --chunk"},
        MistakeCase{{"run", "prog"}, "tracemap run necesita -- PROGRAMA [ARGUMENTOS...]"},
        MistakeCase{{"run", "--save", "p", "--"},
                    "tracemap run necesita -- PROGRAMA [ARGUMENTOS...]"},
        MistakeCase{{"run", "a.txt", "--", "prog"}, run_alone},
        MistakeCase{{"run", "--timeline", "t", "--", "prog"}, run_alone},
        MistakeCase{{"run", "--chunk", "0", "--", "prog"},
                    "--chunk necesita un número de iteraciones positivo, no «0»"}));

// A mistake in --vary is said in one line, with no usage after it.
TEST(Options, EachVaryMistakeIsSaidInOneLine)
{
    // The start of the four refusals of a bad name; each case adds the word as it was given, in
    // quotes.
    const std::string not_a_name =
        "--vary necesita NOMBRE=VALOR, con el nombre de una variable de entorno (letras, cifras "
        "y _, sin empezar por cifra), no ";
    // A bad setting comes with a good one, A=1, so that the line has the two --vary a comparison
    // needs and cannot be refused for having just one. The case with a single --vary has a good
    // name for the same reason: a single thing is wrong in each.
    const MistakeCase cases[] = {
        {{"run", "--vary", "OMP_SCHEDULE", "--vary", "A=1", "--", "p"},
         not_a_name + "«OMP_SCHEDULE»"},
        {{"run", "--vary", "=static", "--vary", "A=1", "--", "p"}, not_a_name + "«=static»"},
        {{"run", "--vary", "1X=2", "--vary", "A=1", "--", "p"}, not_a_name + "«1X=2»"},
        {{"run", "--vary", "OMP-SCHEDULE=static", "--vary", "A=1", "--", "p"},
         not_a_name + "«OMP-SCHEDULE=static»"},
        {{"run", "--vary", "LD_PRELOAD=x.so", "--vary", "A=1", "--", "p"},
         "--vary no puede cambiar LD_PRELOAD: tracemap run la usa para cargar el registrador"},
        {{"run", "--vary", "OMP_TOOL_LIBRARIES=x.so", "--vary", "A=1", "--", "p"},
         "--vary no puede cambiar OMP_TOOL_LIBRARIES: tracemap run la usa para cargar el "
         "registrador"},
        {{"run", "--vary", "OMP_SCHEDULE=static", "--", "p"},
         "con una sola --vary no hay nada que comparar: se da una por ejecución, dos o más"},
        {{"--vary", "A=1", "--vary", "A=2", "a.txt"},
         "--vary es de tracemap run: ejecuta el programa una vez con cada valor y compara las "
         "ejecuciones"},
        {{"--vary", "A=1", "--vary", "A=2", "--timeline", "t.json"},
         "--vary es de tracemap run: ejecuta el programa una vez con cada valor y compara las "
         "ejecuciones"},
        {{"run", "--vary", "A=1", "--vary", "A=2", "--timeline", "t.json", "--", "p"},
         "--vary compara las ejecuciones que hace tracemap run: sin FICHERO ni --timeline"},
        {{"run", "--vary", "A=1", "--vary", "A=2", "a.txt", "--", "p"},
         "--vary compara las ejecuciones que hace tracemap run: sin FICHERO ni --timeline"},
        {{"run", "--vary", "A=1", "--vary", "A=2", "--label", "x", "--", "p"},
         "hay 1 --label para 2 --vary"},
        {{"run", "--vary", "A=1", "--vary", "A=2", "--chunk", "2", "--chunk", "3", "--", "p"},
         "con --vary, un solo --chunk vale para todas las ejecuciones"},
    };
    for (const MistakeCase &c : cases) {
        // The cases share one test, so a failure is told apart by the command line that this adds
        // to its message.
        SCOPED_TRACE(shown(c.args));
        Parsed result = parsed(c.args);
        EXPECT_EQ(result.status, std::optional<int>(2));
        // Equality with nothing after the new line is what proves that the usage does not follow,
        // unlike in EachMistake.
        EXPECT_EQ(result.err, "tracemap: " + c.message + "\n");
    }
}

// The help and the version go to standard output, whole, or the failure
// to write them is the status.
TEST(Options, HelpAndVersionAreWrittenOrTheirFailureSaid)
{
    for (const char *help : {"--help", "-h"}) {
        // A file is named after the option to show that the help wins: the status is 0 and
        // standard error is empty, whatever that file is.
        Outcome outcome = command({help, "a.txt"});
        EXPECT_EQ(outcome.status, 0) << help;
        EXPECT_EQ(outcome.err, "") << help;
        EXPECT_EQ(outcome.out.rfind("uso: tracemap [OPCIONES] [FICHERO...]\n", 0), 0U) << help;
        EXPECT_NE(outcome.out.find("  --version    muestra la versión\n"), std::string::npos);
    }
    Outcome version = command({"--version"});
    EXPECT_EQ(version.status, 0);
    // PROJECT_VERSION is a string literal given by the build, joined to its neighbours by the
    // compiler, so the test follows the version without being edited.
    EXPECT_EQ(version.out, "tracemap (omptrazas) " PROJECT_VERSION "\n");
    EXPECT_EQ(version.err, "");
    Outcome full =
        in_child([] { return tracemap_command({"--version"}); }, {}, "/dev/null", "/dev/full");
    // /dev/full can be opened and then fails every write with ENOSPC. The failure may show up only
    // when the buffer is flushed, so a status of 1 proves that the command looks at that result as
    // well and does not end with 0 after losing its text.
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.err,
              "tracemap: error al escribir la salida estándar: No space left on device\n");
}

// --- Writing the output ---------------------------------------------------

TEST(Output, WriteAndCloseReportsTheFirstFailure)
{
    TempFile file;
    std::FILE *good = std::fopen(file.path().c_str(), "w");
    ASSERT_NE(good, nullptr);
    // Longer than a usual stdio buffer, so part of it is written before the stream is closed. The
    // single "a" sent to /dev/full below is the opposite case: it fits in the buffer, and its
    // failure shows only when that is flushed.
    std::string text(100000, 'x');
    EXPECT_EQ(write_and_close(good, text), 0);
    EXPECT_EQ(read_file(file.path()), text);
    std::FILE *full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    // The result is the errno of the failure, 0 for none, so callers can put its text in their
    // message. The stream is not closed here in any of the three cases, as write_and_close does
    // that.
    EXPECT_EQ(write_and_close(full, "a"), ENOSPC);
    // Closing a read-only file that was written to fails too.
    std::FILE *read_only = std::fopen(file.path().c_str(), "r");
    ASSERT_NE(read_only, nullptr);
    // Only that it fails is asked for: which errno comes of writing to a stream opened for reading
    // is left open.
    EXPECT_NE(write_and_close(read_only, "a"), 0);
}

TEST(Output, PrintWritesAllOrSaysWhy)
{
    // What print returns becomes the child's status, so the same Outcome shows both its result and
    // what it wrote.
    Outcome written = in_child([] { return print("uno\ndos\n"); });
    EXPECT_EQ(written.status, 0);
    EXPECT_EQ(written.out, "uno\ndos\n");
    EXPECT_EQ(written.err, "");
    Outcome closed = in_child([] {
        // Closes the child's descriptor 1, not the test's; the write then fails with EBADF, whose
        // text the message must carry.
        close(STDOUT_FILENO);
        return print("uno\n");
    });
    EXPECT_EQ(closed.status, 1);
    EXPECT_EQ(closed.err, "tracemap: error al escribir la salida estándar: Bad file descriptor\n");
}

// Each thread's colour: a neighbour's is never its own, the eight repeat
// from thread 8 on, and in the terminal each is the nearest of the 256
// colours to its SVG one (ties either way), but the last, the terminal's
// own text colour.
TEST(Output, EachThreadsColourDiffersFromItsNeighboursAndIsTheNearestInTheTerminal)
{
    // The 256 colours past the first 16: a 6x6x6 cube, then 24 greys.
    const int levels[] = {0, 95, 135, 175, 215, 255};
    // Takes indexes from 16 to 255. In the cube, red changes slowest: for 196, 196 - 16 = 180, and
    // 180 / 36 = 5, 180 / 6 % 6 = 0 and 180 % 6 = 0 give {255, 0, 0}. From 232 on the greys go up
    // by 10, from 8 to 238.
    auto terminal_rgb = [&](int index) -> Rgb {
        if (index >= 232)
            return {8 + 10 * (index - 232), 8 + 10 * (index - 232), 8 + 10 * (index - 232)};
        int cube = index - 16;
        return {levels[cube / 36], levels[cube / 6 % 6], levels[cube % 6]};
    };
    // The square of the distance is enough, as only its order matters, and it keeps to whole
    // numbers, so ties are exact. Its largest value, 3 * 255 * 255 = 195075, is far from
    // overflowing an int.
    auto distance = [](const Rgb &a, const Rgb &b) {
        int sum = 0;
        for (std::size_t k = 0; k < 3; k++)
            sum += (a[k] - b[k]) * (a[k] - b[k]);
        return sum;
    };
    // Three rounds of the eight colours, so the neighbours compared include the pairs where a
    // round ends, 7 with 8 and 15 with 16. The first check compares the texts of the colours; the
    // second compares addresses, so thread 8 has to get the very object of thread 0.
    for (int thread = 0; thread < 24; thread++) {
        const Colour &colour = thread_colour(thread);
        EXPECT_STRNE(colour.svg, thread_colour(thread + 1).svg) << thread;
        EXPECT_EQ(&colour, &thread_colour(thread % 8)) << thread;
    }
    for (int thread = 0; thread < 8; thread++) {
        const Colour &colour = thread_colour(thread);
        // -1 is no index of the palette, so this colour has no distance to measure and is left out
        // before the range check below.
        if (thread == 7) {
            EXPECT_EQ(colour.terminal, -1);
            continue;
        }
        // Asserted, not just expected, because terminal_rgb would read outside `levels` for an
        // index below 16.
        ASSERT_GE(colour.terminal, 16) << colour.svg;
        ASSERT_LE(colour.terminal, 255) << colour.svg;
        Rgb rgb = rgb_of(colour.svg);
        int nearest = INT_MAX;
        for (int index = 16; index < 256; index++)
            nearest = std::min(nearest, distance(rgb, terminal_rgb(index)));
        // The distances are compared and not the indexes: two of the 240 colours may be equally
        // near, and either will do.
        EXPECT_EQ(distance(rgb, terminal_rgb(colour.terminal)), nearest) << colour.svg;
    }
}

// --- Drawing given files ----------------------------------------------------

// Every line of `text` fits in `width` columns.
void expect_within(const std::string &text, std::size_t width)
{
    // The width is counted in terminal columns and not in bytes, since the text has accented
    // letters that take two bytes each. The new line is cut off first; on a last line without one,
    // find gives npos and the whole line is taken.
    for (const std::string &line : lines_of(text))
        EXPECT_LE(display_width(line.substr(0, line.find('\n'))), width) << line;
}

TEST(Draw, EachInputIsDrawnWithItsLabelInItsOrderWithinTheWidth)
{
    // Two inputs and a narrow terminal at once: 40 columns is the least that tracemap draws in, so
    // that is where its lines have most to wrap.
    Outcome outcome =
        command({"--label", "seis", six, "--label", "diez", ten}, {{"COLUMNS", "40"}});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.rfind("Comparación: seis y diez\n", 0), 0U) << outcome.out;
    std::size_t first = outcome.out.find("\nseis: tunetrace, 6 iteraciones;");
    std::size_t second = outcome.out.find("\ndiez: blocksum, 10 iteraciones;");
    // Checked before the order is, because npos is the largest value of its type: a missing second
    // heading would otherwise count as coming after the first.
    EXPECT_NE(first, std::string::npos);
    EXPECT_NE(second, std::string::npos);
    EXPECT_LT(first, second);
    expect_within(outcome.out, 40);
    // Standard input, named as such, is drawn as the same file would be.
    Outcome from_stdin = command({"--label", "a", "--label", "b", "-", ten}, {}, six);
    EXPECT_EQ(from_stdin.status, 0);
    // Both inputs have labels so that the two drawings can be equal: without them, standard input
    // would be headed by "(entrada estándar)" and the file by its path.
    EXPECT_EQ(from_stdin.out, command({"--label", "a", "--label", "b", six, ten}).out);
    // 1000 columns keep the heading on one line, since it holds the full path of `ten`, whose
    // length depends on where the sources are.
    EXPECT_EQ(command({"-", ten}, {{"COLUMNS", "1000"}}, six)
                  .out.rfind("Comparación: (entrada estándar) y " + ten, 0),
              0U);
}

// COLUMNS sets the width, within 40 and 10000 columns; what is no width
// leaves the terminal's, and with no terminal, 80.
TEST(Draw, ColumnsSetsTheWidthWithinItsBounds)
{
    // The title is 68 columns long, wider than 40 and 57 and narrower than 80, so drawings at
    // those widths differ by it, and a width taken wrongly shows up in the comparison.
    const std::string title =
        "una traza con un título largo, que se parte en líneas según el ancho";
    // What COLUMNS holds, and the width it must act as: 10 and 39 go up to 40, 20000 comes down to
    // 10000, and "abc", 0, -90 and an empty text count as not given, which is 80 here.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"10", "40"},  {"39", "40"}, {"57", "57"},  {"20000", "10000"},
        {"abc", "80"}, {"0", "80"},  {"-90", "80"}, {"", "80"}};
    for (const auto &[columns, width] : cases) {
        // The expected text is not written out but drawn by tracemap itself with the right width,
        // so these cases go on holding when the drawing changes.
        Outcome asked = command({"--title", title, six}, {{"COLUMNS", columns}});
        Outcome expected = command({"--title", title, six}, {{"COLUMNS", width}});
        EXPECT_EQ(asked.status, 0) << columns;
        EXPECT_EQ(asked.out, expected.out) << "COLUMNS=" << columns;
    }
    // The child's environment is built from nothing, so a COLUMNS in the shell that runs the tests
    // does not reach it, and its output goes to a file, which is no terminal to ask for a width.
    Outcome unset = command({six});
    EXPECT_EQ(unset.out, command({six}, {{"COLUMNS", "80"}}).out);
}

TEST(Draw, TheRuntimesOwnLinesAreSkippedAndCounted)
{
    // The note goes to standard error and leaves the status at 0. One line and two are both tried
    // because the Spanish sentence changes its verb and its noun between them: "se salta 1 línea",
    // "se saltan 2 líneas".
    TempFile one("OMP: Info #1: hola\n" + read_file(six));
    Outcome outcome = command({one.path()});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.err,
              "tracemap: " + one.path() + ": se salta 1 línea del propio runtime de OpenMP\n");
    TempFile two("OMP: Info #1: hola\nOMP: Info #2: adiós\n" + read_file(six));
    EXPECT_EQ(command({two.path()}).err,
              "tracemap: " + two.path() + ": se saltan 2 líneas del propio runtime de OpenMP\n");
}

TEST(Draw, TheSvgIsWrittenBesideTheTerminalsMapOrItsFailureSaid)
{
    TempDirectory folder;
    std::string svg = folder.path() + "/mapa.svg";
    Outcome drawn =
        command({"--svg", svg, "--timeline", timelines + "/tunetrace-6-2-on-2.json", six});
    EXPECT_EQ(drawn.status, 0);
    EXPECT_EQ(drawn.err, "");
    // Asking for the image must not change the map: standard output is compared with that of the
    // same command without --svg.
    EXPECT_EQ(drawn.out, command({"--timeline", timelines + "/tunetrace-6-2-on-2.json", six}).out);
    std::string image = read_file(svg);
    EXPECT_NE(image.find("<svg"), std::string::npos);
    // The last 7 bytes are "</svg>" and its new line, so a file that was cut short fails even
    // though it starts well.
    EXPECT_EQ(image.substr(image.size() - 7), "</svg>\n");
    Outcome unwritable = command({"--svg", "/nonexistent/mapa.svg", six});
    EXPECT_EQ(unwritable.status, 1);
    // An image that cannot be written leaves standard output empty, so the user does not get half
    // of what was asked for with a status of 1.
    EXPECT_EQ(unwritable.out, "");
    EXPECT_EQ(unwritable.err,
              "tracemap: no se puede escribir /nonexistent/mapa.svg: No such file or directory\n");
}

// The pages of a drawing that does not fit its slide: named after --svg,
// said on standard error after the map, each made over nothing or an
// older page of tracemap's only; a later drawing of fewer pages, or of
// one, leaves none of the older ones behind, and the file --svg names is
// left as it was while the drawing is on pages.
TEST(Draw, WhatDoesNotFitGoesOnPagesThatReplaceOnlyTracemapsOwn)
{
    // The number goes before a final ".svg", in capitals or not, and at the end of other names. A
    // dot in a folder's name is not an extension, nor is a name that is nothing but ".svg", and
    // "d.png" is not split either.
    const std::pair<const char *, const char *> names[] = {
        {"mapa.svg", "mapa-2.svg"},     {"a/mapa.SVG", "a/mapa-2.SVG"}, {"mapa", "mapa-2"},
        {"b.svg/mapa", "b.svg/mapa-2"}, {"c/.svg", "c/.svg-2"},         {"d.png", "d.png-2"}};
    for (const auto &[path, second] : names)
        EXPECT_EQ(page_path(path, 2), second) << path;

    TempDirectory folder;
    std::string svg = folder.path() + "/mapa.svg";
    auto page = [&svg](int number) { return page_path(svg, number); };
    std::string sixteen = fixtures + "/tunetrace-200-1-on-16.txt";
    // The temporary file is moved to the name that --svg will give, so a file is there already,
    // and its text shows later whether it was touched. rename works within one file system, so the
    // temporary files and folders have to be made in the same one.
    TempFile earlier("<svg>de antes</svg>\n");
    ASSERT_EQ(rename(earlier.path().c_str(), svg.c_str()), 0);
    // Draws at the given size and gives back through `pages` how many it took. The number is not
    // known beforehand: it is counted from the files, from page 1 up to the first that is missing,
    // and the message and the marks in each page must then agree with it.
    auto drawn_on = [&](const char *size, int &pages) {
        Outcome drawn = command({"--svg", svg, "--size", size, sixteen});
        EXPECT_EQ(drawn.status, 0);
        EXPECT_EQ(drawn.out, command({sixteen}).out);
        pages = 0;
        while (access(page(pages + 1).c_str(), F_OK) == 0)
            pages++;
        EXPECT_GT(pages, 2) << size;
        EXPECT_EQ(drawn.err, "tracemap: el dibujo no cabe en " + std::string(size) +
                                 " con letra de 14 píxeles y filas de 16: va en " +
                                 std::to_string(pages) + " páginas, de " + page(1) + " a " +
                                 page(pages) + "\n");
        // Each page carries its own number and the total, so this also shows that pages left by an
        // earlier drawing with another total were replaced and not counted in by mistake.
        for (int number = 1; number <= pages; number++)
            EXPECT_NE(read_file(page(number))
                          .find(" data-page=\"" + std::to_string(number) + "\" data-pages=\"" +
                                std::to_string(pages) + "\""),
                      std::string::npos)
                << number;
        EXPECT_EQ(read_file(svg), "<svg>de antes</svg>\n");
    };
    int many = 0, fewer = 0;
    drawn_on("320x180", many);
    drawn_on("640x360", fewer);
    // The next check means something only if the second drawing has fewer pages. With 5 pages
    // first and 3 after, it would ask for page 4, which the first drawing wrote and the second
    // must have removed.
    ASSERT_LT(fewer, many);
    EXPECT_NE(access(page(fewer + 1).c_str(), F_OK), 0);

    // A file of the user's where a page would go: nothing is written over
    // it, and no page of the new drawing is put in place.
    std::string before = read_file(page(1));
    {
        // Puts text with none of a page's marks at page 2, over the page that was there, so that
        // the name is one tracemap would use but the contents are no longer its own.
        std::FILE *own = std::fopen(page(2).c_str(), "w");
        ASSERT_NE(own, nullptr);
        std::fputs("mío\n", own);
        std::fclose(own);
    }
    Outcome refused = command({"--svg", svg, "--size", "320x180", sixteen});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "tracemap: no se escribe el dibujo: ya existe " + page(2) +
                               ", que no es una página de un dibujo de tracemap y tracemap no "
                               "sobrescribe\n");
    EXPECT_EQ(read_file(page(2)), "mío\n");
    // Page 1 was tracemap's own and free to be replaced, and it comes before the user's file.
    // Finding it unchanged shows that the names are looked at before any page is put in place.
    EXPECT_EQ(read_file(page(1)), before);

    // On one page: the named file, and the older pages of tracemap's gone
    // up to the user's file, which stays.
    Outcome one = command({"--svg", svg, "--size", "1280x720", six});
    EXPECT_EQ(one.status, 0);
    EXPECT_EQ(one.err, "");
    EXPECT_NE(read_file(svg).find("width=\"1280\" height=\"720\""), std::string::npos);
    EXPECT_NE(access(page(1).c_str(), F_OK), 0);
    EXPECT_EQ(read_file(page(2)), "mío\n");
    // The whole folder is listed, so this also asks that page 3, which the drawing at 640x360 left
    // there, is gone, and that no temporary file stays behind.
    EXPECT_EQ(folder.entries(), (std::vector<std::string>{"mapa-2.svg", "mapa.svg"}));
}

TEST(Draw, AnyProgramsTimelineIsDrawnAndChosenFrom)
{
    // This timeline comes with no trace, and it has a single region, so choosing region 1 leaves
    // nothing out and must give the same text as not choosing.
    Outcome whole = command({"--timeline", two_loops});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
    EXPECT_EQ(whole.out.rfind("«two_loops» en «GNU libgomp (GCC ", 0), 0U) << whole.out;
    // Its one region chosen: the same drawing.
    Outcome first = command({"--timeline", two_loops, "--region", "1"});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(first.out, whole.out);
}

// A timeline of `count` parallel regions of one thread each, one after
// another, of a program called `program`.
std::string many_regions(int count, const std::string &program = "regiones")
{
    // Builds the JSON by hand, two events for each region: the region and the implicit task of its
    // one thread. Region n starts at 10 * n and lasts 5, so region 1 goes from 10 to 15 and region
    // 2 from 20 to 25, in order and never overlapping.
    std::string events;
    for (int region = 1; region <= count; region++) {
        std::string number = std::to_string(region), ts = std::to_string(region * 10);
        // The comma goes before each region but the first, because JSON allows none after the
        // last.
        events += region == 1 ? "" : ",\n";
        events += R"({"name":"región paralela","args":{"requested":1,"region":)";
        events += number;
        events += R"(},"cat":"parallel","ph":"X","ts":)";
        events += ts;
        events += R"(,"dur":5,"pid":1,"tid":0},)"
                  "\n"
                  R"({"name":"tarea implícita","args":{"team":1,"region":)";
        events += number;
        events += R"(},"cat":"implicit-task","ph":"X","ts":)";
        events += ts;
        events += R"(,"dur":5,"pid":1,"tid":0})";
    }
    // The closing part names the tool and the runtime that made the recording. `program` is put in
    // as it is, so it must hold no quote or backslash, which would break the JSON.
    return R"({"traceEvents":[)"
           "\n" +
           events +
           R"(],"displayTimeUnit":"ns","otherData":{"tool":"libtracemap-gomp",)"
           R"("recorder":"gomp","program":")" +
           program +
           R"(","runtime":"GNU libgomp",)"
           R"("openmp":201511,"chunks":true,"unseen":[],"dropped":0}})";
}

// A run of more regions than an image draws, 1001 of one thread each: its
// SVG is refused in one line, with status 2 and nothing written, and one
// region of it, chosen, is drawn.
TEST(Draw, AnSvgOfMoreRegionsThanAnImageHoldsIsRefusedButOneOfThemDrawn)
{
    // One region more than the 1000 that the message gives as the limit.
    TempFile timeline(many_regions(1001));
    TempDirectory folder;
    std::string svg = folder.path() + "/mapa.svg";
    Outcome refused = command({"--timeline", timeline.path(), "--svg", svg});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "tracemap: --svg: la ejecución tiene 1001 regiones, más de las 1000 "
                           "que dibuja una imagen: --region N dibuja solo la región N\n");
    EXPECT_TRUE(folder.entries().empty());
    // The limit is on what is drawn and not on what the timeline holds, so the same file is
    // accepted once a region is chosen; the last one is taken, whose own number is past the limit.
    Outcome chosen = command({"--timeline", timeline.path(), "--svg", svg, "--region", "1001"});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"mapa.svg"});
}

// The terminal draws a run's first 100 regions, as many as it has up to
// those, then says in one line how many it left out and how to draw one,
// with status 0; the run's heading still counts them all. Compared runs:
// the first 100 regions with their counterparts, and a line for each run
// that has more.
TEST(Draw, TheTerminalDrawsTheFirstRegionsAndSaysHowManyItLeftOut)
{
    // Exactly 100 regions, the most that are drawn without the closing line; 2500 and 130 are past
    // it by different amounts, so that the two runs compared later have different counts to
    // report.
    TempFile hundred(many_regions(100)), many(many_regions(2500)),
        other(many_regions(130, "otras"));
    Outcome whole = command({"--timeline", hundred.path()});
    EXPECT_EQ(whole.status, 0);
    EXPECT_EQ(whole.err, "");
    EXPECT_NE(whole.out.find("\nRegión 100:"), std::string::npos);
    EXPECT_EQ(whole.out.find("Quedan"), std::string::npos);
    // Wide enough for the closing sentence to stay on one line, as the test compares it whole.
    Outcome cut = command({"--timeline", many.path()}, {{"COLUMNS", "200"}});
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.err, "");
    EXPECT_EQ(cut.out.rfind("«regiones» en «GNU libgomp»: 2500 regiones paralelas", 0), 0U)
        << cut.out.substr(0, 200);
    // The drawing of the first 100 regions, all of it, then the line.
    const std::string left = "\nQuedan sin dibujar 2400 de las 2500 regiones, las que siguen a "
                             "las 100 primeras: --region N dibuja solo la región N\n";
    // Has to hold before the subtraction below: the sizes are unsigned, and a shorter output would
    // wrap round to a huge position.
    ASSERT_GT(cut.out.size(), left.size());
    EXPECT_EQ(cut.out.substr(cut.out.size() - left.size()), left);
    std::string drawn = cut.out.substr(0, cut.out.size() - left.size());
    Outcome first = command({"--timeline", hundred.path()}, {{"COLUMNS", "200"}});
    // many_regions gives the first 100 regions of both timelines the same events, so the two
    // drawings differ only in the count in the heading. The first "100" there is replaced by
    // "2500", and the rest must be equal to the last byte.
    EXPECT_EQ(drawn, std::string(first.out).replace(first.out.find("100 regiones"), 3, "2500"));
    // Any of the others is drawn when asked for.
    Outcome last = command({"--timeline", many.path(), "--region", "2500"});
    EXPECT_EQ(last.status, 0);
    EXPECT_NE(last.out.find("\nRegión 2500:"), std::string::npos);
    EXPECT_EQ(last.out.find("Quedan"), std::string::npos);
    Outcome compared = command(
        {"--timeline", many.path(), "--timeline", other.path(), "--label", "a", "--label", "b"},
        {{"COLUMNS", "200"}});
    EXPECT_EQ(compared.status, 0);
    EXPECT_EQ(compared.err, "");
    const std::string each =
        "\na: quedan sin dibujar 2400 de sus 2500 regiones: --region N dibuja solo la región N\n"
        "b: quedan sin dibujar 30 de sus 130 regiones: --region N dibuja solo la región N\n";
    ASSERT_GT(compared.out.size(), each.size());
    // The numbers left out are counted for each run: 2500 - 100 = 2400 and 130 - 100 = 30. Both
    // lines come at the end, in the order of the inputs.
    EXPECT_EQ(compared.out.substr(compared.out.size() - each.size()), each);
    EXPECT_NE(compared.out.find("\nb: Región 100:"), std::string::npos)
        << compared.out.substr(0, 3000);
    EXPECT_EQ(compared.out.find("Región 101:"), std::string::npos);
}

struct RefusalCase {
    // The word "{empty}" stands for a file that the test makes when it runs, whose path cannot be
    // known when the list of cases is built.
    std::vector<std::string> args;
    std::string message;  // after "tracemap: "
};

std::ostream &operator<<(std::ostream &os, const RefusalCase &c)
{
    return os << "tracemap " << shown(c.args);
}

class EachRefusedInput : public ::testing::TestWithParam<RefusalCase> {};

// Status 2, the reason, and nothing drawn.
TEST_P(EachRefusedInput, IsNamedAndNothingDrawn)
{
    // Valid JSON without events or a tool's name, so it is refused for not being a recorder's
    // timeline and not for its syntax. It has to live until the command has ended.
    TempFile empty_timeline("{}\n");
    std::vector<std::string> args;
    for (const std::string &arg : GetParam().args)
        args.push_back(arg == "{empty}" ? empty_timeline.path() : arg);
    std::string message = GetParam().message;
    // 7 is the length of "{empty}". One replacement is enough, as a message names the file once.
    if (std::size_t at = message.find("{empty}"); at != std::string::npos)
        message.replace(at, 7, empty_timeline.path());
    Outcome outcome = command(args);
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tracemap: " + message + "\n");
}

// In the first case the first file is good and the second is missing, which shows that the inputs
// are all read before any is drawn. In the second, `six` has a stretch that starts at iteration 2,
// which is no multiple of 3, so it cannot come from chunks of 3.
INSTANTIATE_TEST_SUITE_P(
    Draw, EachRefusedInput,
    ::testing::Values(
        RefusalCase{{six, "/nonexistent/traza.txt"},
                    "no se puede abrir /nonexistent/traza.txt: No such file or directory"},
        RefusalCase{{"--chunk", "3", six},
                    six + ":9: el thread 1 empieza un tramo en la iteración 2, pero con chunks de "
                          "3 todo tramo empieza en un múltiplo de 3"},
        RefusalCase{{"--timeline", timelines + "/blocksum-10-on-4.json", six},
                    "el evento 13 del timeline es un master, que tunetrace no tiene (timeline " +
                        timelines + "/blocksum-10-on-4.json, traza " + six + ")"},
        RefusalCase{{"--timeline", "{empty}"},
                    "el timeline {empty} no es un timeline de libtracemap-ompt ni de "
                    "libtracemap-gomp"},
        RefusalCase{{"--timeline", two_loops, "--region", "9"},
                    "--region 9: la ejecución tiene 1 región"},
        RefusalCase{{"--timeline", two_loops, "--loop", "nowhere.cpp:3"},
                    "--loop nowhere.cpp:3: ningún bucle de la ejecución está ahí; los hay en "
                    "«two_loops+0x14e6»"}));

// --- tracemap run -------------------------------------------------------------

TEST(RunCommand, AnyOtherProgramsOutputPassesThroughAndItsMissingTimelineIsSaid)
{
    TempDirectory tmp;
    Outcome echo = command({"run", "--", "/bin/echo", "hola"}, {{"TMPDIR", tmp.path()}});
    // 3 is the status of a run that went well but left no timeline: the program's output is still
    // passed on, and the reason goes to standard error, out of its way.
    EXPECT_EQ(echo.status, 3);
    EXPECT_EQ(echo.out, "hola\n");
    EXPECT_EQ(echo.err, "tracemap: no hay timeline: echo no carga ningún runtime de OpenMP; no "
                        "enlaza libgomp ni libomp, seguramente porque se compiló sin -fopenmp (o "
                        "no tiene ninguna construcción de OpenMP)\n");
    // Its last line with no new line: nothing more follows on a pipe.
    Outcome open = command({"run", "--", "/bin/sh", "-c", "printf x"}, {{"TMPDIR", tmp.path()}});
    EXPECT_EQ(open.status, 3);
    // Compared whole, so a new line added by tracemap to close the program's last line would fail
    // here.
    EXPECT_EQ(open.out, "x");
    // Both runs made their temporary files under this folder, through TMPDIR, so an empty list
    // shows that they were removed.
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
}

TEST(RunCommand, ATracePlayedBackIsDrawnAsTheFileAndSaved)
{
    TempDirectory tmp, kept;
    std::string prefix = kept.path() + "/corrida";
    // cat plays the part of a program that prints a trace, so the result can be compared with
    // drawing the file itself. The label is the command with each word cut to what follows its
    // last slash: "/bin/cat" and the fixture's path give "cat tunetrace-6-2-on-2.txt".
    Outcome played =
        command({"run", "--save", prefix, "--", "/bin/cat", six}, {{"TMPDIR", tmp.path()}});
    EXPECT_EQ(played.status, 3);
    EXPECT_EQ(played.out, command({"--label", "cat tunetrace-6-2-on-2.txt", six}).out);
    EXPECT_EQ(played.err, "tracemap: no hay timeline: cat no enlaza libgomp ni libomp, los "
                          "runtimes de OpenMP cuyas ejecuciones se saben registrar\n");
    EXPECT_EQ(kept.entries(), std::vector<std::string>{"corrida.txt"});
    // What is saved is the program's output byte by byte, not a trace written again from what was
    // read.
    EXPECT_EQ(read_file(prefix + ".txt"), read_file(six));
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
}

// --vary makes one run with each setting, in their order, each said on
// standard error before its output, and draws them compared, each
// labelled by its setting; with --save each is kept at PREFIX-1,
// PREFIX-2…, beside what was there, once all are drawn. A run that fails
// ends it all, nothing drawn or kept.
TEST(RunCommand, VariedRunsAreDrawnComparedAndSavedApart)
{
    TempDirectory tmp, kept;
    std::string prefix = kept.path() + "/corrida";
    std::FILE *own = std::fopen((prefix + ".txt").c_str(), "w");
    ASSERT_NE(own, nullptr);
    // A file at the bare prefix, the name that a single run would be saved under. Varied runs use
    // PREFIX-1 and PREFIX-2, so it must come through untouched.
    std::fputs("del usuario\n", own);
    std::fclose(own);
    const std::string seven = fixtures + "/tunetrace-200-7-on-8.txt";
    // The variable that changes is the name of the trace to print, so each run gives a different
    // trace with no OpenMP program needed. $F is expanded by the shell that tracemap starts, which
    // shows that the setting reaches the program's environment.
    Outcome varied = command({"run", "--save", prefix, "--vary", "F=" + six, "--vary", "F=" + seven,
                              "--", "/bin/sh", "-c", "cat \"$F\""},
                             {{"TMPDIR", tmp.path()}});
    EXPECT_EQ(varied.status, 3);
    EXPECT_EQ(varied.out,
              command({"--label", "F=" + six, "--label", "F=" + seven, six, seven}).out);
    // The lack of a timeline is said once, after both runs, and not once for each.
    EXPECT_EQ(varied.err, "tracemap: ejecución 1 de 2, con F=" + six +
                              "\ntracemap: ejecución 2 de 2, con F=" + seven +
                              "\ntracemap: no hay timeline: sh no enlaza libgomp ni libomp, los "
                              "runtimes de OpenMP cuyas ejecuciones se saben registrar\n");
    EXPECT_EQ(kept.entries(),
              (std::vector<std::string>{"corrida-1.txt", "corrida-2.txt", "corrida.txt"}));
    EXPECT_EQ(read_file(prefix + "-1.txt"), read_file(six));
    EXPECT_EQ(read_file(prefix + "-2.txt"), read_file(seven));
    EXPECT_EQ(read_file(prefix + ".txt"), "del usuario\n");

    std::string again = kept.path() + "/otra";
    // Both runs print a good trace and differ in how they end: X=0 succeeds and X=4 fails. The
    // first could therefore be drawn and saved, and the empty output and the unchanged folder show
    // that it is not.
    Outcome failed = command({"run", "--save", again, "--vary", "X=0", "--vary", "X=4", "--",
                              "/bin/sh", "-c", "cat " + six + "; exit $X"},
                             {{"TMPDIR", tmp.path()}});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(failed.err, "tracemap: ejecución 1 de 2, con X=0\ntracemap: ejecución 2 de 2, con "
                          "X=4\ntracemap: /bin/sh acabó con estado 4\n");
    // The three files of the first half of the test, and none that starts with "otra".
    EXPECT_EQ(kept.entries().size(), 3U);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
}

struct FailedRunCase {
    // The program and its arguments, without the "run --" that the test puts before them.
    std::vector<std::string> command;
    int status;
    std::string message;  // after "tracemap: "
};

std::ostream &operator<<(std::ostream &os, const FailedRunCase &c)
{
    return os << shown(c.command);
}

class EachFailedRun : public ::testing::TestWithParam<FailedRunCase> {};

// Its status, its reason, nothing drawn and no file left behind.
TEST_P(EachFailedRun, EndsWithItsStatusAndReason)
{
    // A folder of its own for each case, so a file left behind can be put down to that case.
    TempDirectory tmp;
    std::vector<std::string> args = {"run", "--"};
    args.insert(args.end(), GetParam().command.begin(), GetParam().command.end());
    Outcome outcome = command(args, {{"TMPDIR", tmp.path()}});
    EXPECT_EQ(outcome.status, GetParam().status);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "tracemap: " + GetParam().message + "\n");
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
}

// 1 is for a program that ran and failed, by its status or by a signal; 2 is for one that could
// not be started or whose output was refused. The last program goes on with /dev/zero, which has
// no end, so the case finishes only if tracemap ends the program on the bad line. That line is the
// seventeenth, after the 16 of `six`.
INSTANTIATE_TEST_SUITE_P(
    RunCommand, EachFailedRun,
    ::testing::Values(
        FailedRunCase{{"/bin/sh", "-c", "exit 4"}, 1, "/bin/sh acabó con estado 4"},
        FailedRunCase{
            {"/bin/sh", "-c", "kill -USR1 $$"}, 1, "/bin/sh terminó por la señal SIGUSR1"},
        FailedRunCase{{"/nonexistent/programa"},
                      2,
                      "no se puede ejecutar /nonexistent/programa: No such file or directory"},
        // Refused on the line that is no trace's, and ended there.
        FailedRunCase{{"/bin/sh", "-c", "cat " + six + "; echo basura; exec cat /dev/zero"},
                      2,
                      "sh -c zero:17: no es una línea de tunetrace ni de blocksum: «basura»"}));

TEST(RunCommand, ATemporaryFolderThatCannotBeMadeIsSaid)
{
    Outcome outcome = command({"run", "--", "/bin/echo"}, {{"TMPDIR", "/nonexistent"}});
    // The program is never started: without a folder for the run's files the command ends with 2,
    // the status for what could not be run.
    EXPECT_EQ(outcome.status, 2);
    EXPECT_EQ(outcome.err, "tracemap: no se puede crear un directorio temporal en /nonexistent: "
                           "No such file or directory\n");
}

// When what reads tracemap's output goes away (SIGPIPE), the program gets
// the signal too, the temporary files go, and tracemap ends of it.
TEST(RunCommand, AGoneOutputEndsTracemapWithSigpipeAndLeavesNothing)
{
    // ThreadSanitizer delivers a signal to its handler only at a point of
    // its own choosing, and its handling of the signal raised again at the
    // end is not the kernel's; tracemap's own binary is tested for it
    // under every configuration.
    if (SANITIZED_WITH_THREADS)
        GTEST_SKIP() << "ThreadSanitizer delivers signals itself";
    TempDirectory tmp;
    // The shell's parent, $PPID, is the process that runs tracemap's code, so the signal reaches
    // it while the program is still there.
    Outcome outcome = command({"run", "--", "/bin/sh", "-c", "kill -PIPE $PPID; exec cat"},
                              {{"TMPDIR", tmp.path()}});
    // The child must be seen to die of the signal, not to end with a status made to look like it,
    // and its temporary files must be gone by then all the same.
    EXPECT_FALSE(outcome.exited);
    EXPECT_EQ(outcome.signal, SIGPIPE);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
    // The same from inside: run_with_tool returns after the signal, so the caller can still clean
    // up and then ask output_gone. The lambda turns the answer into a status, 0 for yes.
    Outcome gone = in_child(
        [] {
            RunFiles files;
            RunOutput output;
            run_with_tool({"/bin/sh", "-c", "kill -PIPE $PPID"}, false, files, output);
            clean_up(files);
            return output_gone() ? 0 : 1;
        },
        {{"TMPDIR", tmp.path()}});
    EXPECT_EQ(gone.status, 0);
    // The opposite case, a child that got no signal, where the answer must be no. It needs a new
    // child, as the state of the one above went with it.
    EXPECT_EQ(in_child([] { return output_gone() ? 0 : 1; }).status, 1);
}

// A run of tunetrace with this build's recorder: the map, its timeline,
// both saved.
TEST(RunCommand, TunetraceIsDrawnWithItsTimelineAndBothSaved)
{
    // RECORDER is a string that the build gives, empty when there is no recorder, in which case no
    // timeline could be expected.
    if (std::string(RECORDER).empty())
        GTEST_SKIP() << "this configuration builds no recorder";
    if (SANITIZED_WITH_THREADS)
        GTEST_SKIP() << "the recorder under ThreadSanitizer is tested by the recorders' tests";
    TempDirectory tmp, kept;
    std::string prefix = kept.path() + "/corrida";
    // Two threads, with the dynamic adjustment of teams turned off so that the runtime does not
    // choose fewer, and a width of 80 that the check of the lines below repeats.
    Outcome outcome =
        command({"run", "--save", prefix, "--", TUNETRACE, "6", "2"}, {{"TMPDIR", tmp.path()},
                                                                       {"OMP_NUM_THREADS", "2"},
                                                                       {"OMP_DYNAMIC", "false"},
                                                                       {"COLUMNS", "80"}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    EXPECT_EQ(outcome.out.rfind("tunetrace, 6 iteraciones, chunk 2;", 0), 0U) << outcome.out;
    EXPECT_NE(outcome.out.find("\nLínea de tiempo de «tunetrace» en «"), std::string::npos);
    expect_within(outcome.out, 80);
    // Two names from one prefix, compared as a whole list: the trace and the timeline are saved
    // together, with nothing else beside them.
    EXPECT_EQ(kept.entries(), (std::vector<std::string>{"corrida.json", "corrida.txt"}));
    EXPECT_NE(read_file(prefix + ".json").find("\"traceEvents\""), std::string::npos);
    EXPECT_EQ(tmp.entries(), std::vector<std::string>{});
}

// --- The recorder for a program ---------------------------------------------

std::string real_path(const std::string &path)
{
    // Gives an empty text for a path that does not resolve. Comparing resolved paths makes two
    // spellings of one file equal, through links or "..".
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? resolved : "";
}

TEST(Recorder, ProgramsThatLinkNoRuntimeHaveNone)
{
    // Made before the environment is emptied, so that it holds the real one; choose_recorder runs
    // in the test's own process, and the tests that follow need their variables back.
    SavedEnvironment saved;
    set_clean_environment({});
    TempFile script("#!/bin/sh\necho hola\n");
    // Executable like a program, but a text file, so the answer "links no libraries" comes from
    // what it is and not from a lack of permission.
    chmod(script.path().c_str(), 0700);
    struct Case {
        std::string program;
        bool links_libraries;
    };
    // The ways a name can lead to no runtime: a program by its path and the same found on PATH, a
    // script, a path and a name that are not there, and a folder. The first two do link libraries,
    // which is what lets a message tell "links neither runtime" from "loads none".
    for (const Case &c : {Case{"/bin/sh", true}, Case{"sh", true}, Case{script.path(), false},
                          Case{"/nonexistent/programa", false}, Case{"no-such-program", false},
                          Case{fixtures, false}}) {
        Recorder recorder = choose_recorder(c.program);
        EXPECT_EQ(recorder.runtime, Runtime::other) << c.program;
        EXPECT_EQ(recorder.links_libraries, c.links_libraries) << c.program;
        EXPECT_EQ(recorder.library, "") << c.program;
        EXPECT_EQ(recorder.build_command, "") << c.program;
        EXPECT_TRUE(recorder.first.empty()) << c.program;
    }
}

// Found beside the test in the build tree, as beside tracemap, whether the
// program is named by its path or found on PATH.
TEST(Recorder, AnOpenMPProgramGetsItsRuntimesRecorder)
{
    if (std::string(RECORDER).empty())
        GTEST_SKIP() << "this configuration builds no recorder";
    SavedEnvironment saved;
    std::string program = TUNETRACE;
    // The folder that does not exist comes first, so the search for "tunetrace" has to go past it
    // to the next one. This PATH replaces the usual one, as `env` is applied last.
    set_clean_environment({{"PATH", "/nonexistent:" + program.substr(0, program.rfind('/'))}});
    for (const std::string &named : {program, std::string("tunetrace")}) {
        Recorder recorder = choose_recorder(named);
        EXPECT_EQ(recorder.runtime,
                  std::string(RECORDER) == "gomp" ? Runtime::libgomp : Runtime::libomp);
        EXPECT_TRUE(recorder.links_libraries);
        // The library may be found through a path spelt in another way than the build's, so the
        // resolved files are compared.
        EXPECT_EQ(real_path(recorder.library), real_path(TOOL_LIBRARY)) << recorder.library;
        EXPECT_EQ(recorder.build_command, "");
        // AddressSanitizer's runtime, when the program links it, to be
        // loaded first.
        std::string first = PRELOAD_FIRST;
        // PRELOAD_FIRST is empty in builds where nothing has to be loaded before the recorder, and
        // then the list must be empty; otherwise it holds one library.
        EXPECT_EQ(recorder.first.size(), first.empty() ? 0U : 1U);
        for (const std::string &library : recorder.first)
            EXPECT_EQ(library.rfind("libasan.so", 0), 0U) << library;
    }
}

// A program that needs both runtimes runs on the one its calls bind to,
// the first the loader finds them in: from g++, whose calls both runtimes
// define, the first it needs; from clang, whose calls only libomp defines,
// libomp either way round.
TEST(Recorder, AProgramThatNeedsBothRuntimesGetsTheOneItsCallsBindTo)
{
#if defined(GOMP_THEN_OMP) && defined(OMP_THEN_GOMP)
    SavedEnvironment saved;
    set_clean_environment({});
    struct Case {
        const char *program;
        const char *preload;
        Runtime bound;
    };
    // CALLS_GOMP says whether this build's compiler makes calls that both runtimes define. If so,
    // the order of linking decides, and the first program gets libgomp; if not, libomp is the one
    // that can answer them.
    const Runtime gomp_first = CALLS_GOMP ? Runtime::libgomp : Runtime::libomp;
    // What the user preloads comes before everything the program needs.
    for (const Case &c :
         {Case{GOMP_THEN_OMP, "", gomp_first}, Case{OMP_THEN_GOMP, "", Runtime::libomp},
          Case{GOMP_THEN_OMP, "libomp.so.5", Runtime::libomp}}) {
        // Set again for each case, an empty text standing for nothing preloaded. With libomp
        // preloaded, the program that links libgomp first still gets libomp, since preloaded
        // libraries are searched before the linked ones.
        setenv("LD_PRELOAD", c.preload, 1);
        Recorder recorder = choose_recorder(c.program);
        EXPECT_EQ(recorder.runtime, c.bound) << c.program << " " << c.preload;
        EXPECT_TRUE(recorder.links_libraries) << c.program;
    }
#else
    // Said as skipped, so that a machine with one runtime does not appear to have tested this.
    GTEST_SKIP() << "libgomp.so.1 and libomp.so.5 are not both installed";
#endif
}

TEST(Recorder, SettingsLoadTheRecorderAndKeepWhatTheUserPreloads)
{
    SavedEnvironment saved;
    set_clean_environment({});
    using Settings = std::vector<std::string>;
    // A recorder with a known runtime but no library, as when it was not found: just the
    // timeline's path is set, with no empty LD_PRELOAD.
    Recorder none;
    none.runtime = Runtime::libgomp;
    EXPECT_EQ(recorder_settings(none, "/t/x.json"), Settings{"TRACEMAP_TIMELINE=/t/x.json"});
    // The library for libomp goes in OMP_TOOL_LIBRARIES, the variable from which an OpenMP runtime
    // loads a tool, and LD_PRELOAD is left alone.
    Recorder ompt{Runtime::libomp, "/r/libtracemap-ompt.so", "", {}, true, ""};
    EXPECT_EQ(
        recorder_settings(ompt, "/t/x.json"),
        (Settings{"TRACEMAP_TIMELINE=/t/x.json", "OMP_TOOL_LIBRARIES=/r/libtracemap-ompt.so"}));
    // The one for libgomp is preloaded, after the libraries in `first`: AddressSanitizer's runtime
    // has to come before the other libraries or it stops the program.
    Recorder gomp{Runtime::libgomp, "/r/libtracemap-gomp.so", "", {"libasan.so.8"}, true, ""};
    EXPECT_EQ(recorder_settings(gomp, "/t/x.json"),
              (Settings{"TRACEMAP_TIMELINE=/t/x.json",
                        "LD_PRELOAD=libasan.so.8:/r/libtracemap-gomp.so"}));
    // What the user preloads goes on being loaded, after the recorder. The whole order is
    // therefore `first`, the recorder, the user's.
    setenv("LD_PRELOAD", "/u/mine.so", 1);
    gomp.first.clear();
    EXPECT_EQ(
        recorder_settings(gomp, "/t/x.json"),
        (Settings{"TRACEMAP_TIMELINE=/t/x.json", "LD_PRELOAD=/r/libtracemap-gomp.so:/u/mine.so"}));
    setenv("LD_PRELOAD", "", 1);
    // An empty LD_PRELOAD counts as none: no colon is left at the end of the list.
    EXPECT_EQ(recorder_settings(gomp, "/t/x.json")[1], "LD_PRELOAD=/r/libtracemap-gomp.so");
}

TEST(Recorder, OnlyTheVariablesSetAreReplaced)
{
    std::vector<std::string> settings = {"TRACEMAP_TIMELINE=/t/x.json", "LD_PRELOAD=/r/l.so"};
    struct Case {
        const char *entry;
        bool replaced;
    };
    // The name has to match in full up to its '=': LD_PRELOADS is longer and LD_PRELOA shorter,
    // and neither is replaced. The value does not matter, even an empty one, but an entry with no
    // '=' is not a setting of the variable.
    for (const Case &c : {Case{"LD_PRELOAD=/u/mine.so", true}, Case{"TRACEMAP_TIMELINE=", true},
                          Case{"LD_PRELOADS=1", false}, Case{"LD_PRELOAD", false},
                          Case{"OMP_TOOL_LIBRARIES=/x.so", false}, Case{"LD_PRELOA=1", false}})
        EXPECT_EQ(replaced_by(c.entry, settings), c.replaced) << c.entry;
}

// --- Running a program and keeping its run -----------------------------------

// tracemap run's signal handlers and the environment, as each test found them.
class Launch : public ::testing::Test {
  protected:
    // The actions are read, not changed, by passing no new one. The environment can be emptied
    // here because saved_ was filled when the fixture was built, before SetUp runs.
    void SetUp() override
    {
        for (std::size_t k = 0; k < std::size(signals_); k++)
            sigaction(signals_[k], nullptr, &actions_[k]);
        set_clean_environment({{"TMPDIR", tmp_.path()}});
    }
    // These tests call run_with_tool in the test's own process, so its handlers would otherwise
    // stay for the tests that follow. The folder is checked here for the whole fixture, which is
    // why each test has to call clean_up for the files it had made.
    void TearDown() override
    {
        for (std::size_t k = 0; k < std::size(signals_); k++)
            sigaction(signals_[k], &actions_[k], nullptr);
        EXPECT_EQ(tmp_.entries(), std::vector<std::string>{}) << "left in $TMPDIR";
    }

    TempDirectory tmp_;

  private:
    // Puts the environment back when the fixture is destroyed, after TearDown.
    SavedEnvironment saved_;
    static constexpr int signals_[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                                       SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGVTALRM,
                                       SIGPROF, SIGIO,   SIGPWR};
    // Goes by position with signals_: the action at k is that of the signal at k, so both arrays
    // have the same length.
    struct sigaction actions_[std::size(signals_)] = {};
};

TEST_F(Launch, AnyOtherOutputPassesThroughAndIsKeptOnlyWhenAsked)
{
    // The two rounds must look the same from outside and differ only in the kept file: it exists
    // in both, but stays empty when the output is not asked for.
    for (bool keep : {true, false}) {
        RunFiles files;
        RunOutput output;
        int status = 0;
        auto [out, err] = output_of([&] {
            status =
                run_with_tool({"/bin/sh", "-c", "printf 'uno\\ndos'; exit 3"}, keep, files, output);
        });
        EXPECT_EQ(status, 3);
        EXPECT_EQ(out, "uno\ndos");
        EXPECT_EQ(err, "");
        EXPECT_TRUE(output.passed_through);
        // The output ends in "dos" with no new line, so the cursor is left in the middle of a
        // line, which whoever writes next has to know.
        EXPECT_TRUE(output.open_line);
        // `ended` is for a program that tracemap stopped; this one finished by itself, with its
        // own status 3.
        EXPECT_FALSE(output.ended);
        EXPECT_FALSE(output.run.has_value());
        EXPECT_EQ(files.timeline, "");
        EXPECT_EQ(files.recorder.runtime, Runtime::other);
        EXPECT_EQ(files.trace.rfind(tmp_.path() + "/tracemap-run-", 0), 0U) << files.trace;
        EXPECT_EQ(read_file(files.trace), keep ? "uno\ndos" : "");
        EXPECT_EQ(files.trace_error, 0);
        EXPECT_FALSE(files.trace_cut);
        // Within the loop, as the next round starts with new RunFiles, and the folder of this one
        // would be left for TearDown to complain of.
        clean_up(files);
    }
}

// Without TMPDIR the run's files are kept in memory where there is a
// memory file system to write in, and are gone from it afterwards.
TEST_F(Launch, WithoutTmpdirTheFilesAreInMemory)
{
    struct statvfs room{};
    // Both sides are in KiB: the blocks are divided by 1024 before they are multiplied by their
    // size, so that a very large file system does not overflow. 262144 free blocks of 4096 bytes
    // give 256 * 4096 = 1048576, exactly the 1 GiB asked for, and the test goes on.
    if (access("/dev/shm", W_OK | X_OK) != 0 || statvfs("/dev/shm", &room) != 0 ||
        room.f_bavail / 1024 * room.f_frsize < (1ULL << 30) / 1024)
        GTEST_SKIP() << "no memory file system with room to write in";
    // SetUp pointed TMPDIR at the test's folder; without this the files would go there and not to
    // memory.
    unsetenv("TMPDIR");
    RunFiles files;
    RunOutput output;
    auto [out, err] =
        output_of([&] { EXPECT_EQ(run_with_tool({"/bin/echo", "hola"}, true, files, output), 0); });
    EXPECT_EQ(out, "hola\n");
    EXPECT_EQ(err, "");
    struct statfs kind{};
    // Asks which file system the folder is really on, rather than trusting the look of its path.
    // It must come before clean_up, which removes the folder.
    ASSERT_EQ(statfs(files.directory.c_str(), &kind), 0) << files.directory;
    EXPECT_EQ(kind.f_type, TMPFS_MAGIC) << files.directory;
    EXPECT_EQ(read_file(files.trace), "hola\n");
    clean_up(files);
    EXPECT_NE(access(files.directory.c_str(), F_OK), 0) << files.directory << " left behind";
}

TEST_F(Launch, ATraceIsReadAsItComesAndARefusedOneEndsTheProgram)
{
    RunFiles files;
    RunOutput output;
    auto [out, err] =
        output_of([&] { EXPECT_EQ(run_with_tool({"/bin/cat", six}, true, files, output), 0); });
    // A trace is read and not passed on, so nothing appears: drawing it is the work of the caller,
    // with the run it gets in `output`.
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    // The lines below read the run inside the optional, so the test has to leave here when there
    // is none.
    if (!output.run.has_value()) {
        ADD_FAILURE() << "the trace was not read";
        return;
    }
    EXPECT_FALSE(output.passed_through);
    EXPECT_FALSE(output.refusal.has_value());
    EXPECT_EQ(output.run->regions.size(), 1U);
    EXPECT_EQ(output.run->reported, 10);
    // The trace was asked to be kept, and being read as it came does not take anything from the
    // copy.
    EXPECT_EQ(read_file(files.trace), read_file(six));
    clean_up(files);

    RunFiles refused_files;
    RunOutput refused;
    int status = 0;
    output_of([&] {
        status =
            run_with_tool({"/bin/sh", "-c", "cat " + six + "; echo basura; exec cat /dev/zero"},
                          true, refused_files, refused);
    });
    // Ended by tracemap: SIGTERM, or SIGPIPE when its write saw the pipe
    // closed first.
    EXPECT_TRUE(status == 128 + SIGTERM || status == 128 + SIGPIPE) << status;
    // Tells this apart from a program that died of a signal on its own account. The status is 128
    // plus the signal, 143 for SIGTERM or 141 for SIGPIPE, as a shell would give it.
    EXPECT_TRUE(refused.ended);
    if (!refused.refusal.has_value()) {
        ADD_FAILURE() << "the trace was not refused";
        return;
    }
    // `six` has 16 lines, so «basura» is the seventeenth, counted from 1.
    EXPECT_EQ(refused.refusal->line, 17);
    // Only the start is compared: how many of the zeros that follow reached the copy before the
    // program was stopped changes from run to run.
    EXPECT_EQ(read_file(refused_files.trace).rfind(read_file(six) + "basura\n", 0), 0U);
    clean_up(refused_files);
}

// A run kept with --save: the trace and the timeline as PREFIX.txt and
// PREFIX.json, both or neither, never through a link, and nothing else
// left beside them.
struct SaveCase {
    // Also the end of the test's name, through the function at the foot of the list of cases, so
    // it may hold only letters, digits and '_', and no two cases may share one.
    const char *name;
    bool with_timeline;
    bool had_timeline;   // a PREFIX.json there before
    // Looked at before had_timeline, which makes no difference when this is true: the link then
    // leads to a file in another folder that holds "antes".
    bool timeline_link;  // and a link at that
    // An errno, 0 for none, as run_with_tool leaves it when the program's output could not be
    // copied.
    int trace_error;
    bool trace_cut;
    bool saved;
    std::string message;  // after "tracemap: "; {prefix} its prefix, {dir} the run's folder
};

std::ostream &operator<<(std::ostream &os, const SaveCase &c) { return os << c.name; }

class EachSave : public ::testing::TestWithParam<SaveCase> {};

TEST_P(EachSave, KeepsBothFilesOrNeither)
{
    const SaveCase &c = GetParam();
    TempDirectory run_folder, kept, elsewhere;
    RunFiles files;
    // Filled in by hand, with no program run, so that each state a run can leave is tried
    // directly, including a failed copy that would be hard to bring about.
    files.directory = run_folder.path();
    files.trace = run_folder.path() + "/traza.txt";
    std::FILE *trace = std::fopen(files.trace.c_str(), "w");
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(write_and_close(trace, "la traza\n"), 0);
    if (c.with_timeline) {
        files.timeline = run_folder.path() + "/timeline.json";
        std::FILE *timeline = std::fopen(files.timeline.c_str(), "w");
        ASSERT_NE(timeline, nullptr);
        ASSERT_EQ(write_and_close(timeline, "el timeline\n"), 0);
    }
    files.trace_error = c.trace_error;
    files.trace_cut = c.trace_cut;
    std::string prefix = kept.path() + "/corrida";
    std::string target = elsewhere.path() + "/otro.json";
    if (c.timeline_link) {
        std::FILE *other = std::fopen(target.c_str(), "w");
        ASSERT_NE(other, nullptr);
        ASSERT_EQ(write_and_close(other, "antes\n"), 0);
        // The link stands where PREFIX.json will go, and its target is outside the folder, so
        // writing through it would change a file that the user did not name.
        ASSERT_EQ(symlink(target.c_str(), (prefix + ".json").c_str()), 0);
    } else if (c.had_timeline) {
        std::FILE *before = std::fopen((prefix + ".json").c_str(), "w");
        ASSERT_NE(before, nullptr);
        ASSERT_EQ(write_and_close(before, "antes\n"), 0);
    }
    bool saved = false;
    std::string err = stderr_of([&] { saved = save_run(files, prefix); });
    std::string message = c.message;
    // The real paths are known only now, so the message's marks are replaced here, as many times
    // as each occurs.
    for (const auto &[name, value] :
         {std::pair<std::string, std::string>{"{prefix}", prefix}, {"{dir}", files.directory}})
        for (std::size_t at; (at = message.find(name)) != std::string::npos;)
            message.replace(at, name.size(), value);
    EXPECT_EQ(saved, c.saved);
    EXPECT_EQ(err, message.empty() ? "" : "tracemap: " + message + "\n");
    std::vector<std::string> entries;
    if (c.saved)
        entries.emplace_back("corrida.txt");
    // PREFIX.json is there afterwards if it was saved now or had been there before, as a refusal
    // does not remove it. The name goes first in the list, since "corrida.json" sorts before
    // "corrida.txt".
    bool json = (c.saved && c.with_timeline) || c.had_timeline || c.timeline_link;
    if (json)
        entries.insert(entries.begin(), "corrida.json");
    EXPECT_EQ(kept.entries(), entries);
    if (c.saved) {
        EXPECT_EQ(read_file(prefix + ".txt"), "la traza\n");
    }
    // The new text only if this run was saved and had a timeline; otherwise the old file must be
    // as it was.
    if (json) {
        EXPECT_EQ(read_file(prefix + ".json"),
                  c.saved && c.with_timeline ? "el timeline\n" : "antes\n");
    }
    if (c.timeline_link) {
        EXPECT_EQ(read_file(target), "antes\n");
        // lstat looks at the name itself and does not follow it: after saving, it must be a plain
        // file that took the link's place, and after a refusal still the link.
        struct stat there{};
        ASSERT_EQ(lstat((prefix + ".json").c_str(), &there), 0);
        EXPECT_EQ(S_ISLNK(there.st_mode), !c.saved);
    }
    clean_up(files);
    // clean_up takes away the run's folder with its files, both after a save and after a refusal.
    struct stat gone{};
    EXPECT_NE(stat(files.directory.c_str(), &gone), 0);
    // TempDirectory removes the folder itself: it is made again for it.
    mkdir(files.directory.c_str(), 0700);
}

// A run without a timeline is not saved where PREFIX.json exists already, as its trace would then
// sit beside the timeline of another run. A cut output is different: the run is saved and the
// message is a warning, so `saved` is true with a text.
INSTANTIATE_TEST_SUITE_P(
    Launch, EachSave,
    ::testing::Values(
        SaveCase{"BothFiles", true, false, false, 0, false, true, ""},
        SaveCase{"OverAnEarlierRun", true, true, false, 0, false, true, ""},
        SaveCase{"InPlaceOfALinkNotThroughIt", true, false, true, 0, false, true, ""},
        SaveCase{"TheTraceAloneWithNoTimelineThere", false, false, false, 0, false, true, ""},
        SaveCase{"NotBesideATimelineOfAnotherRun", false, true, false, 0, false, false,
                 "no se guarda la ejecución: no tiene timeline y ya existe {prefix}.json, que "
                 "tracemap no borra"},
        SaveCase{"NotWhenTheCopyFailed", true, false, false, ENOSPC, false, false,
                 "no se puede guardar la ejecución: no se pudo copiar la salida del programa en "
                 "{dir}: No space left on device"},
        SaveCase{"TheFirstBytesOfALongOutputSaid", false, false, false, 0, true, true,
                 "en {prefix}.txt se guardan solo los primeros 64 MiB de la salida del programa"}),
    [](const ::testing::TestParamInfo<SaveCase> &info) { return std::string(info.param.name); });

TEST_F(Launch, AFolderThatIsNotThereSavesNothing)
{
    TempDirectory run_folder;
    RunFiles files;
    files.directory = run_folder.path();
    files.trace = run_folder.path() + "/traza.txt";
    std::FILE *trace = std::fopen(files.trace.c_str(), "w");
    ASSERT_NE(trace, nullptr);
    ASSERT_EQ(write_and_close(trace, "la traza\n"), 0);
    // Starts as true so that the false expected below can only have come from save_run.
    bool saved = true;
    std::string err = stderr_of([&] { saved = save_run(files, "/nonexistent/corrida"); });
    EXPECT_FALSE(saved);
    // The trace is the file named, and the reason is the system's, for the folder that is missing.
    EXPECT_EQ(err, "tracemap: no se puede escribir /nonexistent/corrida.txt: No such file or "
                   "directory\n");
    clean_up(files);
    // clean_up has just removed the folder that `run_folder` will remove when it goes, so an empty
    // one is put in its place.
    mkdir(files.directory.c_str(), 0700);
}

}  // namespace
