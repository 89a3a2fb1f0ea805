// The code of one loaded object, as the recorders need it to tell their
// own frames, or the runtime's, from the program's.
#pragma once

#include <cstdint>

// From the object's first loaded byte to its last; empty when not found.
struct LoadedCode {
    std::uintptr_t first = 0, end = 0;

    bool holds(const void *address) const
    {
        auto at = reinterpret_cast<std::uintptr_t>(address);
        return at >= first && at < end;
    }
};

// The loaded object that holds `inside`, one of its addresses.
LoadedCode loaded_code_of(const void *inside);
// The loaded segment (PT_LOAD) that holds `inside`, as the dynamic linker
// tells an address's object by it.
LoadedCode loaded_segment_of(const void *inside);
