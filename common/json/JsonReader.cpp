/*
 * Turns JSON text or a single JSON value into typed C++ values, throwing JsonDecodeError at the
 * first mismatch. Text is parsed and checked for its top-level kind; JsonObjectReader then looks
 * up keys and hands each value, with its key path, to a decodeValue specialisation. The path grows
 * by one step per nesting level, so the error points at the innermost value that failed.
 */
#include "common/json/JsonReader.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace tarnwick::json {

// An empty base gives the bare key, so a reader without a path reports version, not .version.
QString fieldPath(const QString& base, const QString& key) {
    return base.isEmpty() ? key : base + QLatin1Char('.') + key;
}

QString indexPath(const QString& base, qsizetype index) {
    return base + QLatin1Char('[') + QString::number(index) + QLatin1Char(']');
}

QString mapKeyPath(const QString& base, const QString& key) {
    QString quoted = key;
    // Backslashes are doubled first; the other way round, the backslash added before a quote would
    // be doubled too. The key a"b becomes a\"b.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return base + QLatin1String("[\"") + quoted + QLatin1String("\"]");
}

QString jsonTypeName(const QJsonValue& value) {
    switch (value.type()) {
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Bool:
        return QStringLiteral("boolean");
    case QJsonValue::Double:
        return QStringLiteral("number");
    case QJsonValue::String:
        return QStringLiteral("string");
    case QJsonValue::Array:
        return QStringLiteral("array");
    case QJsonValue::Object:
        return QStringLiteral("object");
    case QJsonValue::Undefined:
        break;
    }
    // QJsonObject::value gives Undefined for a key that is not there, hence this word.
    return QStringLiteral("missing");
}

namespace {

[[noreturn]] void wrongType(const QJsonValue& value, const QString& path, const char* expected) {
    throw JsonDecodeError(
        path, QStringLiteral("expected %1, got %2").arg(QLatin1String(expected), jsonTypeName(value)));
}

QJsonDocument parseDocument(const QByteArray& bytes, const QString& path) {
    QJsonParseError error{};
    QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        throw JsonDecodeError(
            path,
            QStringLiteral("not valid JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
    }
    return doc;
}

// The exact value of an integral number within 64-bit range. Qt keeps integer literals as
// exact qint64 and everything else as double, so a double must be integral and in range.
std::optional<qint64> exactInteger(const QJsonValue& value) {
    // toInteger returns its argument when the number has no exact qint64 form, so two different
    // fallbacks tell failure from a real 0 or 1: 1.5 gives 0 and 1 and is refused, while 5.0 gives
    // 5 twice.
    const qint64 a = value.toInteger(0);
    const qint64 b = value.toInteger(1);
    if (a != b)
        return std::nullopt;
    return a;
}

} // namespace

QJsonObject parseJsonObject(const QByteArray& bytes, const QString& path) {
    const QJsonDocument doc = parseDocument(bytes, path);
    // A parsed QJsonDocument holds an object or an array, so the message can name the other kind
    // outright.
    if (!doc.isObject())
        throw JsonDecodeError(path, QStringLiteral("expected object, got array"));
    return doc.object();
}

QJsonArray parseJsonArray(const QByteArray& bytes, const QString& path) {
    const QJsonDocument doc = parseDocument(bytes, path);
    if (!doc.isArray())
        throw JsonDecodeError(path, QStringLiteral("expected array, got object"));
    return doc.array();
}

template <> QString decodeValue<QString>(const QJsonValue& value, const QString& path) {
    if (!value.isString())
        wrongType(value, path, "string");
    return value.toString();
}

template <> qint64 decodeValue<qint64>(const QJsonValue& value, const QString& path) {
    if (!value.isDouble())
        wrongType(value, path, "integer");
    const auto exact = exactInteger(value);
    if (!exact) {
        // 17 significant digits are enough to tell any two doubles apart, so the message
        // identifies the refused value.
        throw JsonDecodeError(
            path, QStringLiteral("expected integer, got %1").arg(QString::number(value.toDouble(), 'g', 17)));
    }
    return *exact;
}

template <> int decodeValue<int>(const QJsonValue& value, const QString& path) {
    // The 64-bit decoder runs first, so 2147483648 is read exactly and refused here instead of
    // wrapping in the cast.
    const qint64 wide = decodeValue<qint64>(value, path);
    if (wide < std::numeric_limits<int>::min() || wide > std::numeric_limits<int>::max())
        throw JsonDecodeError(path, QStringLiteral("integer %1 out of 32-bit range").arg(wide));
    return static_cast<int>(wide);
}

template <> bool decodeValue<bool>(const QJsonValue& value, const QString& path) {
    if (!value.isBool())
        wrongType(value, path, "boolean");
    return value.toBool();
}

template <> double decodeValue<double>(const QJsonValue& value, const QString& path) {
    if (!value.isDouble())
        wrongType(value, path, "number");
    return value.toDouble();
}

template <> QJsonObject decodeValue<QJsonObject>(const QJsonValue& value, const QString& path) {
    if (!value.isObject())
        wrongType(value, path, "object");
    return value.toObject();
}

template <> QJsonArray decodeValue<QJsonArray>(const QJsonValue& value, const QString& path) {
    if (!value.isArray())
        wrongType(value, path, "array");
    return value.toArray();
}

template <> QJsonValue decodeValue<QJsonValue>(const QJsonValue& value, const QString& path) {
    if (value.isNull() || value.isUndefined())
        wrongType(value, path, "a value");
    return value;
}

JsonObjectReader::JsonObjectReader(QJsonObject object, QString path)
    : object_(std::move(object))
    , path_(std::move(path)) {}

// object_ is declared before path_, so decodeValue reads the path before it is moved; swapping the
// members would break the path in errors.
JsonObjectReader::JsonObjectReader(const QJsonValue& value, QString path)
    : object_(decodeValue<QJsonObject>(value, path))
    , path_(std::move(path)) {}

bool JsonObjectReader::has(const QString& key) const {
    return !isAbsent(object_.value(key));
}

// Tells a missing key from a null one in the message; the type check is left to the decoder that
// receives the value.
QJsonValue JsonObjectReader::requiredValue(const QString& key) const {
    const QJsonValue v = object_.value(key);
    if (v.isUndefined())
        throw JsonDecodeError(pathOf(key), QStringLiteral("required key is missing"));
    if (v.isNull())
        throw JsonDecodeError(pathOf(key), QStringLiteral("required key is null"));
    return v;
}

} // namespace tarnwick::json
