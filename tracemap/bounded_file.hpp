// A file's bytes for RapidJSON's parser, a block at a time and no more
// than a bound: a timeline is parsed as it is read, so that what tracemap
// keeps is the events read, never the text, and a path that names
// something without end (a pipe, a FIFO, /dev/zero) stops at the bound.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

// A stream as RapidJSON reads one: past the bound, or at a read's
// failure, the text ends, and the reason is kept.
class BoundedFile {
  public:
    using Ch = char;

    // Opens `path` to read at most `limit` bytes of it; error() says why
    // it could not be opened.
    BoundedFile(const std::string &path, std::size_t limit);
    BoundedFile(const BoundedFile &) = delete;
    BoundedFile &operator=(const BoundedFile &) = delete;
    ~BoundedFile();

    Ch Peek() const { return at_ < got_ ? block_[at_] : '\0'; }
    Ch Take()
    {
        if (at_ >= got_)
            return '\0';
        Ch byte = block_[at_++];
        if (at_ == got_)
            fill();
        return byte;
    }
    std::size_t Tell() const { return read_ - got_ + at_; }
    // Writing is for in-place parsing only, which this stream is not for.
    Ch *PutBegin() { return nullptr; }
    void Put(Ch /*byte*/) {}
    void Flush() {}
    std::size_t PutEnd(Ch * /*begin*/) { return 0; }

    bool opened() const { return file_ != nullptr; }
    bool too_long() const { return too_long_; }
    // The errno of the failed open or read; 0 when none failed.
    int error() const { return error_; }

  private:
    void fill();

    std::FILE *file_;
    std::size_t limit_;
    char block_[65536];
    std::size_t got_ = 0, at_ = 0, read_ = 0;
    bool too_long_ = false;
    int error_ = 0;
};
