/*
 * Wraps nlohmann's ordered_json for requests and replies. Parsing turns the library's exceptions
 * into JsonError, and the typed lookups go through member() and answer nullopt for a missing key
 * and a wrong type alike, so handlers need no type checks of their own first.
 */
#include "helper/Json.h"

#include "helper/HelperError.h"

#include <limits>

namespace tarnwick::helper {

namespace {
using Json = nlohmann::ordered_json;
} // namespace

JsonValue::JsonValue(const Array& elements)
    : value_(Json::array()) {
    for (const JsonValue& element : elements)
        value_.push_back(element.value_);
}

JsonValue::JsonValue(const Object& members)
    : value_(Json::object()) {
    // A name given twice keeps its first place and takes the last value: a=1, b=2, a=3 gives
    // {"a":3,"b":2}.
    for (const auto& [name, member] : members)
        value_[name] = member.value_;
}

JsonValue::Type JsonValue::type() const {
    switch (value_.type()) {
    case Json::value_t::boolean:
        return Type::Bool;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return Type::Number;
    case Json::value_t::string:
        return Type::String;
    case Json::value_t::array:
        return Type::Array;
    case Json::value_t::object:
        return Type::Object;
    default:
        return Type::Null;
    }
}

JsonValue::Array JsonValue::asArray() const {
    Array elements;
    for (const Json& element : value_)
        elements.push_back(JsonValue(element));
    return elements;
}

JsonValue::Object JsonValue::asObject() const {
    Object members;
    for (const auto& [name, member] : value_.items())
        members.emplace_back(name, JsonValue(member));
    return members;
}

std::optional<std::int64_t> JsonValue::asInteger() const {
    // Tested first because is_number_integer() is true for unsigned numbers too, and reading those
    // as signed would wrap. 9223372036854775808, one above the largest int64, gives nullopt, and
    // so does 1.0, which is stored as a float.
    if (value_.is_number_unsigned()) {
        const auto number = value_.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(number);
    }
    if (value_.is_number_integer())
        return value_.get<std::int64_t>();
    return std::nullopt;
}

// The pointer leads into value_, so it holds only while this value is neither changed nor
// destroyed. A value that is not an object has no members, which lets callers look up a key before
// checking the type.
const Json* JsonValue::member(std::string_view key) const {
    if (!value_.is_object())
        return nullptr;
    const auto it = value_.find(std::string(key));
    return it == value_.end() ? nullptr : &*it;
}

std::optional<bool> JsonValue::boolMember(std::string_view key) const {
    const Json* found = member(key);
    if (!found || !found->is_boolean())
        return std::nullopt;
    return found->get<bool>();
}

std::optional<std::string> JsonValue::stringMember(std::string_view key) const {
    const Json* found = member(key);
    if (!found || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

std::optional<std::int64_t> JsonValue::integerMember(std::string_view key) const {
    const Json* found = member(key);
    return found ? JsonValue(*found).asInteger() : std::nullopt;
}

std::optional<std::vector<std::string>> JsonValue::stringArrayMember(std::string_view key) const {
    const Json* found = member(key);
    if (!found || !found->is_array())
        return std::nullopt;
    std::vector<std::string> texts;
    for (const Json& element : *found) {
        // One element of another type voids the whole list: ["a",1] gives nullopt, while [] gives
        // an empty list.
        if (!element.is_string())
            return std::nullopt;
        texts.push_back(element.get<std::string>());
    }
    return texts;
}

JsonValue& JsonValue::set(std::string_view key, JsonValue value) {
    // Replaces the value of an existing key; a null value becomes an object here.
    value_[std::string(key)] = std::move(value.value_);
    return *this;
}

JsonValue parseJson(std::string_view text, std::size_t maxDepth) {
    // Depth 0 is the outermost value; nesting beyond the limit ends the parse at once.
    const Json::parser_callback_t limitDepth = [maxDepth](int depth, Json::parse_event_t event, Json&) {
        // With maxDepth 2, [[1]] passes, its arrays starting at depths 0 and 1, but the third
        // bracket of [[[1]]] is at depth 2 and throws. Scalars are not counted.
        if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= maxDepth)
            throw JsonError("nesting too deep");
        return true;
    };
    try {
        return JsonValue(Json::parse(text.begin(), text.end(), limitDepth));
    } catch (const Json::exception& e) {
        // The JsonError thrown by the depth check is not a library exception, so it passes this
        // handler unchanged.
        throw JsonError(e.what());
    }
}

std::string toJson(const JsonValue& value) {
    // Compact output on one line. Invalid UTF-8, say in an error text, is replaced; the library's
    // default would throw and lose the reply.
    return value.value_.dump(-1, ' ', false, Json::error_handler_t::replace);
}

} // namespace tarnwick::helper
