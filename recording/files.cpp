/*
 * Tries to create a temporary file, under a new name each time the last is taken, and reads the
 * program's path from the link /proc/self/exe.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>

int create_beside(int folder, const char *name, char *temporary, std::size_t size)
{
    const char *slash = std::strrchr(name, '/');
    // For "out/a.json" the slash is at 3, so the folder part is 4 bytes and the new name begins
    // "out/.a.json."; without a slash it is 0.
    int folder_part = slash != nullptr ? static_cast<int>(slash + 1 - name) : 0;
    for (int attempt = 0; attempt < 100; attempt++) {
        timespec time{};
        clock_gettime(CLOCK_REALTIME, &time);
        int length = std::snprintf(temporary, size, "%.*s.%.128s.%ld-%lx%d.tmp", folder_part, name,
                                   name + folder_part, static_cast<long>(getpid()),
                                   static_cast<unsigned long>(time.tv_nsec), attempt);
        if (length < 0 || static_cast<std::size_t>(length) >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd =
            openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a name already taken is tried again; any other error is returned at once, with its
        // errno.
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

std::size_t executable_path(char *path, std::size_t size)
{
    ssize_t length = size > 1 ? readlink("/proc/self/exe", path, size - 1) : -1;
    if (length <= 0) {
        if (size > 0)
            path[0] = '\0';
        return 0;
    }
    // readlink writes no ending null; the size - 1 above kept a byte for it.
    path[length] = '\0';
    return static_cast<std::size_t>(length);
}
