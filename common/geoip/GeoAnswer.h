#pragma once
// The address look-up service both apps ask about one address: GET "<base>/geoip/<address>",
// answering a JSON object with "ip", "country_code", "city", "latitude" and "longitude". The tray
// app locates proxy servers with it; the dashboard completes its own address with it.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <optional>

namespace tarnwick::geoip {

// One answer; every field optional.
struct GeoIPResponseData {
    std::optional<QString> ip;
    std::optional<QString> country_code;
    std::optional<QString> city;
    std::optional<double> latitude;
    std::optional<double> longitude;

    // Fields whose JSON value has the field's type (numbers for the doubles, integers too).
    static std::optional<GeoIPResponseData> fromJson(const QByteArray& body);
};

// The built-in service, used while the tray app's "geoip.baseURL" holds nothing usable.
QUrl defaultLookupBase();

// The tray app's preference "geoip.baseURL": an http(s) address with a host, else none.
std::optional<QUrl> lookupBaseFrom(const QString& stored);

// "<base>/geoip/<address>" for an address sendableAddress allows; none for any other.
std::optional<QUrl> addressLookupUrl(const QUrl& base, const QString& address);

} // namespace tarnwick::geoip
