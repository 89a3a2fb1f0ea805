// The names of a program's named critical sections, found by their locks'
// addresses when the timeline is written, never while the program runs.
#pragma once

#include <elf.h>

#include <cstddef>
#include <cstdint>

// A named critical's lock is a global of the program's own, which only the
// static symbol table of its file names: g++ calls it
// .gomp_critical_user_NAME, and libgomp's lock is the global itself;
// clang calls it .gomp_critical_user_NAME.var, and libomp's lock is either
// the global or, as a rule, a lock of its own, made at the critical's
// first entry, that the global's first word points to and whose first
// word is that lock's address. The program's file is read once and mapped
// until the end.
class CriticalNames {
  public:
    CriticalNames() = default;
    CriticalNames(const CriticalNames &) = delete;
    CriticalNames &operator=(const CriticalNames &) = delete;
    ~CriticalNames();

    // Reads the program's symbols, once: the rest only read what it found,
    // and may be called from several threads once it has returned.
    void load();
    // Reads instead the symbols of the program's file at `path`, loaded at
    // `base` in a process that has ended: its locks are the globals the
    // recorder named them by while it ran.
    void load_file(const char *path, std::uintptr_t base);
    // The name of the critical whose lock is the global at `lock`, as
    // written after #pragma omp critical; null for an unnamed one, or one
    // not found. Loads first, and keeps the name until the next call.
    const char *name_of(std::uintptr_t lock);
    // The global that stands for the lock at `lock` while the program runs
    // (libomp frees its own locks before the timeline is written): the
    // global itself, or the one whose first word points to that lock;
    // `lock` when none does. After load().
    std::uintptr_t global_of(std::uintptr_t lock) const;
    // Whether the global at `lock` is one of the locks clang combines a
    // construct's reductions under (.gomp_critical_user_.reduction.var,
    // which libomp takes, and .gomp_critical_user_.atomic_reduction.var,
    // which the program takes itself where it cannot combine by an atomic
    // instruction), which no critical of the source names. Loads first.
    bool combines_reductions(std::uintptr_t lock);

  private:
    bool map_program(const char *path);
    void read_symbols(std::uintptr_t base);
    void add_named(const Elf64_Shdr &table, const Elf64_Shdr &strings, std::uintptr_t base);

    static constexpr int most = 64;  // named criticals of one program told apart
    struct Named {
        std::uintptr_t address;  // of the global, in the running program
        const char *name;        // in the mapped file's string table
        std::size_t length;      // 0: a lock reductions are combined under
    };
    Named named_[most] = {};
    int count_ = 0;
    bool loaded_ = false;
    int memory_ = -1;  // /proc/self/mem, which reads what may not be mapped
    void *map_ = nullptr;
    std::size_t map_size_ = 0;
    char name_[256] = {};  // the last name asked for, ended by a null
};
