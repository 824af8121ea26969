#pragma once
// The usage identity record of "identity-settings.json" (shared by both apps) and its JSON form.

#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QStringList>

namespace tarnwick {

struct IdentitySettings {
    double firstLaunchTimestamp = 0; // seconds since 1970; 0 = not recorded yet
    qint64 launchCount = 0;
    double totalRunTimeSeconds = 0;
    QString displayName;
    QString identityCode; // "#TW-" and six digits
    QStringList unlockedBadges;
    QMap<QString, double> badgeUnlockTimes; // badge name -> seconds since 1970

    bool operator==(const IdentitySettings&) const = default;
};

// All seven keys, always.
QJsonObject encodeIdentitySettings(const IdentitySettings& settings);

// Every key is optional (missing or null takes the default); a wrong type anywhere fails the
// whole record with json::JsonDecodeError. Further keys are dropped.
IdentitySettings decodeIdentitySettings(const QJsonObject& object);

// What a save must keep when another app wrote `fresh` since this one read `base` and now holds
// `mine`: counters and run time as the maximum, the earliest first launch, texts as this app's
// only where it changed them, badges as mergeBadges.
IdentitySettings mergeIdentitySettings(const IdentitySettings& fresh, const IdentitySettings& base,
                                       const IdentitySettings& mine);

// Puts into `into` (the file's current record) the badges of a three-way merge: a list only one
// side changed is that side's (so a list one app rewrote is not undone by the other's older
// copy); when both changed, the file's list without what this app dropped plus what it added.
// Unlock times merge by entry the same way; an entry both changed keeps the later time.
void mergeBadges(IdentitySettings& into, const IdentitySettings& base, const IdentitySettings& mine);

} // namespace tarnwick
