// The lines that tunetrace and blocksum print, each written here once, as
// the programs' own printf formats: a test builds from them the exact line
// of a run, or a pattern that reads the numbers back out of a line.
#pragma once

#include <initializer_list>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

// tunetrace's lines. Each prompt ("Modificar dyn-var: ") and the read-back
// that completes its line are one line here, as a reader sees them.
namespace tunetrace_format {
inline constexpr std::string_view dyn_inside =
    "dyn-var (ajuste dinámico del numero de threads) dentro de la región paralela: %d \n";
inline constexpr std::string_view dyn_set =
    "Modificar dyn-var: dyn-var despues de hacer su correspondiente set: %d \n";
inline constexpr std::string_view nthreads_inside =
    "nthreads-var(threads en la siguiente ejecución paralela) dentro de la región paralela: %d \n";
inline constexpr std::string_view nthreads_set =
    "Modificar nthreads-var: nthreads-var despues de hacer su correspondiente set: %d \n";
inline constexpr std::string_view sched_inside =
    "run-sched-var (planificación de bucles para runtime) dentro de la región paralela. Kind: %d, "
    "Modifier: %d \n";
inline constexpr std::string_view sched_set =
    "Modificar run-sched-var: Kind despues de hacer su correspondiente set: %d, Modifier despues "
    "de hacer set: %d \n";
// The thread number, i, a[i] and the thread's suma after adding it.
inline constexpr std::string_view trace = " thread %d suma a[%d]=%d suma=%d \n";
inline constexpr std::string_view suma_outside = "Fuera de 'parallel for' suma=%d\n";
inline constexpr std::string_view dyn_outside = "dyn-var FUERA de la región paralela: %d \n";
inline constexpr std::string_view nthreads_outside =
    "nthreads-var FUERA de la región paralela: %d \n";
inline constexpr std::string_view sched_outside =
    "run-sched-var dentro de la región paralela. Kind: %d. Modifier: %d \n";
// On standard error, with fewer than two arguments.
inline constexpr std::string_view missing_arguments = "\nFalta iteraciones o chunk \n";
}  // namespace tunetrace_format

// blocksum's lines.
namespace blocksum_format {
// The thread number, i, a[i] and the thread's sumalocal after adding it.
inline constexpr std::string_view trace = " thread %d suma de a[%d]=%d sumalocal=%d \n";
// The master's thread number and the total.
inline constexpr std::string_view total = "thread master=%d imprime suma=%d\n";
// On standard error, without an argument.
inline constexpr std::string_view missing_argument = "[ERROR]-Falta iteraciones\n";
}  // namespace blocksum_format

// The line `format` prints with `values`, one for each %d in turn.
inline std::string printed(std::string_view format, std::initializer_list<long long> values)
{
    std::string line;
    const long long *value = values.begin();
    for (std::size_t k = 0; k < format.size(); k++) {
        if (format.compare(k, 2, "%d") == 0 && value != values.end()) {
            line += std::to_string(*value++);
            k++;
        } else {
            line += format[k];
        }
    }
    return line;
}

// Matches, whole, any line that `format` prints, each %d a group.
inline std::regex printed_pattern(std::string_view format)
{
    std::string pattern;
    for (std::size_t k = 0; k < format.size(); k++) {
        if (format.compare(k, 2, "%d") == 0) {
            pattern += "(-?\\d+)";
            k++;
        } else {
            if (std::string_view("\\^$.|?*+()[]{}").find(format[k]) != std::string_view::npos)
                pattern += '\\';
            pattern += format[k];
        }
    }
    return std::regex(pattern);
}

// What tunetrace reads of its ICVs: inside the region before each set, or
// in the closing report.
struct Icvs {
    int dyn;
    int nthreads;
    int kind;
    int modifier;
};

// tunetrace's ICV block, from the first reads in the region; each read
// after a set shows what was set, whatever the runtime.
inline std::vector<std::string> icv_block(const Icvs &inside)
{
    using namespace tunetrace_format;
    return {
        printed(dyn_inside, {inside.dyn}),
        printed(dyn_set, {1}),
        printed(nthreads_inside, {inside.nthreads}),
        printed(nthreads_set, {8}),
        printed(sched_inside, {inside.kind, inside.modifier}),
        printed(sched_set, {3, 2}),
    };
}

// tunetrace's last four lines: the suma that survives the loop and the ICVs
// outside the region.
inline std::vector<std::string> closing_report(int suma, const Icvs &outside)
{
    using namespace tunetrace_format;
    return {
        printed(suma_outside, {suma}),
        printed(dyn_outside, {outside.dyn}),
        printed(nthreads_outside, {outside.nthreads}),
        printed(sched_outside, {outside.kind, outside.modifier}),
    };
}

// The text of `lines` one after the other, as a program prints them.
inline std::string joined(const std::vector<std::string> &lines)
{
    std::string text;
    for (const std::string &line : lines)
        text += line;
    return text;
}

// The trace lines of each program, where a[i] is always i.
inline std::string tunetrace_trace_line(int thread, int i, int suma)
{
    return printed(tunetrace_format::trace, {thread, i, i, suma});
}

inline std::string blocksum_trace_line(int thread, int i, int sumalocal)
{
    return printed(blocksum_format::trace, {thread, i, i, sumalocal});
}

// Who printed which iteration, read from a trace line of either program.
struct Step {
    int thread;
    int i;
};

inline std::optional<Step> step_of(const std::string &line)
{
    static const std::regex traces[] = {printed_pattern(tunetrace_format::trace),
                                        printed_pattern(blocksum_format::trace)};
    std::smatch m;
    for (const std::regex &trace : traces)
        if (std::regex_match(line, m, trace))
            return Step{std::stoi(m[1].str()), std::stoi(m[2].str())};
    return std::nullopt;
}

// blocksum's last line, which the master, thread 0, prints.
inline std::string blocksum_total_line(int suma)
{
    return printed(blocksum_format::total, {0, suma});
}

// What any of the programs says when standard output fails.
inline std::string write_error(std::string_view program, std::string_view reason)
{
    return std::string(program) + ": error al escribir la salida estándar: " + std::string(reason) +
           "\n";
}
