#include "common/identity/IdentitySettings.h"

#include "common/json/JsonReader.h"

#include <QJsonArray>

#include <algorithm>

namespace tarnwick {

QJsonObject encodeIdentitySettings(const IdentitySettings& s) {
    QJsonObject times;
    for (auto it = s.badgeUnlockTimes.begin(); it != s.badgeUnlockTimes.end(); ++it)
        times.insert(it.key(), it.value());
    return QJsonObject{
        {"firstLaunchTimestamp", s.firstLaunchTimestamp},
        {"launchCount", s.launchCount},
        {"totalRunTimeSeconds", s.totalRunTimeSeconds},
        {"displayName", s.displayName},
        {"identityCode", s.identityCode},
        {"unlockedBadges", QJsonArray::fromStringList(s.unlockedBadges)},
        {"badgeUnlockTimes", times},
    };
}

IdentitySettings decodeIdentitySettings(const QJsonObject& object) {
    const json::JsonObjectReader r(object, "IdentitySettings");
    IdentitySettings s;
    s.firstLaunchTimestamp = r.optional<double>("firstLaunchTimestamp").value_or(0);
    s.launchCount = r.optional<qint64>("launchCount").value_or(0);
    s.totalRunTimeSeconds = r.optional<double>("totalRunTimeSeconds").value_or(0);
    s.displayName = r.optional<QString>("displayName").value_or(QString());
    s.identityCode = r.optional<QString>("identityCode").value_or(QString());
    s.unlockedBadges = r.optionalList<QString>("unlockedBadges").value_or(QStringList());
    s.badgeUnlockTimes = r.optionalMap<double>("badgeUnlockTimes").value_or(QMap<QString, double>());
    return s;
}

IdentitySettings mergeIdentitySettings(const IdentitySettings& fresh, const IdentitySettings& base,
                                       const IdentitySettings& mine) {
    IdentitySettings merged = fresh;
    merged.launchCount = std::max(fresh.launchCount, mine.launchCount);
    merged.totalRunTimeSeconds = std::max(fresh.totalRunTimeSeconds, mine.totalRunTimeSeconds);
    // 0 means "not recorded"; otherwise the first launch is the earlier one.
    if (fresh.firstLaunchTimestamp == 0 ||
        (mine.firstLaunchTimestamp != 0 && mine.firstLaunchTimestamp < fresh.firstLaunchTimestamp))
        merged.firstLaunchTimestamp = mine.firstLaunchTimestamp;
    if (mine.displayName != base.displayName)
        merged.displayName = mine.displayName;
    if (mine.identityCode != base.identityCode)
        merged.identityCode = mine.identityCode;
    for (const QString& badge : mine.unlockedBadges) {
        if (!merged.unlockedBadges.contains(badge))
            merged.unlockedBadges.append(badge);
    }
    for (auto it = mine.badgeUnlockTimes.begin(); it != mine.badgeUnlockTimes.end(); ++it) {
        const auto existing = merged.badgeUnlockTimes.constFind(it.key());
        if (existing == merged.badgeUnlockTimes.constEnd() || *existing < it.value())
            merged.badgeUnlockTimes.insert(it.key(), it.value());
    }
    return merged;
}

} // namespace tarnwick
