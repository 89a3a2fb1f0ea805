#include "critical_names.hpp"
#include "files.hpp"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace {

constexpr char prefix[] = ".gomp_critical_user_";
constexpr std::size_t prefix_length = sizeof prefix - 1;
constexpr char clang_suffix[] = ".var";
constexpr std::size_t clang_suffix_length = sizeof clang_suffix - 1;

// The word at `address`, read by the kernel on the process's own behalf,
// so that an address that holds no mapped memory is an answer, not a crash:
// a global's first word is libomp's, a pointer or the lock's own state.
bool read_word(std::uintptr_t address, std::uintptr_t &word)
{
    iovec local{&word, sizeof word};
    iovec remote{reinterpret_cast<void *>(address),
                 sizeof word};  // NOLINT(performance-no-int-to-ptr)
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) ==
           static_cast<ssize_t>(sizeof word);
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
    if (header.e_shentsize != sizeof(Elf64_Shdr) || header.e_shoff > size ||
        count > (size - header.e_shoff) / sizeof(Elf64_Shdr) ||
        header.e_shoff % alignof(Elf64_Shdr) != 0)
        return nullptr;
    return reinterpret_cast<const Elf64_Shdr *>(file + header.e_shoff);
}

}  // namespace

CriticalNames::~CriticalNames()
{
    if (map_ != nullptr)
        munmap(map_, map_size_);
}

// The program's own globals named as critical locks, each with the address
// it has in the running program: the main program's load address (its
// link map's, the first) plus the symbol's value.
void CriticalNames::load()
{
    if (loaded_)
        return;
    loaded_ = true;
    char path[PATH_MAX];
    if (executable_path(path, sizeof path) == 0)
        return;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat file{};
    if (fstat(fd, &file) == 0 && file.st_size > 0) {
        map_size_ = static_cast<std::size_t>(file.st_size);
        map_ = mmap(nullptr, map_size_, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map_ == MAP_FAILED)
            map_ = nullptr;
    }
    close(fd);
    if (map_ == nullptr)
        return;
    const auto *bytes = static_cast<const unsigned char *>(map_);
    std::size_t count = 0;
    const Elf64_Shdr *sections = sections_of(bytes, map_size_, count);
    if (sections == nullptr)
        return;
    const link_map *program = _r_debug.r_map;
    std::uintptr_t base = program != nullptr ? program->l_addr : 0;
    for (std::size_t s = 0; s < count; s++) {
        const Elf64_Shdr &table = sections[s];
        if (table.sh_type != SHT_SYMTAB || table.sh_link >= count ||
            table.sh_entsize != sizeof(Elf64_Sym) || table.sh_offset > map_size_ ||
            table.sh_size > map_size_ - table.sh_offset || table.sh_offset % alignof(Elf64_Sym))
            continue;
        const Elf64_Shdr &strings = sections[table.sh_link];
        if (strings.sh_offset > map_size_ || strings.sh_size > map_size_ - strings.sh_offset)
            continue;
        const auto *symbols = reinterpret_cast<const Elf64_Sym *>(bytes + table.sh_offset);
        const char *names = reinterpret_cast<const char *>(bytes + strings.sh_offset);
        std::size_t names_size = strings.sh_size;
        for (std::size_t k = 0; k < table.sh_size / sizeof(Elf64_Sym) && count_ < most; k++) {
            const Elf64_Sym &symbol = symbols[k];
            if (ELF64_ST_TYPE(symbol.st_info) != STT_OBJECT || symbol.st_shndx == SHN_UNDEF ||
                symbol.st_name >= names_size)
                continue;
            const char *name = names + symbol.st_name;
            std::size_t length = strnlen(name, names_size - symbol.st_name);
            if (length == names_size - symbol.st_name || length <= prefix_length ||
                std::strncmp(name, prefix, prefix_length) != 0)
                continue;
            name += prefix_length;
            length -= prefix_length;
            if (length > clang_suffix_length &&
                std::strcmp(name + length - clang_suffix_length, clang_suffix) == 0)
                length -= clang_suffix_length;
            // clang's lock of every unnamed critical, and of its reductions,
            // begin with a dot: no name follows #pragma omp critical there.
            if (length == 0 || name[0] == '.' || length >= sizeof name_)
                continue;
            named_[count_++] = {base + symbol.st_value, name, length};
        }
    }
}

const char *CriticalNames::name_of(std::uintptr_t lock)
{
    if (!loaded_)
        load();
    for (int k = 0; k < count_; k++)
        if (named_[k].address == lock) {
            std::memcpy(name_, named_[k].name, named_[k].length);
            name_[named_[k].length] = '\0';
            return name_;
        }
    return nullptr;
}

std::uintptr_t CriticalNames::global_of(std::uintptr_t lock) const
{
    for (int k = 0; k < count_; k++) {
        std::uintptr_t own = 0, first = 0;
        if (named_[k].address == lock || (read_word(named_[k].address, own) && own != 0 &&
                                          read_word(own, first) && first == lock))
            return named_[k].address;
    }
    return lock;
}
