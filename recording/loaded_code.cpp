/*
 * Both lookups walk the loaded objects with dl_iterate_phdr, which stops at the first one whose
 * callback returns nonzero. They share one Search, which carries the address in and the range out,
 * and differ only in segment_only. An address in no object leaves the range empty.
 */
#include "loaded_code.hpp"

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>

namespace {

struct Search {
    std::uintptr_t address;
    bool segment_only;  // the segment that holds it, not the whole object
    LoadedCode found;
};

// dl_iterate_phdr's callback: whether this object's loaded segments hold
// the searched address; they are then what was found.
int find_holder(dl_phdr_info *info, std::size_t /*size*/, void *searching)
{
    auto &search = *static_cast<Search *>(searching);
    std::uintptr_t first = UINTPTR_MAX, end = 0;
    for (int k = 0; k < info->dlpi_phnum; k++) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[k];
        if (segment.p_type != PT_LOAD)
            continue;
        std::uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
        if (search.segment_only && search.address >= begin &&
            search.address < begin + segment.p_memsz) {
            search.found = {begin, begin + segment.p_memsz};
            return 1;
        }
        // Segments at 0x1000-0x1800 and 0x3000-0x3400 give 0x1000-0x3400, so 0x2000, in the gap,
        // still counts as the object's.
        first = begin < first ? begin : first;
        end = begin + segment.p_memsz > end ? begin + segment.p_memsz : end;
    }
    // In segment mode a match has already returned above, so the 0 here moves on to the next
    // object.
    if (search.segment_only || search.address < first || search.address >= end)
        return 0;
    search.found = {first, end};
    return 1;
}

}  // namespace

LoadedCode loaded_code_of(const void *inside)
{
    Search search{reinterpret_cast<std::uintptr_t>(inside), false, {}};
    dl_iterate_phdr(find_holder, &search);
    return search.found;
}

LoadedCode loaded_segment_of(const void *inside)
{
    Search search{reinterpret_cast<std::uintptr_t>(inside), true, {}};
    dl_iterate_phdr(find_holder, &search);
    return search.found;
}
