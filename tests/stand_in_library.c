/* A library named as one that tracemap loads (dlopen), found before the
 * real one through LD_LIBRARY_PATH. It has none of that library's
 * functions, and says on standard error that it was loaded, as ANNOUNCE
 * names it. */
#include <unistd.h>

__attribute__((constructor)) static void announce(void)
{
    static const char text[] = ANNOUNCE " loaded\n";
    ssize_t written = write(STDERR_FILENO, text, sizeof text - 1);
    (void)written;
}

int stand_in_library;
