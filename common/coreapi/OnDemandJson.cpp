/*
 * Reads typed values from JSON with simdjson's on-demand parser, which checks a value's text only
 * when that value is read. Callers open the root object, read or skip its values in document
 * order, then check that nothing follows. Failures go through fail() with the path of the value
 * concerned, and a value of another type is told apart from broken text. Skipping reads the values
 * too, so faults in ignored parts are still reported.
 */
#include "common/coreapi/OnDemandJson.h"

#include <cmath>

namespace tarnwick::api::fastjson::ondemand {

namespace {

using simdjson::ondemand::json_type;

QString jsonTypeName(json_type type) {
    switch (type) {
    case json_type::array:
        return QStringLiteral("array");
    case json_type::object:
        return QStringLiteral("object");
    case json_type::number:
        return QStringLiteral("number");
    case json_type::string:
        return QStringLiteral("string");
    case json_type::boolean:
        return QStringLiteral("boolean");
    case json_type::null:
        return QStringLiteral("null");
    }
    return QStringLiteral("missing");
}

// Judged from the value's first character without consuming it, so `tru` still counts as a
// boolean. It can thus be asked before a read or after one that failed.
json_type typeOf(Value& value, const Path& path) {
    json_type type{};
    if (const simdjson::error_code error = value.type().get(type))
        detail::invalid(path, error);
    return type;
}

// A value of the expected type that still does not read is broken text, not a wrong type.
[[noreturn]] void unreadable(Value& value, const Path& path, json_type expected, simdjson::error_code error,
                             const char* expectedName) {
    // Reading a boolean from `tru` ends here as invalid JSON, while reading one from `5` goes on
    // to "expected boolean, got number".
    if (typeOf(value, path) == expected)
        detail::invalid(path, error);
    detail::wrongType(value, path, expectedName);
}

} // namespace

namespace detail {

void invalid(const Path& path, simdjson::error_code error) {
    fail(path, QStringLiteral("not valid JSON (%1)").arg(QString::fromUtf8(simdjson::error_message(error))));
}

void wrongType(Value value, const Path& path, const char* expected) {
    fail(path, QStringLiteral("expected %1, got %2")
                   .arg(QLatin1String(expected), jsonTypeName(typeOf(value, path))));
}

// The returned object reads on through the parser, the document and the padded text, so all three
// must outlive it.
simdjson::ondemand::object rootObject(simdjson::ondemand::parser& parser,
                                      simdjson::ondemand::document& document, const PaddedJson& padded,
                                      const Path& path) {
    if (const simdjson::error_code error = parser.iterate(padded.view()).get(document))
        invalid(path, error);
    json_type type{};
    // Asking the type first lets an array at the root be reported as "expected object, got array"
    // instead of as a parser error.
    if (const simdjson::error_code error = document.type().get(type))
        invalid(path, error);
    simdjson::ondemand::object object;
    if (type != json_type::object)
        fail(path, QStringLiteral("expected object, got %1").arg(jsonTypeName(type)));
    if (const simdjson::error_code error = document.get_object().get(object))
        invalid(path, error);
    return object;
}

// Call it once the root object has been read to its end; earlier, the location is still inside the
// object and its remaining text would count as trailing.
void expectEnd(simdjson::ondemand::document& document, const Path& path) {
    // Past the last value there is no location left; anything else is text after it.
    if (!document.current_location().error())
        invalid(path, simdjson::TRAILING_CONTENT);
}

} // namespace detail

template <> QString read<QString>(Value value, const Path& path) {
    std::string_view text;
    if (const simdjson::error_code error = value.get_string().get(text))
        unreadable(value, path, json_type::string, error, "string");
    // The view points into the parser's own buffer, so the text is copied out here.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Accepts a number by its value, not its spelling: `1e3` reads as 1000. A number with a fraction
// or outside the signed 64-bit range fails with the number in the message.
template <> qint64 read<qint64>(Value value, const Path& path) {
    simdjson::ondemand::number number;
    if (const simdjson::error_code error = value.get_number().get(number)) {
        if (typeOf(value, path) != json_type::number)
            detail::wrongType(value, path, "integer");
        // Digits beyond every 64-bit range still read as a double: a number, but no integer.
        double d = 0;
        // If it does not read as a double either, the first error is the one reported.
        if (value.get_double().get(d))
            detail::invalid(path, error);
        fail(path, QStringLiteral("expected integer, got %1").arg(QString::number(d, 'g', 17)));
    }
    switch (number.get_number_type()) {
    case simdjson::ondemand::number_type::signed_integer:
        return number.get_int64();
    case simdjson::ondemand::number_type::unsigned_integer:
        // simdjson picks the unsigned kind just for integers above the signed range, from
        // 9223372036854775808 up, so none of them fits.
        fail(path, QStringLiteral("expected integer, got %1").arg(number.get_uint64()));
    case simdjson::ondemand::number_type::floating_point_number:
        break;
    }
    // Here 1000.0 passes and returns 1000, 1.5 fails the truncation test, and 1e19 fails the range
    // test.
    const double d = number.get_double();
    // Every double below 2^63 in magnitude converts exactly; 2^63 itself is out of range.
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return qint64(d);
    fail(path, QStringLiteral("expected integer, got %1").arg(QString::number(d, 'g', 17)));
}

template <> bool read<bool>(Value value, const Path& path) {
    bool b = false;
    if (const simdjson::error_code error = value.get_bool().get(b))
        unreadable(value, path, json_type::boolean, error, "boolean");
    return b;
}

// When the answer is false the value has not been consumed, so the caller can go on to read it as
// another type.
bool isNull(Value value, const Path& path) {
    if (typeOf(value, path) != json_type::null)
        return false;
    bool null = false;
    if (const simdjson::error_code error = value.is_null().get(null))
        detail::invalid(path, error);
    // The type came from the first letter alone, so text such as `nul` can get this far and must
    // not pass as null.
    if (!null)
        detail::invalid(path, simdjson::N_ATOM_ERROR);
    return true;
}

// Walks the whole value, one nested call per level of arrays and objects, and extends the path on
// the way so that an error names the inner value.
void skip(Value value, const Path& path) {
    switch (typeOf(value, path)) {
    case json_type::object:
        forEachMember(value, path,
                      [&path](std::string_view key, Value member) { skip(member, Path::mapKey(path, key)); });
        return;
    case json_type::array: {
        simdjson::ondemand::array array;
        if (const simdjson::error_code error = value.get_array().get(array))
            detail::invalid(path, error);
        size_t i = 0;
        for (auto element : array) {
            Value item;
            if (const simdjson::error_code error = std::move(element).get(item))
                detail::invalid(path, error);
            // Each element is consumed before the loop moves on, as the parser goes forward
            // through the text; paths count from 0.
            skip(item, Path(path, i++));
        }
        return;
    }
    case json_type::number: {
        simdjson::ondemand::number number;
        const simdjson::error_code error = value.get_number().get(number);
        // Integers too large for 64 bits are still JSON: they read as doubles.
        if (error) {
            double d = 0;
            if (const simdjson::error_code asDouble = value.get_double().get(d))
                detail::invalid(path, asDouble);
        }
        return;
    }
    case json_type::string: {
        std::string_view text;
        // Reading the string decodes its escapes, which is what exposes a bad one; the text itself
        // is dropped.
        if (const simdjson::error_code error = value.get_string().get(text))
            detail::invalid(path, error);
        return;
    }
    case json_type::boolean:
        // The result is ignored here and for null below: the calls are made for their checks and
        // to move past the value.
        read<bool>(value, path);
        return;
    case json_type::null:
        isNull(value, path);
        return;
    }
}

} // namespace tarnwick::api::fastjson::ondemand
