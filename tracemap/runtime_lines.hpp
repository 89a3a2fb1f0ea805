// The lines that the OpenMP runtimes write themselves, on standard output or
// on a standard error merged into it: they are no program's, and a run that
// has them is still a real run.
#pragma once

#include <string>

class RuntimeLines {
  public:
    // Whether line `text` is the runtime's. A blank line right after the
    // runtime's lines is theirs; any other is held back: it is the runtime's
    // when the line after it is, and bad input otherwise. Throws
    // InputError for that, for more runtime lines than any run has, and for
    // a runtime block that never ends.
    bool take(const std::string &text, int number);

    // At the end of the input: a block left open, or a blank line held
    // back, is bad input.
    void finish(int last_line) const;

    int count() const { return count_; }

  private:
    bool starts_or_continues_block(const std::string &text, int number);

    int count_ = 0;
    int held_blank_ = 0;               // line number of a blank line held back
    bool after_runtime_ = false;       // the last line was the runtime's
    const char *block_end_ = nullptr;  // the line that closes the block we are in
    int block_start_ = 0;
};
