#include "timeline_fields.hpp"

#include <cmath>
#include <string>

#include "input.hpp"
#include "json_value.hpp"

namespace timeline_reading {

namespace {

// Every time is an exact multiple of 1/1024 µs. Up to 2^42 µs (51 days) a
// time plus a duration stays exact in a double, so events that share a
// boundary share it exactly.
constexpr double units_per_microsecond = 1024;
constexpr double max_microseconds = 4398046511104.0;

}  // namespace

[[noreturn]] void refuse(const std::string &path, const std::string &why)
{
    throw InputError(0, "el timeline " + path + " " + why);
}

const std::string *text_member(const Value &object, const char *key)
{
    const Value *value = object.find(key);
    return value != nullptr && value->is_string() ? &value->text : nullptr;
}

bool integer_in(const Scalar &value, long long low, long long high, long long &result)
{
    long long negative = 0;
    unsigned long long number = 0;
    if (!value.is_integer(&negative, &number))
        return false;
    if (value.text[0] != '-') {
        if (number > static_cast<unsigned long long>(high))
            return false;
        result = static_cast<long long>(number);
    } else {
        result = negative;
    }
    return result >= low && result <= high;
}

long long integer(const Scalar *value, const char *key, long long low, long long high,
                  const Place &place)
{
    long long result = 0;
    if (value != nullptr && integer_in(*value, low, high, result))
        return result;
    if (value == nullptr || !value->is_integer())
        place.refuse(std::string("no tiene «") + key + "» entero");
    place.refuse(std::string("tiene «") + key + "» " + value->text + ", fuera del rango de " +
                 std::to_string(low) + " a " + std::to_string(high));
}

namespace {

// A time as recorders write it, digits with at most ten after the point
// (1/1024 µs is 0.0009765625), into `time` when it is exact in units of
// 1/1024 µs and within the bound: then it is the double that the digits
// name, as from_chars would read it, found without reading a double.
// False for any other text, which the general reading judges.
bool plain_microseconds(const std::string &text, double &time)
{
    const char *at = text.data(), *end = at + text.size();
    long long whole = 0;
    int digits = 0;
    for (; at < end && *at >= '0' && *at <= '9'; at++)
        if (++digits > 13)
            return false;
        else
            whole = whole * 10 + (*at - '0');
    if (digits == 0)
        return false;
    long long fraction = 0, scale = 1;
    if (at < end && *at == '.') {
        for (at++; at < end && *at >= '0' && *at <= '9'; at++) {
            if (scale == 10000000000LL)
                return false;
            fraction = fraction * 10 + (*at - '0');
            scale *= 10;
        }
        if (scale == 1)
            return false;
    }
    // The fraction is of whole units when fraction · 1024 / scale is whole.
    if (at != end || fraction * 1024 % scale != 0)
        return false;
    long long units = whole * 1024 + fraction * 1024 / scale;
    if (units > static_cast<long long>(max_microseconds * units_per_microsecond))
        return false;
    time = static_cast<double>(units) / units_per_microsecond;
    return true;
}

}  // namespace

double microseconds(const Scalar *value, const char *key, const Place &place)
{
    if (double time = 0;
        value != nullptr && value->is_number() && plain_microseconds(value->text, time))
        return time;
    if (value == nullptr || !value->is_number())
        place.refuse(std::string("no tiene «") + key + "» numérico");
    double time = value->number();
    if (!(time >= 0 && time <= max_microseconds))
        place.refuse(std::string("tiene «") + key + "» " + value->text +
                     ", fuera del rango de 0 a 4398046511104 µs");
    double units = time * units_per_microsecond;
    if (units != std::floor(units))
        place.refuse(std::string("tiene «") + key + "» " + value->text +
                     ", que no es un múltiplo exacto de 1/1024 µs");
    return time;
}

}  // namespace timeline_reading
