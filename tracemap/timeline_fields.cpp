#include "timeline_fields.hpp"

#include <cmath>
#include <cstddef>
#include <string>
#include <type_traits>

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
    // Most are a few digits, read here; a sign, an exponent or a long one
    // by from_chars.
    if (const std::string &text = value.text;
        value.kind == Scalar::Kind::number && !text.empty() && text.size() <= 18) {
        long long number = 0;
        std::size_t at = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; at++)
            number = number * 10 + (text[at] - '0');
        if (at == text.size()) {
            result = number;
            return number >= low && number <= high;
        }
    }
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
    const char *digits = at;
    for (; at < end && *at >= '0' && *at <= '9' && at - digits < 13; at++)
        whole = whole * 10 + (*at - '0');
    if (at == digits)
        return false;
    long long fraction = 0;
    int places = 0;
    if (at < end && *at == '.') {
        for (at++; at < end && *at >= '0' && *at <= '9' && places < 10; at++, places++)
            fraction = fraction * 10 + (*at - '0');
        if (places == 0)
            return false;
    }
    if (at != end)
        return false;
    // The fraction in units: fraction · 1024 / 10^places, when that is
    // whole. Each power of ten a constant, so that no division is made.
    long long scaled = fraction * 1024, units = 0;
    auto in_units = [&](auto scale) {
        units = scaled / scale;
        return units * scale == scaled;
    };
    bool exact = false;
    switch (places) {
    case 0:
        exact = true;
        break;
    case 1:
        exact = in_units(std::integral_constant<long long, 10>());
        break;
    case 2:
        exact = in_units(std::integral_constant<long long, 100>());
        break;
    case 3:
        exact = in_units(std::integral_constant<long long, 1000>());
        break;
    case 4:
        exact = in_units(std::integral_constant<long long, 10000>());
        break;
    case 5:
        exact = in_units(std::integral_constant<long long, 100000>());
        break;
    case 6:
        exact = in_units(std::integral_constant<long long, 1000000>());
        break;
    case 7:
        exact = in_units(std::integral_constant<long long, 10000000>());
        break;
    case 8:
        exact = in_units(std::integral_constant<long long, 100000000>());
        break;
    case 9:
        exact = in_units(std::integral_constant<long long, 1000000000>());
        break;
    default:
        exact = in_units(std::integral_constant<long long, 10000000000>());
        break;
    }
    units += whole * 1024;
    if (!exact || units > static_cast<long long>(max_microseconds * units_per_microsecond))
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
