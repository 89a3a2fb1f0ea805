// tracemap's readers and its model of a run, in-process: every way in which
// input can contradict a real run is refused with the line and the words
// tracemap says, and what is read is summed up as the run showed it.
#include <gtest/gtest.h>
#include <rapidjson/rapidjson.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "drawing.hpp"
#include "input.hpp"
#include "json.hpp"
#include "messages.hpp"
#include "run.hpp"
#include "source_lines.hpp"
#include "timeline_reader.hpp"
#include "trace_reader.hpp"
#include "tracemap_inputs.hpp"
#include "wording.hpp"

namespace {

// An input file, open for reading while the object lives.
class File {
  public:
    explicit File(const std::string &path) : file_(std::fopen(path.c_str(), "r"))
    {
        if (file_ == nullptr)
            ADD_FAILURE() << "cannot open " << path;
    }
    ~File()
    {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    File(const File &) = delete;
    File &operator=(const File &) = delete;
    std::FILE *get() const { return file_; }

  private:
    std::FILE *file_;
};

// The error with which `read` refuses its input; a failure when it
// accepts it.
InputError refused(const std::function<void()> &read)
{
    try {
        read();
    } catch (const InputError &error) {
        return error;
    }
    ADD_FAILURE() << "the input was accepted";
    return InputError(0, "");
}

// The fixture at `path`, read as a trace and named after it.
Run traced(const std::string &path)
{
    File file(path);
    Run run = read_trace(file.get());
    run.label = path;
    return run;
}

struct BadCase {
    const char *name;
    std::string input;
    std::string error;  // after "(entrada estándar):"
};

std::ostream &operator<<(std::ostream &os, const BadCase &c) { return os << c.name; }

class BadInput : public testing::TestWithParam<BadCase> {};

// Read as tracemap reads its standard input, and refused as it says so.
TEST_P(BadInput, IsRefusedWithItsLineNumber)
{
    const BadCase &c = GetParam();
    TempFile input(c.input);
    InputError error = refused([&] {
        File file(input.path());
        read_trace(file.get());
    });
    EXPECT_EQ(refusal(error, "(entrada estándar)"), "(entrada estándar):" + c.error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadInput,
    testing::Values(
        BadCase{"empty", "", " la entrada está vacía"},
        BadCase{"foreign_first_line", "hola\n",
                "1: no es una línea de tunetrace ni de blocksum: «hola»"},
        BadCase{"foreign_line_inside",
                tunetrace_output(" thread 0 suma a[0]=0 suma=0 \nSegmentation fault\n", 0),
                "8: no es una línea de tunetrace ni de blocksum: «Segmentation fault»"},
        BadCase{"iteration_twice",
                tunetrace_output(good_trace + " thread 2 suma a[2]=2 suma=2 \n", 5),
                "11: la iteración 2 ya apareció en la línea 8"},
        BadCase{
            "sum_does_not_add_up",
            tunetrace_output(" thread 0 suma a[0]=0 suma=0 \n thread 0 suma a[1]=1 suma=2 \n", 2),
            "8: la suma del thread 0 debería ser 1 (0 + a[1]), no 2"},
        BadCase{
            "element_is_not_its_index",
            tunetrace_output(" thread 0 suma a[0]=0 suma=0 \n thread 0 suma a[1]=7 suma=7 \n", 7),
            "8: a[1]=7, pero a[i] vale siempre i"},
        BadCase{
            "thread_goes_backwards",
            tunetrace_output(" thread 0 suma a[1]=1 suma=1 \n thread 0 suma a[0]=0 suma=1 \n", 1),
            "8: el thread 0 ya ejecutó la iteración 1 (línea 7): cada thread recorre sus "
            "iteraciones en orden creciente"},
        BadCase{
            "iteration_missing",
            tunetrace_output(" thread 0 suma a[0]=0 suma=0 \n thread 0 suma a[2]=2 suma=2 \n", 2),
            "9: falta la iteración 1: ningún thread la ejecutó"},
        BadCase{"survivor_does_not_match", tunetrace_output(good_trace, 6),
                "11: el informe final dice suma=6, pero el thread 1, que ejecutó la última "
                "iteración, acabó con suma=5"},
        BadCase{"truncated", first_lines(tunetrace_output(good_trace, 5), 11),
                "11: la salida de tunetrace acaba antes del final de su informe: ¿está cortada?"},
        BadCase{"icv_block_missing", good_trace + "Fuera de 'parallel for' suma=5\n",
                "1: se esperaba la línea 1 del bloque ICV de tunetrace, no «thread 0 suma a[0]=0 "
                "suma=0»"},
        BadCase{"two_runs", tunetrace_output(good_trace, 5) + tunetrace_output(good_trace, 5),
                "15: la salida de tunetrace sigue después de su última línea: «dyn-var (ajuste "
                "dinámico del numero de threads) dentro de la región paralela: 0»"},
        BadCase{"programs_mixed", tunetrace_output(" thread 0 suma de a[0]=0 sumalocal=0 \n", 0),
                "7: es una línea de blocksum en una salida de tunetrace: «thread 0 suma de "
                "a[0]=0 sumalocal=0»"},
        BadCase{"beyond_the_clamp",
                " thread 0 suma de a[20]=20 sumalocal=20 \nthread master=0 imprime suma=20\n",
                "1: la iteración 20 no cabe en blocksum, que cuenta de 0 a 19"},
        BadCase{"total_does_not_match",
                " thread 0 suma de a[0]=0 sumalocal=0 \n thread 0 suma de a[1]=1 sumalocal=1 \n"
                "thread master=0 imprime suma=3\n",
                "3: el total dice suma=3, pero las sumas parciales suman 1"},
        BadCase{"total_missing", " thread 0 suma de a[0]=0 sumalocal=0 \n",
                "1: la salida de blocksum acaba antes de la línea del total: ¿está cortada?"},
        BadCase{"after_the_total",
                "thread master=0 imprime suma=0\n thread 0 suma de a[0]=0 sumalocal=0 \n",
                "2: la salida de blocksum sigue después de su última línea: «thread 0 suma de "
                "a[0]=0 sumalocal=0»"},
        BadCase{"block_not_contiguous",
                " thread 0 suma de a[0]=0 sumalocal=0 \n thread 0 suma de a[2]=2 sumalocal=2 \n",
                "2: el bloque del thread 0 no es contiguo: tras a[0] viene a[2]"},
        BadCase{"block_out_of_place",
                " thread 0 suma de a[0]=0 sumalocal=0 \n thread 0 suma de a[1]=1 sumalocal=1 \n"
                " thread 2 suma de a[2]=2 sumalocal=2 \n thread 2 suma de a[3]=3 sumalocal=5 \n"
                " thread 2 suma de a[4]=4 sumalocal=9 \nthread master=0 imprime suma=10\n",
                "3: el bloque del thread 2 empieza en a[2], pero con bloques de 2 debería "
                "empezar en a[4]"},
        BadCase{"parallel_at_four",
                " thread 0 suma de a[0]=0 sumalocal=0 \n thread 0 suma de a[1]=1 sumalocal=1 \n"
                " thread 1 suma de a[2]=2 sumalocal=2 \n thread 1 suma de a[3]=3 sumalocal=5 \n"
                "thread master=0 imprime suma=6\n",
                "3: con 4 elementos blocksum corre en un solo thread, y aquí aparece el thread 1"},
        BadCase{"master_not_zero", "thread master=1 imprime suma=0\n",
                "1: el total lo imprime el master, que es siempre el thread 0"},
        // Blocks whose length is ceil(n / T) for no team size T.
        BadCase{"block_of_six_for_ten",
                blocksum_output({{0, {0, 1, 2, 3, 4, 5}}, {1, {6, 7, 8, 9}}}),
                "1: el bloque del thread 0 tiene 6 iteraciones, pero con 10 elementos los bloques "
                "miden ⌈10/T⌉, que es 1, 2, 3, 4, 5 o 10: ningún equipo da bloques de 6"},
        BadCase{"block_of_four_for_five", blocksum_output({{0, {0, 1, 2, 3}}, {1, {4}}}),
                "1: el bloque del thread 0 tiene 4 iteraciones, pero con 5 elementos los bloques "
                "miden ⌈5/T⌉, que es 1, 2, 3 o 5: ningún equipo da bloques de 4"},
        // Threads that no team of the run can have.
        BadCase{"blocksum_thread_past_its_blocks",
                " thread 20 suma de a[0]=0 sumalocal=0 \nthread master=0 imprime suma=0\n",
                "1: el thread 20 no puede tener bloque: con 20 elementos como mucho, solo los "
                "threads 0 a 19 suman alguno"},
        BadCase{"thread_beyond_nthreads",
                with(tunetrace_output(good_trace, 5), "FUERA de la región paralela: 2 ",
                     "FUERA de la región paralela: 1 "),
                "8: el thread 1 no puede existir: el equipo no pasa de nthreads-var, que es 1 "
                "(línea 13)"},
        BadCase{"thread_beyond_any_map", tunetrace_output(" thread 65535 suma a[0]=0 suma=0 \n", 0),
                "7: el thread 65535 queda fuera del mapa: tracemap dibuja equipos de hasta 4096 "
                "threads"},
        // The ICVs: what the block reads back, and what stays the same outside.
        BadCase{"dyn_var_not_boolean",
                with(tunetrace_output(good_trace, 5), "paralela: 0 \nModificar",
                     "paralela: 2 \nModificar"),
                "1: dyn-var vale 0 o 1 (omp_get_dynamic), no 2"},
        BadCase{"dyn_var_read_back", with(tunetrace_output(good_trace, 5), "set: 1 ", "set: 0 "),
                "2: tras omp_set_dynamic(2) dyn-var vale 1, no 0"},
        BadCase{"nthreads_var_zero",
                with(tunetrace_output(good_trace, 5), "dentro de la región paralela: 2 ",
                     "dentro de la región paralela: 0 "),
                "3: nthreads-var es al menos 1, no 0"},
        BadCase{"nthreads_var_read_back",
                with(tunetrace_output(good_trace, 5), "set: 8 ", "set: 7 "),
                "4: tras omp_set_num_threads(8) nthreads-var vale 8, no 7"},
        BadCase{
            "run_sched_var_read_back",
            with(tunetrace_output(good_trace, 5), "hacer set: 2 ", "hacer set: 1 "),
            "6: tras omp_set_schedule(omp_sched_guided, 2) se lee Kind 3 y Modifier 2, no 3 y 1"},
        BadCase{
            "dyn_var_differs_outside",
            with(tunetrace_output(good_trace, 5), "dyn-var FUERA de la región paralela: 0 ",
                 "dyn-var FUERA de la región paralela: 1 "),
            "12: dyn-var FUERA vale 1, pero valía 0 dentro de la región (líneas 1 a 6) y el set "
            "solo cambia la tarea que lo hace"},
        BadCase{"cut_inside_the_last_number",
                with(with(tunetrace_output(good_trace, 5), "Modifier: 1 ", "Modifier: 25 "),
                     "Modifier: 1 \n", "Modifier: 2"),
                "14: run-sched-var FUERA es Kind 2 y Modifier 2, pero era Kind 2 y Modifier 25 "
                "dentro de la región (líneas 1 a 6) y el set solo cambia la tarea que lo hace"},
        // Numbers only as %d prints them, lines only as the program does.
        BadCase{"leading_zeros", tunetrace_output(" thread 0 suma a[00]=000 suma=0 \n", 0),
                "7: no es una línea de tunetrace ni de blocksum: «thread 0 suma a[00]=000 suma=0»"},
        BadCase{
            "minus_zero", "thread master=-0 imprime suma=0\n",
            "1: no es una línea de tunetrace ni de blocksum: «thread master=-0 imprime suma=0»"},
        BadCase{
            "plus_sign", "thread master=+0 imprime suma=0\n",
            "1: no es una línea de tunetrace ni de blocksum: «thread master=+0 imprime suma=0»"},
        BadCase{"tab_first",
                "\t thread 0 suma de a[0]=0 sumalocal=0 \nthread master=0 imprime suma=0\n",
                "1: no es una línea de tunetrace ni de blocksum: «\\x09 thread 0 suma de a[0]=0 "
                "sumalocal=0»"},
        // Quoted input cannot act on the terminal, nor end or flood the message.
        BadCase{
            "terminal_escapes", "\x1b]0;titulo\x07\x1b[2Jhola\n",
            "1: no es una línea de tunetrace ni de blocksum: «\\x1b]0;titulo\\x07\\x1b[2Jhola»"},
        BadCase{"c1_control",
                "\xc2\x9b"
                "2Jhola\n",
                "1: no es una línea de tunetrace ni de blocksum: «\\xc2\\x9b2Jhola»"},
        // Bidirectional controls, which reorder what a terminal shows of
        // the text after them, as in a file name that reads backwards.
        BadCase{"bidi_controls",
                "\xe2\x80\xae"
                "ahol\xe2\x81\xa6"
                "x\xe2\x80\x8f\xd8\x9c\n",
                "1: no es una línea de tunetrace ni de blocksum: "
                "«\\xe2\\x80\\xaeahol\\xe2\\x81\\xa6x\\xe2\\x80\\x8f\\xd8\\x9c»"},
        BadCase{"nul_byte", std::string("ho\0la\n", 6),
                "1: no es una línea de tunetrace ni de blocksum: «ho\\x00la»"},
        BadCase{"invalid_utf8", "\xff\xfehol\xc3\n",
                "1: no es una línea de tunetrace ni de blocksum: «\\xff\\xfehol\\xc3»"},
        BadCase{"long_line_cut", std::string(200, 'x') + "\n",
                "1: no es una línea de tunetrace ni de blocksum: «" + std::string(120, 'x') + "…»"},
        BadCase{"over_long_line", std::string(5000, 'x') + "\n",
                "1: la línea pasa de 4096 bytes, más que cualquier línea de una ejecución"},
        // The runtime's own lines: never mixed into a program line, never
        // without end.
        BadCase{"runtime_inside_a_line",
                with(tunetrace_output(good_trace, 5), "Modificar run-sched-var: Kind",
                     "Modificar run-sched-var: OMP: pid 1 tid 2 thread 1 bound to OS proc set "
                     "{0-3}\nKind"),
                "6: no es una línea de tunetrace ni de blocksum: «Modificar run-sched-var: OMP: "
                "pid 1 tid 2 thread 1 bound to OS proc set {0-3}»"},
        BadCase{"stray_blank_line", tunetrace_output(" thread 0 suma a[0]=0 suma=0 \n\n", 0),
                "8: una línea vacía, que no escribe ni el programa ni el runtime"},
        BadCase{"runtime_lines_only", "OMP: Info #276: omp_set_nested routine deprecated\n",
                " la entrada solo tiene líneas del runtime de OpenMP, ninguna de tunetrace ni de "
                "blocksum"},
        BadCase{"runtime_block_never_ends",
                "----- START LOGGING OF TOOL REGISTRATION -----\n" +
                    [] {
                        std::string lines;
                        for (int k = 0; k < 300; k++)
                            lines += "Opening libarcher.so... Success.\n";
                        return lines;
                    }(),
                "1: el bloque del runtime que empieza aquí no se cierra en 256 líneas"}));

struct BadTimelineCase {
    const char *name;
    std::function<std::string()> timeline;
    std::string error;  // with {timeline} and {trace} for the files
    std::string trace = "tunetrace-6-2-on-2";
};

std::ostream &operator<<(std::ostream &os, const BadTimelineCase &c) { return os << c.name; }

// The tunetrace timeline with event `number` made a stretch of an explicit
// task, then changed by `change`.
std::function<std::string()> as_task(int number,
                                     const std::function<void(Json &, JsonValue &)> &change)
{
    return changed(tunetrace_timeline, [=](Json &t) {
        JsonValue &e = event(t, number);
        at(e, "cat") = "task";
        change(t, e);
    });
}

// The tunetrace timeline with event `number` made a stretch of a task of
// the taskloop `taskloop`, its args `share`, then changed by `change`; its
// task is numbered as the event.
std::function<std::string()> as_taskloop_task(
    int number, long long taskloop, const std::vector<std::pair<const char *, long long>> &share,
    const std::function<void(Json &, JsonValue &)> &change = [](Json &, JsonValue &) {})
{
    return as_task(number, [=](Json &t, JsonValue &e) {
        JsonValue &args = at(e, "args");
        for (const char *name : {"first", "count"})
            if (has(args, name))
                args.RemoveMember(name);
        t.set(args, "task", number);
        t.set(args, "taskloop", taskloop);
        for (const auto &[name, value] : share)
            t.set(args, name, value);
        change(t, e);
    });
}

// Events 12 and 13 of the tunetrace timeline, one after the other on
// thread 0, made stretches of tasks of taskloop 1 with the shares `first`
// and `second`: of tasks 12 and 13, or both of task `task`.
std::function<std::string()>
two_taskloop_tasks(const std::vector<std::pair<const char *, long long>> &first,
                   const std::vector<std::pair<const char *, long long>> &second,
                   long long task = 0)
{
    return changed(tunetrace_timeline, [=](Json &t) {
        for (int number : {12, 13}) {
            JsonValue &e = event(t, number);
            at(e, "cat") = "task";
            JsonValue &args = at(e, "args");
            for (const char *name : {"first", "count"})
                if (has(args, name))
                    args.RemoveMember(name);
            t.set(args, "task", task > 0 ? task : number);
            t.set(args, "taskloop", 1);
            for (const auto &[name, value] : number == 12 ? first : second)
                t.set(args, name, value);
        }
    });
}

// Tunetrace's fixture as version 2 of the format writes it: each complete
// event's thread number in its args, and its tid the row of its thread,
// here the number plus 3; then changed by `change`.
std::function<std::string()> in_rows(const std::function<void(Json &)> &change)
{
    return changed(tunetrace_timeline, [=](Json &t) {
        t.set(t, "formatVersion", 2);
        for (JsonValue &e : elements(at(t, "traceEvents"))) {
            int thread = get<int>(e, "tid");
            if (at(e, "ph") == "X")
                t.set(at(e, "args"), "thread", thread);
            at(e, "tid") = thread + 3;
        }
        change(t);
    });
}

class BadTimeline : public testing::TestWithParam<BadTimelineCase> {};

// Tunetrace's fixture with copies of its barrier event 9, in its thread's
// task, made mutex events of `categories` for lock 1 (as events 24, 25,
// ...), each then changed by `change` with its number from 0.
std::function<std::string()> with_mutexes(const std::vector<const char *> &categories,
                                          const std::function<void(Json &, int)> &change)
{
    return changed(tunetrace_timeline, [=](Json &t) {
        for (int k = 0; k < static_cast<int>(categories.size()); k++) {
            Json copy = event(t, 9);
            copy.set(copy, "cat", categories[k]);
            copy.set(at(copy, "args"), "kind", "critical");
            copy.set(at(copy, "args"), "lock", 1);
            change(copy, k);
            t.append(at(t, "traceEvents"), copy);
        }
    });
}

// Read as tracemap reads --timeline, beside the trace fixture it names.
TEST_P(BadTimeline, IsRefusedNamingTheFile)
{
    const BadTimelineCase &c = GetParam();
    TempFile timeline(c.timeline());
    std::string trace = fixtures + "/" + c.trace + ".txt";
    auto run = traced(trace);
    InputError error = refused([&] { add_timeline(run, read_timeline(timeline.path())); });
    // A timeline's own faults name both files; a line is the trace's.
    EXPECT_EQ(refusal(error, error.line > 0 ? trace : ""), naming(c.error, timeline.path(), trace));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadTimeline,
    testing::Values(
        // The file as a whole.
        BadTimelineCase{"empty", literally(""),
                        "el timeline {timeline} no es JSON válido: ¿está cortado?"},
        BadTimelineCase{"cut_short",
                        [] { return dump(timeline_fixture("tunetrace-6-2-on-2")).substr(0, 1000); },
                        "el timeline {timeline} no es JSON válido: ¿está cortado?"},
        BadTimelineCase{"another_json", literally("{\"traceEvents\": []}"), not_a_timeline},
        BadTimelineCase{"another_member",
                        changed(tunetrace_timeline, [](Json &t) { t.set(t, "metadata", nullptr); }),
                        not_a_timeline},
        // A version of the format this reader does not know is said first,
        // whatever else the file holds.
        BadTimelineCase{"another_version",
                        changed(tunetrace_timeline,
                                [](Json &t) {
                                    t.set(t, "formatVersion", 7);
                                    t.set(t, "metadata", nullptr);
                                }),
                        "el timeline {timeline} es de la versión 7 del formato, y esta versión "
                        "de tracemap lee la 1 y la 2"},
        BadTimelineCase{
            "version_not_integer",
            changed(tunetrace_timeline, [](Json &t) { t.set(t, "formatVersion", "1"); }),
            "el timeline {timeline} no tiene «formatVersion» entero"},
        BadTimelineCase{"another_tool", saying("tool", "libtracemap-foo"), not_a_timeline},
        BadTimelineCase{"nested_deep", literally("{\"traceEvents\":[" + std::string(100000, '[')),
                        "el timeline {timeline} anida más de 16 niveles de objetos y listas, "
                        "más que ningún timeline"},
        BadTimelineCase{
            "time_unit",
            changed(tunetrace_timeline, [](Json &t) { t.set(t, "displayTimeUnit", "ms"); }),
            "el timeline {timeline} no tiene «displayTimeUnit»: «ns»"},
        // What otherData says of the run.
        BadTimelineCase{"recorder_of_another_tool", saying("recorder", "gomp"),
                        "el timeline {timeline} no tiene en «otherData» «recorder»: «ompt», el "
                        "de libtracemap-ompt"},
        BadTimelineCase{"program_not_text", saying("program", 7),
                        "el timeline {timeline} no tiene en «otherData» un «program» de texto"},
        BadTimelineCase{"runtime_missing", saying("runtime", removed),
                        "el timeline {timeline} no tiene en «otherData» un «runtime» de texto"},
        BadTimelineCase{"openmp_not_a_version", saying("openmp", 201813),
                        "el timeline {timeline} no tiene en «otherData» un «openmp» que sea una "
                        "versión aaaamm"},
        BadTimelineCase{"chunks_not_boolean", saying("chunks", "yes"),
                        "el timeline {timeline} no tiene en «otherData» un «chunks» true o false"},
        BadTimelineCase{"unseen_not_texts", saying("unseen", Json::array({1})),
                        "el timeline {timeline} no tiene en «otherData» un «unseen» que sea una "
                        "lista de textos"},
        BadTimelineCase{"unseen_holding_a_list",
                        saying("unseen", Json::array({"master", Json::array({"task"})})),
                        "el timeline {timeline} no tiene en «otherData» un «unseen» que sea una "
                        "lista de textos"},
        BadTimelineCase{"loops_outside_negative", saying("loops_outside", -1),
                        "el timeline {timeline} no tiene en «otherData» un «loops_outside» "
                        "entero de 0 en adelante"},
        BadTimelineCase{"dropped_negative", saying("dropped", -1),
                        "el timeline {timeline} no tiene en «otherData» un «dropped» entero de 0 "
                        "en adelante"},
        BadTimelineCase{"dropped_not_a_number", saying("dropped", "3"),
                        "el timeline {timeline} no tiene en «otherData» un «dropped» entero de 0 "
                        "en adelante"},
        BadTimelineCase{"dropped_not_whole", saying("dropped", 2.5),
                        "el timeline {timeline} no tiene en «otherData» un «dropped» entero de 0 "
                        "en adelante"},
        BadTimelineCase{"events_dropped", saying("dropped", 3),
                        "el timeline {timeline} está incompleto: su registro perdió 3 eventos, y "
                        "sin ellos no puede dibujarse ni compararse con la traza"},
        BadTimelineCase{"incomplete_before_faulty",
                        changed(tunetrace_timeline,
                                [](Json &t) {
                                    at(t, "otherData", "dropped") = 1;
                                    erase(at(t, "traceEvents"), 5);
                                }),
                        "el timeline {timeline} está incompleto: su registro perdió 1 evento, y "
                        "sin ellos no puede dibujarse ni compararse con la traza"},
        // Each event's fields, of their type and range.
        BadTimelineCase{
            "event_not_an_object",
            changed(tunetrace_timeline, [](Json &t) { t.append(at(t, "traceEvents"), 5); }),
            "el evento 24 del timeline {timeline} no es un objeto"},
        BadTimelineCase{"event_a_list",
                        changed(tunetrace_timeline, [](Json &t) { t.assign(event(t, 5), {1, 2}); }),
                        "el evento 5 del timeline {timeline} no es un objeto"},
        BadTimelineCase{"phase_begin", setting(6, "ph", "B"),
                        "el evento 6 del timeline {timeline} no es un evento completo («ph»: "
                        "«X») ni un metadato («ph»: «M»)"},
        BadTimelineCase{"another_process", setting(6, "pid", 1),
                        "el evento 6 del timeline {timeline} es del proceso 1, y los anteriores "
                        "del 4242"},
        BadTimelineCase{"metadata_unknown", setting(1, "name", "process_labels"),
                        "el evento 1 del timeline {timeline} es un metadato «process_labels», que "
                        "ningún timeline tiene"},
        BadTimelineCase{"metadata_name_not_text", setting(2, "args.name", 3),
                        "el evento 2 del timeline {timeline} (thread_name) no tiene en «args» un "
                        "«name» de texto"},
        BadTimelineCase{"category_unknown", setting(8, "cat", "\x1b[2Jtask"),
                        "el evento 8 del timeline {timeline} tiene «cat» «\\x1b[2Jtask», que "
                        "ningún timeline tiene"},
        BadTimelineCase{"name_not_text", setting(8, "name", removed),
                        "el evento 8 del timeline {timeline} (single) no tiene «name» de texto"},
        BadTimelineCase{"time_not_a_number", setting(8, "ts", "2"),
                        "el evento 8 del timeline {timeline} (single) no tiene «ts» numérico"},
        BadTimelineCase{"duration_negative", setting(8, "dur", -1),
                        "el evento 8 del timeline {timeline} (single) tiene «dur» -1, fuera del "
                        "rango de 0 a 4398046511104 µs"},
        // Written as text, for the exponent's sign, which the message quotes.
        BadTimelineCase{"time_huge", edited(tunetrace_timeline, "\"ts\":2,", "\"ts\":1e+300,"),
                        "el evento 8 del timeline {timeline} (single) tiene «ts» 1e+300, fuera "
                        "del rango de 0 a 4398046511104 µs"},
        BadTimelineCase{"time_between_units", setting(8, "ts", 2.001),
                        "el evento 8 del timeline {timeline} (single) tiene «ts» 2.001, que no es "
                        "un múltiplo exacto de 1/1024 µs"},
        // A thread's CPU time in an event: a time, no longer than the event.
        BadTimelineCase{"cpu_not_a_number", setting(12, "args.cpu", "1"),
                        "el evento 12 del timeline {timeline} (chunk) no tiene «cpu» numérico"},
        BadTimelineCase{"cpu_negative", setting(12, "args.cpu", -1),
                        "el evento 12 del timeline {timeline} (chunk) tiene «cpu» -1, fuera del "
                        "rango de 0 a 4398046511104 µs"},
        BadTimelineCase{"cpu_between_units", setting(12, "args.cpu", 0.001),
                        "el evento 12 del timeline {timeline} (chunk) tiene «cpu» 0.001, que no "
                        "es un múltiplo exacto de 1/1024 µs"},
        BadTimelineCase{"cpu_past_the_duration", setting(12, "args.cpu", 8.5),
                        "el evento 12 del timeline {timeline} (chunk) tiene en «args» «cpu» 8.5, "
                        "más que su «dur»: un thread no usa más CPU que el tiempo que pasa"},
        BadTimelineCase{"requested_past_32_bits", setting(6, "args.requested", 4294967300LL),
                        "el evento 6 del timeline {timeline} (parallel) tiene «requested» "
                        "4294967300, fuera del rango de 1 a 2147483647"},
        BadTimelineCase{
            "requested_past_64_bits",
            edited(tunetrace_timeline, "\"requested\":2", "\"requested\":18446744073709551620"),
            "el evento 6 del timeline {timeline} (parallel) no tiene «requested» "
            "entero"},
        BadTimelineCase{"team_not_integer", setting(7, "args.team", 2.0),
                        "el evento 7 del timeline {timeline} (implicit-task) no tiene «team» "
                        "entero"},
        BadTimelineCase{"count_zero", setting(12, "args.count", 0),
                        "el evento 12 del timeline {timeline} (chunk) tiene «count» 0, fuera del "
                        "rango de 1 a 4611686018427387904"},
        // A chunk whose last one had a count: each event is read anew.
        BadTimelineCase{"count_missing", setting(13, "args.count", removed),
                        "el evento 13 del timeline {timeline} (chunk) no tiene «count» entero"},
        BadTimelineCase{"first_negative", setting(12, "args.first", -1),
                        "el evento 12 del timeline {timeline} (chunk) tiene «first» -1, fuera del "
                        "rango de 0 a 4611686018427387904"},
        BadTimelineCase{"thread_past_any_team", setting(8, "tid", 4294967296LL),
                        "el evento 8 del timeline {timeline} (single) tiene «tid» 4294967296, "
                        "fuera del rango de 0 a 65535"},
        // Version 1 gives the thread's number in its team as the tid, version
        // 2 in args, and the tid is then the row of its thread of the
        // operating system, where each thread of a team stays.
        BadTimelineCase{"thread_in_version_1", setting(8, "args.thread", 0),
                        "el evento 8 del timeline {timeline} (single) tiene en «args» un "
                        "«thread», que solo tienen los timelines de la versión 2 del formato"},
        BadTimelineCase{"thread_missing_in_version_2",
                        in_rows([](Json &t) { at(event(t, 8), "args").RemoveMember("thread"); }),
                        "el evento 8 del timeline {timeline} (single) no tiene en «args» un "
                        "«thread»: en la versión 2 del formato cada evento dice el número de su "
                        "thread en su equipo"},
        BadTimelineCase{"thread_past_any_team_in_version_2",
                        in_rows([](Json &t) { at(event(t, 8), "args", "thread") = 65536; }),
                        "el evento 8 del timeline {timeline} (single) tiene «thread» 65536, "
                        "fuera del rango de 0 a 65535"},
        BadTimelineCase{"thread_in_two_rows", in_rows([](Json &t) { at(event(t, 9), "tid") = 4; }),
                        "el evento 9 del timeline {timeline} (barrier) pone el thread 0 de la "
                        "región 1 en la fila («tid») 4, y un evento anterior en la 3: un thread "
                        "de un equipo no pasa de una fila a otra"},
        BadTimelineCase{"executor_not_boolean", setting(8, "args.executor", "yes"),
                        "el evento 8 del timeline {timeline} (single) no tiene en «args» un "
                        "«executor» true o false"},
        BadTimelineCase{"barrier_kind_unknown", setting(9, "args.kind", "lunch"),
                        "el evento 9 del timeline {timeline} (barrier) no tiene en «args» un "
                        "«kind» explicit, single, loop, region o explicit-or-static-loop"},
        BadTimelineCase{"args_missing", setting(9, "args", removed),
                        "el evento 9 del timeline {timeline} (barrier) no tiene «args»"},
        // An event cut where a signal ended the program: only true, and only
        // in the timeline of such a run, which names the signal.
        BadTimelineCase{"cut_event_in_a_whole_run", setting(9, "args.cut", true),
                        "el timeline {timeline} tiene eventos cortados («cut» en sus «args»), "
                        "pero su «otherData» no dice que una señal o un exit() terminara el "
                        "programa antes de acabar "
                        "(«cut»)"},
        BadTimelineCase{"cut_event_not_true", setting(9, "args.cut", false),
                        "el evento 9 del timeline {timeline} (barrier) tiene en «args» un «cut» "
                        "que no es true"},
        BadTimelineCase{"cut_run_without_its_signal", saying("cut", ""),
                        "el timeline {timeline} no tiene en «otherData» un «cut» que sea el "
                        "nombre de una señal, o exit"},
        // A wait for a lock and a hold of it: of a kind the format has, a
        // lock, a name only for a critical; the holds of one lock never
        // overlap on a thread.
        BadTimelineCase{"mutex_kind_unknown",
                        with_mutexes({"mutex-wait"},
                                     [](Json &e, int) { e.set(at(e, "args"), "kind", "spin"); }),
                        "el evento 24 del timeline {timeline} (mutex-wait) no tiene en «args» un "
                        "«kind» critical, lock, nest_lock, ordered, atomic o reduction"},
        BadTimelineCase{
            "mutex_lock_missing",
            with_mutexes({"mutex-held"}, [](Json &e, int) { at(e, "args").EraseMember("lock"); }),
            "el evento 24 del timeline {timeline} (mutex-held) no tiene «lock» "
            "entero"},
        BadTimelineCase{
            "mutex_lock_negative",
            with_mutexes({"mutex-wait"}, [](Json &e, int) { e.set(at(e, "args"), "lock", -1); }),
            "el evento 24 del timeline {timeline} (mutex-wait) tiene «lock» -1, fuera "
            "del rango de 0 a 9223372036854775807"},
        BadTimelineCase{"name_of_a_lock",
                        with_mutexes({"mutex-held"},
                                     [](Json &e, int) {
                                         e.set(at(e, "args"), "kind", "lock");
                                         e.set(at(e, "args"), "name", "tally");
                                     }),
                        "el evento 24 del timeline {timeline} (mutex-held) tiene en «args» "
                        "«name», que solo tiene un critical"},
        BadTimelineCase{
            "critical_name_empty",
            with_mutexes({"mutex-wait"}, [](Json &e, int) { e.set(at(e, "args"), "name", ""); }),
            "el evento 24 del timeline {timeline} (mutex-wait) no tiene en «args» un "
            "«name» de texto"},
        BadTimelineCase{
            "mutex_outside_its_task",
            with_mutexes({"mutex-wait"},
                         [](Json &e, int) { e.set(e, "ts", get<double>(e, "ts") + 100000); }),
            "el evento 24 del timeline {timeline} (mutex-wait) queda fuera de la "
            "tarea implícita de su thread (evento 7)"},
        BadTimelineCase{"lock_held_twice_at_once",
                        with_mutexes({"mutex-held", "mutex-held"}, [](Json &, int) {}),
                        "el evento 25 del timeline {timeline} (mutex-held) se solapa con el "
                        "evento 24, del mismo tipo y en el mismo thread"},
        BadTimelineCase{"two_waits_at_once",
                        with_mutexes({"mutex-wait", "mutex-wait"},
                                     [](Json &e, int k) { e.set(at(e, "args"), "lock", 1 + k); }),
                        "el evento 25 del timeline {timeline} (mutex-wait) se solapa con el "
                        "evento 24, del mismo tipo y en el mismo thread"},
        // A thread combines one construct's reductions at a time, under
        // whichever lock.
        BadTimelineCase{"two_combinings_at_once",
                        with_mutexes({"mutex-held", "mutex-held"},
                                     [](Json &e, int k) {
                                         e.set(at(e, "args"), "kind", "reduction");
                                         e.set(at(e, "args"), "lock", k);
                                     }),
                        "el evento 25 del timeline {timeline} (mutex-held) se solapa con el "
                        "evento 24, del mismo tipo y en el mismo thread"},
        // The events of one region.
        BadTimelineCase{
            "no_region",
            changed(tunetrace_timeline, [](Json &t) { erase(at(t, "traceEvents"), 5); }),
            "el timeline {timeline} no tiene el evento «parallel» de la región paralela"},
        BadTimelineCase{"region_numbered_twice", added(6, [](JsonValue &) {}),
                        "el evento 24 del timeline {timeline} (parallel) es una segunda región "
                        "paralela con el número 1, como el evento 6"},
        BadTimelineCase{"two_regions", twice(tunetrace_timeline),
                        "el evento 24 del timeline {timeline} (parallel) es una segunda región "
                        "paralela, y tunetrace y blocksum abren una sola"},
        BadTimelineCase{"region_numbers_skip_one", setting(6, "args.region", 2),
                        "el evento 6 del timeline {timeline} (parallel) es la región 2, pero no "
                        "hay región 1"},
        BadTimelineCase{"league_not_boolean", setting(6, "args.league", "yes"),
                        "el evento 6 del timeline {timeline} (parallel) no tiene en «args» un "
                        "«league» true o false"},
        // The run-sched-var: a kind omp_get_schedule tells, with its chunk size.
        BadTimelineCase{"run_schedule_unknown", setting(6, "args.run_schedule", "runtime"),
                        "el evento 6 del timeline {timeline} (parallel) no tiene en «args» un "
                        "«run_schedule» static, dynamic, guided o auto con su «run_chunk_size»"},
        BadTimelineCase{"run_schedule_without_its_chunk", setting(6, "args.run_schedule", "guided"),
                        "el evento 6 del timeline {timeline} (parallel) no tiene en «args» un "
                        "«run_schedule» static, dynamic, guided o auto con su «run_chunk_size»"},
        BadTimelineCase{"run_chunk_size_alone", setting(6, "args.run_chunk_size", 4),
                        "el evento 6 del timeline {timeline} (parallel) no tiene en «args» un "
                        "«run_schedule» static, dynamic, guided o auto con su «run_chunk_size»"},
        BadTimelineCase{"nested_in_itself", setting(6, "args.outer", 1),
                        "el evento 6 del timeline {timeline} (parallel) está anidada en la región "
                        "1, que no empezó antes que ella"},
        BadTimelineCase{"event_of_no_region", setting(12, "args.region", 5),
                        "el evento 12 del timeline {timeline} (chunk) es de la región 5, que el "
                        "timeline no tiene"},
        // Its loops.
        BadTimelineCase{"chunk_outside_its_loop", setting(12, "ts", 2),
                        "el evento 12 del timeline {timeline} (chunk) no está dentro de ningún "
                        "bucle de su thread"},
        BadTimelineCase{"module_without_address", setting(11, "args.module", "/bin/x"),
                        "el evento 11 del timeline {timeline} (loop) tiene en «args» «module» o "
                        "«address» sin el otro"},
        BadTimelineCase{"schedule_unknown", setting(11, "args.schedule", "fast"),
                        "el evento 11 del timeline {timeline} (loop) no tiene en «args» un "
                        "«schedule» static, dynamic, guided, auto, sections o unknown"},
        BadTimelineCase{"second_pass_with_no_first", setting(11, "args.pass", 2),
                        "el evento 11 del timeline {timeline} (loop) es la segunda pasada de un "
                        "scan, pero su thread no tiene antes ningún bucle"},
        BadTimelineCase{"third_pass", setting(11, "args.pass", 3),
                        "el evento 11 del timeline {timeline} (loop) tiene «pass» 3, fuera del "
                        "rango de 1 a 2"},
        BadTimelineCase{"threads_disagree_on_a_loop", setting(11, "args.schedule", "guided"),
                        "el evento 20 del timeline {timeline} (loop) es el bucle 1 de su thread, "
                        "pero no dice de él lo mismo que el evento 11"},
        BadTimelineCase{"chunk_past_its_loop",
                        changed(tunetrace_timeline,
                                [](Json &t) {
                                    t.set(at(event(t, 11), "args"), "iterations", 4);
                                    t.set(at(event(t, 20), "args"), "iterations", 4);
                                }),
                        "el evento 13 del timeline {timeline} (chunk) acaba en la iteración 5, "
                        "pero el bucle 1 tiene 4 iteraciones"},
        BadTimelineCase{"region_on_a_worker", setting(6, "tid", 1),
                        "el evento 6 del timeline {timeline} (parallel) es del thread 1, pero la "
                        "región la abre el thread 0"},
        BadTimelineCase{"task_twice", added(16, [](JsonValue &) {}),
                        "el evento 24 del timeline {timeline} (implicit-task) es una segunda "
                        "tarea implícita del thread 1"},
        BadTimelineCase{"teams_differ", setting(16, "args.team", 3),
                        "el evento 16 del timeline {timeline} (implicit-task) da un equipo de 3 "
                        "threads, y el evento 7 uno de 2"},
        BadTimelineCase{"team_past_the_request", setting(6, "args.requested", 1),
                        "el timeline {timeline} da un equipo de 2 threads, y la región pidió 1"},
        BadTimelineCase{
            "task_missing",
            changed(tunetrace_timeline, [](Json &t) { erase(at(t, "traceEvents"), 15); }),
            "el timeline {timeline} da un equipo de 2 threads, pero no tiene la tarea implícita "
            "del thread 1"},
        BadTimelineCase{"task_past_the_team",
                        changed(tunetrace_timeline,
                                [](Json &t) {
                                    at(event(t, 7), "args", "team") = 1;
                                    at(event(t, 16), "args", "team") = 1;
                                }),
                        "el evento 16 del timeline {timeline} (implicit-task) es del thread 1, "
                        "fuera del equipo de 1 thread"},
        BadTimelineCase{"events_past_the_team", added(23, [](JsonValue &e) { at(e, "tid") = 2; }),
                        "el evento 24 del timeline {timeline} (barrier) es del thread 2, fuera "
                        "del equipo de 2 threads"},
        BadTimelineCase{"task_before_the_region", setting(16, "ts", 0.5),
                        "el evento 16 del timeline {timeline} (implicit-task) empieza antes que "
                        "la región paralela"},
        BadTimelineCase{"chunk_outside_its_task", setting(21, "ts", 40),
                        "el evento 21 del timeline {timeline} (chunk) queda fuera de la tarea "
                        "implícita de su thread (evento 16)"},
        BadTimelineCase{"wait_outside_its_task", setting(23, "dur", 10),
                        "el evento 23 del timeline {timeline} (barrier) queda fuera de la tarea "
                        "implícita de su thread (evento 16)"},
        BadTimelineCase{"barriers_overlap", setting(19, "ts", 7),
                        "el evento 19 del timeline {timeline} (barrier) se solapa con el evento "
                        "18, del mismo tipo y en el mismo thread"},
        // Explicit tasks' stretches: a task number from 1, created by a
        // call (never at an entry), each within its thread's implicit task
        // and never two at once on a thread, and none in tunetrace.
        BadTimelineCase{
            "task_number_zero",
            as_task(12, [](Json &t, JsonValue &e) { t.set(at(e, "args"), "task", 0); }),
            "el evento 12 del timeline {timeline} (task) tiene «task» 0, fuera del rango "
            "de 1 a 9223372036854775807"},
        BadTimelineCase{"task_number_missing", as_task(12, [](Json &, JsonValue &) {}),
                        "el evento 12 del timeline {timeline} (task) no tiene «task» entero"},
        BadTimelineCase{
            "task_created_at_an_entry",
            as_task(12,
                    [](Json &t, JsonValue &e) {
                        t.set(at(e, "args"), "task", 1);
                        t.set(at(e, "args"), "module", "/bin/x");
                        t.set(at(e, "args"), "address", 16);
                        t.set(at(e, "args"), "entry", true);
                    }),
            "el evento 12 del timeline {timeline} (task) tiene en «args» «entry», y una "
            "tarea se crea en una llamada"},
        // Its creator, when said, is a thread of the region's team.
        BadTimelineCase{"task_creator_negative",
                        as_task(12,
                                [](Json &t, JsonValue &e) {
                                    t.set(at(e, "args"), "task", 1);
                                    t.set(at(e, "args"), "creator", -1);
                                }),
                        "el evento 12 del timeline {timeline} (task) tiene «creator» -1, fuera "
                        "del rango de 0 a 2147483647"},
        BadTimelineCase{"task_creator_past_the_team",
                        as_task(12,
                                [](Json &t, JsonValue &e) {
                                    t.set(at(e, "args"), "task", 1);
                                    t.set(at(e, "args"), "creator", 2);
                                }),
                        "el evento 12 del timeline {timeline} (task) la crea, según «creator», el "
                        "thread 2, fuera del equipo de 2 threads"},
        // A taskloop's task: its taskloop numbered from 1, its iterations
        // (first and count, both or neither) within the taskloop's, and
        // none where it only splits the range for other tasks.
        BadTimelineCase{"taskloop_number_zero", as_taskloop_task(12, 0, {}),
                        "el evento 12 del timeline {timeline} (task) tiene «taskloop» 0, fuera "
                        "del rango de 1 a 9223372036854775807"},
        BadTimelineCase{"taskloop_count_without_first", as_taskloop_task(12, 1, {{"count", 4}}),
                        "el evento 12 del timeline {timeline} (task) tiene en «args» «first» o "
                        "«count» sin el otro"},
        BadTimelineCase{"taskloop_count_zero",
                        as_taskloop_task(12, 1, {{"first", 0}, {"count", 0}}),
                        "el evento 12 del timeline {timeline} (task) tiene «count» 0, fuera del "
                        "rango de 1 a 4611686018427387904"},
        BadTimelineCase{"taskloop_iterations_zero", as_taskloop_task(12, 1, {{"iterations", 0}}),
                        "el evento 12 del timeline {timeline} (task) tiene «iterations» 0, fuera "
                        "del rango de 1 a 4611686018427387904"},
        BadTimelineCase{"taskloop_task_past_its_end",
                        as_taskloop_task(12, 1, {{"first", 8}, {"count", 4}, {"iterations", 10}}),
                        "el evento 12 del timeline {timeline} (task) hace las iteraciones 8–11 "
                        "de un taskloop de 10, que acaba en la 9"},
        BadTimelineCase{"taskloop_splits_not_a_truth", as_taskloop_task(12, 1, {{"splits", 1}}),
                        "el evento 12 del timeline {timeline} (task) no tiene en «args» un "
                        "«splits» true o false"},
        BadTimelineCase{
            "taskloop_splitter_with_iterations",
            as_taskloop_task(12, 1, {{"first", 0}, {"count", 2}},
                             [](Json &t, JsonValue &e) { t.set(at(e, "args"), "splits", true); }),
            "el evento 12 del timeline {timeline} (task) tiene en «args» «splits» y "
            "también iteraciones: una tarea que reparte el rango de su taskloop "
            "entre otras no hace ninguna"},
        // Across its tasks: every iteration run once, the same number of
        // them said by each task, the same share by each stretch of one.
        BadTimelineCase{
            "taskloop_tasks_overlap",
            two_taskloop_tasks({{"first", 0}, {"count", 4}}, {{"first", 2}, {"count", 4}}),
            "el evento 13 del timeline {timeline} (task) es de la tarea 13, que hace "
            "las iteraciones 2–3 del taskloop 1, que ya hace la tarea 12: en un "
            "taskloop cada iteración se hace una vez"},
        BadTimelineCase{
            "taskloop_tasks_share_an_iteration",
            two_taskloop_tasks({{"first", 3}, {"count", 1}}, {{"first", 0}, {"count", 4}}),
            "el evento 12 del timeline {timeline} (task) es de la tarea 12, que hace "
            "la iteración 3 del taskloop 1, que ya hace la tarea 13: en un "
            "taskloop cada iteración se hace una vez"},
        BadTimelineCase{"taskloop_iterations_differ",
                        two_taskloop_tasks({{"first", 0}, {"count", 4}, {"iterations", 10}},
                                           {{"first", 4}, {"count", 4}, {"iterations", 12}}),
                        "el evento 13 del timeline {timeline} (task) dice que el taskloop 1 tiene "
                        "12 iteraciones, y otra de sus tareas 10"},
        BadTimelineCase{
            "taskloop_stretches_differ",
            two_taskloop_tasks({{"first", 0}, {"count", 4}}, {{"first", 4}, {"count", 4}}, 5),
            "el evento 13 del timeline {timeline} (task) es un tramo de la tarea 5 "
            "que dice de su taskloop otra cosa que su tramo del evento 12"},
        // A wait for tasks: of a kind it has, and holding no task stretch.
        BadTimelineCase{
            "task_wait_of_no_kind",
            changed(tunetrace_timeline, [](Json &t) { at(event(t, 12), "cat") = "task-wait"; }),
            "el evento 12 del timeline {timeline} (task-wait) no tiene en «args» un "
            "«kind» taskwait o taskgroup"},
        BadTimelineCase{"task_wait_holding_a_task",
                        changed(tunetrace_timeline,
                                [](Json &t) {
                                    JsonValue &wait = event(t, 12);
                                    at(wait, "cat") = "task-wait";
                                    t.set(at(wait, "args"), "kind", "taskwait");
                                    JsonValue &task = event(t, 13);
                                    at(task, "cat") = "task";
                                    t.set(at(task, "args"), "task", 1);
                                    at(task, "ts") = get<double>(wait, "ts") + 0.5;
                                    at(task, "dur") = 0.25;
                                }),
                        "el evento 12 del timeline {timeline} (task-wait) tiene dentro la tarea "
                        "explícita del evento 13, que acaba esa espera al empezar"},
        BadTimelineCase{"task_wait_ended_inside_by_a_task",
                        changed(tunetrace_timeline,
                                [](Json &t) {
                                    JsonValue &wait = event(t, 12);
                                    at(wait, "cat") = "task-wait";
                                    t.set(at(wait, "args"), "kind", "taskwait");
                                    JsonValue &task = event(t, 13);
                                    at(task, "cat") = "task";
                                    t.set(at(task, "args"), "task", 1);
                                    at(task, "ts") = get<double>(wait, "ts") - 0.25;
                                    at(task, "dur") = 0.5;
                                }),
                        "el evento 12 del timeline {timeline} (task-wait) tiene dentro la tarea "
                        "explícita del evento 13, que acaba esa espera al empezar"},
        BadTimelineCase{"task_outside_its_task",
                        as_task(21,
                                [](Json &t, JsonValue &e) {
                                    t.set(at(e, "args"), "task", 1);
                                    at(e, "ts") = 40;
                                }),
                        "el evento 21 del timeline {timeline} (task) queda fuera de la tarea "
                        "implícita de su thread (evento 16)"},
        BadTimelineCase{
            "tasks_overlap",
            changed(tunetrace_timeline,
                    [](Json &t) {
                        for (int number : {12, 13}) {
                            JsonValue &e = event(t, number);
                            at(e, "cat") = "task";
                            t.set(at(e, "args"), "task", number);
                        }
                        at(event(t, 13), "ts") = 17;
                    }),
            "el evento 13 del timeline {timeline} (task) se solapa con el evento 12, del "
            "mismo tipo y en el mismo thread"},
        BadTimelineCase{"task_in_tunetrace",
                        as_task(23, [](Json &t, JsonValue &e) { t.set(at(e, "args"), "task", 1); }),
                        "el evento 23 del timeline es una tarea explícita, que tunetrace no tiene" +
                            both},
        BadTimelineCase{
            "tasks_unseen_negative", saying("tasks_unseen", -1),
            "el timeline {timeline} no tiene en «otherData» un «tasks_unseen» entero de 0 "
            "en adelante"},
        BadTimelineCase{"chunks_overlap", setting(13, "ts", 17),
                        "el evento 13 del timeline {timeline} (chunk) se solapa con el evento 12, "
                        "del mismo tipo y en el mismo thread"},
        // Chunks: a file cannot turn their checks off.
        BadTimelineCase{"chunks_false_with_chunks", saying("chunks", false),
                        "el evento 12 del timeline {timeline} (chunk) contradice «chunks»: false, "
                        "que dice que el runtime no informa de cada chunk"},
        BadTimelineCase{"chunks_true_without_chunks",
                        changed(tunetrace_timeline,
                                [](Json &t) {
                                    for (int number : {21, 13, 12})
                                        erase(at(t, "traceEvents"), number - 1);
                                }),
                        "{trace}:7: ningún chunk del timeline tiene la iteración 0" + both},
        BadTimelineCase{"chunk_on_another_thread",
                        changed(tunetrace_timeline,
                                [](Json &t) {
                                    at(event(t, 12), "args", "first") = 2;
                                    at(event(t, 21), "args", "first") = 0;
                                }),
                        "{trace}:9: el timeline da la iteración 2 al thread 0, pero en la traza "
                        "la suma el thread 1" +
                            both},
        BadTimelineCase{"iteration_in_two_chunks", setting(13, "args.first", 0),
                        "el evento 13 del timeline {timeline} (chunk) tiene la iteración 0, que "
                        "también tiene el evento 12, en el bucle 1"},
        BadTimelineCase{"chunk_past_the_loop", setting(13, "args.first", 5),
                        "el timeline tiene un chunk con la iteración 6, que la traza no tiene" +
                            both},
        BadTimelineCase{"chunk_past_32_bits",
                        changed(tunetrace_timeline,
                                [](Json &t) {
                                    at(event(t, 13), "args", "first") = 2147483647;
                                    at(event(t, 13), "args", "count") = 2147483647;
                                }),
                        "el timeline tiene un chunk con la iteración 2147483647, que la traza no "
                        "tiene" +
                            both},
        // The run of the trace: its program, whatever the timeline calls
        // it, and its team.
        BadTimelineCase{"printer_past_the_team",
                        changed(tunetrace_timeline,
                                [](Json &t) {
                                    JsonValue &events = at(t, "traceEvents");
                                    for (rapidjson::SizeType k = elements(events).Size(); k-- > 0;)
                                        if (at(events[k], "tid") == 1)
                                            erase(events, k);
                                    for (JsonValue &e : elements(events))
                                        if (value_or<std::string>(e, "cat", "") == "implicit-task")
                                            at(e, "args", "team") = 1;
                                }),
                        "{trace}:9: el thread 1 imprimió esta línea, pero el timeline da un "
                        "equipo de 1 thread" +
                            both},
        BadTimelineCase{"blocksum_timeline_of_tunetrace", changed(blocksum_timeline, [](Json &) {}),
                        "el evento 13 del timeline es un master, que tunetrace no tiene" + both},
        BadTimelineCase{"tunetrace_timeline_of_blocksum",
                        changed(tunetrace_timeline, [](Json &) {}),
                        "el evento 8 del timeline es un single, que blocksum no tiene" + both,
                        "blocksum-10-on-4"},
        BadTimelineCase{"blocksum_team_of_8_for_blocks_of_4",
                        changed(blocksum_timeline,
                                [](Json &t) {
                                    JsonValue &events = at(t, "traceEvents");
                                    Json last_thread = Json::array();
                                    for (const JsonValue &e : elements(events))
                                        if (at(e, "tid") == 3)
                                            last_thread.append(last_thread, e);
                                    for (int thread = 4; thread < 8; thread++)
                                        for (const JsonValue &e : elements(last_thread)) {
                                            Json copy = e;
                                            at(copy, "tid") = thread;
                                            t.append(events, copy);
                                        }
                                    for (JsonValue &e : elements(events))
                                        if (value_or<std::string>(e, "cat", "") == "implicit-task")
                                            at(e, "args", "team") = 8;
                                        else if (value_or<std::string>(e, "cat", "") == "parallel")
                                            at(e, "args", "requested") = 8;
                                }),
                        "{trace}:7: el timeline da un equipo de 8 threads, que con 10 elementos "
                        "suma bloques de 2, pero en la traza el bloque del thread 0 tiene 3" +
                            both,
                        "blocksum-10-on-4"},
        BadTimelineCase{"blocksum_team_for_no_elements", changed(blocksum_timeline, [](Json &) {}),
                        "el timeline da un equipo de 4 threads, pero con 0 elementos blocksum "
                        "corre en un solo thread" +
                            both,
                        "blocksum-0-on-4"}),
    [](const testing::TestParamInfo<BadTimelineCase> &info) {
        return std::string(info.param.name);
    });

// What one thread did, as the model sums it up.
struct Expected {
    int iterations, runs, chunks, first, last;
    long long last_sum;
};

bool operator==(const Expected &a, const Expected &b)
{
    return std::tie(a.iterations, a.runs, a.chunks, a.first, a.last, a.last_sum) ==
           std::tie(b.iterations, b.runs, b.chunks, b.first, b.last, b.last_sum);
}

std::ostream &operator<<(std::ostream &os, const Expected &e)
{
    return os << "{" << e.iterations << " iterations, " << e.runs << " runs, " << e.chunks
              << " chunks, " << e.first << ".." << e.last << ", sum " << e.last_sum << "}";
}

struct SummaryCase {
    const char *name;
    std::string input;
    int chunk;  // 0: not given
    std::vector<Expected> threads;
};

std::ostream &operator<<(std::ostream &os, const SummaryCase &c) { return os << c.name; }

class Summaries : public testing::TestWithParam<SummaryCase> {};

// Each thread up to the last that printed, in one summary: its iterations,
// runs of consecutive ones, chunks once the size is known, and last sum.
TEST_P(Summaries, SumUpEachThreadOnce)
{
    const SummaryCase &c = GetParam();
    TempFile input(c.input);
    File file(input.path());
    auto run = read_trace(file.get());
    if (c.chunk > 0)
        add_chunk(run, c.chunk);
    ASSERT_EQ(run.regions.size(), 1u);
    const Region &region = run.regions[0];
    std::vector<Expected> threads;
    threads.reserve(region.threads.size());
    for (const Thread &t : region.threads)
        threads.push_back({t.iterations, t.runs, t.chunks, t.first, t.last, t.last_sum});
    EXPECT_EQ(threads, c.threads);
    EXPECT_EQ(region.printed, static_cast<int>(c.threads.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Summaries,
    testing::Values(
        SummaryCase{"two_threads_one_run_each",
                    tunetrace_output(good_trace, 5),
                    0,
                    {{2, 1, 0, 0, 1, 1}, {2, 1, 0, 2, 3, 5}}},
        SummaryCase{"chunks_of_one",
                    tunetrace_output(good_trace, 5),
                    1,
                    {{2, 1, 2, 0, 1, 1}, {2, 1, 2, 2, 3, 5}}},
        // Thread 0 takes chunks 0 and 1 one after the other (one run), then 3.
        SummaryCase{"chunks_merged_into_runs",
                    tunetrace_output(" thread 0 suma a[0]=0 suma=0 \n"
                                     " thread 0 suma a[1]=1 suma=1 \n"
                                     " thread 1 suma a[2]=2 suma=2 \n"
                                     " thread 0 suma a[3]=3 suma=4 \n",
                                     4),
                    1,
                    {{3, 2, 3, 0, 3, 4}, {1, 1, 1, 2, 2, 2}}},
        SummaryCase{"a_thread_with_nothing",
                    tunetrace_output(" thread 1 suma a[0]=0 suma=0 \n"
                                     " thread 1 suma a[1]=1 suma=1 \n",
                                     1),
                    0,
                    {{0, 0, 0, -1, -1, 0}, {2, 1, 0, 0, 1, 1}}},
        SummaryCase{"no_iterations", tunetrace_output("", 0), 0, {}},
        SummaryCase{
            "blocks_with_a_short_last_one",
            blocksum_output({{0, {0, 1, 2}}, {1, {3, 4, 5}}, {2, {6, 7, 8}}, {3, {9}}}),
            0,
            {{3, 1, 0, 0, 2, 3}, {3, 1, 0, 3, 5, 12}, {3, 1, 0, 6, 8, 21}, {1, 1, 0, 9, 9, 9}}}),
    [](const testing::TestParamInfo<SummaryCase> &info) { return std::string(info.param.name); });

// A timed region has the whole team, each thread with its task and its
// constructs and waits as the file gives them, and its time counted once:
// in chunks, the single or the master, at each barrier, or in its task
// outside them.
TEST(Summaries, TimesAddUpPerThread)
{
    const char *const kinds[barrier_kinds] = {"single", "explicit", "loop", "region",
                                              "explicit-or-static-loop"};
    for (const std::string &name : {tunetrace_timeline, blocksum_timeline}) {
        std::string path = std::string(timelines).append("/").append(name).append(".json");
        auto run = traced(std::string(fixtures).append("/").append(name).append(".txt"));
        add_timeline(run, read_timeline(path));
        const Region &region = run.regions[0];
        // The fixtures' events do not overlap, but a chunk lies in its loop.
        Json file = timeline_fixture(name);
        std::map<int, double> task, chunks, single, master;
        std::map<int, std::map<std::string, double>> waits;
        std::map<int, int> slices;
        int team = 0;
        for (const JsonValue &e : elements(at(file, "traceEvents"))) {
            if (at(e, "ph") != "X" || at(e, "cat") == "parallel")
                continue;
            int thread = get<int>(e, "tid");
            double dur = get<double>(e, "dur");
            if (at(e, "cat") == "implicit-task") {
                task[thread] = dur;
                team = get<int>(e, "args", "team");
                continue;
            }
            slices[thread]++;
            if (at(e, "cat") == "barrier")
                waits[thread][get<std::string>(e, "args", "kind")] += dur;
            else if (at(e, "cat") == "chunk")
                chunks[thread] += dur;
            else if (at(e, "cat") == "single" && at(e, "args", "executor") == true)
                single[thread] += dur;
            else if (at(e, "cat") == "master")
                master[thread] += dur;
        }
        ASSERT_TRUE(region.timed) << name;
        EXPECT_EQ(region.team, team) << name;
        ASSERT_EQ(region.threads.size(), static_cast<std::size_t>(std::max(team, region.printed)));
        for (int t = 0; t < team; t++) {
            const Thread &thread = region.threads[t];
            const TimeUse &time = thread.time;
            EXPECT_EQ(thread.task.length(), task[t]) << name << " thread " << t;
            EXPECT_EQ(thread.slices.size(), static_cast<std::size_t>(slices[t])) << name;
            double waiting = 0;
            for (int kind = 0; kind < barrier_kinds; kind++) {
                EXPECT_EQ(time.waits[kind], waits[t][kinds[kind]]) << name << " " << kinds[kind];
                waiting += waits[t][kinds[kind]];
            }
            EXPECT_EQ(time.chunks, chunks[t]) << name << " thread " << t;
            EXPECT_EQ(time.single, single[t]) << name << " thread " << t;
            EXPECT_EQ(time.master, master[t]) << name << " thread " << t;
            EXPECT_EQ(time.outside, task[t] - chunks[t] - single[t] - master[t] - waiting)
                << name << " thread " << t;
            EXPECT_EQ(time.before_task, thread.task.begin) << name << " thread " << t;
            EXPECT_EQ(time.past_region, 0) << name << " thread " << t;
        }
        // Fatal, as ASSERT_TRUE is, in a form whose return clang-tidy follows.
        if (!run.recording.has_value())
            FAIL() << name << ": the run has no recording";
        EXPECT_EQ(run.recording->label, path);
    }
}

// A loop counts as work only where the runtime reports no chunks: then
// each thread's whole loop is; where it reports them, a thread that got
// none of a loop ran none of it.
TEST(Summaries, ALoopIsWorkOnlyWhereNoChunkIsReported)
{
    // Thread 1's only chunk is event 21; thread 0's loop (event 11) holds
    // chunks 12 and 13; thread 1's loop is event 20.
    Json fixture = timeline_fixture(tunetrace_timeline);
    auto duration = [&](int number) { return get<double>(event(fixture, number), "dur"); };
    TempFile one_without(
        changed(tunetrace_timeline, [](Json &t) { erase(at(t, "traceEvents"), 21 - 1); })());
    TempFile unreported(changed(tunetrace_timeline, [](Json &t) {
        for (int number : {21, 13, 12})
            erase(at(t, "traceEvents"), number - 1);
        at(t, "otherData", "chunks") = false;
    })());
    const struct {
        const TempFile &timeline;
        double thread_0, thread_1;  // time in chunks, or in the loop
    } cases[] = {
        {one_without, duration(12) + duration(13), 0},
        {unreported, duration(11), duration(20)},
    };
    for (const auto &c : cases) {
        Timeline read = read_timeline(c.timeline.path());
        Region &region = read.regions[0];
        summarise(region);
        EXPECT_EQ(region.threads[0].time.chunks, c.thread_0) << c.timeline.path();
        EXPECT_EQ(region.threads[1].time.chunks, c.thread_1) << c.timeline.path();
    }
}

// The chunks a timeline reports give the chunk size; --chunk must agree.
TEST(Summaries, ChunkSizeFromTheTimeline)
{
    std::string trace = fixtures + "/tunetrace-6-2-on-2.txt";
    std::string timeline = timelines + "/tunetrace-6-2-on-2.json";
    auto shown = traced(trace);
    add_timeline(shown, read_timeline(timeline));
    EXPECT_EQ(shown.regions[0].chunk, 2);
    EXPECT_EQ(shown.regions[0].threads[0].chunks, 2);
    auto agreeing = traced(trace);
    add_chunk(agreeing, 2);
    add_timeline(agreeing, read_timeline(timeline));
    EXPECT_EQ(agreeing.regions[0].chunk, 2);
    auto other = traced(trace);
    add_chunk(other, 1);
    InputError error = refused([&] { add_timeline(other, read_timeline(timeline)); });
    EXPECT_EQ(refusal(error, ""), "los chunks del timeline son de 2 iteraciones, y --chunk dice 1"
                                  " (timeline " +
                                      timeline + ", traza " + trace + ")");
    // Only the chunk that ends the loop: its size could be anything from it up.
    TempFile one(
        tunetrace_output(" thread 0 suma a[0]=0 suma=0 \n thread 0 suma a[1]=1 suma=1 \n", 1));
    TempFile whole(changed(tunetrace_timeline, [](Json &t) {
        for (int number : {21, 13})
            erase(at(t, "traceEvents"), number - 1);
        at(event(t, 12), "args", "count") = 2;
    })());
    File file(one.path());
    auto single_chunk = read_trace(file.get());
    single_chunk.label = one.path();
    add_timeline(single_chunk, read_timeline(whole.path()));
    EXPECT_EQ(single_chunk.regions[0].chunk, 0);
}

// What the CPU clock says: how much of the waiting the thread spent on a
// CPU, and chunks that took far longer than their CPU time, in which the
// system did not run it.
TEST(Summaries, CpuTimeOfWaitsAndChunks)
{
    TempFile timeline(changed(tunetrace_timeline, [](Json &t) {
        // Thread 0's waits spin 3.5 µs of their 7; its chunk of 12 µs ran 1.
        for (int number : {9, 10, 15})
            t.set(at(event(t, number), "args"), "cpu", 1);
        t.set(at(event(t, 14), "args"), "cpu", 0.5);
        t.set(at(event(t, 12), "args"), "cpu", 8);
        t.set(at(event(t, 13), "args"), "cpu", 1);
    })());
    auto run = traced(fixtures + "/tunetrace-6-2-on-2.txt");
    add_timeline(run, read_timeline(timeline.path()));
    const TimeUse &zero = run.regions[0].threads[0].time, &one = run.regions[0].threads[1].time;
    EXPECT_EQ(zero.waits_cpu, 3.5);
    EXPECT_EQ(zero.chunks_cpu, 9);
    EXPECT_EQ(zero.chunks_without_cpu, 11);
    EXPECT_EQ(one.waits_cpu, -1);  // not told
    std::vector<std::string> lines = timeline_lines(run.regions[0], true);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "thread 0: 20\u00a0µs en chunks y 4\u00a0µs en el single; esperó "
                        "7\u00a0µs (2\u00a0µs en la del single, 2\u00a0µs en la explícita, "
                        "0,5\u00a0µs en la del bucle y 2,5\u00a0µs en la del final): "
                        "3,5\u00a0µs con CPU (esperando activamente) y 3,5\u00a0µs sin CPU "
                        "(dormido, o el sistema no le dio CPU); 1,8\u00a0µs fuera de toda "
                        "construcción; el sistema no le dio CPU durante 11\u00a0µs de sus "
                        "chunks");
    EXPECT_EQ(lines[1].find("CPU"), std::string::npos) << lines[1];
}

}  // namespace

// A construct's function is named as the learner wrote it, not as the
// compiler outlined or mangled it; what is no such name is kept whole.
TEST(SourceFunction, IsTheFunctionOfTheSource)
{
    const std::pair<const char *, const char *> symbols[] = {
        {"main", "main"},
        {"main._omp_fn.0", "main"},
        {"main.omp_outlined", "main"},
        {"_ZL4workiPi", "work(int, int*)"},
        {"_ZN3lab8sum_rowsERKSt6vectorIdSaIdEE._omp_fn.1",
         "lab::sum_rows(std::vector<double, std::allocator<double> > const&)"},
        {".omp_outlined.", ".omp_outlined."},
        {"_Znot_a_name", "_Znot_a_name"},
        // A target region's host copy, by clang, optimised or not.
        {"__omp_offloading_fe00_b068af_main_l26", "main"},
        {"__omp_offloading_fe00_b068af_main_l26_debug__", "main"},
        {"__omp_offloading_fe00_a721c8__ZN3lab3runEv_l2_debug__.omp_outlined", "lab::run()"},
        {"__omp_offloading_x_main_l26", "__omp_offloading_x_main_l26"},
    };
    for (const auto &[symbol, function] : symbols)
        EXPECT_EQ(source_function(symbol), function) << symbol;
}

// A region's call line is taken away only where its loops or nested
// regions show the call is not its own; then the region keeps its function.
TEST(SourceFunction, ASharedCallNamesNoRegionsLine)
{
    auto code = [](long long address, int line, bool entry = false) {
        Code at;
        at.module = "/lab";
        at.address = address;
        at.entry = entry;
        at.file = "lab.c";
        at.line = line;
        at.function = "main";
        return at;
    };
    auto region = [&](int number, const Code &at, const std::vector<int> &loop_lines,
                      int outer = 0) {
        Region made;
        made.number = number;
        made.outer = outer;
        made.code = at;
        for (int line : loop_lines) {
            Loop loop;
            loop.code = code(100 + line, line);
            made.loops.push_back(loop);
        }
        return made;
    };
    const struct {
        const char *what;
        std::vector<Region> regions;
        std::vector<bool> shared;
    } cases[] = {
        {"a region met twice keeps its line",
         {region(1, code(9, 20), {22}), region(2, code(9, 20), {22})},
         {false, false}},
        {"one call, loops in two places",
         {region(1, code(9, 40), {22}), region(2, code(9, 40), {42})},
         {true, true}},
        {"a loop on an earlier line", {region(1, code(9, 40), {22})}, {true}},
        {"a nested region on an earlier line",
         {region(1, code(9, 40), {}), region(2, code(5, 22), {23}, 1)},
         {true, false}},
        {"a body's entry is its own", {region(1, code(9, 40, true), {22})}, {false}},
        {"no insides to tell by",
         {region(1, code(9, 40), {}), region(2, code(9, 40), {})},
         {false, false}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ::Run located;
        located.regions = c.regions;
        forget_shared_calls(located);
        for (std::size_t k = 0; k < c.shared.size(); k++) {
            const Code &named = located.regions[k].code;
            EXPECT_EQ(named.shared_call, c.shared[k]) << "region " << k + 1;
            EXPECT_EQ(named.line, c.shared[k] ? 0 : c.regions[k].code.line) << "region " << k + 1;
            EXPECT_EQ(named.function, "main");
        }
    }
}

// Explicit tasks are work wherever a thread ran them: one run in a chunk is
// taken out of the chunk's time and CPU time, those run at the region's
// barrier out of its wait; a task resumed after a switch is counted once.
// Every drawing marks a column T where tasks fill at least what the chunk
// or the wait they ran in leaves of it.
TEST(Summaries, TasksAreWorkWhereverTheyRan)
{
    auto slice = [](Activity activity, Span span, double cpu, long long task = 0) {
        Slice made;
        made.activity = activity;
        made.span = span;
        made.cpu = cpu;
        made.first = task;
        made.barrier = Barrier::region;
        return made;
    };
    Region region;
    region.timed = true;
    region.team = 1;
    region.span = {0, 100};
    Thread thread;
    thread.task = {0, 100};
    thread.slices = {slice(Activity::chunk, {0, 40}, 40),   slice(Activity::task, {10, 20}, 10, 1),
                     slice(Activity::wait, {40, 100}, 60),  slice(Activity::task, {50, 70}, 20, 2),
                     slice(Activity::task, {75, 80}, 5, 2), slice(Activity::task, {80, 90}, 10, 3)};
    region.threads = {thread};
    summarise(region);
    const TimeUse &time = region.threads[0].time;
    EXPECT_EQ(time.tasks, 45);
    EXPECT_EQ(time.tasks_run, 3);
    EXPECT_EQ(time.chunks, 30);
    EXPECT_EQ(time.waits[static_cast<int>(Barrier::region)], 25);
    EXPECT_EQ(time.chunks_cpu, 30);
    EXPECT_EQ(time.waits_cpu, 25);
    EXPECT_EQ(time.outside, 0);
    std::vector<std::string> lines = timeline_lines(region, true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "thread 0: 30\u00a0µs en chunks; en tareas: 3 tareas, 45\u00a0µs; esperó "
                        "25\u00a0µs (25\u00a0µs en la del final): 25\u00a0µs con CPU (esperando "
                        "activamente) y 0\u00a0µs sin CPU (dormido, o el sistema no le dio CPU)");
    Recording recording;
    recording.chunks = true;
    EXPECT_EQ(marks_along(recording, region.threads[0], region.span, 10, 10), "#T##_TTTT_");
    EXPECT_TRUE(ran_tasks(region));
    EXPECT_FALSE(waits_for_tasks(region));
}

// A wait for tasks inside the task that waits is waiting, not the task's
// time, nor the single's it is in; the tasks run while it waits (between
// its stretches) are work. Drawn with its own mark, over the single.
TEST(Summaries, TaskWaitsAreWaitingApartFromTheTasksRunInThem)
{
    auto slice = [](Activity activity, Span span, long long first = 0) {
        Slice made;
        made.activity = activity;
        made.span = span;
        made.first = first;
        return made;
    };
    Region region;
    region.timed = true;
    region.team = 1;
    region.span = {0, 100};
    Thread thread;
    thread.task = {0, 100};
    thread.slices = {
        slice(Activity::single, {0, 100}),       slice(Activity::task, {0, 60}, 1),
        slice(Activity::task_wait, {20, 30}, 0), slice(Activity::task, {30, 50}, 2),
        slice(Activity::task_wait, {50, 60}, 0), slice(Activity::task_wait, {60, 80}, 1)};
    region.threads = {thread};
    summarise(region);
    const TimeUse &time = region.threads[0].time;
    EXPECT_EQ(time.task_waits[0], 20);
    EXPECT_EQ(time.task_waits[1], 20);
    EXPECT_EQ(time.tasks, 40);
    EXPECT_EQ(time.single, 20);
    std::vector<std::string> lines = timeline_lines(region, true);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "thread 0: 20\u00a0µs en el single; en tareas: 2 tareas, 40\u00a0µs; no "
                        "esperó en ninguna barrera; esperó 20\u00a0µs en taskwait y 20\u00a0µs en "
                        "taskgroup");
    Recording recording;
    recording.chunks = true;
    EXPECT_EQ(marks_along(recording, region.threads[0], region.span, 10, 10), "TTwTTwggSS");
    EXPECT_TRUE(waits_for_tasks(region));
}

// A taskloop is said as a loop of its tasks, one line each after the
// threads': its iterations and tasks, their sizes (the last apart when the
// others are alike), the tasks that only split its range, the iterations
// no task ran, and the thread that ran most (or that all ran alike). One
// met twice at the same line is said once; one whose tasks' iterations the
// runtime did not tell says so.
TEST(Summaries, TaskloopsAreSaidAsLoopsOfTheirTasks)
{
    Region region;
    region.timed = true;
    region.team = 2;
    region.span = {0, 100};
    for (int line : {12, 20, 30}) {
        Code code;
        code.module = "/home/ana/tl";
        code.address = 16LL * line;
        code.file = "/home/ana/tl.c";
        code.line = line;
        region.task_places.push_back(code);
    }
    Thread zero, one;
    zero.task = one.task = {0, 100};
    region.threads = {zero, one};
    Region::Taskloop cut;  // 7 tasks of 13 and one of 9
    cut.number = 1;
    cut.place = 0;
    cut.iterations = 100;
    for (int k = 0; k < 8; k++)
        cut.tasks.push_back({k + 1, k < 5 ? 0 : 1, 13LL * k, k < 7 ? 13 : 9, k + 1});
    Region::Taskloop cancelled;  // 30 of 40 iterations run, alike on each thread
    cancelled.number = 2;
    cancelled.place = 1;
    cancelled.iterations = 40;
    cancelled.tasks = {{9, 0, 0, 15, 9}, {10, 1, 15, 15, 10}};
    cancelled.cutters = 2;
    cancelled.missing = 10;
    Region::Taskloop untold;
    untold.place = 2;
    untold.iterations = 10;
    untold.untold = 2;
    region.taskloops = {cut, cancelled, untold, untold};
    region.taskloops[2].number = 3;
    region.taskloops[3].number = 4;
    summarise(region);
    std::vector<std::string> lines = timeline_lines(region, true);
    ASSERT_GE(lines.size(), 3u);
    std::vector<std::string> said(lines.end() - 3, lines.end());
    EXPECT_EQ(said[0], "el taskloop de tl.c:12: 100 iteraciones en 8 tareas, de 13 iteraciones "
                       "(la última 9); el thread 0 fue el que más hizo (5 tareas, 65 "
                       "iteraciones)");
    EXPECT_EQ(said[1], "el taskloop de tl.c:20: 30 iteraciones en 2 tareas, de 15 iteraciones, y "
                       "2 tareas que solo repartieron el rango entre otras; de sus 40 "
                       "iteraciones, 10 no las hizo ninguna tarea vista (el taskloop se canceló, "
                       "o hubo tareas que no se vieron); cada thread hizo 15 iteraciones");
    EXPECT_EQ(said[2], "el taskloop de tl.c:30, 2 veces: 20 iteraciones en 4 tareas, de las que "
                       "el runtime no dijo qué iteraciones hizo cada una");
    // In the SVG each task of a taskloop says its iterations.
    std::map<long long, std::string> titles = taskloop_task_titles(region);
    EXPECT_EQ(titles.at(8), ", del taskloop de tl.c:12: iteraciones 91–99");
    EXPECT_EQ(titles.count(11), 0u);
}

// Each thread's tasks say where they were created, each task once however
// many stretches it ran in, by the line of its #pragma; where every task of
// every thread was created at one place, the team's line says it once.
TEST(Summaries, TasksSayWhereTheyWereCreated)
{
    auto task = [](Span span, long long number, int created) {
        Slice made;
        made.activity = Activity::task;
        made.span = span;
        made.first = number;
        made.place = created;
        return made;
    };
    Region region;
    region.timed = true;
    region.team = 2;
    region.span = {0, 100};
    for (int line : {14, 20}) {
        Code code;
        code.module = "/home/ana/lab4";
        code.address = 16LL * line;
        code.file = "/home/ana/lab4.c";
        code.line = line;
        region.task_places.push_back(code);
    }
    Thread zero, one;
    zero.task = one.task = {0, 100};
    zero.slices = {task({0, 10}, 1, 0), task({20, 30}, 2, 0), task({40, 50}, 1, 0)};
    one.slices = {task({0, 10}, 3, 0), task({10, 30}, 4, 1), task({30, 35}, 5, -1)};
    region.threads = {zero, one};
    summarise(region);
    std::vector<std::string> lines = timeline_lines(region, true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Cada uno de los 2 threads: no esperó en ninguna barrera");
    EXPECT_EQ(lines[1], "thread 0: en tareas: 2 tareas, 30\u00a0µs (creadas en lab4.c:14); "
                        "70\u00a0µs fuera de toda construcción");
    // A task of no known place is counted, and said of no place.
    EXPECT_EQ(lines[2], "thread 1: en tareas: 3 tareas, 35\u00a0µs (1 creada en lab4.c:14 y 1 en "
                        "lab4.c:20); 65\u00a0µs fuera de toda construcción");

    region.threads[1].slices = {task({0, 10}, 3, 0), task({10, 40}, 4, 0)};
    summarise(region);
    lines = timeline_lines(region, true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Cada uno de los 2 threads: sus tareas, creadas en lab4.c:14; no esperó "
                        "en ninguna barrera");
    EXPECT_EQ(lines[1], "thread 0: en tareas: 2 tareas, 30\u00a0µs; 70\u00a0µs fuera de toda "
                        "construcción");
    EXPECT_EQ(lines[2], "thread 1: en tareas: 2 tareas, 40\u00a0µs; 60\u00a0µs fuera de toda "
                        "construcción");

    // Who created each task, counted once wherever and however often it
    // ran: thread 0 made three, of which thread 1 ran two, and thread 1
    // made the one left, which it ran in two stretches.
    auto made_by = [&](Span span, long long number, int creator) {
        Slice made = task(span, number, 0);
        made.creator = creator;
        return made;
    };
    region.threads[0].slices = {made_by({0, 10}, 1, 0), made_by({20, 30}, 2, 1),
                                made_by({40, 50}, 2, 1)};
    region.threads[1].slices = {made_by({0, 10}, 3, 0), made_by({10, 40}, 4, 0)};
    summarise(region);
    lines = timeline_lines(region, true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1],
              "thread 0: en tareas: 2 tareas, 30\u00a0µs; creó 3 tareas; 70\u00a0µs fuera "
              "de toda construcción");
    EXPECT_EQ(lines[2], "thread 1: en tareas: 2 tareas, 40\u00a0µs; creó 1 tarea; 60\u00a0µs fuera "
                        "de toda construcción");
    // A thread that ran none says what it created.
    region.threads[0].slices = {};
    region.threads[1].slices = {made_by({0, 10}, 3, 0), made_by({10, 20}, 1, 0)};
    summarise(region);
    lines = timeline_lines(region, true);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "thread 0: ninguna construcción; creó 2 tareas; 100\u00a0µs fuera de toda "
                        "construcción");
    EXPECT_EQ(lines[2], "thread 1: en tareas: 2 tareas, 20\u00a0µs (creadas en lab4.c:14); "
                        "80\u00a0µs fuera de toda construcción");
}

// A window far narrower than a slice (a nanosecond of a second's chunk)
// puts the slice's ends more columns away than an int holds: every column
// of the window is still the chunk's, and the wait beyond it is not drawn.
TEST(Drawing, AWindowFarNarrowerThanASliceIsAllOfIt)
{
    Recording recording;
    recording.chunks = true;
    Thread thread;
    thread.task = {0, 2e6};
    Slice chunk;
    chunk.span = {0, 1e6};
    Slice wait;
    wait.activity = Activity::wait;
    wait.barrier = Barrier::region;
    wait.span = {1e6, 2e6};
    thread.slices = {chunk, wait};
    EXPECT_EQ(marks_along(recording, thread, {5e5, 5e5 + 1e-3}, 1e-4, 10), "##########");
    EXPECT_EQ(marks_along(recording, thread, {1.5e6, 1.5e6 + 1e-3}, 1e-4, 10), "__________");
}

// A loop's window is the span of the loops its region holds: once --loop
// keeps one of two, a nowait loop's ends where its last thread left it,
// though the other thread was by then in the next loop.
TEST(Drawing, ALoopWindowIsTheSpanOfTheLoopsKept)
{
    Region region;
    region.timed = true;
    region.span = {0, 100};
    region.threads.resize(2);
    auto slice = [](Activity activity, int loop, Span span) {
        Slice made;
        made.activity = activity;
        made.place = loop;
        made.span = span;
        return made;
    };
    region.threads[0].slices = {
        slice(Activity::loop, 0, {5, 40}), slice(Activity::chunk, 0, {6, 39}),
        slice(Activity::loop, 1, {40, 90}), slice(Activity::chunk, 1, {41, 89})};
    region.threads[1].slices = {slice(Activity::loop, 0, {10, 60}),
                                slice(Activity::loop, 1, {60, 80})};
    region.loops.resize(2);
    region.loops[0].number = 1;
    region.loops[1].number = 2;
    TimeWindow loop;
    loop.kind = TimeWindow::loop;
    auto span_of = [&](const Region &kept) {
        Span drawn = drawn_span(loop, kept);
        return std::make_pair(drawn.begin, drawn.end);
    };
    EXPECT_EQ(span_of(region), std::make_pair(5.0, 90.0));
    Region first = region, second = region;
    first.loops.pop_back();
    second.loops.erase(second.loops.begin());
    EXPECT_EQ(span_of(first), std::make_pair(5.0, 60.0));
    EXPECT_EQ(span_of(second), std::make_pair(40.0, 90.0));
}

// libomp does not say a static loop's chunk size: its chunks say it where
// they prove it, dealt in turn in chunks of one size and not what a static
// schedule without one gives (n / T to each thread, the first n % T one
// longer, or ceil(n / T) to each but the last); otherwise it stays unsaid.
TEST(Chunks, OfAStaticLoopAreItsChunkSizeWhereTheyProveIt)
{
    // The fixture's loop of 24 iterations on 4 threads, of which libomp
    // reported the chunks 0-3, 4-7, 8-11 and 12-15, on threads 0 to 3; its
    // loop events are 11, 15, 19 and 24, thread 3's chunk event 12.
    auto with_iterations = [](int iterations, const std::function<void(Json &)> &more) {
        return changed("any-static-chunk-libomp", [=](Json &t) {
            for (int loop : {11, 15, 19, 24})
                at(event(t, loop), "args", "iterations") = iterations;
            more(t);
        });
    };
    struct Case {
        const char *what;
        std::function<std::string()> timeline;
        long long chunk_size;
        Loop::Seen seen;
    };
    const Case cases[] = {
        {"the rest derived", with_iterations(24, [](Json &) {}), 4, Loop::Seen::derived},
        // 4, 4, 4 on a team of 4: a plain split is 3 each.
        {"a thread left without",
         with_iterations(12, [](Json &t) { erase(at(t, "traceEvents"), 11); }), 4, Loop::Seen::all},
        // 4, 4, 4, 2 is also ceil(14 / 4) to each but the last.
        {"as a plain split",
         with_iterations(14, [](Json &t) { at(event(t, 12), "args", "count") = 2; }), 0,
         Loop::Seen::all},
        // 4 each is 16 / 4.
        {"as an even split", with_iterations(16, [](Json &) {}), 0, Loop::Seen::all},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile timeline(c.timeline());
        ::Run run = program_run(read_timeline(timeline.path()), timeline.path());
        const Loop &loop = run.regions.at(0).loops.at(0);
        EXPECT_EQ(loop.chunk_size, c.chunk_size);
        EXPECT_EQ(loop.seen, c.seen);
    }
}

// Nor does libomp say a guided loop's chunk size: the smallest chunk but
// the last says it where its guided schedule, with that size, hands out
// exactly the loop's chunks (each earlier one 1 / (2T) of what remains,
// then chunks of the size once fewer than 2T(c + 1) remain); otherwise it
// stays unsaid.
TEST(Chunks, OfAGuidedLoopAreItsChunkSizeWhereTheyProveIt)
{
    // The fixture's loop of 40 iterations, schedule(guided, 2), on 3
    // threads, in 14 chunks: each case gives its chunk events (in the
    // file's order) these sizes, one after another, and drops the rest.
    auto with_sizes = [](const std::vector<int> &sizes) {
        return changed("any-guided-libomp", [sizes](Json &t) {
            JsonValue &events = at(t, "traceEvents");
            int first = 0, iterations = 0;
            for (int size : sizes)
                iterations += size;
            std::size_t next = 0;
            for (rapidjson::SizeType k = 0; k < elements(events).Size();) {
                JsonValue &e = events[k];
                std::string category = value_or<std::string>(e, "cat", "");
                if (category == "loop")
                    at(e, "args", "iterations") = iterations;
                if (category == "chunk" && next == sizes.size()) {
                    erase(events, k);
                    continue;
                }
                if (category == "chunk") {
                    at(e, "args", "first") = first;
                    at(e, "args", "count") = sizes[next];
                    first += sizes[next++];
                }
                k++;
            }
        });
    };
    struct Case {
        const char *what;
        std::function<std::string()> timeline;
        long long chunk_size;
    };
    const Case cases[] = {
        {"as recorded", changed("any-guided-libomp", [](Json &) {}), 2},
        {"as recorded, sizes said again", with_sizes({6, 5, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 2, 1}),
         2},
        // Fewer than 2T(c + 1) from the start: chunks of c alone.
        {"too few to shrink", with_sizes({2, 2, 2, 1}), 2},
        {"one chunk", with_sizes({5}), 0},
        {"the last longer than the size", with_sizes({6, 5, 4, 4, 3, 3, 2, 2, 2, 2, 2, 2, 3}), 0},
        {"not shrinking as libomp's", with_sizes({6, 4, 5, 4, 3, 3, 2, 2, 2, 2, 2, 2, 2, 1}), 0},
        // libgomp's guided: ceil(remaining / T), never below c.
        {"as libgomp's guided", with_sizes({14, 9, 6, 4, 3, 2, 2}), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempFile timeline(c.timeline());
        ::Run run = program_run(read_timeline(timeline.path()), timeline.path());
        const Loop &loop = run.regions.at(0).loops.at(0);
        EXPECT_EQ(loop.chunk_size, c.chunk_size);
        EXPECT_EQ(loop.seen, Loop::Seen::all);
    }
}

// A program that called exit() inside a region leaves it cut there, its
// timeline says so («cut»: "exit"), and a thread of its team that had not
// yet begun its implicit task is drawn as not begun, where the timeline of
// a whole run is refused.
TEST(Timeline, ARegionLeftByExitIsCutAndKeepsAThreadThatHadNotBegun)
{
    auto without_thread_1 = [](bool cut) {
        return changed("any-two-loops-libgomp", [cut](Json &t) {
            if (cut)
                t.set(at(t, "otherData"), "cut", "exit");
            JsonValue &events = at(t, "traceEvents");
            for (rapidjson::SizeType k = 0; k < elements(events).Size();) {
                JsonValue &e = events[k];
                bool complete = at(e, "ph") == "X";
                if (complete && get<int>(e, "tid") == 1) {
                    erase(events, k);
                    continue;
                }
                if (cut && complete && value_or<std::string>(e, "cat", "") == "parallel")
                    t.set(at(e, "args"), "cut", true);
                k++;
            }
        });
    };
    TempFile whole(without_thread_1(false)());
    EXPECT_NE(std::string(refused([&] { read_timeline(whole.path()); }).what())
                  .find("no tiene la tarea implícita del thread 1"),
              std::string::npos);
    TempFile left(without_thread_1(true)());
    ::Run run = program_run(read_timeline(left.path()), left.path());
    EXPECT_NE(program_heading(run, false)
                  .find(". El programa salió (exit) dentro de una región "
                        "paralela, sin acabarla: se dibuja lo que se "
                        "registró hasta entonces"),
              std::string::npos)
        << program_heading(run, false);
    ASSERT_EQ(run.regions.size(), 1U);
    ASSERT_EQ(run.regions[0].threads.size(), 2U);
    EXPECT_TRUE(run.regions[0].threads[1].unbegun);
}

// A recorder that lost events (a thread's log filled) leaves a timeline
// that is drawn as far as it goes: the loss is said, and a loop that lost
// chunks says what was recorded of it, never that it is whole. Compared
// with a trace, such a timeline is still refused (a BadTimeline case).
TEST(Timeline, ALogThatFilledIsDrawnUpToItsLastEventAndSaysTheLoss)
{
    std::string text = changed("any-two-loops-libgomp", [](Json &t) {
        at(t, "otherData", "dropped") = 4;
        // Thread 1 keeps its first chunk and loses every chunk and barrier
        // after it.
        JsonValue &events = at(t, "traceEvents");
        int kept_chunks = 0;
        for (rapidjson::SizeType k = 0; k < elements(events).Size();) {
            JsonValue &e = events[k];
            std::string category = value_or<std::string>(e, "cat", "");
            bool later = at(e, "ph") == "X" && get<int>(e, "tid") == 1 &&
                         (category == "barrier" || (category == "chunk" && kept_chunks++ > 0));
            if (later) {
                erase(events, k);
                continue;
            }
            k++;
        }
    })();
    TempFile file(text);
    Timeline read = read_timeline(file.path());
    EXPECT_EQ(read.recording.dropped, 4);
    ::Run run = program_run(std::move(read), file.path());
    EXPECT_NE(program_heading(run, false)
                  .find(". El registro perdió 4 eventos: se llenó el de algún thread (caben "
                        "1048576 eventos por thread), y cada thread se dibuja solo hasta su "
                        "último evento registrado; lo que hizo después no se ve"),
              std::string::npos)
        << program_heading(run, false);
    ASSERT_EQ(run.regions.size(), 1U);
    ASSERT_FALSE(run.regions[0].loops.empty());
    const Loop &loop = run.regions[0].loops[0];
    EXPECT_EQ(loop.seen, Loop::Seen::part);
    std::string heading = loop_heading(run.regions[0], loop);
    EXPECT_NE(heading.find(". Se registraron "), std::string::npos) << heading;
    EXPECT_EQ(heading.find("El runtime informó"), std::string::npos) << heading;
}

// A region that began after the log of the thread that opens it filled has
// no parallel event: its other threads' events are left out, and the
// heading counts only the regions recorded. Without a loss, such events
// are refused.
TEST(Timeline, ARegionWhoseParallelEventWasLostIsLeftOut)
{
    auto without_second_parallel = [](bool lost) {
        Json t = parse_json(twice("any-two-loops-libgomp")(), "the fixture twice");
        if (lost)
            at(t, "otherData", "dropped") = 9;
        JsonValue &events = at(t, "traceEvents");
        for (rapidjson::SizeType k = 0; k < elements(events).Size(); k++)
            if (value_or<std::string>(events[k], "cat", "") == "parallel" &&
                get<int>(at(events[k], "args"), "region") == 2) {
                erase(events, k);
                break;
            }
        return dump(t);
    };
    TempFile whole(without_second_parallel(false));
    EXPECT_NE(std::string(refused([&] { read_timeline(whole.path()); }).what())
                  .find("es de la región 2, que el timeline no tiene"),
              std::string::npos);
    TempFile lost(without_second_parallel(true));
    ::Run run = program_run(read_timeline(lost.path()), lost.path());
    ASSERT_EQ(run.regions.size(), 1U);
    EXPECT_NE(program_heading(run, false).find(": se registró 1 región paralela, "),
              std::string::npos)
        << program_heading(run, false);
}

// otherData's unseen is read as it is parsed, each name once, the first 16
// kept and the rest counted: a list of any length takes the room of a short
// one, and the heading names the 16 and says how many more. The list given
// last is the one read, as JSON parsers keep the last of a key.
TEST(Timeline, AnUnseenListKeepsEachNameOnceAndCountsThoseBeyondTheFirst)
{
    std::string listed = R"("task","task","master")";
    for (int k = 0; k < 30; k++)
        listed += ",\"n" + std::to_string(k) + "\"";
    listed += R"(,"master","n3","n40")";
    std::string text = dump(timeline_fixture("any-two-loops-libgomp"));
    std::size_t at = text.find("\"unseen\":[");
    ASSERT_NE(at, std::string::npos);
    text.replace(at, text.find(']', at) + 1 - at,
                 R"("unseen":["atomic"],"unseen":[)" + listed + "]");
    TempFile file(text);
    Timeline read = read_timeline(file.path());
    std::vector<std::string> kept = {"task", "master"};
    std::string words = "las tareas explícitas, el master y el masked";
    for (int k = 0; k < 14; k++) {
        kept.push_back("n" + std::to_string(k));
        words += ", «n" + std::to_string(k) + "»";
    }
    EXPECT_EQ(read.recording.unseen, kept);
    // n14 to n29 and n40; the names kept, given again, are not counted.
    EXPECT_EQ(read.recording.unseen_more, 17);
    ::Run run = program_run(std::move(read), file.path());
    EXPECT_NE(program_heading(run, false).find(". No se ven ni se dibujan: " + words + " y 17 más"),
              std::string::npos)
        << program_heading(run, false);
}

// libomp may give the tool no address for a thread's loop: that thread's
// loop event then says nothing of where the loop is, and the others' say it,
// whichever thread's comes first in the file.
TEST(Timeline, ALoopEventWithoutItsPlaceIsTheLoopTheOthersPlace)
{
    for (int unplaced : {0, 1}) {
        SCOPED_TRACE(unplaced);
        TempFile file(changed("any-two-loops-libgomp", [unplaced](Json &t) {
            int seen = 0;
            for (JsonValue &event : elements(t["traceEvents"]))
                if (has(event, "cat") && event["cat"] == "loop" && seen++ == unplaced) {
                    event["args"].RemoveMember("module");
                    event["args"].RemoveMember("address");
                }
        })());
        Timeline read = read_timeline(file.path());
        ASSERT_EQ(read.regions.size(), 1U);
        ASSERT_EQ(read.regions[0].loops.size(), 1U);
        EXPECT_EQ(read.regions[0].loops[0].code.address, 5350);
        EXPECT_EQ(read.regions[0].loops[0].code.module, "/nonexistent/two_loops");
    }
}

// A timeline that says it is of version 1 of the format is read as one
// recorded before the format carried a version, the same in every region,
// thread and slice; so is one of version 2, which gives each thread's
// number in its team in args.thread and whose tid is only its row,
// whatever the rows.
TEST(Timeline, OfThisFormatVersionIsReadAsOneWithout)
{
    auto version_1 = [](Json &t) { t.set(t, "formatVersion", 1); };
    auto version_2 = [](Json &t) {
        t.set(t, "formatVersion", 2);
        for (JsonValue &e : elements(at(t, "traceEvents"))) {
            int thread = get<int>(e, "tid");
            if (at(e, "ph") == "X")
                t.set(at(e, "args"), "thread", thread);
            at(e, "tid") = 40 - thread;
        }
    };
    for (const auto &[name, change] :
         {std::pair{tunetrace_timeline, std::function<void(Json &)>(version_1)},
          std::pair{blocksum_timeline, std::function<void(Json &)>(version_1)},
          std::pair{tunetrace_timeline, std::function<void(Json &)>(version_2)},
          std::pair{blocksum_timeline, std::function<void(Json &)>(version_2)}}) {
        std::string path = std::string(timelines).append("/").append(name).append(".json");
        TempFile versioned(changed(name, change)());
        Timeline without = read_timeline(path), with = read_timeline(versioned.path());
        EXPECT_EQ(with.recording.program, without.recording.program) << name;
        EXPECT_EQ(with.recording.unseen, without.recording.unseen) << name;
        ASSERT_EQ(with.regions.size(), without.regions.size()) << name;
        for (std::size_t r = 0; r < with.regions.size(); r++) {
            const Region &a = with.regions[r], &b = without.regions[r];
            EXPECT_EQ(a.loops.size(), b.loops.size()) << name;
            ASSERT_EQ(a.threads.size(), b.threads.size()) << name;
            for (std::size_t t = 0; t < a.threads.size(); t++) {
                ASSERT_EQ(a.threads[t].slices.size(), b.threads[t].slices.size()) << name;
                for (std::size_t k = 0; k < a.threads[t].slices.size(); k++) {
                    const Slice &x = a.threads[t].slices[k], &y = b.threads[t].slices[k];
                    EXPECT_EQ(std::tie(x.activity, x.span.begin, x.span.end, x.event),
                              std::tie(y.activity, y.span.begin, y.span.end, y.event))
                        << name;
                }
            }
        }
    }
}

// A timeline is called in messages what its reader is told to call it (by
// its run, when tracemap run made it in a directory that is gone by then),
// and by its path otherwise.
TEST(BadTimeline, IsCalledAsItsReaderIsTold)
{
    TempFile timeline("{\"traceEvents\":[");
    EXPECT_EQ(
        refused([&] { read_timeline(timeline.path(), "de la ejecución de «prog»"); }).what(),
        std::string("el timeline de la ejecución de «prog» no es JSON válido: ¿está cortado?"));
    EXPECT_EQ(refused([&] { read_timeline(timeline.path()); }).what(),
              "el timeline " + timeline.path() + " no es JSON válido: ¿está cortado?");
}

// --chunk states the chunk size of any program's run as of a trace: a loop
// that says another size, or a chunk that starts where none of that size
// does, refuses it; a run that agrees names each loop that did not say its
// size with it.
TEST(Chunks, OfAnyProgramAreCheckedAgainstItsLoops)
{
    auto run_of = [](const std::string &name) {
        std::string path = timelines + "/" + name + ".json";
        return program_run(read_timeline(path), path);
    };
    ::Run agreeing = run_of("any-two-loops-libgomp");
    add_chunk(agreeing, 4);
    EXPECT_EQ(agreeing.regions[0].loops[0].chunk_size, 4);
    ::Run dynamic = run_of("any-two-loops-libgomp");
    EXPECT_EQ(refused([&] { add_chunk(dynamic, 2); }).what(),
              std::string("el bucle 1 es de chunks de 4 iteraciones, y --chunk dice 2"));
    ::Run nested = run_of("any-nested-libomp");
    EXPECT_EQ(refused([&] { add_chunk(nested, 2); }).what(),
              std::string("el thread 1 empieza un chunk en la iteración 1 del bucle 1, pero con "
                          "chunks de 2 todo chunk empieza en un múltiplo de 2"));
    ::Run alike = run_of("any-nested-libomp");
    add_chunk(alike, 1);
    EXPECT_EQ(alike.regions[0].loops[0].chunk_size, 1);
}

// A lock is said by where it is taken: its file and line, or without debug
// information the function (no "de" before the "en" of that), or the
// file and address alone.
TEST(Summaries, ALockIsSaidByItsPlace)
{
    Lock lock;
    lock.kind = Mutex::ordered;
    lock.code.module = "/tmp/prog";
    lock.code.address = 0x1234;
    EXPECT_EQ(lock_words(lock), "el turno ordered de «prog+0x1234»");
    lock.code.function = "main";
    EXPECT_EQ(lock_words(lock), "el turno ordered en main (sin información de depuración)");
    lock.code.file = "/src/lab.c";
    lock.code.line = 17;
    lock.kind = Mutex::critical;
    lock.name = "suma";
    EXPECT_EQ(lock_words(lock), "el critical «suma» de lab.c:17");
}
