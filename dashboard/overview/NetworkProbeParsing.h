#pragma once
// The pure halves of the network probes and address look-ups: what the answers mean.

#include "common/coreapi/ConfigRecords.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tarnwick::dashboard::overview {

struct PublicAddress {
    QString ip;
    QString countryCode; // may be empty
    QString city;        // may be empty
    bool operator==(const PublicAddress&) const = default;
};

// The direct look-up's answer in any of three forms: {"data":{"ip":…, "countryCode":…, "city":…}};
// an object with a text "ip" at the top ("countryCode" or "country_code", "city"); or the address
// alone as plain text. Anything else is none.
std::optional<PublicAddress> parseDirectLookup(const QByteArray& body);
// {"ip":…, "country_code":…, "city":…}: none unless the top level holds a text "ip".
std::optional<PublicAddress> parseProxyLookup(const QByteArray& body);

// The IPv4 gateway of /proc/net/route: the up, gateway route with destination and mask 0 and the
// lowest metric, as dotted text.
std::optional<QString> parseDefaultGateway(const QByteArray& procNetRoute);

// Milliseconds of a Linux ping run (rounded, at least 1): none unless it exited normally with 0 or
// 1 and reports at least one received reply; then the average of the summary, else the first
// "time=… ms".
std::optional<int> parsePingMilliseconds(const QByteArray& output, int exitCode);

// The core's mixed port when it is one (1-65535); none for 0 or absent.
std::optional<quint16> mixedPortOf(const api::ClashConfig& config);
// The same of a GET /configs reply read by the core's keys (ClashConfig::fromJson); none for a
// reply that does not decode.
std::optional<quint16> mixedPortFromConfigs(const QByteArray& body);

// Milliseconds rounded half away from zero, at least 1.
int roundedAtLeastOne(double milliseconds);

} // namespace tarnwick::dashboard::overview
