/* The floor of a pass-through interposer's first call: GOMP_parallel alone,
 * which finds libgomp's own with one dlsym at its first call and calls it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stddef.h>

typedef void (*parallel_t)(void (*body)(void *), void *data, unsigned num_threads, unsigned flags);

void GOMP_parallel(void (*body)(void *), void *data, unsigned num_threads, unsigned flags)
{
    static parallel_t libgomp_parallel;
    if (libgomp_parallel == NULL)
        libgomp_parallel = (parallel_t)dlsym(RTLD_NEXT, "GOMP_parallel");
    libgomp_parallel(body, data, num_threads, flags);
}
