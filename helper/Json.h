#pragma once
// The small JSON value the helper reads requests into and writes replies and saved files from.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tarnwick::helper {

class JsonValue {
public:
    enum class Type { Null, Bool, Number, String, Array, Object };
    using Array = std::vector<JsonValue>;
    // Members keep their order; a key read twice resolves to its last occurrence.
    using Object = std::vector<std::pair<std::string, JsonValue>>;

    JsonValue() = default;
    JsonValue(bool value)
        : value_(value) {}
    JsonValue(std::int64_t value)
        : value_(Number{static_cast<double>(value), value, true}) {}
    JsonValue(int value)
        : JsonValue(static_cast<std::int64_t>(value)) {}
    JsonValue(double value)
        : value_(Number{value, 0, false}) {}
    JsonValue(std::string value)
        : value_(std::move(value)) {}
    JsonValue(std::string_view value)
        : value_(std::string(value)) {}
    JsonValue(const char* value)
        : value_(std::string(value)) {}
    JsonValue(Array value)
        : value_(std::move(value)) {}
    JsonValue(Object value)
        : value_(std::move(value)) {}

    static JsonValue object() { return JsonValue(Object{}); }
    static JsonValue array() { return JsonValue(Array{}); }

    Type type() const { return static_cast<Type>(value_.index()); }
    bool isObject() const { return type() == Type::Object; }
    bool isArray() const { return type() == Type::Array; }
    bool isString() const { return type() == Type::String; }
    bool isBool() const { return type() == Type::Bool; }
    bool isNumber() const { return type() == Type::Number; }

    // Accessors of the matching type; calling one on another type is a programming error.
    bool asBool() const { return std::get<bool>(value_); }
    const std::string& asString() const { return std::get<std::string>(value_); }
    const Array& asArray() const { return std::get<Array>(value_); }
    Array& asArray() { return std::get<Array>(value_); }
    const Object& asObject() const { return std::get<Object>(value_); }
    // The number as written when it was an integer literal (no fraction, no exponent) in range.
    std::optional<std::int64_t> asInteger() const;

    // Object member lookup; nullptr when absent or when this is not an object.
    const JsonValue* find(std::string_view key) const;
    // Typed member reads: nullopt when absent or of another type.
    std::optional<bool> boolMember(std::string_view key) const;
    std::optional<std::string> stringMember(std::string_view key) const;
    std::optional<std::int64_t> integerMember(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArrayMember(std::string_view key) const;

    // Object building: replaces an existing member or appends a new one.
    JsonValue& set(std::string_view key, JsonValue value);

private:
    struct Number {
        double value;
        std::int64_t integer;
        bool isInteger;
    };
    std::variant<std::monostate, bool, Number, std::string, Array, Object> value_;

    friend JsonValue parseNumberLiteral(std::string_view literal);
    friend void writeJson(std::string& out, const JsonValue& value);
};

// Strict RFC 8259 parse of one value (valid UTF-8, no trailing data but white space), at most
// `maxDepth` nested arrays and objects. Throws JsonError.
JsonValue parseJson(std::string_view text, std::size_t maxDepth = 64);

// Compact text; strings escaped so that any bytes stay valid JSON.
std::string toJson(const JsonValue& value);

} // namespace tarnwick::helper
