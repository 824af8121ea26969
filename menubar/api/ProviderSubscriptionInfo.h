#pragma once
// A subscription's traffic figures (used, quota, expiry, reset), from a "subscription-userinfo"
// header or a proxy provider of the core, with the day counts and byte texts the menu shows.

#include "common/json/JsonReader.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace tarnwick::api {

struct ProviderSubscriptionInfo {
    qint64 Upload = 0;
    qint64 Download = 0;
    qint64 Total = 0;
    qint64 Expire = 0; // seconds since 1970 UTC; 0 or less: no expiry
    qint64 Reset = 0;  // 1-31: a day of the month; above that seconds since 1970 UTC; else none
    std::optional<QString> providerName;

    // The figures of a "subscription-userinfo" value ("upload=1; download=2; total=3; expire=4"),
    // or nothing when upload, download, total and expire are all 0 or less. Never fails.
    static std::optional<ProviderSubscriptionInfo> parseHeader(const QString& header);

    // "0 B", "1.50 KB", "10.0 MB", "100 GB": always a point as decimal separator.
    static QString formatBytes(qint64 bytes);

    // Whole calendar days from `now` to the expiry in the local time zone, toward zero
    // (negative once it has passed); the largest 64-bit integer when there is no expiry.
    qint64 daysUntilExpiry(const QDateTime& now = QDateTime::currentDateTime()) const;
    // Days until the next reset, never negative; 0 when there is none.
    qint64 daysUntilReset(const QDateTime& now = QDateTime::currentDateTime()) const;

    // Keys "Upload", "Download", "Total", "Expire" (required), "Reset" (absent or null: 0) and
    // "providerName". Throws json::JsonDecodeError.
    static ProviderSubscriptionInfo decode(json::JsonObjectReader& r);
    static ProviderSubscriptionInfo fromJson(const QByteArray& bytes);
    // The five figures always, "providerName" only when set.
    QJsonObject toJson() const;

    bool operator==(const ProviderSubscriptionInfo&) const = default;
};

} // namespace tarnwick::api
