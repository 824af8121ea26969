/*
 * Turns a look-up reply into optional fields and builds the URL that asks about one address. The
 * base comes from lookupBaseFrom or defaultLookupBase; addressLookupUrl then has sendableAddress
 * judge the address before it builds anything. Failures come back as an empty optional, and no
 * request is sent here.
 */
#include "common/geoip/GeoAnswer.h"

#include "common/geoip/GeoAddress.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::geoip {

namespace {

std::optional<QString> text(const QJsonObject& o, const char* key) {
    // A missing key reads as an undefined value, so absent, null and wrongly typed members all end
    // as none.
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString())
        return std::nullopt;
    return v.toString();
}

std::optional<double> number(const QJsonObject& o, const char* key) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isDouble())
        return std::nullopt;
    return v.toDouble();
}

} // namespace

std::optional<GeoIPResponseData> GeoIPResponseData::fromJson(const QByteArray& body) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    GeoIPResponseData d;
    d.ip = text(o, "ip");
    d.country_code = text(o, "country_code");
    d.city = text(o, "city");
    d.latitude = number(o, "latitude");
    d.longitude = number(o, "longitude");
    return d;
}

QUrl defaultLookupBase() {
    return QUrl(QStringLiteral("https://api.ip.sb"));
}

std::optional<QUrl> lookupBaseFrom(const QString& stored) {
    if (stored.isEmpty())
        return std::nullopt;
    const QUrl url(stored, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")) ||
        url.host().isEmpty())
        return std::nullopt;
    return url;
}

std::optional<QUrl> addressLookupUrl(const QUrl& base, const QString& address) {
    const std::optional<QString> sendable = sendableAddress(address);
    if (!sendable)
        return std::nullopt;
    QUrl url = base;
    QString path = url.path(QUrl::FullyEncoded);
    // A base path of "/" or "/v1//" becomes "" or "/v1", so joining "/geoip/" never doubles the
    // slash.
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    // Both parts are already percent-encoded. The default DecodedMode would encode them again,
    // turning the "%3A" of an IPv6 address into "%253A".
    url.setPath(path + QStringLiteral("/geoip/") + QString::fromLatin1(QUrl::toPercentEncoding(*sendable)),
                QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace tarnwick::geoip
