// A second OpenMP tool loaded behind this one, named by TRACEMAP_NEXT_TOOL:
// libomp loads one tool only, and under ThreadSanitizer its Archer tool must
// see the run too, to tell the sanitizer about OpenMP's synchronisation.
// The next tool gets every callback it asks for, and owns the data that the
// runtime keeps for tools; this tool keeps its own.
#pragma once

#include <omp-tools.h>

namespace chain {

// Starts the next tool, if one is named and accepts; false otherwise. A
// library that does not load, or that is this tool itself under any name,
// is refused with one line on standard error.
bool start(unsigned int omp_version, const char *runtime_version);

// Initializes the next tool. Its registrations for the events in `ours`
// (this tool's own, already registered, with the runtime's `answers`) are
// kept to be called from this tool's callbacks, and get the answer the
// runtime gave this tool; all others go to the runtime.
void initialize(ompt_function_lookup_t lookup, int device, ompt_set_callback_t set_callback,
                const ompt_callbacks_t *ours, const ompt_set_result_t *answers, int count);

void finalize();

// The next tool's callback for an event that this tool also handles.
ompt_callback_t callback(ompt_callbacks_t event);

template <typename Callback, typename... Args> void forward(ompt_callbacks_t event, Args... args)
{
    if (ompt_callback_t next = callback(event))
        reinterpret_cast<Callback>(next)(args...);
}

}  // namespace chain
