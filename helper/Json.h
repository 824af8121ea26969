#pragma once
// The JSON value the helper reads requests into and writes replies and saved files from: a thin
// typed layer over nlohmann-json (members keep their order, so replies read as they are built).

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::helper {

class JsonValue {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };
    using Array = std::vector<JsonValue>;
    // A key read twice resolves to its last occurrence.
    using Object = std::vector<std::pair<std::string, JsonValue>>;

    JsonValue() = default;
    JsonValue(bool value)
        : value_(value) {}
    JsonValue(std::int64_t value)
        : value_(value) {}
    JsonValue(int value)
        : value_(static_cast<std::int64_t>(value)) {}
    JsonValue(double value)
        : value_(value) {}
    JsonValue(std::string value)
        : value_(std::move(value)) {}
    JsonValue(std::string_view value)
        : value_(std::string(value)) {}
    JsonValue(const char* value)
        : value_(std::string(value)) {}
    JsonValue(const Array& elements);
    JsonValue(const Object& members);

    static JsonValue object() { return JsonValue(nlohmann::ordered_json::object()); }
    static JsonValue array() { return JsonValue(nlohmann::ordered_json::array()); }

    Type type() const;
    bool isObject() const { return value_.is_object(); }
    bool isArray() const { return value_.is_array(); }
    bool isString() const { return value_.is_string(); }
    bool isBool() const { return value_.is_boolean(); }
    bool isNumber() const { return value_.is_number(); }

    // Accessors of the matching type; calling one on another type is a programming error.
    bool asBool() const { return value_.get<bool>(); }
    const std::string& asString() const { return value_.get_ref<const std::string&>(); }
    // Copies of the elements and members, in their order.
    Array asArray() const;
    Object asObject() const;
    // The number as written when it was an integer literal (no fraction, no exponent) in range.
    std::optional<std::int64_t> asInteger() const;

    // Typed member reads: nullopt when absent, of another type, or when this is not an object.
    std::optional<bool> boolMember(std::string_view key) const;
    std::optional<std::string> stringMember(std::string_view key) const;
    std::optional<std::int64_t> integerMember(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArrayMember(std::string_view key) const;

    // Object building: replaces an existing member or appends a new one.
    JsonValue& set(std::string_view key, JsonValue value);

private:
    explicit JsonValue(nlohmann::ordered_json value)
        : value_(std::move(value)) {}
    const nlohmann::ordered_json* member(std::string_view key) const;

    nlohmann::ordered_json value_;

    friend JsonValue parseJson(std::string_view text, std::size_t maxDepth);
    friend std::string toJson(const JsonValue& value);
};

// Strict RFC 8259 parse of one value (valid UTF-8, no trailing data but white space), at most
// `maxDepth` nested arrays and objects. Throws JsonError.
JsonValue parseJson(std::string_view text, std::size_t maxDepth = 64);

// Compact text; bytes that are not UTF-8 become U+FFFD, so the text is always valid JSON.
std::string toJson(const JsonValue& value);

} // namespace tarnwick::helper
