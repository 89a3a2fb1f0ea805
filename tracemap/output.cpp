/*
 * Writes finished text to standard output or to files, with the first errno of a failed write
 * carried up to the caller that reports it. One image goes straight to the path asked for. Several
 * pass through three steps: the page paths are checked, the pages are written under temporary
 * names, and the names are then changed to the final ones. Leftover numbered pages are removed
 * last, once the new drawing is in place, and only when their opening bytes show them to be
 * tracemap's own.
 */
#include "output.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "files.hpp"
#include "messages.hpp"

int write_and_close(std::FILE *file, const std::string &text)
{
    // The file is closed even after a failed write, and an error from closing counts only when
    // none came before. Flushing first brings out errors that buffering would hold back; EIO
    // stands in when errno was left at 0.
    int error = 0;
    if (std::fwrite(text.data(), 1, text.size(), file) != text.size() || std::fflush(file) != 0)
        error = errno != 0 ? errno : EIO;
    if (std::fclose(file) != 0 && error == 0)
        error = errno != 0 ? errno : EIO;
    return error;
}

int print(const std::string &text)
{
    // Without this, a failure that sets no errno would be reported with a stale one instead of
    // EIO. Standard output is closed afterwards, so nothing more can be printed there.
    errno = 0;
    if (int error = write_and_close(stdout, text); error != 0) {
        warn("error al escribir la salida estándar", error);
        return exit_status::not_written;
    }
    return exit_status::drawn;
}

std::string page_path(const std::string &path, int page)
{
    // The extension counts only when the file name has something before it: "out/a.SVG" gives
    // "out/a-2.SVG" for page 2, but "out/.svg" gives "out/.svg-2".
    std::size_t name = path.rfind('/') == std::string::npos ? 0 : path.rfind('/') + 1;
    std::string number = "-" + std::to_string(page);
    constexpr std::size_t extension = 4;  // ".svg"
    bool svg = path.size() > name + extension;
    for (std::size_t k = 0; svg && k < extension; k++)
        svg = std::tolower(static_cast<unsigned char>(path[path.size() - extension + k])) ==
              ".svg"[k];
    if (!svg)
        return path + number;
    return path.substr(0, path.size() - extension) + number + path.substr(path.size() - extension);
}

namespace {

// What a page that tracemap wrote begins with: its root names the page
// and how many the drawing had, which no image of another has.
bool is_page(const std::string &path)
{
    // A symbolic link is refused rather than followed, and opening a FIFO does not wait for a
    // writer.
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status{};
    char start[512];
    ssize_t got =
        fstat(fd, &status) == 0 && S_ISREG(status.st_mode) ? read(fd, start, sizeof start) : -1;
    close(fd);
    if (got <= 0)
        return false;
    std::string text(start, static_cast<std::size_t>(got));
    static const std::string root = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"";
    // The search starts past the root text because the XML declaration holds a ">" of its own.
    // Both attributes must come before the tag's end, within the bytes read; one that is missing
    // gives npos, which is never below `end`.
    std::size_t end = text.find('>', root.size());
    return text.compare(0, root.size(), root) == 0 && end != std::string::npos &&
           text.find("\" data-page=\"", root.size()) < end &&
           text.find("\" data-pages=\"", root.size()) < end;
}

// Whether nothing is at `path`; false, with errno, when it cannot be known.
bool is_free(const std::string &path, bool &free)
{
    // lstat makes a dangling symbolic link count as taken.
    struct stat status{};
    if (lstat(path.c_str(), &status) == 0) {
        free = false;
        return true;
    }
    free = errno == ENOENT;
    return free;
}

// Removes the pages of `path` from `first` on that are tracemap's, up to
// the first number that nothing has: a set of fewer pages than before, or
// a drawing on one, leaves none of the older set behind it, and a file of
// another's among them stays.
void remove_pages_from(const std::string &path, int first)
{
    // With pages 1 to 5 on disk and a new set of 3, this starts at 4, removes 4 and 5 and stops at
    // 6.
    for (int page = first; page < INT_MAX; page++) {
        std::string name = page_path(path, page);
        bool free = false;
        if (!is_free(name, free) || free)
            return;
        if (is_page(name) && unlink(name.c_str()) != 0) {
            warn("no se puede borrar " + name + ", una página de un dibujo anterior", errno);
            return;
        }
    }
}

bool cannot_write(const std::string &path, int error)
{
    warn("no se puede escribir " + path, error);
    return false;
}

}  // namespace

bool write_drawing(const std::string &path, const std::vector<std::string> &images)
{
    if (images.size() == 1) {
        std::FILE *file = std::fopen(path.c_str(), "w");
        int error = file == nullptr ? errno : write_and_close(file, images[0]);
        if (error != 0)
            return cannot_write(path, error);
        remove_pages_from(path, 1);
        return true;
    }
    std::vector<std::string> paths;
    for (std::size_t page = 1; page <= images.size(); page++) {
        paths.push_back(page_path(path, static_cast<int>(page)));
        bool free = false;
        if (!is_free(paths.back(), free))
            return cannot_write(paths.back(), errno);
        if (!free && !is_page(paths.back())) {
            warn("no se escribe el dibujo: ya existe " + paths.back() +
                 ", que no es una página de un dibujo de tracemap y tracemap no sobrescribe");
            return false;
        }
    }
    // Every page whole beside its place first; then each is put in place.
    std::vector<std::string> made;
    // The error comes in as a value, since unlink may change errno before it is reported.
    auto give_up = [&made](const std::string &page, int error) {
        for (const std::string &temporary : made)
            unlink(temporary.c_str());
        return cannot_write(page, error);
    };
    for (std::size_t page = 0; page < images.size(); page++) {
        char temporary[PATH_MAX];
        int fd = create_beside(AT_FDCWD, paths[page].c_str(), temporary, sizeof temporary);
        if (fd < 0)
            return give_up(paths[page], errno);
        // Noted before anything else can fail, so that give_up removes this file too.
        made.emplace_back(temporary);
        std::FILE *file = fdopen(fd, "w");
        if (file == nullptr) {
            int error = errno;
            close(fd);
            return give_up(paths[page], error);
        }
        if (int error = write_and_close(file, images[page]); error != 0)
            return give_up(paths[page], error);
    }
    for (std::size_t page = 0; page < images.size(); page++)
        if (rename(made[page].c_str(), paths[page].c_str()) != 0) {
            int error = errno;
            // Pages before this one no longer exist under their temporary names, so only the rest
            // are left for give_up to unlink.
            made.erase(made.begin(), made.begin() + static_cast<std::ptrdiff_t>(page));
            return give_up(paths[page], error);
        }
    remove_pages_from(path, static_cast<int>(images.size()) + 1);
    return true;
}
