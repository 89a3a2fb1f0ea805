#include "recorder.hpp"
#include "files.hpp"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
constexpr std::size_t most_headers = 4096, most_entries = 65536, most_strings = 1 << 20;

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

// The NEEDED entries of an ELF file of one class: its dynamic section names
// them as offsets into its string table.
template <typename Header, typename ProgramHeader, typename Dynamic>
std::vector<std::string> needed_of(int fd)
{
    Header header{};
    std::vector<std::string> needed;
    if (!read_at(fd, &header, sizeof header, 0) || header.e_phentsize != sizeof(ProgramHeader) ||
        header.e_phnum > most_headers)
        return needed;
    std::vector<ProgramHeader> segments(header.e_phnum);
    if (!read_at(fd, segments.data(), segments.size() * sizeof(ProgramHeader), header.e_phoff))
        return needed;
    std::uint64_t strings_address = 0, strings_size = 0;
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
    }
    if (strings_size == 0 || strings_size > most_strings)
        return needed;
    std::string strings = string_table(fd, segments, strings_address, strings_size);
    for (std::uint64_t name : names)
        if (name < strings.size())
            needed.emplace_back(strings.c_str() + name);
    return needed;
}

std::vector<std::string> needed_libraries(const std::string &file)
{
    std::vector<std::string> needed;
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return needed;
    unsigned char ident[EI_NIDENT] = {};
    if (read_at(fd, ident, sizeof ident, 0) && std::memcmp(ident, ELFMAG, SELFMAG) == 0) {
        if (ident[EI_CLASS] == ELFCLASS64)
            needed = needed_of<Elf64_Ehdr, Elf64_Phdr, Elf64_Dyn>(fd);
        else if (ident[EI_CLASS] == ELFCLASS32)
            needed = needed_of<Elf32_Ehdr, Elf32_Phdr, Elf32_Dyn>(fd);
    }
    close(fd);
    return needed;
}

bool starts_with(const std::string &text, const char *start)
{
    return text.compare(0, std::strlen(start), start) == 0;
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
    std::vector<std::string> needed = needed_libraries(program_file(program));
    recorder.links_libraries = !needed.empty();
    for (const std::string &library : needed) {
        if (starts_with(library, "libgomp.so"))
            recorder.runtime = Runtime::libgomp;
        else if (starts_with(library, "libomp.so") || starts_with(library, "libiomp5.so"))
            recorder.runtime = Runtime::libomp;
        else if (starts_with(library, "libasan.so"))
            recorder.first.push_back(library);
    }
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
