// The checks of a timeline's fields, each of its type and range, that
// refuse a file with a message naming the event and the field: the reader
// of the events and the reader of what the file says of the run share
// them, so that a field is judged and worded alike wherever it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "input.hpp"
#include "json_value.hpp"

namespace timeline_reading {

// Where a fault is: the file, the event's number and what it is.
using Place = TimelineEvent;

// The fields of one object of a timeline that the reader knows, each by
// its place in NAMES (Key's order): the last value each was given since
// clear(), as JSON parsers keep the last of a key given twice. Clearing
// keeps each field's room, so that reading an object allocates nothing
// once the first few have been read.
template <typename Key, std::size_t count> class Fields {
  public:
    explicit constexpr Fields(const std::string_view (&names)[count]) : names_(names) {}

    // The field of that name, or `count` for a name this object has none of.
    // Objects of one kind give their keys in one order, so that the key
    // that came after the last one in the object before is tried first: a
    // million events' keys are found at one comparison each, not a search.
    std::size_t index(std::string_view name)
    {
        std::size_t found = next_[last_];
        if (found == count || !same(names_[found], name)) {
            found = 0;
            while (found < count && !same(names_[found], name))
                found++;
            next_[last_] = found;
        }
        last_ = found;
        return found;
    }
    // The field at `index` given anew, to be written.
    Scalar &give(std::size_t index)
    {
        given_[index] = round_;
        return values_[index];
    }
    // No field given.
    void clear()
    {
        round_++;
        last_ = count;
    }

    const Scalar *find(Key key) const
    {
        auto k = static_cast<std::size_t>(key);
        return given_[k] == round_ ? &values_[k] : nullptr;
    }
    bool contains(Key key) const { return find(key) != nullptr; }
    // Its name, for messages: each of NAMES ends in a null character, as a
    // literal does.
    const char *name(Key key) const { return names_[static_cast<std::size_t>(key)].data(); }

  private:
    // The names are a few bytes long: compared in place, where a call of
    // memcmp for each key of a million events costs more.
    static bool same(std::string_view known, std::string_view name)
    {
        if (known.size() != name.size())
            return false;
        std::size_t at = 0;
        while (at < name.size() && name[at] == known[at])
            at++;
        return at == name.size();
    }

    const std::string_view (&names_)[count];
    Scalar values_[count];
    unsigned long long given_[count] = {};
    unsigned long long round_ = 1;
    // The field found last since clear(), `count` at the object's first
    // key or after an unknown one; and after each field (and after none),
    // the one found next the last time, `count` when it was unknown.
    std::size_t last_ = count;
    std::size_t next_[count + 1] = {};
};

// Throws InputError: "el timeline PATH WHY".
[[noreturn]] void refuse(const std::string &path, const std::string &why);

// The member of that key when it is a string; null when not.
const std::string *text_member(const Value &object, const char *key);
// The value when it is a string; null when not, or when there is none.
inline const std::string *text_of(const Scalar *value)
{
    return value != nullptr && value->is_string() ? &value->text : nullptr;
}
template <typename Key, std::size_t count>
const std::string *text_member(const Fields<Key, count> &object, Key key)
{
    return text_of(object.find(key));
}

// An integer from `low` to `high` (high >= 0), into `result`: a value past
// them, even past 64 bits, is refused, never cut to fit.
bool integer_in(const Scalar &value, long long low, long long high, long long &result);

// The value `value` of the member `key`, an integer from `low` to `high`,
// or the event refused; null when the member is not there.
long long integer(const Scalar *value, const char *key, long long low, long long high,
                  const Place &place);
template <typename Key, std::size_t count>
long long integer(const Fields<Key, count> &object, Key key, long long low, long long high,
                  const Place &place)
{
    return integer(object.find(key), object.name(key), low, high, place);
}

// The value `value` of the member `key`, a time in microseconds, exact in
// units of 1/1024 µs and within the bound every time has; or the event
// refused.
double microseconds(const Scalar *value, const char *key, const Place &place);
template <typename Key, std::size_t count>
double microseconds(const Fields<Key, count> &object, Key key, const Place &place)
{
    return microseconds(object.find(key), object.name(key), place);
}

}  // namespace timeline_reading
