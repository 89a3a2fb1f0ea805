#include "output.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include "messages.hpp"

int write_and_close(std::FILE *file, const std::string &text)
{
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0)
        error = errno != 0 ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    return error;
}

int print(const std::string &text)
{
    errno = 0;
    if (int error = write_and_close(stdout, text); error != 0) {
        warn("error al escribir la salida estándar", error);
        return exit_status::not_written;
    }
    return exit_status::drawn;
}
