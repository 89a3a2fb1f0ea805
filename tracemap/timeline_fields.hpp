// The checks of a timeline's fields, each of its type and range, that
// refuse a file with a message naming the event and the field: the reader
// of the events and the reader of what the file says of the run share
// them, so that a field is judged and worded alike wherever it is.
#pragma once

#include <string>

#include "input.hpp"
#include "json_value.hpp"

namespace timeline_reading {

// Where a fault is: the file, the event's number and what it is.
using Place = TimelineEvent;

// Throws InputError: "el timeline PATH WHY".
[[noreturn]] void refuse(const std::string &path, const std::string &why);

// The member of that key when it is a string; null when not.
const std::string *text_member(const Value &object, const char *key);

// An integer from `low` to `high` (high >= 0), into `result`: a value past
// them, even past 64 bits, is refused, never cut to fit.
bool integer_in(const Value &value, long long low, long long high, long long &result);

// The member of that key, an integer from `low` to `high`, or the event
// refused.
long long integer(const Value &object, const char *key, long long low, long long high,
                  const Place &place);

// The member of that key, a time in microseconds, exact in units of
// 1/1024 µs and within the bound every time has; or the event refused.
double microseconds(const Value &event, const char *key, const Place &place);

// The event's args, an object; or the event refused.
const Value &args_of(const Value &event, const Place &place);

}  // namespace timeline_reading
