/*
 * Reads a file a block at a time, refilling once the last byte is taken; a read that fails or
 * passes the limit leaves an empty block, which ends the text.
 */
#include "bounded_file.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <string>

BoundedFile::BoundedFile(const std::string &path, std::size_t limit)
    : file_(std::fopen(path.c_str(), "r")), limit_(limit)
{
    if (file_ == nullptr) {
        error_ = errno;
        return;
    }
    fill();
}

BoundedFile::~BoundedFile()
{
    if (file_ != nullptr)
        std::fclose(file_);
}

void BoundedFile::fill()
{
    at_ = got_ = 0;
    if (too_long_ || error_ != 0)
        return;
    errno = 0;
    got_ = std::fread(block_, 1, sizeof block_, file_);
    if (got_ == 0 && std::ferror(file_))
        error_ = errno != 0 ? errno : EIO;
    // The subtraction cannot wrap: read_ stays within limit_ until too_long_ stops further reads.
    too_long_ = got_ > limit_ - read_;
    read_ += got_;
    if (too_long_)
        got_ = 0;
}
