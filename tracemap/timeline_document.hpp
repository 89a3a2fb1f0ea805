// What a timeline says as a whole, checked once all of it has been read:
// the version of its format, its members, and what otherData says of the
// run and the recorder. The version is judged first, since a file of
// another version may differ in anything else.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "json_value.hpp"
#include "run.hpp"

namespace timeline_reading {

// The refusal of a timeline that lost `dropped` events (more than 0) when
// it cannot be read as it is, or is to be compared with a trace: what a
// fault in it would blame may be the loss.
std::string incomplete(long long dropped);

// Whether `key` names a member of a timeline's document.
bool is_document_member(const std::string &key);

// Whether `key` names a member of otherData that read_document reads: the
// reader keeps no other.
bool is_other_data_member(const std::string &key);

// What otherData's unseen lists, taken as it is parsed: each name once, in
// the order it first comes, up to max_names, and how many names the list
// gives past those, counted and not kept; so that a list of millions takes
// no more room than a short one. A recorder names at most a dozen things.
class UnseenNames {
  public:
    static constexpr std::size_t max_names = 16;

    // An element of the list: `text` when it is a string, `name` its text.
    void add(bool text, std::string_view name)
    {
        if (!text) {
            all_texts_ = false;
            return;
        }
        for (const std::string &kept : names_)
            if (kept == name)
                return;
        if (names_.size() < max_names)
            names_.emplace_back(name);
        else
            more_++;
    }
    // A new list, which replaces the one before (otherData gave it twice).
    void clear() { *this = UnseenNames(); }

    bool all_texts() const { return all_texts_; }
    const std::vector<std::string> &names() const { return names_; }
    long long more() const { return more_; }

  private:
    std::vector<std::string> names_;
    long long more_ = 0;
    bool all_texts_ = true;
};

// The run and the recorder that the document `document` tells of, with no
// regions yet; `unseen` holds what its otherData's unseen listed, which
// the document keeps as an empty array. `foreign`: whether the document
// had a member that no timeline has, or one twice. Throws InputError,
// naming the file `path`, at the first fault.
Timeline read_document(const Value &document, const UnseenNames &unseen, bool foreign,
                       const std::string &path);

}  // namespace timeline_reading
