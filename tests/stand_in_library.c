/* A library named as one that tracemap loads (dlopen), found before the
 * real one through LD_LIBRARY_PATH. It has none of that library's
 * functions and, built with ANNOUNCE, says on standard error that it was
 * loaded. */
#include <unistd.h>

#ifdef ANNOUNCE
__attribute__((constructor)) static void announce(void)
{
    static const char text[] = ANNOUNCE " loaded\n";
    ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
    (void)written;
}
#endif

int stand_in_library;
