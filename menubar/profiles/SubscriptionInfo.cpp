/*
 * Turns subscription records and profile origin tags into JSON and back. Ids and dates pass
 * through paired helpers in both directions, so the two sides must change together. The decoders
 * carry the path of the value they are reading, which lets an error name the exact spot. Bad input
 * ends in an exception and the caller never gets a half-filled record.
 */
#include "menubar/profiles/SubscriptionInfo.h"

#include "common/json/JsonReader.h"

#include <QRegularExpression>

#include <cmath>

namespace tarnwick::profiles {

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double kReferenceDateOffset = 978307200.0;
// About ±31,000 years: beyond that a date cannot be a real update time.
constexpr double kMaxReferenceSeconds = 1e12;

// The type check is left to decodeValue; text of the wrong shape is rejected here, with the text
// itself in the message.
QUuid decodeUuid(const QJsonValue& value, const QString& path) {
    const QString text = json::decodeValue<QString>(value, path);
    const std::optional<QUuid> id = uuidFromText(text);
    if (!id)
        throw json::JsonDecodeError(path, QStringLiteral("not a UUID: ") + text);
    return *id;
}

} // namespace

// Built from the id alone, so a changed name or address leaves the file name as it is.
QString SubscriptionInfo::profileFileNameFor(const QUuid& id) {
    return QStringLiteral("subscription_") + uuidText(id) + QStringLiteral(".yaml");
}

// QUuid prints its hex digits in lower case, hence the conversion.
QString uuidText(const QUuid& id) {
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> uuidFromText(const QString& text) {
    static const QRegularExpression shape(
        QStringLiteral("^[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}$"));
    // QUuid::fromString answers bad text with a null id, which could pass for a real one. Checking
    // the 8-4-4-4-12 shape first turns such text into nullopt; a braced id does not match the
    // shape either.
    if (!shape.match(text).hasMatch())
        return std::nullopt;
    return QUuid::fromString(text);
}

// Example: 2001-01-01 00:00:01.500 UTC is 978307201500 ms since 1970, which gives 978307201.5 -
// 978307200 = 1.5.
double secondsSinceReferenceDate(const QDateTime& date) {
    return static_cast<double>(date.toMSecsSinceEpoch()) / 1000.0 - kReferenceDateOffset;
}

QDateTime dateFromReferenceSeconds(double seconds) {
    // The sum may land a hair below a whole millisecond and the cast would then drop one, so it is
    // rounded first: 1.5 gives 978307201500. Casting a double outside the qint64 range is
    // undefined, so callers must bound the value beforehand, as decodeSubscriptionInfo does.
    const double msecs = std::round((seconds + kReferenceDateOffset) * 1000.0);
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(msecs), Qt::UTC);
}

QJsonObject encodeSubscriptionInfo(const SubscriptionInfo& info) {
    QJsonObject object{
        {QStringLiteral("id"), uuidText(info.id)},
        {QStringLiteral("name"), info.name},
        {QStringLiteral("url"), info.url},
        {QStringLiteral("updateInterval"), info.updateInterval},
        {QStringLiteral("profileFileName"), info.profileFileName},
    };
    if (info.lastUpdated)
        object.insert(QStringLiteral("lastUpdated"), secondsSinceReferenceDate(*info.lastUpdated));
    if (info.trafficInfo)
        object.insert(QStringLiteral("trafficInfo"), encodeTrafficFigures(*info.trafficInfo));
    return object;
}

SubscriptionInfo decodeSubscriptionInfo(const QJsonObject& object, const QString& path) {
    const json::JsonObjectReader r(object, path);
    SubscriptionInfo info;
    // Handed over as a raw JSON value, since decodeUuid does its own checking and needs the key's
    // path for its errors.
    info.id = decodeUuid(object.value(QStringLiteral("id")), r.pathOf(QStringLiteral("id")));
    info.name = r.required<QString>(QStringLiteral("name"));
    info.url = r.required<QString>(QStringLiteral("url"));
    info.updateInterval = r.required<double>(QStringLiteral("updateInterval"));
    info.profileFileName = r.required<QString>(QStringLiteral("profileFileName"));
    if (const std::optional<double> seconds = r.optional<double>(QStringLiteral("lastUpdated"))) {
        // NaN compares false with everything and would slip past the magnitude test alone, so
        // finiteness is tested too. The limit of 1e12 seconds is 1e15 ms, well inside qint64 for
        // the conversion that follows.
        if (!std::isfinite(*seconds) || std::abs(*seconds) > kMaxReferenceSeconds)
            throw json::JsonDecodeError(r.pathOf(QStringLiteral("lastUpdated")),
                                        QStringLiteral("date out of range"));
        info.lastUpdated = dateFromReferenceSeconds(*seconds);
    }
    info.trafficInfo = r.optionalRecord(QStringLiteral("trafficInfo"), [](json::JsonObjectReader& inner) {
        return decodeTrafficFigures(inner.object(), inner.path());
    });
    return info;
}

QJsonObject ProfileSource::toJson() const {
    if (!subscriptionId_)
        return QJsonObject{{QStringLiteral("local"), QJsonObject()}};
    return QJsonObject{
        {QStringLiteral("subscription"), QJsonObject{{QStringLiteral("_0"), uuidText(*subscriptionId_)}}}};
}

ProfileSource ProfileSource::fromJson(const QJsonValue& value, const QString& path) {
    const json::JsonObjectReader r(value, path);
    const bool hasLocal = r.object().contains(QStringLiteral("local"));
    const bool hasSubscription = r.object().contains(QStringLiteral("subscription"));
    // Equal flags mean both keys or neither.
    if (hasLocal == hasSubscription)
        throw json::JsonDecodeError(path, QStringLiteral("Invalid number of keys found, expected one."));
    if (hasLocal) {
        // The case's payload is an empty object; anything else in it is ignored.
        json::decodeValue<QJsonObject>(r.object().value(QStringLiteral("local")),
                                       r.pathOf(QStringLiteral("local")));
        return local();
    }
    return r.requiredRecord(QStringLiteral("subscription"), [](json::JsonObjectReader& inner) {
        // Without this test a missing key would reach decodeUuid as an undefined value.
        if (!inner.object().contains(QStringLiteral("_0")))
            inner.required<QString>(QStringLiteral("_0")); // fails with the key's path
        return subscription(
            decodeUuid(inner.object().value(QStringLiteral("_0")), inner.pathOf(QStringLiteral("_0"))));
    });
}

} // namespace tarnwick::profiles
