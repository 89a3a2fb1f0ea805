#include "critical_names.hpp"
#include "files.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr char prefix[] = ".gomp_critical_user_";
constexpr std::size_t prefix_length = sizeof prefix - 1;
constexpr char clang_suffix[] = ".var";
constexpr std::size_t clang_suffix_length = sizeof clang_suffix - 1;

// The word at `address` of the process's own memory, read through
// /proc/self/mem, so that an address that holds no mapped memory is an
// answer, not a crash: a global's first word is libomp's, a pointer or the
// lock's own state.
bool read_word(int memory, std::uintptr_t address, std::uintptr_t &word)
{
    return memory >= 0 && pread(memory, &word, sizeof word, static_cast<off_t>(address)) ==
                              static_cast<ssize_t>(sizeof word);
}

// Whether `length` bytes from `offset` lie within a file of `size` bytes.
bool within(std::size_t size, std::size_t offset, std::size_t length)
{
    return offset <= size && length <= size - offset;
}

// The section headers of a mapped 64-bit ELF file, or null if it is not one
// whose headers lie within it.
const Elf64_Shdr *sections_of(const unsigned char *file, std::size_t size, std::size_t &count)
{
    if (size < sizeof(Elf64_Ehdr) || std::memcmp(file, ELFMAG, SELFMAG) != 0 ||
        file[EI_CLASS] != ELFCLASS64)
        return nullptr;
    Elf64_Ehdr header;
    std::memcpy(&header, file, sizeof header);
    count = header.e_shnum;
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff % alignof(Elf64_Shdr) != 0 ||
        !within(size, header.e_shoff, count * sizeof(Elf64_Shdr)))
        return nullptr;
    return reinterpret_cast<const Elf64_Shdr *>(file + header.e_shoff);
}

// The length of the critical's name in a symbol's, `name` with `room`
// bytes to its table's end, once the prefix (skipped in `name`) and clang's
// suffix are taken away; 0 for a symbol that names no named critical's
// lock. clang's lock of every unnamed critical, and of its reductions,
// begins with a dot, where no name follows #pragma omp critical.
std::size_t critical_name(const char *&name, std::size_t room, std::size_t most)
{
    std::size_t length = strnlen(name, room);
    if (length == room || length <= prefix_length || std::strncmp(name, prefix, prefix_length) != 0)
        return 0;
    name += prefix_length;
    length -= prefix_length;
    if (length > clang_suffix_length &&
        std::strcmp(name + length - clang_suffix_length, clang_suffix) == 0)
        length -= clang_suffix_length;
    return name[0] == '.' || length >= most ? 0 : length;
}

// Whether the symbol `name`, with `room` bytes to its table's end, is one
// of clang's locks for combining reductions.
bool reduction_lock(const char *name, std::size_t room)
{
    static const char *const locks[] = {".gomp_critical_user_.reduction.var",
                                        ".gomp_critical_user_.atomic_reduction.var"};
    if (strnlen(name, room) == room)
        return false;
    for (const char *lock : locks)
        if (std::strcmp(name, lock) == 0)
            return true;
    return false;
}

}  // namespace

CriticalNames::~CriticalNames()
{
    if (map_ != nullptr)
        munmap(map_, map_size_);
    if (memory_ >= 0)
        close(memory_);
}

// The program's file at `path`, mapped whole; false when it cannot be.
bool CriticalNames::map_program(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat file{};
    if (fstat(fd, &file) == 0 && file.st_size > 0) {
        map_size_ = static_cast<std::size_t>(file.st_size);
        map_ = mmap(nullptr, map_size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map_ == MAP_FAILED)
            map_ = nullptr;
    }
    close(fd);
    return map_ != nullptr;
}

// The named criticals' locks among the symbols of `table`, whose names are
// in `strings`, each at the address it has in the running program: `base`,
// the program's load address, plus the symbol's value.
void CriticalNames::add_named(const Elf64_Shdr &table, const Elf64_Shdr &strings,
                              std::uintptr_t base)
{
    const auto *bytes = static_cast<const unsigned char *>(map_);
    if (table.sh_entsize != sizeof(Elf64_Sym) || table.sh_offset % alignof(Elf64_Sym) != 0 ||
        !within(map_size_, table.sh_offset, table.sh_size) ||
        !within(map_size_, strings.sh_offset, strings.sh_size))
        return;
    const auto *symbols = reinterpret_cast<const Elf64_Sym *>(bytes + table.sh_offset);
    const char *names = reinterpret_cast<const char *>(bytes + strings.sh_offset);
    for (std::size_t k = 0; k < table.sh_size / sizeof(Elf64_Sym) && count_ < most; k++) {
        const Elf64_Sym &symbol = symbols[k];
        if (ELF64_ST_TYPE(symbol.st_info) != STT_OBJECT || symbol.st_shndx == SHN_UNDEF ||
            symbol.st_name >= strings.sh_size)
            continue;
        const char *name = names + symbol.st_name;
        std::size_t room = strings.sh_size - symbol.st_name;
        if (reduction_lock(name, room)) {
            named_[count_++] = {base + symbol.st_value, name, 0};
            continue;
        }
        std::size_t length = critical_name(name, room, sizeof name_);
        if (length > 0)
            named_[count_++] = {base + symbol.st_value, name, length};
    }
}

// The program's static symbol tables (as a rule one), read once; the main
// program's link map is the first.
void CriticalNames::load()
{
    if (loaded_)
        return;
    loaded_ = true;
    memory_ = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    char path[PATH_MAX];
    if (executable_path(path, sizeof path) == 0 || !map_program(path))
        return;
    const link_map *program = _r_debug.r_map;
    read_symbols(program != nullptr ? program->l_addr : 0);
}

void CriticalNames::load_file(const char *path, std::uintptr_t base)
{
    if (loaded_)
        return;
    loaded_ = true;
    if (map_program(path))
        read_symbols(base);
}

// The named criticals among the symbols of the mapped file, loaded at `base`.
void CriticalNames::read_symbols(std::uintptr_t base)
{
    std::size_t count = 0;
    const Elf64_Shdr *sections =
        sections_of(static_cast<const unsigned char *>(map_), map_size_, count);
    if (sections == nullptr)
        return;
    for (std::size_t s = 0; s < count; s++)
        if (sections[s].sh_type == SHT_SYMTAB && sections[s].sh_link < count)
            add_named(sections[s], sections[sections[s].sh_link], base);
}

const char *CriticalNames::name_of(std::uintptr_t lock)
{
    if (!loaded_)
        load();
    for (int k = 0; k < count_; k++)
        if (named_[k].address == lock && named_[k].length > 0) {
            std::memcpy(name_, named_[k].name, named_[k].length);
            name_[named_[k].length] = '\0';
            return name_;
        }
    return nullptr;
}

bool CriticalNames::combines_reductions(std::uintptr_t lock)
{
    if (!loaded_)
        load();
    for (int k = 0; k < count_; k++)
        if (named_[k].address == lock && named_[k].length == 0)
            return true;
    return false;
}

std::uintptr_t CriticalNames::global_of(std::uintptr_t lock) const
{
    for (int k = 0; k < count_; k++) {
        std::uintptr_t own = 0, first = 0;
        if (named_[k].address == lock || (read_word(memory_, named_[k].address, own) && own != 0 &&
                                          read_word(memory_, own, first) && first == lock))
            return named_[k].address;
    }
    return lock;
}
