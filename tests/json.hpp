// JSON as the tests read, edit and write it: with RapidJSON, as tracemap
// reads it. A member the test counts on that is not there, or a value of
// another type, throws, naming what was there instead: the test fails with
// that message, as it fails on any exception.
#pragma once

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>
#include <type_traits>
#include <utility>

using JsonValue = rapidjson::Value;

// A JSON document that owns its values: parsed, or built from what a test
// writes (1, "text", nullptr, {1, 2} for an array, Json::object({{"key", 1}})
// for an object); copied whole; edited in place through the members below,
// which allocate in the document.
class Json : public rapidjson::Document {
  public:
    Json() = default;
    Json(std::nullptr_t) {}
    Json(bool value) { SetBool(value); }
    Json(int value) { SetInt(value); }
    Json(long long value) { SetInt64(value); }
    Json(double value) { SetDouble(value); }
    Json(const char *text) { SetString(text, GetAllocator()); }
    Json(const std::string &text) { SetString(text, GetAllocator()); }
    Json(std::initializer_list<Json> elements);  // an array
    Json(const JsonValue &value) { CopyFrom(value, GetAllocator()); }
    Json(const Json &other) : Json(static_cast<const JsonValue &>(other)) {}
    Json(Json &&) = default;
    Json &operator=(const Json &other);
    Json &operator=(Json &&) = default;
    ~Json() = default;

    static Json array(std::initializer_list<Json> elements = {}) { return Json(elements); }
    static Json object(std::initializer_list<std::pair<std::string, Json>> members = {});

    // Member `key` of `object`, a value of this document, made `value`;
    // added at the end when it has none.
    void set(JsonValue &object, const std::string &key, const Json &value);
    // `target`, a value of this document, made `value`.
    void assign(JsonValue &target, const Json &value);
    // `value` added at the end of `array`, a value of this document.
    void append(JsonValue &array, const Json &value);
};

// The JSON `text` of `what`: a parse error fails the test, saying what and
// where, and leaves a null document.
Json parse_json(const std::string &text, const std::string &what);

// The file at `path`, parsed: one that cannot be read or parsed fails the
// test.
Json read_json(const std::string &path);

// `value` as compact JSON text.
std::string dump(const JsonValue &value);

// Member `key` of `object`; throws for a value that is no object, or has
// no such member.
const JsonValue &member(const JsonValue &object, const char *key);
JsonValue &member(JsonValue &object, const char *key);

// The member down the path of `keys`: at(event, "args", "first").
template <typename... Keys>
const JsonValue &at(const JsonValue &value, const char *key, const Keys &...keys)
{
    if constexpr (sizeof...(keys) == 0)
        return member(value, key);
    else
        return at(member(value, key), keys...);
}
template <typename... Keys> JsonValue &at(JsonValue &value, const char *key, const Keys &...keys)
{
    if constexpr (sizeof...(keys) == 0)
        return member(value, key);
    else
        return at(member(value, key), keys...);
}

// Whether `value` is an object with member `key`.
bool has(const JsonValue &value, const char *key);

// The elements of `array`; throws for a value that is no array.
JsonValue::ConstArray elements(const JsonValue &array);
JsonValue::Array elements(JsonValue &array);

// Element `index` of `array` taken out, the ones after it moved up; throws
// when there is none.
void erase(JsonValue &array, std::size_t index);

// Throws, naming `value` and the `type` it is not, unless it `holds` one.
void expect_type(const JsonValue &value, bool holds, const char *type);

// `value`, or the member down the path of `keys`, as a T: an int, a
// double (of any number), a bool, a std::string or a std::uint64_t;
// throws for a value of another type.
template <typename T, typename... Keys> T get(const JsonValue &value, const Keys &...keys)
{
    if constexpr (sizeof...(keys) > 0) {
        return get<T>(at(value, keys...));
    } else if constexpr (std::is_same_v<T, int>) {
        expect_type(value, value.IsInt(), "an int");
        return value.GetInt();
    } else if constexpr (std::is_same_v<T, double>) {
        expect_type(value, value.IsNumber(), "a number");
        return value.GetDouble();
    } else if constexpr (std::is_same_v<T, bool>) {
        expect_type(value, value.IsBool(), "true or false");
        return value.GetBool();
    } else if constexpr (std::is_same_v<T, std::string>) {
        expect_type(value, value.IsString(), "a string");
        return std::string(value.GetString(), value.GetStringLength());
    } else {
        static_assert(std::is_same_v<T, std::uint64_t>, "a type JSON holds");
        expect_type(value, value.IsUint64(), "an unsigned 64-bit integer");
        return value.GetUint64();
    }
}

// Member `key` of `object` as a T, or `fallback` where it has none;
// throws for a value that is no object.
template <typename T> T value_or(const JsonValue &object, const char *key, const T &fallback)
{
    expect_type(object, object.IsObject(), "an object");
    return object.HasMember(key) ? get<T>(object, key) : fallback;
}

namespace rapidjson {
// A value as a failing test prints it: its JSON.
std::ostream &operator<<(std::ostream &out, const Value &value);
}  // namespace rapidjson
