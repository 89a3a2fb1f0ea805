#include "recorder.hpp"
#include "files.hpp"

#include <elf.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char **environ;

namespace {

// The file that posix_spawnp runs for `program`: itself when it names a
// directory, else the first executable of that name on PATH.
std::string program_file(const std::string &program)
{
    if (program.find('/') != std::string::npos)
        return program;
    const char *path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "/bin:/usr/bin";
    std::size_t from = 0;
    while (from <= directories.size()) {
        std::size_t to = directories.find(':', from);
        if (to == std::string::npos)
            to = directories.size();
        std::string directory = directories.substr(from, to - from);
        std::string candidate = (directory.empty() ? "." : directory) + "/" + program;
        struct stat info{};
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = to + 1;
    }
    return "";
}

bool read_at(int fd, void *buffer, std::size_t size, std::uint64_t offset)
{
    return offset <= static_cast<std::uint64_t>(LLONG_MAX) &&
           pread(fd, buffer, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// Far beyond any real program's: a file that claims more is not one.
constexpr std::size_t most_headers = 4096, most_entries = 65536, most_strings = 1 << 24,
                      most_symbols = 1 << 20;

// The dynamic section, as the dynamic loader finds it: through the program
// headers.
template <typename ProgramHeader, typename Dynamic>
std::vector<Dynamic> dynamic_section(int fd, const std::vector<ProgramHeader> &segments)
{
    std::vector<Dynamic> dynamic;
    for (const ProgramHeader &segment : segments) {
        if (segment.p_type != PT_DYNAMIC || segment.p_filesz / sizeof(Dynamic) > most_entries)
            continue;
        dynamic.resize(segment.p_filesz / sizeof(Dynamic));
        if (!read_at(fd, dynamic.data(), dynamic.size() * sizeof(Dynamic), segment.p_offset))
            dynamic.clear();
        break;
    }
    return dynamic;
}

// The string table is given by its address once loaded: the loaded segment
// that holds it says where it is in the file.
template <typename ProgramHeader>
std::string string_table(int fd, const std::vector<ProgramHeader> &segments, std::uint64_t address,
                         std::uint64_t size)
{
    for (const ProgramHeader &segment : segments) {
        if (segment.p_type != PT_LOAD || address < segment.p_vaddr ||
            address - segment.p_vaddr + size > segment.p_filesz)
            continue;
        std::string strings(size, '\0');
        if (read_at(fd, strings.data(), strings.size(),
                    segment.p_offset + (address - segment.p_vaddr)))
            return strings;
        break;
    }
    return "";
}

// Whether `name` is one of an OpenMP runtime's entry points: the API's
// routines and the calls that the compilers make, GCC's to libgomp and
// LLVM's to libomp (which answers GCC's too).
bool is_openmp_entry(const char *name)
{
    for (const char *prefix : {"omp_", "GOMP_", "__kmpc_", "kmp_"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0)
            return true;
    return false;
}

// What the dynamic loader reads of an ELF file: the libraries it needs, in
// order, the name it goes by, the loader it asks for, and the OpenMP entry
// points it leaves for others to define and those it defines itself.
struct DynamicFile {
    std::vector<std::string> needed;
    std::string soname;
    std::string interpreter;
    std::vector<std::string> undefined_openmp;
    std::vector<std::string> defined_openmp;
};

// A dynamic symbol named `name`, when it is an OpenMP entry point: one the
// file leaves undefined, or one it defines where another object may bind
// to it.
template <typename Symbol>
void take_symbol(const Symbol &symbol, const char *name, DynamicFile &file)
{
    if (!is_openmp_entry(name))
        return;
    unsigned binding = symbol.st_info >> 4, visibility = symbol.st_other & 3;
    bool visible = binding == STB_GLOBAL || binding == STB_WEAK || binding == STB_GNU_UNIQUE;
    if (symbol.st_shndx == SHN_UNDEF)
        file.undefined_openmp.emplace_back(name);
    else if (visible && (visibility == STV_DEFAULT || visibility == STV_PROTECTED))
        file.defined_openmp.emplace_back(name);
}

// The dynamic symbols, named in the string table that their section links:
// the OpenMP ones, sorted into those the file leaves undefined and those
// it defines where another object may bind to them.
template <typename Header, typename SectionHeader, typename Symbol>
void openmp_symbols_of(int fd, const Header &header, DynamicFile &file)
{
    if (header.e_shentsize != sizeof(SectionHeader) || header.e_shnum > most_entries)
        return;
    std::vector<SectionHeader> sections(header.e_shnum);
    if (!read_at(fd, sections.data(), sections.size() * sizeof(SectionHeader), header.e_shoff))
        return;
    for (const SectionHeader &section : sections) {
        if (section.sh_type != SHT_DYNSYM || section.sh_link >= sections.size())
            continue;
        const SectionHeader &names = sections[section.sh_link];
        if (section.sh_size / sizeof(Symbol) > most_symbols || names.sh_size > most_strings)
            return;
        std::vector<Symbol> symbols(section.sh_size / sizeof(Symbol));
        std::string strings(names.sh_size, '\0');
        if (!read_at(fd, symbols.data(), symbols.size() * sizeof(Symbol), section.sh_offset) ||
            !read_at(fd, strings.data(), strings.size(), names.sh_offset))
            return;
        for (const Symbol &symbol : symbols)
            if (symbol.st_name < strings.size())
                take_symbol(symbol, strings.c_str() + symbol.st_name, file);
        return;
    }
}

// The NEEDED entries of an ELF file of one class, its SONAME and its
// loader: its dynamic section names them as offsets into its string
// table, and a program header the loader's path.
template <typename Header, typename ProgramHeader, typename Dynamic, typename SectionHeader,
          typename Symbol>
DynamicFile dynamic_file_of(int fd)
{
    Header header{};
    DynamicFile file;
    if (!read_at(fd, &header, sizeof header, 0) || header.e_phentsize != sizeof(ProgramHeader) ||
        header.e_phnum > most_headers)
        return file;
    std::vector<ProgramHeader> segments(header.e_phnum);
    if (!read_at(fd, segments.data(), segments.size() * sizeof(ProgramHeader), header.e_phoff))
        return file;
    for (const ProgramHeader &segment : segments) {
        if (segment.p_type != PT_INTERP || segment.p_filesz > PATH_MAX)
            continue;
        std::string interpreter(segment.p_filesz, '\0');
        if (read_at(fd, interpreter.data(), interpreter.size(), segment.p_offset))
            file.interpreter = interpreter.c_str();
    }
    std::uint64_t strings_address = 0, strings_size = 0, soname = UINT64_MAX;
    std::vector<std::uint64_t> names;
    for (const Dynamic &entry : dynamic_section<ProgramHeader, Dynamic>(fd, segments)) {
        if (entry.d_tag == DT_NULL)
            break;
        if (entry.d_tag == DT_STRTAB)
            strings_address = entry.d_un.d_ptr;
        else if (entry.d_tag == DT_STRSZ)
            strings_size = entry.d_un.d_val;
        else if (entry.d_tag == DT_NEEDED)
            names.push_back(entry.d_un.d_val);
        else if (entry.d_tag == DT_SONAME)
            soname = entry.d_un.d_val;
    }
    if (strings_size == 0 || strings_size > most_strings)
        return file;
    std::string strings = string_table(fd, segments, strings_address, strings_size);
    for (std::uint64_t name : names)
        if (name < strings.size())
            file.needed.emplace_back(strings.c_str() + name);
    if (soname < strings.size())
        file.soname = strings.c_str() + soname;
    openmp_symbols_of<Header, SectionHeader, Symbol>(fd, header, file);
    return file;
}

DynamicFile dynamic_file(const std::string &path)
{
    DynamicFile file;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return file;
    unsigned char ident[EI_NIDENT] = {};
    if (read_at(fd, ident, sizeof ident, 0) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        if (ident[EI_CLASS] == ELFCLASS64)
            file = dynamic_file_of<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn, Elf64_Shdr, Elf64_Sym>(fd);
        else if (ident[EI_CLASS] == ELFCLASS32)
            file = dynamic_file_of<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn, Elf32_Shdr, Elf32_Sym>(fd);
    }
    close(fd);
    return file;
}

bool starts_with(const std::string &text, const char *start)
{
    return text.compare(0, std::strlen(start), start) == 0;
}

// The objects the dynamic loader loads for `program`, in the order it
// looks a symbol up in them, as the program's own loader lists them
// (--list, which loads them and runs nothing): what LD_PRELOAD names
// first, then the libraries needed, breadth first, found where the
// loader finds them (LD_LIBRARY_PATH, the run paths, its cache). Empty
// when the loader lists nothing.
std::vector<std::string> loaded_objects(const std::string &program, const std::string &loader)
{
    std::vector<std::string> objects;
    int listing[2] = {-1, -1};
    if (pipe2(listing, O_CLOEXEC) != 0)
        return objects;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, listing[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string list = "--list";
    std::vector<std::string> words = {loader, list, program};
    std::vector<char *> argv;
    argv.reserve(words.size() + 1);
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int error = posix_spawn(&pid, loader.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(listing[1]);
    std::string text;
    char block[4096];
    for (ssize_t got = 0; error == 0 && text.size() < most_strings;) {
        got = read(listing[0], block, sizeof block);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(block, static_cast<std::size_t>(got));
    }
    close(listing[0]);
    int status = 0;
    while (error == 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (error != 0 || !WIFEXITED(status))
        return objects;
    // Each line is "\tNAME => PATH (0xADDRESS)", or "\tPATH (0xADDRESS)"
    // for one named by its path (and the kernel's vDSO, which is no file).
    std::size_t from = 0;
    for (std::size_t to; (to = text.find('\n', from)) != std::string::npos; from = to + 1) {
        std::string line = text.substr(from, to - from);
        if (line.empty() || line[0] != '\t')
            continue;
        line.erase(0, 1);
        line.erase(std::min(line.size(), line.rfind(" (0x")));
        std::size_t arrow = line.find(" => ");
        if (arrow != std::string::npos)
            line.erase(0, arrow + 4);
        if (line != "not found")
            objects.push_back(line);
    }
    return objects;
}

// The OpenMP runtime a library is, by the name it goes by.
Runtime runtime_named(const std::string &library)
{
    if (starts_with(library, "libgomp.so"))
        return Runtime::libgomp;
    if (starts_with(library, "libomp.so") || starts_with(library, "libiomp5.so"))
        return Runtime::libomp;
    return Runtime::other;
}

// Whether a call to `name` starts a team: a parallel region or a league.
bool starts_teams(const std::string &name)
{
    return starts_with(name, "GOMP_parallel") || starts_with(name, "GOMP_teams") ||
           starts_with(name, "__kmpc_fork_");
}

// The runtime that the program's own OpenMP calls bind to, each looked up
// as the dynamic loader looks it up: in the objects it loads, in its
// order, the first that defines the name takes it. libomp defines GCC's
// entry points as well as LLVM's, so a program that needs both runtimes
// runs on whichever comes first for its calls. Calls that start teams
// decide, since only their runtime's team is recorded; without any, any
// OpenMP call does; where they bind to both runtimes, the one the loader
// looks in first. Runtime::other when its calls bind to neither, or it
// makes none.
Runtime bound_runtime(const std::string &program, const DynamicFile &file)
{
    if (file.undefined_openmp.empty() || file.interpreter.empty())
        return Runtime::other;
    std::vector<std::string> unbound = file.undefined_openmp;
    Runtime any = Runtime::other;
    for (const std::string &object : loaded_objects(program, file.interpreter)) {
        if (unbound.empty())
            break;
        DynamicFile library = dynamic_file(object);
        std::string name =
            library.soname.empty() ? object.substr(object.rfind('/') + 1) : library.soname;
        Runtime runtime = runtime_named(name);
        for (const std::string &defined : library.defined_openmp) {
            auto call = std::find(unbound.begin(), unbound.end(), defined);
            if (call == unbound.end())
                continue;
            if (runtime != Runtime::other && starts_teams(*call))
                return runtime;
            if (any == Runtime::other)
                any = runtime;
            unbound.erase(call);
        }
    }
    return any;
}

// The folder tracemap runs from, as the kernel names it: no link in it.
std::string own_directory()
{
    char self[PATH_MAX];
    if (executable_path(self, sizeof self) == 0)
        return "";
    std::string directory(self);
    directory.erase(directory.rfind('/'));
    return directory;
}

// The recorder `target` beside tracemap in `directory`: in the build tree
// in the folder of that name, once installed in the library directory's
// plugin folder.
std::string find_library(const std::string &directory, const std::string &target,
                         const char *installed_folder)
{
    if (directory.empty())
        return "";
    std::string name = "/lib" + target + ".so";
    for (const std::string &folder : {target, std::string(installed_folder)}) {
        std::string candidate = directory + "/../";
        candidate.append(folder).append(name);
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    }
    return "";
}

// The command that builds the recorder `target` when tracemap runs from a
// build tree (tracemap's folder in it holds the tree's CMakeCache.txt one
// level up) whose configuration builds the recorder: it is then only not
// built yet. Empty for an installed tracemap, or a configuration that has
// no such recorder.
std::string build_command(const std::string &directory, bool configured, const std::string &target)
{
    std::string tree = directory.substr(0, directory.rfind('/'));
    if (!configured || tree.empty() || access((tree + "/CMakeCache.txt").c_str(), R_OK) != 0)
        return "";
    return "cmake --build " + shell_word(tree) + " --target " + target;
}

std::string name_of(const std::string &setting) { return setting.substr(0, setting.find('=')); }

}  // namespace

std::string shell_word(const std::string &path)
{
    if (path.find_first_not_of(
            "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._+-") ==
        std::string::npos)
        return path;
    std::string quoted = "'";
    for (char c : path)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

Recorder choose_recorder(const std::string &program)
{
    Recorder recorder;
    std::string file = program_file(program);
    DynamicFile dynamic = dynamic_file(file);
    recorder.links_libraries = !dynamic.needed.empty();
    // A program that calls no OpenMP routine of its own, or whose calls
    // bind to no runtime, gets the runtime its NEEDED entries name last.
    for (const std::string &library : dynamic.needed) {
        if (runtime_named(library) != Runtime::other)
            recorder.runtime = runtime_named(library);
        else if (starts_with(library, "libasan.so"))
            recorder.first.push_back(library);
    }
    // The loader is asked only where the answer may differ: a program that
    // needs one runtime itself, with nothing preloaded, finds that one's
    // entry points first, since the libraries it needs itself are looked in
    // before theirs, and only a runtime defines them.
    auto runtimes_needed =
        std::count_if(dynamic.needed.begin(), dynamic.needed.end(), [](const std::string &library) {
            return runtime_named(library) != Runtime::other;
        });
    const char *preloaded = std::getenv("LD_PRELOAD");
    bool ambiguous = runtimes_needed != 1 || (preloaded != nullptr && *preloaded != '\0');
    if (Runtime bound = ambiguous ? bound_runtime(file, dynamic) : Runtime::other;
        bound != Runtime::other)
        recorder.runtime = bound;
    const char *target = nullptr, *installed_folder = nullptr;
    bool configured = false;
    if (recorder.runtime == Runtime::libgomp) {
        target = "tracemap-gomp";
        installed_folder = TRACEMAP_GOMP_DIR;
        configured = TRACEMAP_BUILDS_GOMP;
    } else if (recorder.runtime == Runtime::libomp) {
        target = "tracemap-ompt";
        installed_folder = TRACEMAP_OMPT_DIR;
        configured = TRACEMAP_BUILDS_OMPT;
    } else {
        return recorder;
    }
    std::string directory = own_directory();
    recorder.library = find_library(directory, target, installed_folder);
    // The dynamic linker splits LD_PRELOAD at spaces and colons, libomp
    // OMP_TOOL_LIBRARIES at colons: a recorder there would be looked for
    // by the pieces of its path, which name nothing.
    const char *separators = recorder.runtime == Runtime::libgomp ? " :" : ":";
    if (recorder.library.find_first_of(separators) != std::string::npos) {
        recorder.split_library = recorder.library;
        recorder.library.clear();
    } else if (recorder.library.empty()) {
        recorder.build_command = build_command(directory, configured, target);
    }
    return recorder;
}

std::vector<std::string> recorder_settings(const Recorder &recorder, const std::string &timeline)
{
    std::vector<std::string> settings = {"TRACEMAP_TIMELINE=" + timeline};
    if (recorder.library.empty())
        return settings;
    if (recorder.runtime == Runtime::libomp) {
        settings.push_back("OMP_TOOL_LIBRARIES=" + recorder.library);
        return settings;
    }
    // AddressSanitizer insists on being the first library loaded: a
    // program that links it has it preloaded first, by the name the
    // program asks for, and the recorder after it.
    std::string preload;
    for (const std::string &library : recorder.first)
        preload += library + ":";
    preload += recorder.library;
    const char *user = std::getenv("LD_PRELOAD");
    if (user != nullptr && *user != '\0')
        preload += std::string(":") + user;
    settings.push_back("LD_PRELOAD=" + preload);
    return settings;
}

bool replaced_by(const char *entry, const std::vector<std::string> &settings)
{
    for (const std::string &setting : settings) {
        std::string name = name_of(setting);
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
            return true;
    }
    return false;
}
