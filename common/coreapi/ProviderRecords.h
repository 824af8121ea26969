#pragma once
// The core's proxy providers, GET "/providers/proxies": one record, read in full (the
// dashboard's pages: nodes, dates) or without the node lists (the tray's subscription figures,
// in one pass that skips the nodes, most of a large reply). ClientSettings::providers picks.

#include "common/coreapi/ProxyRecords.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <optional>
#include <string_view>

namespace tarnwick::api::fastjson {
class ObjectReader;
} // namespace tarnwick::api::fastjson

namespace tarnwick::api {

// How a "/providers/proxies" reply is read.
enum class ProviderReading {
    // ProxyProvidersResponse::fromJsonWithoutNodes.
    withoutNodes,
    // ProxyProvidersResponse::fromJson.
    full,
};

struct SubscriptionInfo {
    qint64 upload = 0;   // "Upload"
    qint64 download = 0; // "Download"
    qint64 total = 0;    // "Total"
    qint64 expire = 0;   // "Expire", seconds since 1970; below 1: never
    qint64 reset = 0;    // "Reset", read without node lists only; absent or null: 0
    bool operator==(const SubscriptionInfo&) const = default;
};

struct ProxyInfo {
    QString name;
    QString type;
    std::optional<QList<DelayHistory>> history;

    const QString& id() const { return name; }
    bool operator==(const ProxyInfo&) const = default;
};

struct ProxyProviderInfo {
    QString name;
    QString type;
    QString vehicleType;
    // Empty when read without node lists.
    QList<ProxyInfo> proxies;
    // None when read without node lists.
    std::optional<QDateTime> updatedAt;
    std::optional<SubscriptionInfo> subscriptionInfo;

    const QString& id() const { return name; }
    bool operator==(const ProxyProviderInfo&) const = default;
};

struct ProxyProvidersResponse {
    // By the key each provider is listed under. The core sends null before its configuration
    // is applied: that reads as none.
    QMap<QString, ProxyProviderInfo> providers;

    // Everything, strictly: "providers" must be there; each provider's name, type, vehicle type
    // and node list are required, a date that does not parse fails. Throws json::JsonDecodeError.
    static ProxyProvidersResponse fromJson(const QByteArray& bytes);
    // In one forward pass: each node list is checked and skipped, never built; "providers",
    // the vehicle type and the date may be missing (the date is type-checked, not read), and the
    // figures' "Reset" and "providerName" are type-checked. Throws json::JsonDecodeError.
    static ProxyProvidersResponse fromJsonWithoutNodes(const QByteArray& bytes);
    static ProxyProvidersResponse fromJson(const QByteArray& bytes, ProviderReading reading);
};

// A provider's "updatedAt": RFC 3339 with 0 to 9 fraction digits and "Z" or an offset. Nothing
// for any other text.
std::optional<QDateTime> parseProviderDate(const QString& text);
// The optional date at `key` by parseProviderDate (the rule providers' too); a text that does not
// parse fails the reply with a json::JsonDecodeError.
std::optional<QDateTime> readProviderDate(fastjson::ObjectReader& r, std::string_view key);

} // namespace tarnwick::api
