#include "source_lines.hpp"

#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace {

// A row of a compilation unit's line table: where an instruction is.
struct Row {
    std::string file;
    int line = 0;
};

Row row_of(Dwarf_Line *line)
{
    Row row;
    int number = 0;
    if (const char *file = dwarf_linesrc(line, nullptr, nullptr);
        file != nullptr && dwarf_lineno(line, &number) == 0 && number > 0) {
        row.file = file;
        row.line = number;
    }
    return row;
}

// One file's debug information, read once for all the addresses in it.
class Module {
  public:
    explicit Module(const std::string &path)
    {
        static const Dwfl_Callbacks offline{dwfl_build_id_find_elf, dwfl_standard_find_debuginfo,
                                            dwfl_offline_section_address, nullptr};
        session_.reset(dwfl_begin(&offline));
        if (session_ == nullptr)
            return;
        module_ = dwfl_report_offline(session_.get(), path.c_str(), path.c_str(), -1);
        dwfl_report_end(session_.get(), nullptr, nullptr);
        // The addresses are the file's own; the session may have placed it
        // elsewhere, by this much.
        if (module_ != nullptr && dwfl_module_getelf(module_, &bias_) == nullptr)
            module_ = nullptr;
    }

    // The recorder's address is a return address: the call it returns
    // from, the construct's own, ends just before it. `avoid` is a line
    // the construct cannot be on (its region's, for a loop inside it);
    // `limit`, for a loop that starts with a call of its own, the address
    // of the next construct after it in the file, 0 for any other.
    void locate(Code &code, int avoid = 0, Dwarf_Addr limit = 0) const
    {
        if (module_ == nullptr || code.address <= 0)
            return;
        // The call's address in the file, as line tables and debug entries
        // hold it, and in the session.
        Dwarf_Addr call = static_cast<Dwarf_Addr>(code.address) - 1, at = bias_ + call;
        GElf_Sym symbol{};
        GElf_Off offset = 0;
        const char *name =
            dwfl_module_addrinfo(module_, at, &offset, &symbol, nullptr, nullptr, nullptr);
        if (name != nullptr)
            code.function = source_function(name);
        Row row = limit != 0 ? gnu_loop_scope(call, limit) : Row{};
        if (row.line == 0)
            row = row_before(call, name != nullptr ? call - offset : call, avoid);
        code.file = row.file;
        code.line = row.line;
    }

  private:
    // Where a loop compiled by g++ with no optimisation begins, from its
    // scope. When nothing on the loop's own lines needs code (constant
    // bounds), the call that starts it carries the line that came before:
    // its region's, or the last one of the loop before it. The
    // loop's scope, which holds the variable its `for` declares, begins
    // right after that call: the first lexical block of the function to
    // begin after `call` and before `limit`, named by the line its first
    // variable is declared on. Nothing when the unit is not g++'s or no
    // such block is there (a variable declared before the loop).
    Row gnu_loop_scope(Dwarf_Addr call, Dwarf_Addr limit) const
    {
        Dwarf_Die unit;
        if (unit_of(call, unit) == nullptr)
            return {};
        Dwarf_Attribute attribute;
        const char *producer = dwarf_formstring(dwarf_attr(&unit, DW_AT_producer, &attribute));
        if (producer == nullptr || !unoptimised_gnu(producer))
            return {};
        Dwarf_Die function;
        if (!function_at(unit, call, function))
            return {};
        Row found;
        Dwarf_Addr best = limit;
        earliest_block_after(function, call, best, found);
        return found;
    }

    // The function whose code holds `at`, under `parent`: g++ writes the
    // functions it outlines for regions inside the one they came from, and
    // C++ puts functions inside namespaces and classes.
    static bool function_at(Dwarf_Die &parent, Dwarf_Addr at, Dwarf_Die &function)
    {
        Dwarf_Die child;
        if (dwarf_child(&parent, &child) != 0)
            return false;
        do {
            int tag = dwarf_tag(&child);
            if (tag == DW_TAG_subprogram && dwarf_haspc(&child, at) == 1) {
                function = child;
                return true;
            }
            if ((tag == DW_TAG_subprogram || tag == DW_TAG_namespace || tag == DW_TAG_class_type ||
                 tag == DW_TAG_structure_type) &&
                function_at(child, at, function))
                return true;
        } while (dwarf_siblingof(&child, &child) == 0);
        return false;
    }

    // Whether g++ compiled the unit, as its producer says with the options
    // it was given, without optimisation: optimised, its code is laid out in
    // another order, and its line table names the loops.
    static bool unoptimised_gnu(const std::string &producer)
    {
        if (producer.rfind("GNU ", 0) != 0)
            return false;
        std::string level = "-O0";
        std::istringstream options(producer);
        for (std::string option; options >> option;)
            if (option.rfind("-O", 0) == 0)
                level = option;  // the last one counts
        return level == "-O0";
    }

    // The block under `parent`, at any depth, that begins first after
    // `call` and before `best`, and declares a variable.
    static void earliest_block_after(Dwarf_Die &parent, Dwarf_Addr call, Dwarf_Addr &best,
                                     Row &found)
    {
        Dwarf_Die child;
        if (dwarf_child(&parent, &child) != 0)
            return;
        do {
            if (dwarf_tag(&child) != DW_TAG_lexical_block)
                continue;
            if (Dwarf_Addr begin = 0; begin_of(child, begin) && begin > call && begin < best) {
                if (Row declared = first_variable(child); declared.line > 0) {
                    best = begin;
                    found = declared;
                }
            }
            earliest_block_after(child, call, best, found);
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    static bool begin_of(Dwarf_Die &block, Dwarf_Addr &begin)
    {
        if (dwarf_lowpc(&block, &begin) == 0)
            return true;
        Dwarf_Addr base = 0, start = 0, end = 0;
        bool any = false;
        for (ptrdiff_t at = 0; (at = dwarf_ranges(&block, at, &base, &start, &end)) > 0;)
            if (!any || start < begin) {
                begin = start;
                any = true;
            }
        return any;
    }

    static Row first_variable(Dwarf_Die &block)
    {
        Dwarf_Die child;
        if (dwarf_child(&block, &child) != 0)
            return {};
        do {
            int line = 0;
            if (dwarf_tag(&child) != DW_TAG_variable || dwarf_decl_line(&child, &line) != 0 ||
                line <= 0)
                continue;
            if (const char *file = dwarf_decl_file(&child))
                return {file, line};
        } while (dwarf_siblingof(&child, &child) == 0);
        return {};
    }

    // The unit whose code holds `at`: found by its ranges, which every
    // compiler writes, not by .debug_aranges, which clang leaves out.
    Dwarf_Die *unit_of(Dwarf_Addr at, Dwarf_Die &unit) const
    {
        Dwarf_Addr unit_bias = 0;
        for (Dwarf_Die *die = nullptr; (die = dwfl_module_nextcu(module_, die, &unit_bias));)
            if (dwarf_haspc(die, at) == 1) {
                unit = *die;
                return &unit;
            }
        return nullptr;
    }

    // The line of the instruction at `at`, an address of the file. When g++ folds a loop's start
    // into its region, the call itself carries the region's line, `avoid`,
    // and the instructions before it that set up its arguments the loop's:
    // then the nearest earlier row of the same function, `start`, on
    // another line of the same file.
    Row row_before(Dwarf_Addr at, Dwarf_Addr start, int avoid) const
    {
        Dwarf_Die unit;
        if (unit_of(at, unit) == nullptr)
            return {};
        Dwarf_Lines *lines = nullptr;
        std::size_t count = 0;
        if (dwarf_getsrclines(&unit, &lines, &count) != 0)
            return {};
        // The row that holds `at`: the last one that starts at or before it.
        std::size_t found = count;
        Dwarf_Addr found_address = 0;
        for (std::size_t k = 0; k < count; k++) {
            Dwarf_Addr address = 0;
            Dwarf_Line *line = dwarf_onesrcline(lines, k);
            if (dwarf_lineaddr(line, &address) == 0 && address <= at &&
                (found == count || address >= found_address)) {
                found = k;
                found_address = address;
            }
        }
        if (found == count)
            return {};
        Row row = row_of(dwarf_onesrcline(lines, found));
        if (avoid == 0 || row.line != avoid)
            return row;
        // Rows in address order, back from the one found, within the function.
        Row best;
        Dwarf_Addr best_address = 0;
        for (std::size_t k = 0; k < count; k++) {
            Dwarf_Addr address = 0;
            Dwarf_Line *line = dwarf_onesrcline(lines, k);
            if (dwarf_lineaddr(line, &address) != 0 || address < start || address >= found_address)
                continue;
            Row earlier = row_of(line);
            if (earlier.file == row.file && earlier.line != avoid && earlier.line > 0 &&
                (best.line == 0 || address >= best_address)) {
                best = earlier;
                best_address = address;
            }
        }
        return best.line > 0 ? best : row;
    }

    struct End {
        void operator()(Dwfl *session) const { dwfl_end(session); }
    };
    std::unique_ptr<Dwfl, End> session_;
    Dwfl_Module *module_ = nullptr;
    Dwarf_Addr bias_ = 0;
};

}  // namespace

std::string source_function(const std::string &symbol)
{
    // No C or C++ name holds a dot: what follows the first is the
    // compiler's, for the code it outlined from the function.
    std::string name = symbol.substr(0, symbol.find('.'));
    if (name.empty())
        return symbol;
    if (name.rfind("_Z", 0) != 0)
        return name;
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(
        abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), std::free);
    return status == 0 && demangled != nullptr ? std::string(demangled.get()) : name;
}

namespace {

// The addresses of the run's constructs, by file: the scope of a loop
// that starts with a call of its own lies before the next one.
using Addresses = std::map<std::string, std::set<long long>>;

Addresses addresses_of(const Run &run)
{
    Addresses addresses;
    for (const Region &region : run.regions) {
        addresses[region.code.module].insert(region.code.address);
        for (const Loop &loop : region.loops)
            addresses[loop.code.module].insert(loop.code.address);
    }
    return addresses;
}

Dwarf_Addr next_after(const Addresses &addresses, const Code &code)
{
    const std::set<long long> &all = addresses.at(code.module);
    auto after = all.upper_bound(code.address);
    return after == all.end() ? ~Dwarf_Addr{0} : static_cast<Dwarf_Addr>(*after);
}

// A loop of its own, not one combined with its region, is not on the
// region's line, and begins with a call of its own.
void locate_loop(const Module &module, Loop &loop, const Region &region, const Addresses &addresses)
{
    bool own = loop.code.address != region.code.address || loop.code.module != region.code.module;
    bool beside_region = own && loop.code.module == region.code.module && loop.code.file.empty();
    module.locate(loop.code, beside_region ? region.code.line : 0,
                  own ? next_after(addresses, loop.code) : 0);
}

}  // namespace

void locate_code(Run &run)
{
    Addresses addresses = addresses_of(run);
    std::map<std::string, std::unique_ptr<Module>> modules;
    auto module_of = [&](const Code &code) -> const Module * {
        if (code.module.empty())
            return nullptr;
        std::unique_ptr<Module> &module = modules[code.module];
        if (module == nullptr)
            module = std::make_unique<Module>(code.module);
        return module.get();
    };
    for (Region &region : run.regions) {
        if (const Module *module = module_of(region.code))
            module->locate(region.code);
        for (Loop &loop : region.loops)
            if (const Module *module = module_of(loop.code))
                locate_loop(*module, loop, region, addresses);
    }
}
