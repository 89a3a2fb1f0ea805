#include "runtime_lines.hpp"

#include <cctype>
#include <cstring>
#include <string>

#include "input.hpp"

namespace {

// More than any runtime writes in one run: an affinity line per thread of a
// team of thousands, or a long list of warnings.
constexpr int max_runtime_lines = 4096;

bool starts_with(const std::string &text, const char *prefix)
{
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// libgomp's affinity lines in their default format (OMP_DISPLAY_AFFINITY),
// "level 1 thread 0x7f0c2a1b7740 affinity 0-7", which it writes to
// standard error.
bool is_libgomp_affinity(const std::string &text)
{
    std::size_t at = 0;
    auto skip = [&](const char *word) {
        if (text.compare(at, std::strlen(word), word) != 0)
            return false;
        at += std::strlen(word);
        return true;
    };
    auto run_of = [&](int (*is)(int)) {
        std::size_t start = at;
        while (at < text.size() && is(static_cast<unsigned char>(text[at])))
            at++;
        return at > start;
    };
    return skip("level ") && run_of(isdigit) && skip(" thread 0x") && run_of(isxdigit) &&
           skip(" affinity ");
}

// Blocks a runtime writes between two fixed lines: libomp's log of its tool
// registration (OMP_TOOL_VERBOSE_INIT) and both runtimes' OMP_DISPLAY_ENV.
struct Block {
    const char *start, *end;
};
const Block blocks[] = {
    {"----- START LOGGING OF TOOL REGISTRATION -----",
     "----- END LOGGING OF TOOL REGISTRATION -----"},
    {"OPENMP DISPLAY ENVIRONMENT BEGIN", "OPENMP DISPLAY ENVIRONMENT END"},
};
constexpr int max_block_lines = 256;

const char stray_blank[] = "una línea vacía, que no escribe ni el programa ni el runtime";

}  // namespace

bool RuntimeLines::starts_or_continues_block(const std::string &text, int number)
{
    if (block_end_ != nullptr) {
        if (text == block_end_)
            block_end_ = nullptr;
        else if (number - block_start_ > max_block_lines)
            throw InputError(block_start_, "el bloque del runtime que empieza aquí no se cierra "
                                           "en " +
                                               std::to_string(max_block_lines) + " líneas");
        return true;
    }
    for (const Block &block : blocks) {
        if (text == block.start) {
            block_end_ = block.end;
            block_start_ = number;
            return true;
        }
    }
    return false;
}

bool RuntimeLines::take(const std::string &text, int number)
{
    bool ours = starts_or_continues_block(text, number) || starts_with(text, "OMP: ") ||
                starts_with(text, "libgomp: ") || is_libgomp_affinity(text);
    // libgomp writes a blank line before its warnings, libomp blank lines
    // around its OMP_DISPLAY_ENV block.
    if (!ours && text.empty() && after_runtime_) {
        count_++;
        return true;
    }
    if (!ours && text.empty() && held_blank_ == 0) {
        held_blank_ = number;
        return true;
    }
    after_runtime_ = ours;
    if (!ours && held_blank_ != 0)
        throw InputError(held_blank_, stray_blank);
    if (ours) {
        count_ += held_blank_ != 0 ? 2 : 1;
        held_blank_ = 0;
        if (count_ > max_runtime_lines)
            throw InputError(number, "más de " + std::to_string(max_runtime_lines) +
                                         " líneas del runtime: ninguna ejecución escribe tantas");
    }
    return ours;
}

void RuntimeLines::finish(int last_line) const
{
    if (held_blank_ != 0)
        throw InputError(held_blank_, stray_blank);
    if (block_end_ != nullptr)
        throw InputError(last_line, "la entrada acaba dentro de un bloque del runtime que empieza "
                                    "en la línea " +
                                        std::to_string(block_start_));
}
