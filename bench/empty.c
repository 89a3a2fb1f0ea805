/* The floor of a recorder loaded but unasked: a library with nothing in it
 * but what an OpenMP tool must have. Preloaded (LD_PRELOAD), it stands in
 * for nothing a program calls; named by OMP_TOOL_LIBRARIES, it declines to
 * be the tool, as libtracemap-ompt does when no timeline is asked for. */
#include <stddef.h>

struct ompt_start_tool_result_t;

struct ompt_start_tool_result_t *ompt_start_tool(unsigned int omp_version,
                                                 const char *runtime_version)
{
    (void)omp_version;
    (void)runtime_version;
    return NULL;
}
