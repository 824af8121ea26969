#pragma once
// One subscription record, the origin tag of a profile file and the offered update intervals.

#include "common/subscriptions/UpdateInterval.h"
#include "menubar/profiles/TrafficFigures.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace tarnwick::profiles {

struct SubscriptionInfo {
    QUuid id;
    QString name;
    // Exactly as entered; unique among the records.
    QString url;
    // Seconds; 0 means never.
    double updateInterval = 0;
    std::optional<QDateTime> lastUpdated;
    // Bare name inside "profiles": "subscription_<ID>.yaml" for records added here.
    QString profileFileName;
    std::optional<ProviderSubscriptionInfo> trafficInfo;

    bool operator==(const SubscriptionInfo&) const = default;

    // "subscription_" + upper-case UUID + ".yaml".
    static QString profileFileNameFor(const QUuid& id);
};

// Upper-case hyphenated text without braces, the form the files use.
QString uuidText(const QUuid& id);
// Strict: only the hyphenated form (with or without braces, any case); nullopt otherwise.
std::optional<QUuid> uuidFromText(const QString& text);

// Dates in the files: seconds since 2001-01-01 00:00:00 UTC, with fraction.
double secondsSinceReferenceDate(const QDateTime& date);
QDateTime dateFromReferenceSeconds(double seconds);

// The JSON object of a record: "lastUpdated" and "trafficInfo" only when set. Decoding needs
// "id", "name", "url", "updateInterval" and "profileFileName"; null counts as absent; unknown
// keys are ignored. Throws json::JsonDecodeError.
QJsonObject encodeSubscriptionInfo(const SubscriptionInfo& info);
SubscriptionInfo decodeSubscriptionInfo(const QJsonObject& object, const QString& path);

// Whether a profile file is the user's own or the download of a subscription.
class ProfileSource {
public:
    static ProfileSource local() { return ProfileSource(std::nullopt); }
    static ProfileSource subscription(QUuid id) { return ProfileSource(id); }

    bool isLocal() const { return !subscriptionId_.has_value(); }
    // The subscription's id, or nullopt for a local file.
    const std::optional<QUuid>& subscriptionId() const { return subscriptionId_; }

    bool operator==(const ProfileSource&) const = default;

    // {"local": {}} or {"subscription": {"_0": "<UUID>"}}. Decoding accepts exactly one of the
    // two keys (others are not counted) and fails otherwise with "Invalid number of keys found,
    // expected one.". Throws json::JsonDecodeError.
    QJsonObject toJson() const;
    static ProfileSource fromJson(const QJsonValue& value, const QString& path);

private:
    explicit ProfileSource(std::optional<QUuid> id)
        : subscriptionId_(std::move(id)) {}

    std::optional<QUuid> subscriptionId_;
};

// The update periods the dialogs offer (shared with the dashboard).
using tarnwick::allUpdateIntervals;
using tarnwick::UpdateInterval;
using tarnwick::updateIntervalDisplayName;
using tarnwick::updateIntervalFrom;
using tarnwick::updateIntervalKey;
using tarnwick::updateIntervalSeconds;

} // namespace tarnwick::profiles
