/*
 * Builds, edits, parses and looks up JSON values on top of RapidJSON. Edits copy the incoming
 * value into the allocator of the document they are called on, so the value edited must belong to
 * that document. Lookups and edits that need an object or array check the type first and throw
 * with a shortened dump of what they found, while parsing and file errors are recorded as test
 * failures and yield null.
 */
#include "json.hpp"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>

namespace {

// Enough of `value` to recognise it by in a failure: a whole timeline
// would bury the message.
std::string excerpt(const JsonValue &value)
{
    constexpr std::size_t shown = 300;
    std::string text = dump(value);
    return text.size() <= shown ? text : text.substr(0, shown) + "…";
}

}  // namespace

Json::Json(std::initializer_list<Json> elements)
{
    // A default document is null, which append() would refuse; an empty list thus still gives an
    // empty array.
    SetArray();
    for (const Json &element : elements)
        append(*this, element);
}

Json &Json::operator=(const Json &other)
{
    // CopyFrom destroys the old value before copying, so copying from itself would read what it
    // had just destroyed.
    if (this != &other)
        CopyFrom(other, GetAllocator());
    return *this;
}

Json Json::object(std::initializer_list<std::pair<std::string, Json>> members)
{
    Json made;
    made.SetObject();
    // `made` is both the owner of the memory and the object edited. A repeated key keeps its first
    // position and takes the last value.
    for (const auto &[key, value] : members)
        made.set(made, key, value);
    return made;
}

void Json::set(JsonValue &object, const std::string &key, const Json &value)
{
    if (!object.IsObject())
        throw std::domain_error("no member " + key + " can be set in " + excerpt(object) +
                                ", which is no object");
    // `value` lives in another document's allocator and may die before this one, hence the deep
    // copy. RapidJSON then moves from `copy`, leaving it null, so it can't be used afterwards.
    JsonValue copy(value, GetAllocator());
    auto found = object.FindMember(key);
    if (found != object.MemberEnd())
        found->value = copy;
    else
        object.AddMember(JsonValue(key, GetAllocator()), copy, GetAllocator());
}

void Json::assign(JsonValue &target, const Json &value) { target.CopyFrom(value, GetAllocator()); }

void Json::append(JsonValue &array, const Json &value)
{
    expect_type(array, array.IsArray(), "an array");
    JsonValue copy(value, GetAllocator());
    array.PushBack(copy, GetAllocator());
}

Json parse_json(const std::string &text, const std::string &what)
{
    Json parsed;
    // Numbers read exactly, as strtod reads them, so that a value written
    // back is the one the file had.
    parsed.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
    if (parsed.HasParseError()) {
        // ADD_FAILURE doesn't stop the test, so the caller goes on with a null, on which member()
        // throws.
        ADD_FAILURE() << what
                      << " is not JSON: " << rapidjson::GetParseError_En(parsed.GetParseError())
                      << " (at byte " << parsed.GetErrorOffset() << ")";
        parsed.SetNull();
    }
    return parsed;
}

Json read_json(const std::string &path)
{
    std::ifstream file(path);
    if (!file) {
        ADD_FAILURE() << "cannot read " << path;
        return Json();
    }
    return parse_json(std::string(std::istreambuf_iterator<char>(file), {}), path);
}

std::string dump(const JsonValue &value)
{
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    // The writer returns false for a NaN or an infinity, which stops the walk with the text
    // incomplete.
    if (!value.Accept(writer))
        throw std::domain_error("a value JSON cannot hold (NaN or infinite)");
    return std::string(text.GetString(), text.GetSize());
}

const JsonValue &member(const JsonValue &object, const char *key)
{
    if (!object.IsObject())
        throw std::out_of_range(std::string("no member ") + key + " in " + excerpt(object) +
                                ", which is no object");
    auto found = object.FindMember(key);
    if (found == object.MemberEnd())
        throw std::out_of_range(std::string("no member ") + key + " in " + excerpt(object));
    return found->value;
}

JsonValue &member(JsonValue &object, const char *key)
{
    // Casting const away is sound because `object` came in as non-const.
    return const_cast<JsonValue &>(member(static_cast<const JsonValue &>(object), key));
}

bool has(const JsonValue &value, const char *key)
{
    return value.IsObject() && value.HasMember(key);
}

JsonValue::ConstArray elements(const JsonValue &array)
{
    expect_type(array, array.IsArray(), "an array");
    return array.GetArray();
}

JsonValue::Array elements(JsonValue &array)
{
    expect_type(array, array.IsArray(), "an array");
    return array.GetArray();
}

void erase(JsonValue &array, std::size_t index)
{
    expect_type(array, array.IsArray(), "an array");
    if (index >= array.Size())
        throw std::out_of_range("no element " + std::to_string(index) + " in " + excerpt(array));
    // Later elements shift down: after erasing 1 from [a, b, c], c is at 1, so erase several from
    // the highest index down.
    array.Erase(array.Begin() + index);
}

void expect_type(const JsonValue &value, bool holds, const char *type)
{
    // The excerpt is built only on failure, so passing checks never serialise the value.
    if (!holds)
        throw std::domain_error(excerpt(value) + " is not " + type);
}

namespace rapidjson {
// Declared in RapidJSON's namespace because argument-dependent lookup, by which GoogleTest finds
// it, searches there: JsonValue is only an alias.
std::ostream &operator<<(std::ostream &out, const Value &value) { return out << dump(value); }
}  // namespace rapidjson
