#include "source_lines.hpp"
#include "loops.hpp"
#include "messages.hpp"
#include "run.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <gelf.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// elfutils' libdw, which reads the debug information that names a
// construct's file and line, with what tracemap calls of it. It is loaded
// the first time a timeline's code is located, not as tracemap starts:
// most runs of tracemap read none (a trace without its timeline, a
// program's output passed through), and libdw with the libraries it needs
// (libelf, and those of the compressed sections) would cost every start.
struct Libdw {
    decltype(&::dwarf_attr) dwarf_attr = nullptr;
    decltype(&::dwarf_attr_integrate) dwarf_attr_integrate = nullptr;
    decltype(&::dwarf_child) dwarf_child = nullptr;
    decltype(&::dwarf_decl_file) dwarf_decl_file = nullptr;
    decltype(&::dwarf_decl_line) dwarf_decl_line = nullptr;
    decltype(&::dwarf_diename) dwarf_diename = nullptr;
    decltype(&::dwarf_dieoffset) dwarf_dieoffset = nullptr;
    decltype(&::dwarf_filesrc) dwarf_filesrc = nullptr;
    decltype(&::dwarf_formaddr) dwarf_formaddr = nullptr;
    decltype(&::dwarf_formflag) dwarf_formflag = nullptr;
    decltype(&::dwarf_formref_die) dwarf_formref_die = nullptr;
    decltype(&::dwarf_formstring) dwarf_formstring = nullptr;
    decltype(&::dwarf_formudata) dwarf_formudata = nullptr;
    decltype(&::dwarf_getscopes_die) dwarf_getscopes_die = nullptr;
    decltype(&::dwarf_getscopevar) dwarf_getscopevar = nullptr;
    decltype(&::dwarf_getsrcfiles) dwarf_getsrcfiles = nullptr;
    decltype(&::dwarf_getsrclines) dwarf_getsrclines = nullptr;
    decltype(&::dwarf_haspc) dwarf_haspc = nullptr;
    decltype(&::dwarf_lineaddr) dwarf_lineaddr = nullptr;
    decltype(&::dwarf_linebeginstatement) dwarf_linebeginstatement = nullptr;
    decltype(&::dwarf_lineendsequence) dwarf_lineendsequence = nullptr;
    decltype(&::dwarf_lineno) dwarf_lineno = nullptr;
    decltype(&::dwarf_linesrc) dwarf_linesrc = nullptr;
    decltype(&::dwarf_lowpc) dwarf_lowpc = nullptr;
    decltype(&::dwarf_onesrcline) dwarf_onesrcline = nullptr;
    decltype(&::dwarf_ranges) dwarf_ranges = nullptr;
    decltype(&::dwarf_siblingof) dwarf_siblingof = nullptr;
    decltype(&::dwarf_srclang) dwarf_srclang = nullptr;
    decltype(&::dwarf_tag) dwarf_tag = nullptr;
    decltype(&::dwfl_begin) dwfl_begin = nullptr;
    decltype(&::dwfl_build_id_find_debuginfo) dwfl_build_id_find_debuginfo = nullptr;
    decltype(&::dwfl_standard_find_debuginfo) dwfl_standard_find_debuginfo = nullptr;
    decltype(&::dwfl_end) dwfl_end = nullptr;
    decltype(&::dwfl_module_addrinfo) dwfl_module_addrinfo = nullptr;
    decltype(&::dwfl_module_getelf) dwfl_module_getelf = nullptr;
    decltype(&::dwfl_module_nextcu) dwfl_module_nextcu = nullptr;
    decltype(&::dwfl_report_end) dwfl_report_end = nullptr;
    decltype(&::dwfl_report_offline) dwfl_report_offline = nullptr;
    // How a file given by its path is read, without a running process.
    Dwfl_Callbacks offline{};
};

template <typename Function> bool find(void *library, const char *name, Function &function)
{
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

const Libdw *dw = nullptr;  // once loaded

}  // namespace

#ifdef __SANITIZE_ADDRESS__
// GCC 12's LeakSanitizer, as it looks for leaks at exit, crashes on the
// thread-local storage of a library loaded with dlopen, as libdw is once
// it has used it (its tracer dies of SIGSEGV on a range that is not
// there): under AddressSanitizer it does not look for pointers there, where
// tracemap keeps none.
extern "C" const char *__lsan_default_options() { return "use_tls=0:print_suppressions=0"; }
// What the dynamic loader allocates for that storage (GCC 14's
// LeakSanitizer sees its 16 bytes for libdw) is held only from there, which
// it now does not scan: the loader's own, never a leak of tracemap's.
extern "C" const char *__lsan_default_suppressions() { return "leak:ld-linux-x86-64.so.2\n"; }
#endif

namespace {

// Finds the debug information of a file that has none of its own: by its
// build ID, in the usual folders, as libdwfl's standard finder does first,
// and where the file names another that holds it (its .gnu_debuglink
// section), through that finder itself. Only then does the standard
// finder go on to ask a debuginfod server, and it loads the client for
// that (libcurl and a TLS stack, some thirty libraries, milliseconds) even
// where no server is set: a program built without -g, as a user's often
// is, names no other file, and would pay for it at every run.
int find_debuginfo(Dwfl_Module *module, void **data, const char *name, Dwarf_Addr base,
                   const char *file, const char *debuglink, GElf_Word crc, char **found)
{
    if (debuglink == nullptr)
        return dw->dwfl_build_id_find_debuginfo(module, data, name, base, file, debuglink, crc,
                                                found);
    return dw->dwfl_standard_find_debuginfo(module, data, name, base, file, debuglink, crc, found);
}

// libdw's functions, or null, said once on standard error, when it
// cannot be loaded: the code is then named by its file and address alone.
const Libdw *load_libdw()
{
    static Libdw libdw;
    void *library = dlopen("libdw.so.1", RTLD_NOW | RTLD_LOCAL);
    Dwfl_Callbacks &offline = libdw.offline;
    bool found =
        library != nullptr && find(library, "dwfl_build_id_find_elf", offline.find_elf) &&
        find(library, "dwfl_offline_section_address", offline.section_address) &&
        find(library, "dwarf_attr", libdw.dwarf_attr) &&
        find(library, "dwarf_attr_integrate", libdw.dwarf_attr_integrate) &&
        find(library, "dwarf_child", libdw.dwarf_child) &&
        find(library, "dwarf_decl_file", libdw.dwarf_decl_file) &&
        find(library, "dwarf_decl_line", libdw.dwarf_decl_line) &&
        find(library, "dwarf_diename", libdw.dwarf_diename) &&
        find(library, "dwarf_dieoffset", libdw.dwarf_dieoffset) &&
        find(library, "dwarf_filesrc", libdw.dwarf_filesrc) &&
        find(library, "dwarf_formaddr", libdw.dwarf_formaddr) &&
        find(library, "dwarf_formflag", libdw.dwarf_formflag) &&
        find(library, "dwarf_formref_die", libdw.dwarf_formref_die) &&
        find(library, "dwarf_formstring", libdw.dwarf_formstring) &&
        find(library, "dwarf_formudata", libdw.dwarf_formudata) &&
        find(library, "dwarf_getscopes_die", libdw.dwarf_getscopes_die) &&
        find(library, "dwarf_getscopevar", libdw.dwarf_getscopevar) &&
        find(library, "dwarf_getsrcfiles", libdw.dwarf_getsrcfiles) &&
        find(library, "dwarf_getsrclines", libdw.dwarf_getsrclines) &&
        find(library, "dwarf_haspc", libdw.dwarf_haspc) &&
        find(library, "dwarf_lineaddr", libdw.dwarf_lineaddr) &&
        find(library, "dwarf_linebeginstatement", libdw.dwarf_linebeginstatement) &&
        find(library, "dwarf_lineendsequence", libdw.dwarf_lineendsequence) &&
        find(library, "dwarf_lineno", libdw.dwarf_lineno) &&
        find(library, "dwarf_linesrc", libdw.dwarf_linesrc) &&
        find(library, "dwarf_lowpc", libdw.dwarf_lowpc) &&
        find(library, "dwarf_onesrcline", libdw.dwarf_onesrcline) &&
        find(library, "dwarf_ranges", libdw.dwarf_ranges) &&
        find(library, "dwarf_siblingof", libdw.dwarf_siblingof) &&
        find(library, "dwarf_srclang", libdw.dwarf_srclang) &&
        find(library, "dwarf_tag", libdw.dwarf_tag) &&
        find(library, "dwfl_begin", libdw.dwfl_begin) &&
        find(library, "dwfl_build_id_find_debuginfo", libdw.dwfl_build_id_find_debuginfo) &&
        find(library, "dwfl_standard_find_debuginfo", libdw.dwfl_standard_find_debuginfo) &&
        find(library, "dwfl_end", libdw.dwfl_end) &&
        find(library, "dwfl_module_addrinfo", libdw.dwfl_module_addrinfo) &&
        find(library, "dwfl_module_getelf", libdw.dwfl_module_getelf) &&
        find(library, "dwfl_module_nextcu", libdw.dwfl_module_nextcu) &&
        find(library, "dwfl_report_end", libdw.dwfl_report_end) &&
        find(library, "dwfl_report_offline", libdw.dwfl_report_offline);
    offline.find_debuginfo = find_debuginfo;
    if (found)
        return &libdw;
    const char *reason = dlerror();
    warn(std::string("no se puede usar libdw.so.1, de elfutils (") +
         (reason != nullptr ? reason : "") +
         "): no se dice en qué lugar del código está cada construcción");
    if (library != nullptr)
        dlclose(library);
    return nullptr;
}

bool libdw_loaded()
{
    static const Libdw *const loaded = load_libdw();
    dw = loaded;
    return dw != nullptr;
}

// A row of a compilation unit's line table: where an instruction is.
struct Row {
    std::string file;
    int line = 0;
};

Row row_of(Dwarf_Line *line)
{
    Row row;
    int number = 0;
    if (const char *file = dw->dwarf_linesrc(line, nullptr, nullptr);
        file != nullptr && dw->dwarf_lineno(line, &number) == 0 && number > 0) {
        row.file = file;
        row.line = number;
    }
    return row;
}

// `name` with each \xNN whose value is 0x80 or more (a byte a recorder
// could not write as UTF-8) made that byte again.
std::string unescaped_bytes(const std::string &name)
{
    std::string bytes;
    for (std::size_t i = 0; i < name.size(); i++) {
        if (name.compare(i, 2, "\\x") == 0 && i + 4 <= name.size() &&
            std::isxdigit(static_cast<unsigned char>(name[i + 2])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(name[i + 3])) != 0) {
            unsigned long value = std::stoul(name.substr(i + 2, 2), nullptr, 16);
            if (value >= 0x80) {
                bytes += static_cast<char>(value);
                i += 3;
                continue;
            }
        }
        bytes += name[i];
    }
    return bytes;
}

// The file at `path` opened for reading, if it is a regular file; else
// -1. A timeline may name any path: a FIFO's open would wait for a writer
// and a device's reads may never end, so the path is opened without
// waiting and looked at before anything is read from it (a regular
// file's reads do not heed O_NONBLOCK).
int open_regular_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // A recorder writes each byte of a file name that is not UTF-8 as the
    // text \xNN: a name not found as written is tried with those bytes.
    if (fd < 0 && errno == ENOENT) {
        std::string bytes = unescaped_bytes(path);
        if (bytes != path)
            fd = open(bytes.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0)
        return -1;
    struct stat status{};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// One file's debug information, read once for all the addresses in it.
class Module {
  public:
    explicit Module(const std::string &path)
    {
        session_.reset(dw->dwfl_begin(&dw->offline));
        if (session_ == nullptr)
            return;
        // libdwfl reads the file through the descriptor it is given, and
        // keeps it open (closing it at dwfl_end) only when it takes the
        // module.
        int fd = open_regular_file(path);
        if (fd < 0)
            return;
        module_ = dw->dwfl_report_offline(session_.get(), path.c_str(), path.c_str(), fd);
        if (module_ == nullptr)
            close(fd);
        dw->dwfl_report_end(session_.get(), nullptr, nullptr);
        // The addresses are the file's own; the session may have placed it
        // elsewhere, by this much.
        if (module_ != nullptr && dw->dwfl_module_getelf(module_, &bias_) == nullptr)
            module_ = nullptr;
    }

    // The recorder's address is a return address: the call it returns
    // from, the construct's own, ends just before it; or the entry of the
    // function the construct's body was outlined into, whose first line is
    // the construct's. `avoid` is a line
    // the construct cannot be on (its region's, for a loop inside it);
    // `limit`, for a loop that starts with a call of its own, the address
    // of the next construct after it in the file, 0 for any other.
    // `outside_inlined`: the call is named in the function that holds the
    // inlined copy of one its code was mixed with, at the line that copy
    // was called from.
    void locate(Code &code, int avoid = 0, Dwarf_Addr limit = 0, bool outside_inlined = false) const
    {
        if (module_ == nullptr || code.address <= 0)
            return;
        // The call's address (or the entry) in the file, as line tables and
        // debug entries hold it, and in the session.
        Dwarf_Addr call = static_cast<Dwarf_Addr>(code.address) - (code.entry ? 0 : 1),
                   at = bias_ + call;
        GElf_Sym symbol{};
        GElf_Off offset = 0;
        const char *name =
            dw->dwfl_module_addrinfo(module_, at, &offset, &symbol, nullptr, nullptr, nullptr);
        if (name != nullptr)
            code.function = source_function(name);
        Dwarf_Die unit;
        if (unit_of(call, unit) == nullptr)
            return;
        Dwarf_Die instance = unit;
        if (instance_at(unit, call, instance, outside_inlined) &&
            dw->dwarf_tag(&instance) == DW_TAG_inlined_subroutine)
            if (std::string inlined = written_name(unit, instance); !inlined.empty())
                code.function = inlined;
        Row row = limit != 0 ? gnu_loop_scope(unit, call, limit) : Row{};
        if (row.line == 0 && code.entry)
            row = first_row_at(unit, call);
        if (row.line == 0)
            row = statement_before(unit, instance, name != nullptr ? call - offset : call, call,
                                   avoid);
        code.file = row.file;
        code.line = row.line;
        Dwarf_Attribute attribute;
        if (const char *folder =
                dw->dwarf_formstring(dw->dwarf_attr(&unit, DW_AT_comp_dir, &attribute)))
            code.compiled_in = folder;
    }

    // Whether g++ or gcc compiled the code at `code`'s call.
    bool compiled_by_gnu(const Code &code) const
    {
        Dwarf_Die unit;
        if (module_ == nullptr || code.address <= 0 ||
            unit_of(static_cast<Dwarf_Addr>(code.address) - (code.entry ? 0 : 1), unit) == nullptr)
            return false;
        Dwarf_Attribute attribute;
        const char *producer =
            dw->dwarf_formstring(dw->dwarf_attr(&unit, DW_AT_producer, &attribute));
        return producer != nullptr && std::string(producer).rfind("GNU ", 0) == 0;
    }

    // A barrier its recorder saw reached by a jump at the end of a body,
    // not a call (g++ ends a body whose last act is a barrier so), and named
    // by the body's entry: made the jump's own, as the return address of a
    // call there would name it. The jump is the body function's one tail
    // call, where its debug information lists every call it makes (g++'s
    // DW_AT_call_all_calls) and that call is to GOMP_barrier or
    // GOMP_barrier_cancel; false, with `code` unchanged, where it is not.
    bool tail_barrier(Code &code) const
    {
        if (module_ == nullptr || !code.entry || code.address <= 0)
            return false;
        auto entry = static_cast<Dwarf_Addr>(code.address);
        Dwarf_Die unit, function;
        Dwarf_Addr low = 0;
        if (unit_of(entry, unit) == nullptr || !function_at(unit, entry, function) ||
            dw->dwarf_lowpc(&function, &low) != 0 || low != entry ||
            !(flag_of(function, DW_AT_call_all_calls) ||
              flag_of(function, DW_AT_GNU_all_call_sites)))
            return false;
        std::vector<TailCall> tails;
        tail_calls(function, tails);
        if (tails.size() != 1 || !tails[0].to_barrier)
            return false;
        code.address = static_cast<long long>(tails[0].after);
        code.entry = false;
        return true;
    }

  private:
    static bool flag_of(Dwarf_Die &die, unsigned int name)
    {
        Dwarf_Attribute attribute;
        bool set = false;
        return dw->dwarf_formflag(dw->dwarf_attr(&die, name, &attribute), &set) == 0 && set;
    }

    // A tail call of a function: the address just past its jump, as a
    // call's return address is, and whether it jumps to a barrier.
    struct TailCall {
        Dwarf_Addr after;
        bool to_barrier;
    };

    // A call site that is a tail call, DWARF 5's or its GNU forerunner's:
    // its address is the jump's own (DW_AT_call_pc), or the one right after
    // it (DW_AT_call_return_pc, or the GNU form's low_pc).
    static TailCall tail_call_of(Dwarf_Die &site)
    {
        Dwarf_Attribute attribute;
        Dwarf_Addr address = 0;
        TailCall tail{0, false};
        if (dw->dwarf_formaddr(dw->dwarf_attr(&site, DW_AT_call_pc, &attribute), &address) == 0)
            tail.after = address + 1;
        else if (dw->dwarf_formaddr(dw->dwarf_attr(&site, DW_AT_call_return_pc, &attribute),
                                    &address) == 0 ||
                 dw->dwarf_formaddr(dw->dwarf_attr(&site, DW_AT_low_pc, &attribute), &address) == 0)
            tail.after = address;
        Dwarf_Die callee;
        for (unsigned int origin : {DW_AT_call_origin, DW_AT_abstract_origin}) {
            if (dw->dwarf_formref_die(dw->dwarf_attr(&site, origin, &attribute), &callee) ==
                nullptr)
                continue;
            const char *name = dw->dwarf_formstring(
                dw->dwarf_attr_integrate(&callee, DW_AT_linkage_name, &attribute));
            if (name == nullptr)
                name = dw->dwarf_diename(&callee);
            std::string called = name != nullptr ? name : "";
            tail.to_barrier =
                tail.after != 0 && (called == "GOMP_barrier" || called == "GOMP_barrier_cancel");
            break;
        }
        return tail;
    }

    // The tail calls that `parent` holds, at any depth short of another
    // function (g++ writes a region's outlined body inside the function it
    // came from).
    static void tail_calls(Dwarf_Die &parent, std::vector<TailCall> &tails)
    {
        Dwarf_Die child;
        if (dw->dwarf_child(&parent, &child) != 0)
            return;
        do {
            int tag = dw->dwarf_tag(&child);
            if (tag == DW_TAG_lexical_block || tag == DW_TAG_inlined_subroutine)
                tail_calls(child, tails);
            else if ((tag == DW_TAG_call_site || tag == DW_TAG_GNU_call_site) &&
                     (flag_of(child, DW_AT_call_tail_call) || flag_of(child, DW_AT_GNU_tail_call)))
                tails.push_back(tail_call_of(child));
        } while (dw->dwarf_siblingof(&child, &child) == 0);
    }

    // The scopes that hold `at`, from the function whose code it is
    // (nothing when none is) in to the innermost block or inlined copy of
    // a function there. Not dwarf_getscopes, which looks for them only
    // inside scopes that hold `at` too: g++'s outlined regions are written
    // inside the function they came from, whose code does not hold theirs.
    static std::vector<Dwarf_Die> scopes_at(Dwarf_Die &unit, Dwarf_Addr at)
    {
        std::vector<Dwarf_Die> scopes(1);
        if (!function_at(unit, at, scopes[0]))
            return {};
        for (bool deeper = true; deeper;) {
            deeper = false;
            Dwarf_Die child;
            if (dw->dwarf_child(&scopes.back(), &child) != 0)
                break;
            do {
                int tag = dw->dwarf_tag(&child);
                if ((tag == DW_TAG_lexical_block || tag == DW_TAG_inlined_subroutine) &&
                    dw->dwarf_haspc(&child, at) == 1) {
                    scopes.push_back(child);
                    deeper = true;
                    break;
                }
            } while (dw->dwarf_siblingof(&child, &child) == 0);
        }
        return scopes;
    }

    // The function, or the inlined copy of one, whose code holds `at`; or,
    // `around` it, the one that holds that inlined copy.
    static bool instance_at(Dwarf_Die &unit, Dwarf_Addr at, Dwarf_Die &instance,
                            bool around = false)
    {
        std::vector<Dwarf_Die> scopes = scopes_at(unit, at);
        for (auto scope = scopes.rbegin(); scope != scopes.rend(); ++scope)
            if (dw->dwarf_tag(&*scope) != DW_TAG_lexical_block) {
                instance = *scope;
                if (around && dw->dwarf_tag(&*scope) == DW_TAG_inlined_subroutine) {
                    around = false;
                    continue;
                }
                return true;
            }
        return false;
    }

    // The name of the function an inlined copy is of, as the symbol
    // table would name it: from its linkage name, or in C its name.
    // Nothing for one the compiler made (clang's body of a region, which it
    // inlines into the function the runtime calls). A C++ function with no
    // linkage name (g++ gives a static one none) is named from its
    // declaration.
    static std::string written_name(Dwarf_Die &unit, Dwarf_Die &instance)
    {
        Dwarf_Attribute attribute;
        bool artificial = false;
        if (dw->dwarf_formflag(dw->dwarf_attr_integrate(&instance, DW_AT_artificial, &attribute),
                               &artificial) == 0 &&
            artificial)
            return "";
        for (unsigned int linkage : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name})
            if (const char *name =
                    dw->dwarf_formstring(dw->dwarf_attr_integrate(&instance, linkage, &attribute)))
                return source_function(name);
        // DW_LANG_C17, which older dwarf.h headers do not name.
        constexpr int c17 = 0x2c;
        int language = dw->dwarf_srclang(&unit);
        bool c = language == DW_LANG_C89 || language == DW_LANG_C || language == DW_LANG_C99 ||
                 language == DW_LANG_C11 || language == c17;
        const char *name = dw->dwarf_diename(&instance);
        if (c)
            return name != nullptr ? name : "";
        return static_signature(instance);
    }

    // A C++ function with no linkage name (g++'s static one, inlined where
    // no copy of its own, nor so its symbol, is left) named as its symbol
    // would be demangled: its scopes, its name and its parameters' types.
    // Only its name and scopes where a parameter's type is one not written
    // here; nothing when it has no name.
    static std::string static_signature(Dwarf_Die &instance)
    {
        // The function the copy is of, and its declaration, which sits
        // among the namespaces and classes around it.
        Dwarf_Attribute attribute;
        Dwarf_Die function = instance, found;
        if (dw->dwarf_formref_die(dw->dwarf_attr(&instance, DW_AT_abstract_origin, &attribute),
                                  &found) != nullptr)
            function = found;
        Dwarf_Die declaration = function;
        if (dw->dwarf_formref_die(dw->dwarf_attr(&function, DW_AT_specification, &attribute),
                                  &found) != nullptr)
            declaration = found;
        std::string name = qualified_name(declaration);
        if (name.empty())
            return "";
        std::string parameters;
        Dwarf_Die child;
        if (dw->dwarf_child(&function, &child) == 0)
            do {
                int tag = dw->dwarf_tag(&child);
                if (tag != DW_TAG_formal_parameter && tag != DW_TAG_unspecified_parameters)
                    continue;
                std::string type = "...";
                if (tag == DW_TAG_formal_parameter) {
                    Dwarf_Die declared;
                    type = dw->dwarf_formref_die(
                               dw->dwarf_attr_integrate(&child, DW_AT_type, &attribute),
                               &declared) != nullptr
                               ? type_name(declared, true, 0)
                               : "";
                }
                if (type.empty())
                    return name;
                if (!parameters.empty())
                    parameters += ", ";
                parameters += type;
            } while (dw->dwarf_siblingof(&child, &child) == 0);
        return name + "(" + parameters + ")";
    }

    // A declaration's name with the namespaces and classes around it, as
    // the demangler writes them; nothing for one with no name.
    static std::string qualified_name(Dwarf_Die &declaration)
    {
        const char *own = dw->dwarf_diename(&declaration);
        if (own == nullptr)
            return "";
        std::string name = own;
        Dwarf_Die *scopes = nullptr;
        int count = dw->dwarf_getscopes_die(&declaration, &scopes);
        for (int k = 1; k < count; k++) {
            int tag = dw->dwarf_tag(&scopes[k]);
            if (tag != DW_TAG_namespace && tag != DW_TAG_class_type &&
                tag != DW_TAG_structure_type && tag != DW_TAG_union_type)
                continue;
            const char *scope = dw->dwarf_diename(&scopes[k]);
            std::string outer = scope != nullptr ? scope : "(anonymous namespace)";
            outer += "::";
            outer += name;
            name = std::move(outer);
        }
        std::free(scopes);
        return name;
    }

    // A parameter's type as the demangler writes it: typedefs seen
    // through, const after what it makes constant, and none at the top
    // (`parameter`), which is no part of the function's type. Nothing for
    // one not written here (a function's type, an array, a member's
    // pointer).
    static std::string type_name(Dwarf_Die &type, bool parameter, int depth)
    {
        if (depth > 16)
            return "";
        Dwarf_Attribute attribute;
        Dwarf_Die inner;
        bool has_inner =
            dw->dwarf_formref_die(dw->dwarf_attr(&type, DW_AT_type, &attribute), &inner) != nullptr;
        auto inner_name = [&](bool top) {
            return has_inner ? type_name(inner, top, depth + 1) : std::string("void");
        };
        auto after = [](const std::string &written, const char *suffix) {
            return written.empty() ? written : written + suffix;
        };
        switch (dw->dwarf_tag(&type)) {
        case DW_TAG_base_type: {
            static const char *const spelt[][2] = {
                {"long int", "long"},
                {"long unsigned int", "unsigned long"},
                {"short int", "short"},
                {"short unsigned int", "unsigned short"},
                {"long long int", "long long"},
                {"long long unsigned int", "unsigned long long"},
                {"__int128 unsigned", "unsigned __int128"},
            };
            const char *name = dw->dwarf_diename(&type);
            if (name == nullptr)
                return "";
            for (const auto &pair : spelt)
                if (std::strcmp(name, pair[0]) == 0)
                    return pair[1];
            return name;
        }
        case DW_TAG_pointer_type:
            return after(inner_name(false), "*");
        case DW_TAG_reference_type:
            return after(inner_name(false), "&");
        case DW_TAG_rvalue_reference_type:
            return after(inner_name(false), "&&");
        case DW_TAG_const_type:
            return parameter ? inner_name(true) : after(inner_name(false), " const");
        case DW_TAG_volatile_type:
            return parameter ? inner_name(true) : after(inner_name(false), " volatile");
        case DW_TAG_typedef:
            return has_inner ? type_name(inner, parameter, depth + 1) : "";
        case DW_TAG_structure_type:
        case DW_TAG_class_type:
        case DW_TAG_union_type:
        case DW_TAG_enumeration_type:
            return qualified_name(type);
        default:
            return "";
        }
    }

    // Where a loop compiled by g++ begins, from its scope, when its call
    // has no row of the loop's own before it. With no optimisation, when
    // nothing on the loop's lines needs code (constant bounds), the call
    // that starts it carries the line that came before: its region's, or
    // the last one of the loop before it; optimised with AddressSanitizer,
    // g++ may drop the statement that begins the loop, and the call is
    // left with the statement before it. The loop's scope, which holds the
    // variable its `for` declares, begins right after that call: the first
    // lexical block of the function to begin after `call` and before
    // `limit`, named by the line its first variable is declared on.
    // Nothing when the unit is not g++'s or no such block is there; nor
    // when that variable is the private copy of one declared before the
    // loop, whose line is not the loop's.
    static Row gnu_loop_scope(Dwarf_Die &unit, Dwarf_Addr call, Dwarf_Addr limit)
    {
        Dwarf_Attribute attribute;
        const char *producer =
            dw->dwarf_formstring(dw->dwarf_attr(&unit, DW_AT_producer, &attribute));
        if (producer == nullptr || std::string(producer).rfind("GNU ", 0) != 0)
            return {};
        Dwarf_Die function;
        if (!function_at(unit, call, function))
            return {};
        Row found;
        Dwarf_Die variable;
        Dwarf_Addr best = limit;
        earliest_block_after(function, call, best, found, variable);
        if (found.line == 0 || declared_around(variable))
            return {};
        // The row that holds the call, and whether nothing with code lies
        // between it and that block's line: else the block is a later
        // loop's, whose scope begins where its bounds are worked out, before
        // its call, and that row is this loop's own line, where its bounds
        // are, or its statement begins.
        Row own = statement_before(unit, function, 0, call, 0, true);
        if (own.file != found.file || own.line >= found.line ||
            code_between(unit, function, found.file, own.line, found.line))
            return {};
        return found;
    }

    // Whether a row of `function` is on a line of `file` after `after` and
    // before `before`.
    static bool code_between(Dwarf_Die &unit, Dwarf_Die &function, const std::string &file,
                             int after, int before)
    {
        Dwarf_Lines *lines = nullptr;
        std::size_t count = 0;
        if (dw->dwarf_getsrclines(&unit, &lines, &count) != 0)
            return false;
        for (std::size_t k = 0; k < count; k++) {
            Dwarf_Addr address = 0;
            Dwarf_Line *line = dw->dwarf_onesrcline(lines, k);
            Row row = row_of(line);
            if (row.line > after && row.line < before && row.file == file &&
                dw->dwarf_lineaddr(line, &address) == 0 && dw->dwarf_haspc(&function, address) == 1)
                return true;
        }
        return false;
    }

    // The function whose code holds `at`, under `parent`: g++ writes the
    // functions it outlines for regions inside the one they came from (in
    // the block of a nested region's), and C++ puts functions inside
    // namespaces and classes.
    static bool function_at(Dwarf_Die &parent, Dwarf_Addr at, Dwarf_Die &function)
    {
        Dwarf_Die child;
        if (dw->dwarf_child(&parent, &child) != 0)
            return false;
        do {
            int tag = dw->dwarf_tag(&child);
            if (tag == DW_TAG_subprogram && dw->dwarf_haspc(&child, at) == 1) {
                function = child;
                return true;
            }
            if ((tag == DW_TAG_subprogram || tag == DW_TAG_lexical_block ||
                 tag == DW_TAG_namespace || tag == DW_TAG_class_type ||
                 tag == DW_TAG_structure_type) &&
                function_at(child, at, function))
                return true;
        } while (dw->dwarf_siblingof(&child, &child) == 0);
        return false;
    }

    // The block under `parent`, at any depth, that begins first after
    // `call` and before `best`, and declares a variable: its first one.
    static void earliest_block_after(Dwarf_Die &parent, Dwarf_Addr call, Dwarf_Addr &best,
                                     Row &found, Dwarf_Die &variable)
    {
        Dwarf_Die child;
        if (dw->dwarf_child(&parent, &child) != 0)
            return;
        do {
            if (dw->dwarf_tag(&child) != DW_TAG_lexical_block)
                continue;
            if (Dwarf_Addr begin = 0; begin_of(child, begin) && begin > call && begin < best) {
                if (Row declared = first_variable(child, variable); declared.line > 0) {
                    best = begin;
                    found = declared;
                }
            }
            earliest_block_after(child, call, best, found, variable);
        } while (dw->dwarf_siblingof(&child, &child) == 0);
    }

    static bool begin_of(Dwarf_Die &block, Dwarf_Addr &begin)
    {
        if (dw->dwarf_lowpc(&block, &begin) == 0)
            return true;
        Dwarf_Addr base = 0, start = 0, end = 0;
        bool any = false;
        // An empty range holds no code: gcc's C gives a loop's scope one
        // at its function's entry, before the call that starts the loop.
        for (ptrdiff_t at = 0; (at = dw->dwarf_ranges(&block, at, &base, &start, &end)) > 0;)
            if (end > start && (!any || start < begin)) {
                begin = start;
                any = true;
            }
        return any;
    }

    static Row first_variable(Dwarf_Die &block, Dwarf_Die &variable)
    {
        Dwarf_Die child;
        if (dw->dwarf_child(&block, &child) != 0)
            return {};
        do {
            int line = 0;
            if (dw->dwarf_tag(&child) != DW_TAG_variable ||
                dw->dwarf_decl_line(&child, &line) != 0 || line <= 0)
                continue;
            if (const char *file = dw->dwarf_decl_file(&child)) {
                variable = child;
                return {file, line};
            }
        } while (dw->dwarf_siblingof(&child, &child) == 0);
        return {};
    }

    // Whether a scope around `variable`'s own declares it too, at the same
    // place: g++ gives a loop's private copy of a variable declared before
    // it (in the function, the function the region was outlined from, or
    // the file) that variable's name and line.
    static bool declared_around(Dwarf_Die &variable)
    {
        Dwarf_Die *scopes = nullptr;
        int count = dw->dwarf_getscopes_die(&variable, &scopes);
        const char *name = dw->dwarf_diename(&variable);
        const char *file = dw->dwarf_decl_file(&variable);
        int line = 0;
        bool around = false;
        Dwarf_Die found;
        // scopes[0] is the variable itself and scopes[1] the block that
        // holds it: the declaration, if any, is further out.
        if (count > 2 && name != nullptr && file != nullptr &&
            dw->dwarf_decl_line(&variable, &line) == 0)
            around =
                dw->dwarf_getscopevar(scopes + 2, count - 2, name, 0, file, line, 0, &found) >= 0;
        std::free(scopes);
        return around;
    }

    // The unit whose code holds `at`: found by its ranges, which every
    // compiler writes, not by .debug_aranges, which clang leaves out.
    Dwarf_Die *unit_of(Dwarf_Addr at, Dwarf_Die &unit) const
    {
        Dwarf_Addr unit_bias = 0;
        for (Dwarf_Die *die = nullptr; (die = dw->dwfl_module_nextcu(module_, die, &unit_bias));)
            if (dw->dwarf_haspc(die, at) == 1) {
                unit = *die;
                return &unit;
            }
        return nullptr;
    }

    // The first row at `entry`, the entry of the function a body was
    // outlined into: its #pragma's line. An optimising g++ writes there the
    // lines of the statements the body begins with too, after it and at the
    // same address, so the last row there is the body's first statement (or
    // the directive of a construct inside it), not the construct's.
    static Row first_row_at(Dwarf_Die &unit, Dwarf_Addr entry)
    {
        Dwarf_Lines *lines = nullptr;
        std::size_t count = 0;
        if (dw->dwarf_getsrclines(&unit, &lines, &count) != 0)
            return {};
        for (std::size_t k = 0; k < count; k++) {
            Dwarf_Addr address = 0;
            bool end = false;
            Dwarf_Line *line = dw->dwarf_onesrcline(lines, k);
            if (dw->dwarf_lineaddr(line, &address) != 0 || address != entry ||
                dw->dwarf_lineendsequence(line, &end) != 0 || end)
                continue;
            if (Row row = row_of(line); row.line > 0)
                return row;
        }
        return {};
    }

    // The line of the statement whose code holds the call at `at`: the
    // last row of the line table at or before it that begins a statement
    // (is_stmt; for gcc's C, the row that holds it), within `instance`, the function or inlined
    // copy of one whose code the call is, and within its symbol, from `start`. An optimising g++
    // gives the calls it makes of a construct no line of their own: the row that holds one is
    // whatever came before, the function's first line or a statement before the construct, while
    // the construct's own statement begins right before its call. clang gives the call the
    // construct's line, which begins a statement there. Code inlined into `instance` from another
    // function is the statement that called it. When the line is `avoid` (g++ folding a loop's
    // start into its region, when the call itself carries the region's line and the instructions
    // before it that set up its arguments the loop's): the nearest earlier row of the same instance
    // on another line of the same file.
    static Row statement_before(Dwarf_Die &unit, Dwarf_Die &instance, Dwarf_Addr start,
                                Dwarf_Addr at, int avoid, bool any_row = false)
    {
        Dwarf_Lines *lines = nullptr;
        std::size_t count = 0;
        if (dw->dwarf_getsrclines(&unit, &lines, &count) != 0)
            return {};
        // In address order, and in the table's order at one address.
        std::size_t found = count;
        Dwarf_Addr found_address = 0;
        for (std::size_t k = 0; k < count; k++) {
            Dwarf_Addr address = 0;
            Dwarf_Line *line = dw->dwarf_onesrcline(lines, k);
            bool statement = false, end = false;
            if (dw->dwarf_lineaddr(line, &address) != 0 || address > at ||
                dw->dwarf_linebeginstatement(line, &statement) != 0 ||
                (!statement && !any_row && !gnu_c(unit)) ||
                dw->dwarf_lineendsequence(line, &end) != 0 || end || row_of(line).line == 0 ||
                (found != count && address < found_address) || address < start ||
                !within(instance, address))
                continue;
            found = k;
            found_address = address;
        }
        if (found == count)
            return {};
        Row row = caller_statement(unit, instance, found_address,
                                   row_of(dw->dwarf_onesrcline(lines, found)));
        if (avoid == 0 || row.line != avoid)
            return row;
        Row best;
        Dwarf_Addr best_address = 0;
        for (std::size_t k = 0; k < count; k++) {
            Dwarf_Addr address = 0;
            Dwarf_Line *line = dw->dwarf_onesrcline(lines, k);
            if (dw->dwarf_lineaddr(line, &address) != 0 || address < start ||
                address >= found_address || !within(instance, address))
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

    // Whether gcc compiled the unit as C: its front end begins no statement
    // at a construct, and the instructions that set up the construct's
    // call, whose row holds the call, carry the construct's line.
    static bool gnu_c(Dwarf_Die &unit)
    {
        Dwarf_Attribute attribute;
        const char *producer =
            dw->dwarf_formstring(dw->dwarf_attr(&unit, DW_AT_producer, &attribute));
        return producer != nullptr && std::string(producer).rfind("GNU C", 0) == 0 &&
               std::string(producer).rfind("GNU C++", 0) != 0;
    }

    static bool within(Dwarf_Die &instance, Dwarf_Addr address)
    {
        return dw->dwarf_tag(&instance) == DW_TAG_compile_unit ||
               dw->dwarf_haspc(&instance, address) == 1;
    }

    // The statement of `instance` that `row`, at `address`, is part of:
    // itself, or when it is code inlined there from another function, the
    // call of it that `instance` makes.
    static Row caller_statement(Dwarf_Die &unit, Dwarf_Die &instance, Dwarf_Addr address, Row row)
    {
        std::vector<Dwarf_Die> scopes = scopes_at(unit, address);
        auto scope = std::find_if(scopes.begin(), scopes.end(), [&](Dwarf_Die &die) {
            return dw->dwarf_dieoffset(&die) == dw->dwarf_dieoffset(&instance);
        });
        if (scope == scopes.end())
            return row;
        // The outermost copy inlined into `instance`.
        auto called = std::find_if(scope + 1, scopes.end(), [](Dwarf_Die &die) {
            return dw->dwarf_tag(&die) == DW_TAG_inlined_subroutine;
        });
        if (called == scopes.end())
            return row;
        Dwarf_Attribute attribute;
        Dwarf_Word file = 0, line = 0;
        Dwarf_Files *files = nullptr;
        if (dw->dwarf_formudata(dw->dwarf_attr(&*called, DW_AT_call_file, &attribute), &file) ==
                0 &&
            dw->dwarf_formudata(dw->dwarf_attr(&*called, DW_AT_call_line, &attribute), &line) ==
                0 &&
            line > 0 && dw->dwarf_getsrcfiles(&unit, &files, nullptr) == 0)
            if (const char *name = dw->dwarf_filesrc(files, file, nullptr, nullptr)) {
                row.file = name;
                row.line = static_cast<int>(line);
            }
        return row;
    }

    struct End {
        void operator()(Dwfl *session) const { dw->dwfl_end(session); }
    };
    std::unique_ptr<Dwfl, End> session_;
    Dwfl_Module *module_ = nullptr;
    Dwarf_Addr bias_ = 0;
};

}  // namespace

namespace {

// The function that holds a target region, from the name clang gives the
// host's copy of the region: __omp_offloading_DEVICE_FILE_FUNCTION_lLINE,
// with _debug__ after it when built without optimisation; empty for any
// other name.
std::string offloaded_from(const std::string &symbol)
{
    static const std::string prefix = "__omp_offloading_", debug = "_debug__";
    if (symbol.rfind(prefix, 0) != 0)
        return "";
    std::string rest = symbol.substr(prefix.size());
    if (rest.size() > debug.size() &&
        rest.compare(rest.size() - debug.size(), debug.size(), debug) == 0)
        rest.resize(rest.size() - debug.size());
    // The device's and the file's numbers, in hexadecimal.
    for (int field = 0; field < 2; field++) {
        std::size_t end = rest.find('_');
        if (end == 0 || end == std::string::npos ||
            rest.find_first_not_of("0123456789abcdef") < end)
            return "";
        rest.erase(0, end + 1);
    }
    std::size_t line = rest.rfind("_l");
    if (line == 0 || line == std::string::npos || line + 2 == rest.size() ||
        rest.find_first_not_of("0123456789", line + 2) != std::string::npos)
        return "";
    return rest.substr(0, line);
}

}  // namespace

std::string source_function(const std::string &symbol)
{
    // No C or C++ name holds a dot: what follows the first is the
    // compiler's, for the code it outlined from the function.
    std::string name = symbol.substr(0, symbol.find('.'));
    if (std::string holder = offloaded_from(name); !holder.empty())
        return source_function(holder);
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
// region's line, and begins with a call of its own. A combined directive
// whose loop g++ does not start with its region (one with a reduction, or
// a dynamic schedule) makes a call of its own on the region's line.
void locate_loop(const Module &module, Loop &loop, const Region &region, const Addresses &addresses,
                 bool combined_directive, bool outside_inlined = false)
{
    bool own = loop.code.address != region.code.address || loop.code.module != region.code.module;
    bool beside_region = own && loop.code.module == region.code.module && loop.code.file.empty() &&
                         !combined_directive;
    module.locate(loop.code, beside_region ? region.code.line : 0,
                  own ? next_after(addresses, loop.code) : 0, outside_inlined);
}

// Whether `inner` is written in the same function as `outer`, on a line of
// its own.
bool beside(const Code &inner, const Code &outer)
{
    return inner.address != outer.address && inner.line > 0 && inner.module == outer.module &&
           inner.file == outer.file && inner.function == outer.function;
}

// The lines of what lies inside `region` in its function: its loops that
// began with calls of their own, and the regions its threads opened there.
std::vector<int> inside_lines(const Run &run, const Region &region)
{
    std::vector<int> lines;
    for (const Loop &loop : region.loops)
        if (beside(loop.code, region.code))
            lines.push_back(loop.code.line);
    for (const Region &nested : run.regions)
        if (nested.outer == region.number && beside(nested.code, region.code))
            lines.push_back(nested.code.line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace

// One call that each region reaches by a jump has one return address for
// them all.
void forget_shared_calls(Run &run)
{
    std::map<std::pair<std::string, long long>, std::vector<Region *>> by_call;
    for (Region &region : run.regions)
        if (!region.code.entry && region.code.line > 0)
            by_call[{region.code.module, region.code.address}].push_back(&region);
    for (auto &[call, regions] : by_call) {
        bool shared = false;
        std::set<std::vector<int>> placements;
        for (const Region *region : regions) {
            std::vector<int> lines = inside_lines(run, *region);
            if (lines.empty())
                continue;
            shared = shared || lines.front() < region->code.line;
            placements.insert(lines);
        }
        if (!shared && placements.size() < 2)
            continue;
        for (Region *region : regions) {
            region->code.file.clear();
            region->code.line = 0;
            region->code.shared_call = true;
        }
    }
}

namespace {

// What the source lines of calls the recorders could not name say they
// are. g++ places an explicit barrier's call on its directive's line, and
// the one that ends a static loop on the loop's for or on a line of its
// body (an optimising g++ on the body's last): the nearest line at or above
// the call's that is a directive or a for statement tells which, since no
// barrier may stand inside a worksharing loop's body. Any other directive,
// a for statement that no loop directive comes right before, or no line to
// read tells nothing.
class DirectiveLines {
  public:
    Barrier named(const Code &code)
    {
        const std::vector<std::string> &lines = lines_of(code);
        if (code.line <= 0 || static_cast<std::size_t>(code.line) > lines.size())
            return Barrier::explicit_or_static_loop;
        for (int k = code.line - 1; k >= 0; k--) {
            std::string words = directive_words(lines[k]);
            if (words.rfind("barrier", 0) == 0)
                return k == code.line - 1 ? Barrier::explicit_barrier
                                          : Barrier::explicit_or_static_loop;
            if (words.rfind("for", 0) == 0)
                return Barrier::loop;
            if (!words.empty())
                return Barrier::explicit_or_static_loop;
            if (is_for_statement(lines[k]))
                return k > 0 && directive_words(lines[k - 1]).rfind("for", 0) == 0
                           ? Barrier::loop
                           : Barrier::explicit_or_static_loop;
        }
        return Barrier::explicit_or_static_loop;
    }

    // Whether the runtime's atomic lock was taken at `code` for an atomic
    // construct, or by no construct of the program's: g++ combines a
    // reduction of several variables, or of a type no instruction updates
    // atomically, under libgomp's atomic lock, with the call on a line of
    // the loop or region the reduction belongs to. An atomic construct's
    // call is on its statement's line, right under the directive, or on a
    // later line of that statement, which no line ending in ';', '{' or '}'
    // comes between. Unknown without the source to read.
    enum class AtomicUse { unknown, construct, reduction };
    AtomicUse atomic_use(const Code &code)
    {
        const std::vector<std::string> &lines = lines_of(code);
        if (code.line <= 0 || static_cast<std::size_t>(code.line) > lines.size())
            return AtomicUse::unknown;
        for (int k = code.line - 1; k >= 0; k--) {
            std::string words = directive_words(lines[k]);
            if (!words.empty())
                return words.rfind("atomic", 0) == 0 ? AtomicUse::construct : AtomicUse::reduction;
            std::size_t last = lines[k].find_last_not_of(" \t");
            bool ends_statement =
                last != std::string::npos && std::strchr(";{}", lines[k][last]) != nullptr;
            if (k < code.line - 1 && ends_statement)
                return AtomicUse::reduction;
        }
        return AtomicUse::reduction;
    }

    // Whether the loop whose for statement is on `code`'s line has
    // schedule(runtime) in its directive, the line above it (continued
    // with backslashes from the lines above that, as written); false when
    // the line cannot be read or says anything else.
    bool scheduled_at_runtime(const Code &code)
    {
        const std::vector<std::string> &lines = lines_of(code);
        if (code.line < 2 || static_cast<std::size_t>(code.line) > lines.size() ||
            !is_for_statement(lines[code.line - 1]))
            return false;
        int first = code.line - 2;
        auto continued = [&](int k) { return !lines[k].empty() && lines[k].back() == '\\'; };
        while (first > 0 && continued(first - 1))
            first--;
        std::string directive = directive_words(lines[first]);
        for (int k = first + 1; k <= code.line - 2 && !directive.empty(); k++)
            directive += " " + lines[k];
        return (directive.rfind("for", 0) == 0 || directive.find(" for") != std::string::npos) &&
               has_runtime_schedule(directive);
    }

    // The line of the directive of a doacross loop nest, ordered(n) with n
    // above 1, whose loop the compiler placed on one of the nest's for
    // statements, `code`'s line (g++ on the outer one or an inner one, as
    // it optimises): the nearest line above the for statements right above
    // one another, as written, when it is a loop directive with an
    // ordered(n) clause; 0 for any other line.
    int nest_directive(const Code &code)
    {
        const std::vector<std::string> &lines = lines_of(code);
        if (code.line < 3 || static_cast<std::size_t>(code.line) > lines.size() ||
            !is_for_statement(lines[code.line - 1]))
            return 0;
        int outer = code.line - 1;  // 0-based
        while (outer > 0 && is_for_statement(lines[outer - 1]))
            outer--;
        if (outer == 0)
            return 0;
        int first = outer - 1;
        auto continued = [&](int k) { return !lines[k].empty() && lines[k].back() == '\\'; };
        while (first > 0 && continued(first - 1))
            first--;
        std::string directive = directive_words(lines[first]);
        for (int k = first + 1; k < outer && !directive.empty(); k++)
            directive += " " + lines[k];
        bool loop = directive.rfind("for", 0) == 0 || directive.find(" for") != std::string::npos;
        return loop && nested_ordered(directive) ? first + 1 : 0;
    }

    // Whether the file `code` is named in may hold a construct: it has an
    // OpenMP directive, or cannot be read. A loop's call that g++ mixes
    // with the code of a function inlined into the loop's (a container's
    // size() in its bound) is named by that function's line otherwise.
    bool may_hold_constructs(const Code &code)
    {
        const std::vector<std::string> &lines = lines_of(code);
        return lines.empty() ||
               std::any_of(lines.begin(), lines.end(),
                           [](const std::string &line) { return !directive_words(line).empty(); });
    }

    // Whether the directive on `region`'s line is a parallel construct
    // combined with a worksharing one ("parallel for", "parallel loop",
    // "parallel sections"); false when the line cannot be read or is any
    // other.
    bool combined_worksharing(const Code &region)
    {
        const std::vector<std::string> &lines = lines_of(region);
        if (region.line <= 0 || static_cast<std::size_t>(region.line) > lines.size())
            return false;
        std::istringstream words(directive_words(lines[region.line - 1]));
        static const std::set<std::string> construct_words = {
            "parallel", "for", "simd", "loop", "sections", "target", "teams", "distribute"};
        bool parallel = false, worksharing = false;
        for (std::string word; words >> word && construct_words.count(word) > 0;) {
            parallel = parallel || word == "parallel";
            worksharing = worksharing || word == "for" || word == "loop" || word == "sections";
        }
        return parallel && worksharing;
    }

    // The line of the sections directive of a sections construct named at
    // `loop`, when the compilers name it by a line next to it: the "{"
    // under the directive, or, where g++ starts the sections with their
    // region (a parallel construct whose body is one sections construct),
    // the region's #pragma; 0 when it is named by its own.
    int sections_directive(const Code &loop, const Code &region)
    {
        const std::vector<std::string> &lines = lines_of(loop);
        if (loop.line <= 0 || static_cast<std::size_t>(loop.line) > lines.size())
            return 0;
        auto is_sections = [](const std::string &words) {
            std::istringstream names(words);
            for (std::string word; names >> word && word.find('(') == std::string::npos;)
                if (word == "sections")
                    return true;
            return false;
        };
        auto opening = [&](int k) {
            std::size_t at = lines[k].find_first_not_of(" \t{");
            return at == std::string::npos;
        };
        int k = loop.line - 1;
        if (opening(k) && lines[k].find('{') != std::string::npos) {
            while (k > 0 && opening(k - 1) && lines[k - 1].find('{') == std::string::npos)
                k--;
            return k > 0 && is_sections(directive_words(lines[k - 1])) ? k : 0;
        }
        if (loop.line != region.line || loop.file != region.file ||
            is_sections(directive_words(lines[k])))
            return 0;
        for (k++; k < static_cast<int>(lines.size()) && opening(k); k++) {
        }
        return k < static_cast<int>(lines.size()) && is_sections(directive_words(lines[k])) ? k + 1
                                                                                            : 0;
    }

  private:
    // Whether `directive` has an ordered(n) clause with n above 1.
    static bool nested_ordered(const std::string &directive)
    {
        for (std::size_t at = directive.find("ordered"); at != std::string::npos;
             at = directive.find("ordered", at + 1)) {
            std::size_t open = directive.find_first_not_of(" \t", at + 7);
            if (open == std::string::npos || directive[open] != '(')
                continue;
            std::size_t close = directive.find(')', open);
            if (close == std::string::npos)
                continue;
            const std::string count = directive.substr(open + 1, close - open - 1);
            char *end = nullptr;
            long n = std::strtol(count.c_str(), &end, 10);
            if (end != count.c_str() && n > 1)
                return true;
        }
        return false;
    }

    const std::vector<std::string> &lines_of(const Code &code)
    {
        std::string path = code.file;
        if (!path.empty() && path[0] != '/' && !code.compiled_in.empty())
            path = code.compiled_in + "/" + path;
        return lines_of(path);
    }

    const std::vector<std::string> &lines_of(const std::string &path)
    {
        auto [at, added] = files_.try_emplace(path);
        if (!added || path.empty())
            return at->second;
        int fd = open_regular_file(path);
        if (fd < 0)
            return at->second;
        std::string text;
        char buffer[65536];
        for (ssize_t got = 0; (got = read(fd, buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(got));
        close(fd);
        std::size_t from = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos;
             from = end + 1, end = text.find('\n', from))
            at->second.push_back(text.substr(from, end - from));
        if (from < text.size())
            at->second.push_back(text.substr(from));
        return at->second;
    }

    // "for schedule(static)" of "  #pragma omp for schedule(static)": the
    // words after "#pragma omp", spaced as written; empty on another line.
    static std::string directive_words(const std::string &line)
    {
        std::size_t at = line.find_first_not_of(" \t");
        if (at == std::string::npos || line.compare(at, 1, "#") != 0)
            return "";
        std::size_t word = line.find_first_not_of(" \t", at + 1);
        if (word == std::string::npos || line.compare(word, 6, "pragma") != 0)
            return "";
        word = line.find_first_not_of(" \t", word + 6);
        if (word == std::string::npos || line.compare(word, 3, "omp") != 0)
            return "";
        word = line.find_first_not_of(" \t", word + 3);
        return word == std::string::npos ? "" : line.substr(word);
    }

    // Whether `directive` has a schedule(runtime) clause, its modifiers
    // ("monotonic:", "nonmonotonic:") and spaces allowed.
    static bool has_runtime_schedule(const std::string &directive)
    {
        auto space = [](char c) { return c == ' ' || c == '\t' || c == '\\'; };
        for (std::size_t at = directive.find("schedule"); at != std::string::npos;
             at = directive.find("schedule", at + 1)) {
            if (at > 0 && !space(directive[at - 1]) && directive[at - 1] != ',')
                continue;
            std::size_t open = at + 8;
            while (open < directive.size() && space(directive[open]))
                open++;
            std::size_t close = directive.find(')', open);
            if (open >= directive.size() || directive[open] != '(' || close == std::string::npos)
                continue;
            std::string kind = directive.substr(open + 1, close - open - 1);
            if (std::size_t colon = kind.rfind(':'); colon != std::string::npos)
                kind.erase(0, colon + 1);
            std::size_t from = 0, to = kind.size();
            while (from < to && space(kind[from]))
                from++;
            while (to > from && space(kind[to - 1]))
                to--;
            if (kind.compare(from, to - from, "runtime") == 0)
                return true;
        }
        return false;
    }

    // A line that starts a for statement: "for" and then "(".
    static bool is_for_statement(const std::string &line)
    {
        std::size_t at = line.find_first_not_of(" \t{}");
        if (at == std::string::npos || line.compare(at, 3, "for") != 0)
            return false;
        std::size_t next = line.find_first_not_of(" \t", at + 3);
        return next != std::string::npos && line[next] == '(';
    }

    std::map<std::string, std::vector<std::string>> files_;
};

// Names each barrier wait of `region` that its recorder could not name,
// or took for a loop's, by what its call's line says, and counts the
// threads' time again if any is named anew.
template <typename ModuleOf>
void name_barriers(Region &region, DirectiveLines &lines, ModuleOf module_of)
{
    bool named_anew = false;
    auto rename = [&](int event, Barrier named) {
        for (Thread &thread : region.threads)
            for (Slice &slice : thread.slices) {
                bool unsure = slice.barrier == Barrier::explicit_or_static_loop;
                // One taken for a loop's, since a loop came right after
                // it, is explicit if its line is a barrier directive's.
                bool loops = slice.barrier == Barrier::loop && named == Barrier::explicit_barrier;
                if (slice.activity == Activity::wait && slice.event == event &&
                    slice.barrier != named && (unsure || loops)) {
                    slice.barrier = named;
                    named_anew = true;
                }
            }
    };
    for (auto &[event, code] : region.barrier_calls)
        if (const auto *module = module_of(code)) {
            // A jump at a body's end that no line tells is left unnamed: the
            // body's own line is not the barrier's.
            if (code.entry && !module->tail_barrier(code))
                continue;
            module->locate(code);
            rename(event, lines.named(code));
        }
    if (named_anew)
        time_threads(region);
}

// A schedule(runtime) loop of which the runtime said no chunk size
// (libomp) has the one its team was forked with, where its chunks are just
// what that size hands out.
void add_runtime_chunk_size(Loop &loop, const Region &region, DirectiveLines &lines)
{
    if (loop.chunk_size == 0 && region.run_chunk_size > 0 && loop.schedule == region.run_schedule &&
        lines.scheduled_at_runtime(loop.code) &&
        chunks_agree(loop, region.run_chunk_size, region.team))
        loop.chunk_size = region.run_chunk_size;
}

// Where `loop` is in the source, by its call and by what the lines there
// say (a doacross nest's directive, a sections construct's own), and the
// chunk size a schedule(runtime) loop ran with.
void name_loop(const Module &module, Loop &loop, const Region &region, const Addresses &addresses,
               DirectiveLines &lines)
{
    bool combined = module.compiled_by_gnu(loop.code) && lines.combined_worksharing(region.code);
    locate_loop(module, loop, region, addresses, combined);
    if (!lines.may_hold_constructs(loop.code))
        locate_loop(module, loop, region, addresses, combined, true);
    if (int line = lines.nest_directive(loop.code); line > 0)
        loop.code.line = line;
    if (loop.schedule == "sections")
        if (int line = lines.sections_directive(loop.code, region.code))
            loop.code.line = line;
    add_runtime_chunk_size(loop, region, lines);
}

}  // namespace

void locate_code(Run &run)
{
    DirectiveLines directive_lines;
    Addresses addresses = addresses_of(run);
    std::map<std::string, std::unique_ptr<Module>> modules;
    auto module_of = [&](const Code &code) -> const Module * {
        if (code.module.empty() || !libdw_loaded())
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
                name_loop(*module, loop, region, addresses, directive_lines);
        for (Lock &lock : region.locks)
            if (const Module *module = module_of(lock.code)) {
                module->locate(lock.code);
                lock.combines_reductions =
                    lock.kind == Mutex::atomic &&
                    directive_lines.atomic_use(lock.code) == DirectiveLines::AtomicUse::reduction;
            }
        for (Code &created : region.task_places)
            if (const Module *module = module_of(created))
                module->locate(created);
        name_barriers(region, directive_lines, module_of);
    }
    forget_shared_calls(run);
}
