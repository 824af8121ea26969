/*
 * Turns the identity record into JSON and back, and reconciles two apps' edits of it by a
 * three-way merge. A merge starts from the file's record, compares this app's copy with the common
 * base to see what changed here, and applies only that. mergeIdentitySettings settles the
 * counters, timestamp and texts itself and leaves badges to mergeBadges, which also works alone on
 * a record whose other fields must stay.
 */
#include "common/identity/IdentitySettings.h"

#include "common/json/JsonReader.h"

#include <QJsonArray>

#include <algorithm>
#include <optional>

namespace tarnwick {

namespace {

// Turns a missing entry into none, so that mergeBadges can tell an absent time from a recorded 0.
std::optional<double> optionalValue(const QMap<QString, double>& map, const QString& key) {
    const auto found = map.constFind(key);
    if (found == map.constEnd())
        return std::nullopt;
    return *found;
}

} // namespace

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
    // The larger count wins and nothing is added up: from a base of 10, a file at 11 and 12 here
    // give 12, not 13.
    merged.launchCount = std::max(fresh.launchCount, mine.launchCount);
    merged.totalRunTimeSeconds = std::max(fresh.totalRunTimeSeconds, mine.totalRunTimeSeconds);
    // 0 means "not recorded"; otherwise the first launch is the earlier one.
    if (fresh.firstLaunchTimestamp == 0 ||
        (mine.firstLaunchTimestamp != 0 && mine.firstLaunchTimestamp < fresh.firstLaunchTimestamp))
        merged.firstLaunchTimestamp = mine.firstLaunchTimestamp;
    // A text changed on both sides ends up as this app's; one left alone here keeps the file's
    // value.
    if (mine.displayName != base.displayName)
        merged.displayName = mine.displayName;
    if (mine.identityCode != base.identityCode)
        merged.identityCode = mine.identityCode;
    mergeBadges(merged, base, mine);
    return merged;
}

void mergeBadges(IdentitySettings& into, const IdentitySettings& base, const IdentitySettings& mine) {
    const QStringList& fresh = into.unlockedBadges;
    if (mine.unlockedBadges != base.unlockedBadges) {
        if (fresh == base.unlockedBadges) {
            into.unlockedBadges = mine.unlockedBadges;
        } else {
            // Walking the file's list first keeps its order, and this app's additions follow. With
            // base A B, file A B C and A D here, B is dropped and the result is A C D.
            QStringList merged;
            for (const QString& badge : fresh) {
                const bool droppedHere =
                    base.unlockedBadges.contains(badge) && !mine.unlockedBadges.contains(badge);
                if (!droppedHere)
                    merged.append(badge);
            }
            for (const QString& badge : mine.unlockedBadges) {
                if (!base.unlockedBadges.contains(badge) && !merged.contains(badge))
                    merged.append(badge);
            }
            into.unlockedBadges = merged;
        }
    }

    // Starts as a copy of the file's times, so an entry only the file knows is not visited below
    // and survives.
    QMap<QString, double> times = into.badgeUnlockTimes;
    QStringList keys = mine.badgeUnlockTimes.keys() + base.badgeUnlockTimes.keys();
    keys.removeDuplicates();
    for (const QString& key : keys) {
        const std::optional<double> m = optionalValue(mine.badgeUnlockTimes, key);
        const std::optional<double> b = optionalValue(base.badgeUnlockTimes, key);
        const std::optional<double> f = optionalValue(into.badgeUnlockTimes, key);
        std::optional<double> result = f;
        // Examples with base 100: 200 here and 150 in the file give 200; removed here and still
        // 100 in the file removes it; removed here but 150 in the file keeps 150.
        if (m != b) {
            if (f == b || !f)
                result = m;
            else if (m)
                result = std::max(*m, *f);
        }
        if (result)
            times.insert(key, *result);
        else
            times.remove(key);
    }
    into.badgeUnlockTimes = times;
}

} // namespace tarnwick
