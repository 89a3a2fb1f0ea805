// The JSON values a timeline's reader takes from RapidJSON's events,
// which keep what a message needs (a number as it was written): a scalar,
// and the small tree of what the document says of the run beside its
// events.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace timeline_reading {

// A scalar as the reader needs it, or what kind of container a value is:
// its text as the file has it (a string's value, a number's digits, so
// that a message shows it as written, a boolean's word).
struct Scalar {
    enum class Kind { null, boolean, number, string, object, array } kind = Kind::null;
    std::string text;

    bool is_object() const { return kind == Kind::object; }
    bool is_array() const { return kind == Kind::array; }
    bool is_string() const { return kind == Kind::string; }
    bool is_boolean() const { return kind == Kind::boolean; }
    bool is_number() const { return kind == Kind::number; }
    bool truth() const { return text == "true"; }
    double number() const
    {
        double result = 0;
        std::from_chars(text.data(), text.data() + text.size(), result);
        return result;
    }
    // A number written as an integer that 64 bits hold, signed or not, into
    // one of the two; a larger one is a number, as JSON parsers read it, but
    // no integer.
    bool is_integer(long long *signed_value = nullptr,
                    unsigned long long *unsigned_value = nullptr) const
    {
        // A fraction or an exponent stops from_chars before the end.
        if (kind != Kind::number)
            return false;
        const char *last = text.data() + text.size();
        long long low = 0;
        unsigned long long high = 0;
        std::from_chars_result read = text[0] == '-' ? std::from_chars(text.data(), last, low)
                                                     : std::from_chars(text.data(), last, high);
        bool fits = read.ptr == last && read.ec == std::errc();
        if (signed_value != nullptr)
            *signed_value = low;
        if (unsigned_value != nullptr)
            *unsigned_value = high;
        return fits;
    }
};

// A JSON value with its members, for what the document says of the run:
// an object its members and an array its elements, in order. The events
// are never read into one (timeline_events.hpp has their record).
struct Value : Scalar {
    using Member = std::pair<std::string, Value>;  // an array's with no key

    const Member *begin() const { return slots_.data(); }
    const Member *end() const { return slots_.data() + used_; }
    std::size_t size() const { return used_; }

    // Makes this value KIND with TEXT and no members, keeping the room.
    void reset(Kind made, std::string_view made_text = {})
    {
        kind = made;
        text.assign(made_text.data(), made_text.size());
        used_ = 0;
    }
    // A new last member under KEY, to be reset; the room of one that was
    // there before is kept.
    Value &append(std::string_view key)
    {
        if (used_ == slots_.size())
            slots_.emplace_back();
        Member &member = slots_[used_++];
        if (member.first != key)
            member.first.assign(key.data(), key.size());
        return member.second;
    }

    // The member of that key, the last when there are several, as JSON
    // parsers keep; null when there is none.
    const Value *find(std::string_view key) const
    {
        for (const Member *member = end(); member != begin();)
            if ((--member)->first == key)
                return &member->second;
        return nullptr;
    }
    Value *find(std::string_view key)
    {
        for (Member *member = slots_.data() + used_; member != slots_.data();)
            if ((--member)->first == key)
                return &member->second;
        return nullptr;
    }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

  private:
    std::vector<Member> slots_;  // the first used_ of them are the members
    std::size_t used_ = 0;
};

}  // namespace timeline_reading
