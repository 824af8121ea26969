/*
 * Decides what type a YAML scalar's text has and turns that text into a value. resolvePlain tries
 * null first, then the Boolean, integer and float parsers in that order, and calls whatever is
 * left a string; the parsers therefore serve both as tests and as converters, and an empty
 * optional means "not of this form". typeOfTag and tagOfType translate between explicit tags and
 * the same set of types. The functions share no state, so the outcome depends on the text alone.
 */
#include "common/yaml/ScalarResolver.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>

namespace tarnwick::yaml {

namespace {

// Works on plain char without the locale, and bytes above 127, which may be negative, are simply
// not digits; std::isdigit would need a cast for those.
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The comparison is exact and case-sensitive, so the callers list each spelling they accept:
// "True" matches, "tRUE" does not.
bool anyOf(std::string_view text, std::initializer_list<std::string_view> options) {
    for (auto option : options) {
        if (text == option) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<bool> parseBool(std::string_view text) {
    if (anyOf(text, {"true", "True", "TRUE"})) {
        return true;
    }
    if (anyOf(text, {"false", "False", "FALSE"})) {
        return false;
    }
    return std::nullopt;
}

// Strips one sign, then a base prefix, then reads the digits as unsigned: "-0x1F" becomes base 16,
// "1F", magnitude 31, result -31. Because the magnitude is unsigned, from_chars refuses a second
// minus sign, as in "--5". A leading zero alone does not change the base, so "010" is ten.
std::optional<std::int64_t> parseInt(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    // The size test asks for at least one character after the prefix. A bare "0x" stays decimal
    // and fails below, where reading stops at the "x"; an upper-case "0X1F" fails the same way.
    if (text.size() > 2 && text[0] == '0') {
        switch (text[1]) {
        case 'x':
            base = 16;
            break;
        case 'o':
            base = 8;
            break;
        case 'b':
            base = 2;
            break;
        default:
            break;
        }
        if (base != 10) {
            text.remove_prefix(2);
        }
    }
    // Reached by empty text and by a lone sign.
    if (text.empty()) {
        return std::nullopt;
    }
    // Magnitude first, so that the most negative value still fits.
    std::uint64_t magnitude = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, magnitude, base);
    // The second test rejects leftovers: "12ab" reads 12 without an error but stops at "a". The
    // first also covers digits that overflow 64 bits.
    if (ec != std::errc() || ptr != end) {
        return std::nullopt;
    }
    constexpr auto maxPositive = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) {
            return std::nullopt;
        }
        // The magnitude 9223372036854775808 has no positive int64 counterpart to negate, so the
        // minimum is returned directly.
        return magnitude == maxPositive + 1 ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > maxPositive) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(magnitude);
}

// Checks the whole text against the grammar before converting, because from_chars would also take
// words such as "inf" and "nan", which are plain strings here.
std::optional<double> parseFloat(std::string_view text) {
    if (anyOf(text, {".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"})) {
        return std::numeric_limits<double>::infinity();
    }
    if (anyOf(text, {"-.inf", "-.Inf", "-.INF"})) {
        return -std::numeric_limits<double>::infinity();
    }
    if (anyOf(text, {".nan", ".NaN", ".NAN"})) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    // [-+]? ( \. [0-9]+ | [0-9]+ ( \. [0-9]* )? ) ( [eE] [-+]? [0-9]+ )?
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        ++i;
    }
    std::size_t intDigits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++intDigits;
    }
    std::size_t fracDigits = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++fracDigits;
        }
    }
    // One digit on either side of the point is enough: "1." and ".5" pass, while "." and "e5" end
    // here.
    if (intDigits == 0 && fracDigits == 0) {
        return std::nullopt;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
            ++i;
        }
        std::size_t expDigits = 0;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0) {
            return std::nullopt;
        }
    }
    if (i != text.size()) {
        return std::nullopt;
    }
    std::string_view number = text;
    // from_chars accepts a leading minus but no leading plus.
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
    }
    double value = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec == std::errc::result_out_of_range) {
        // Overflow reads as infinity, underflow as zero, as strtod does.
        return std::strtod(std::string(number).c_str(), nullptr);
    }
    if (ec != std::errc() || ptr != number.data() + number.size()) {
        return std::nullopt;
    }
    return value;
}

bool isLegacyBool(std::string_view text) {
    return anyOf(text, {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No", "NO", "on", "On", "ON", "off",
                        "Off", "OFF"});
}

// The order matters: "12" also satisfies parseFloat, so integers must be tried first. A decimal
// integer outside the int64 range, such as 9223372036854775808, fails parseInt and resolves to
// Float.
ScalarType resolvePlain(std::string_view text) {
    if (text.empty() || anyOf(text, {"~", "null", "Null", "NULL"})) {
        return ScalarType::Null;
    }
    if (parseBool(text)) {
        return ScalarType::Bool;
    }
    if (parseInt(text)) {
        return ScalarType::Int;
    }
    if (parseFloat(text)) {
        return ScalarType::Float;
    }
    return ScalarType::String;
}

// Tags are compared in their full form, so a shorthand such as "!!int" counts as Other, and so do
// the sequence, mapping and merge tags.
ScalarType typeOfTag(std::string_view tag) {
    if (tag == kNullTag) {
        return ScalarType::Null;
    }
    if (tag == kBoolTag) {
        return ScalarType::Bool;
    }
    if (tag == kIntTag) {
        return ScalarType::Int;
    }
    if (tag == kFloatTag) {
        return ScalarType::Float;
    }
    // "!" is the non-specific tag of quoted scalars: a string.
    if (tag == kStrTag || tag == "!") {
        return ScalarType::String;
    }
    return ScalarType::Other;
}

std::string_view tagOfType(ScalarType type) {
    switch (type) {
    case ScalarType::Null:
        return kNullTag;
    case ScalarType::Bool:
        return kBoolTag;
    case ScalarType::Int:
        return kIntTag;
    case ScalarType::Float:
        return kFloatTag;
    case ScalarType::String:
        return kStrTag;
    case ScalarType::Other:
        break;
    }
    return {};
}

std::string_view typeName(ScalarType type) {
    switch (type) {
    case ScalarType::Null:
        return "null";
    case ScalarType::Bool:
        return "bool";
    case ScalarType::Int:
        return "int";
    case ScalarType::Float:
        return "float";
    case ScalarType::String:
        return "string";
    case ScalarType::Other:
        break;
    }
    return "tagged scalar";
}

} // namespace tarnwick::yaml
