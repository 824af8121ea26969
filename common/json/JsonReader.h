#pragma once
// Strict typed reading of JSON: required and optional fields, null as absent, and a wrong
// JSON type anywhere fails the whole value with a JsonDecodeError naming the key path.

#include "common/json/JsonDecodeError.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <type_traits>
#include <utility>

namespace tarnwick::json {

// Key paths as they appear in error descriptions: `base.key`, `base[3]`, `base["map key"]`.
QString fieldPath(const QString& base, const QString& key);
QString indexPath(const QString& base, qsizetype index);
QString mapKeyPath(const QString& base, const QString& key);

// "string", "number", "boolean", "array", "object", "null" or "missing".
QString jsonTypeName(const QJsonValue& value);

// Parses JSON text whose top level must be an object (or an array). Bad text fails with a
// JsonDecodeError at `path` that carries the parser's message and byte offset.
QJsonObject parseJsonObject(const QByteArray& bytes, const QString& path);
QJsonArray parseJsonArray(const QByteArray& bytes, const QString& path);

// One JSON value as T. Supported: QString (string), qint64 and int (a number with an integral
// value in range; 5.0 and 1e3 count, 1.5 and "5" do not), bool (true/false only), double (any
// number), QJsonObject, QJsonArray, QJsonValue (anything but null). Null is never accepted.
template <typename T> T decodeValue(const QJsonValue& value, const QString& path);

template <> QString decodeValue<QString>(const QJsonValue& value, const QString& path);
template <> qint64 decodeValue<qint64>(const QJsonValue& value, const QString& path);
template <> int decodeValue<int>(const QJsonValue& value, const QString& path);
template <> bool decodeValue<bool>(const QJsonValue& value, const QString& path);
template <> double decodeValue<double>(const QJsonValue& value, const QString& path);
template <> QJsonObject decodeValue<QJsonObject>(const QJsonValue& value, const QString& path);
template <> QJsonArray decodeValue<QJsonArray>(const QJsonValue& value, const QString& path);
template <> QJsonValue decodeValue<QJsonValue>(const QJsonValue& value, const QString& path);

class JsonObjectReader;

// An element decoder is either `R fn(JsonObjectReader&)` (the element must be an object) or
// `R fn(const QJsonValue&, const QString& path)` (any value); this is its R.
template <typename F> struct DecodedBy {
    static constexpr bool takesReader = std::is_invocable_v<F&, JsonObjectReader&>;
    using type = std::decay_t<
        typename std::conditional_t<takesReader, std::invoke_result<F&, JsonObjectReader&>,
                                    std::invoke_result<F&, const QJsonValue&, const QString&>>::type>;
};
template <typename F> using DecodedByT = typename DecodedBy<F>::type;

// Reads the fields of one JSON object. Absent means a missing key or null.
class JsonObjectReader {
public:
    JsonObjectReader(QJsonObject object, QString path);
    // `value` must be an object, else JsonDecodeError at `path`.
    JsonObjectReader(const QJsonValue& value, QString path);

    const QJsonObject& object() const { return object_; }
    const QString& path() const { return path_; }
    QString pathOf(const QString& key) const { return fieldPath(path_, key); }

    // Present and not null.
    bool has(const QString& key) const;

    template <typename T> T required(const QString& key) const {
        return decodeValue<T>(requiredValue(key), pathOf(key));
    }

    template <typename T> std::optional<T> optional(const QString& key) const {
        const QJsonValue v = object_.value(key);
        if (isAbsent(v))
            return std::nullopt;
        return decodeValue<T>(v, pathOf(key));
    }

    // A nested record, decoded by `fn(JsonObjectReader&)`.
    template <typename F> auto requiredRecord(const QString& key, F fn) const {
        JsonObjectReader inner(requiredValue(key), pathOf(key));
        return fn(inner);
    }

    template <typename F>
    auto optionalRecord(const QString& key, F fn) const
        -> std::optional<std::invoke_result_t<F&, JsonObjectReader&>> {
        const QJsonValue v = object_.value(key);
        if (isAbsent(v))
            return std::nullopt;
        JsonObjectReader inner(v, pathOf(key));
        return fn(inner);
    }

    // Lists of scalars (T as for decodeValue) or of elements decoded by `fn`.
    template <typename T> QList<T> requiredList(const QString& key) const {
        return requiredList(key, [](const QJsonValue& v, const QString& p) { return decodeValue<T>(v, p); });
    }

    template <typename T> std::optional<QList<T>> optionalList(const QString& key) const {
        return optionalList(key, [](const QJsonValue& v, const QString& p) { return decodeValue<T>(v, p); });
    }

    template <typename F> QList<DecodedByT<F>> requiredList(const QString& key, F fn) const {
        return decodeList(requiredValue(key), pathOf(key), fn);
    }

    template <typename F> std::optional<QList<DecodedByT<F>>> optionalList(const QString& key, F fn) const {
        const QJsonValue v = object_.value(key);
        if (isAbsent(v))
            return std::nullopt;
        return decodeList(v, pathOf(key), fn);
    }

    // Maps from text keys to scalars (T) or to values decoded by `fn`.
    template <typename T> QMap<QString, T> requiredMap(const QString& key) const {
        return requiredMap(key, [](const QJsonValue& v, const QString& p) { return decodeValue<T>(v, p); });
    }

    template <typename T> std::optional<QMap<QString, T>> optionalMap(const QString& key) const {
        return optionalMap(key, [](const QJsonValue& v, const QString& p) { return decodeValue<T>(v, p); });
    }

    template <typename F> QMap<QString, DecodedByT<F>> requiredMap(const QString& key, F fn) const {
        return decodeMap(requiredValue(key), pathOf(key), fn);
    }

    template <typename F>
    std::optional<QMap<QString, DecodedByT<F>>> optionalMap(const QString& key, F fn) const {
        const QJsonValue v = object_.value(key);
        if (isAbsent(v))
            return std::nullopt;
        return decodeMap(v, pathOf(key), fn);
    }

    // One element through its decoder (see DecodedBy).
    template <typename F>
    static DecodedByT<F> decodeWith(F& fn, const QJsonValue& value, const QString& path) {
        if constexpr (DecodedBy<F>::takesReader) {
            JsonObjectReader reader(value, path);
            return fn(reader);
        } else {
            return fn(value, path);
        }
    }

    // The whole value as a list or map, for top-level arrays and objects.
    template <typename F>
    static QList<DecodedByT<F>> decodeList(const QJsonValue& value, const QString& path, F& fn) {
        using R = DecodedByT<F>;
        const QJsonArray array = decodeValue<QJsonArray>(value, path);
        QList<R> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i)
            out.append(decodeWith(fn, array.at(i), indexPath(path, i)));
        return out;
    }

    template <typename F>
    static QMap<QString, DecodedByT<F>> decodeMap(const QJsonValue& value, const QString& path, F& fn) {
        using R = DecodedByT<F>;
        const QJsonObject object = decodeValue<QJsonObject>(value, path);
        QMap<QString, R> out;
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString key = it.key();
            out.insert(key, decodeWith(fn, it.value(), mapKeyPath(path, key)));
        }
        return out;
    }

private:
    static bool isAbsent(const QJsonValue& v) { return v.isUndefined() || v.isNull(); }
    // The value under `key`; fails when it is missing or null.
    QJsonValue requiredValue(const QString& key) const;

    QJsonObject object_;
    QString path_;
};

// Parses `bytes` as a JSON object and decodes it with `fn(JsonObjectReader&)`; `path` names
// the record in error descriptions.
template <typename F> auto decodeRecord(const QByteArray& bytes, const QString& path, F fn) {
    JsonObjectReader reader(parseJsonObject(bytes, path), path);
    return fn(reader);
}

} // namespace tarnwick::json
