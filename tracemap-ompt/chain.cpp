/*
 * Loads and starts a second tool, then stands between it and the runtime. The order is start,
 * initialize, callback for each event, finalize; `next` links them, and while it is null the later
 * three do nothing. During initialize the second tool receives a lookup function that swaps in our
 * own registration function, which fills the table that callback reads.
 */
#include "chain.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace chain {
namespace {

ompt_start_tool_result_t *next = nullptr;
ompt_data_t next_data = ompt_data_none;
ompt_function_lookup_t runtime_lookup = nullptr;
ompt_set_callback_t runtime_set_callback = nullptr;
// Both arrays are borrowed, not copied, so the caller must keep them alive for as long as the next
// tool may register callbacks.
const ompt_callbacks_t *own_events = nullptr;
const ompt_set_result_t *own_answers = nullptr;
int own_count = 0;
constexpr int events = 64;
// Indexed by event number; an entry stays null until the next tool registers for an event in
// `own_events`.
ompt_callback_t next_callbacks[events] = {};

// The runtime holds one callback per event, so passing a shared event on would replace this tool's
// own.
ompt_set_result_t set_for_next(ompt_callbacks_t event, ompt_callback_t callback)
{
    for (int k = 0; k < own_count; k++) {
        if (own_events[k] == event && static_cast<int>(event) < events) {
            next_callbacks[event] = callback;
            return own_answers[k];
        }
    }
    return runtime_set_callback(event, callback);
}

ompt_interface_fn_t lookup_for_next(const char *name)
{
    std::string_view wanted = name;
    if (wanted == "ompt_set_callback")
        return reinterpret_cast<ompt_interface_fn_t>(set_for_next);
    return runtime_lookup(name);
}

}  // namespace

bool start(unsigned int omp_version, const char *runtime_version)
{
    const char *path = std::getenv("TRACEMAP_NEXT_TOOL");
    if (path == nullptr || *path == '\0')
        return false;
    void *library = dlopen(path, RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        const char *why = dlerror();
        std::fprintf(stderr, "libtracemap-ompt: no se carga TRACEMAP_NEXT_TOOL: %s\n",
                     why != nullptr ? why : path);
        return false;
    }
    // The same library under another name is this very tool: starting it
    // again would start it again, without end.
    // (Compared by the library each lies in: a reference to ompt_start_tool
    // from inside this one would find the runtime's own, which it defines.)
    void *found = dlsym(library, "ompt_start_tool");
    // One loaded library has one base address, whatever path or link named it, so equal bases mean
    // the same library.
    Dl_info theirs{}, ours{};
    if (found != nullptr && dladdr(found, &theirs) != 0 &&
        dladdr(reinterpret_cast<void *>(set_for_next), &ours) != 0 &&
        theirs.dli_fbase == ours.dli_fbase) {
        std::fprintf(stderr,
                     "libtracemap-ompt: TRACEMAP_NEXT_TOOL=%s es esta misma herramienta: "
                     "no se carga otra vez\n",
                     path);
        dlclose(library);
        return false;
    }
    using start_tool = ompt_start_tool_result_t *(*)(unsigned int, const char *);
    auto start_next = reinterpret_cast<start_tool>(found);
    next = start_next == nullptr ? nullptr : start_next(omp_version, runtime_version);
    // The next tool is later given the address of this copy, both to initialize and to finalize.
    if (next != nullptr)
        next_data = next->tool_data;
    return next != nullptr;
}

void initialize(ompt_function_lookup_t lookup, int device, ompt_set_callback_t set_callback,
                const ompt_callbacks_t *ours, const ompt_set_result_t *answers, int count)
{
    if (next == nullptr)
        return;
    // All five must be set before the call below, which may look up and register callbacks before
    // it returns.
    runtime_lookup = lookup;
    runtime_set_callback = set_callback;
    own_events = ours;
    own_answers = answers;
    own_count = count;
    // Zero means the tool declines: clearing `next` also silences callbacks it has already
    // registered.
    if (next->initialize(lookup_for_next, device, &next_data) == 0)
        next = nullptr;
}

void finalize()
{
    if (next != nullptr)
        next->finalize(&next_data);
}

ompt_callback_t callback(ompt_callbacks_t event)
{
    return next != nullptr && static_cast<int>(event) < events ? next_callbacks[event] : nullptr;
}

}  // namespace chain
