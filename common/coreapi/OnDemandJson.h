#pragma once
// Strict typed reading in one forward pass over simdjson's on-demand parser, for replies of
// which callers read a small part: it builds no tree (the parser's buffers are about 6 bytes per
// byte of reply, against 14 for FastJsonReader's tree), yet keeps the rules and error texts of
// common/json — required fields, null as absent, a wrong type anywhere fails the whole value —
// and still checks the JSON of the members it skips.

#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/PaddedJson.h"
#include "common/coreapi/ThreadParsers.h"

#include <QByteArray>
#include <QString>

#include <simdjson.h>

#include <string_view>

namespace tarnwick::api::fastjson::ondemand {

using Value = simdjson::ondemand::value;

// One value as T: QString, qint64 or bool, by the rules of decodeValue. Null is never accepted.
template <typename T> T read(Value value, const Path& path);
template <> QString read<QString>(Value value, const Path& path);
template <> qint64 read<qint64>(Value value, const Path& path);
template <> bool read<bool>(Value value, const Path& path);

// True for a JSON null (which also counts as an absent optional field).
bool isNull(Value value, const Path& path);

// Checks that `value` is well-formed JSON, to any depth, building nothing.
void skip(Value value, const Path& path);

// Calls `fn(std::string_view key, Value value)` for each member of an object in the order the
// text gives them; anything but an object fails at `path`.
template <typename F> void forEachMember(simdjson::ondemand::object object, const Path& path, F fn);
template <typename F> void forEachMember(Value value, const Path& path, F fn);

// A field of a record as the walk meets it: decoded when present, and told apart from a
// missing key and a null for the required-field checks at the end of the record.
template <typename T> class Field {
public:
    void take(Value value, const Path& at) {
        // A repeated key counts with its last value, as Qt's parser keeps it.
        seen_ = true;
        present_ = false;
        if (!isNull(value, at)) {
            value_ = read<T>(value, at);
            present_ = true;
        }
    }
    std::optional<T> optional() const { return present_ ? std::optional<T>(value_) : std::nullopt; }
    T required(const Path& record, std::string_view key) const {
        if (!present_)
            fail(Path(record, key),
                 seen_ ? QStringLiteral("required key is null") : QStringLiteral("required key is missing"));
        return value_;
    }

private:
    // A plain value with a flag rather than a std::optional: GCC's -O2 flow analysis takes an
    // optional's payload for uninitialised where the flag guards it (-Wmaybe-uninitialized).
    bool seen_ = false;
    bool present_ = false;
    T value_{};
};

// Parses `bytes`, whose top-level value must be an object, and hands that object to
// `fn(simdjson::ondemand::object, const Path&)`; text after it, or text that is no JSON, fails
// at `root`. The thread's on-demand parser reads it (see ThreadParsers.h).
template <typename F> auto decodeDocument(const QByteArray& bytes, const QString& root, F fn);

namespace detail {
[[noreturn]] void invalid(const Path& path, simdjson::error_code error);
[[noreturn]] void wrongType(Value value, const Path& path, const char* expected);
simdjson::ondemand::object rootObject(simdjson::ondemand::parser& parser,
                                      simdjson::ondemand::document& document, const PaddedJson& padded,
                                      const Path& path);
void expectEnd(simdjson::ondemand::document& document, const Path& path);
} // namespace detail

template <typename F> void forEachMember(simdjson::ondemand::object object, const Path& path, F fn) {
    for (auto member : object) {
        simdjson::ondemand::field field;
        if (const simdjson::error_code error = std::move(member).get(field))
            detail::invalid(path, error);
        std::string_view key;
        if (const simdjson::error_code error = field.unescaped_key().get(key))
            detail::invalid(path, error);
        fn(key, field.value());
    }
}

template <typename F> void forEachMember(Value value, const Path& path, F fn) {
    simdjson::ondemand::object object;
    if (value.get_object().get(object))
        detail::wrongType(value, path, "object");
    forEachMember(object, path, std::move(fn));
}

template <typename F> auto decodeDocument(const QByteArray& bytes, const QString& root, F fn) {
    const Path path(root);
    const PaddedJson padded(bytes);
    const OnDemandParserLease lease(bytes.size());
    simdjson::ondemand::document document;
    auto result = fn(detail::rootObject(lease.parser(), document, padded, path), path);
    detail::expectEnd(document, path);
    return result;
}

} // namespace tarnwick::api::fastjson::ondemand
