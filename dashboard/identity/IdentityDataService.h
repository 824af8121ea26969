#pragma once
// The identity figures the sheet and the sidebar's badge card show, recomputed from the shared
// identity file at every refresh and whenever the file changes (the tray app writes it); also the
// one place that awards badges and stores them. Main thread.

#include "common/async/Clock.h"
#include "common/identity/IdentitySettingsStore.h"
#include "dashboard/identity/Badge.h"

#include <QDateTime>
#include <QMap>
#include <QObject>

class QFileSystemWatcher;
class QTimer;

#include <functional>
#include <optional>

namespace tarnwick::dashboard::identity {

// The rank key for a day count ("identity.rank.rookie" … "identity.rank.legend").
QString rankKey(qint64 days);
// Whole hours (clamped to 0 … the 64-bit maximum; not a number counts as 0), then "N h" under a
// day, else "N d", with the localised unit.
QString formattedRunTime(double seconds);
// The first whole character followed by "***"; "***" for an empty name.
QString maskedName(const QString& name);
// The first-launch moment of a stored timestamp: none for 0, below 0, not a number, or beyond
// the year 9999.
std::optional<QDateTime> firstLaunchDate(double timestamp);
// "yyyy/M/d" in local time: a badge tile's caption.
QString unlockDateText(double secondsSince1970);

class IdentityDataService : public QObject {
    Q_OBJECT
public:
    using FullName = std::function<QString()>;

    // Runs loadData once, and again a moment after each change of the store's file.
    IdentityDataService(IdentitySettingsStore& store, async::Clock& clock, FullName fullName,
                        QObject* parent = nullptr);

    // The dashboard's instance: its verifying store, the system clock, the account's name.
    static IdentityDataService& shared();
    // The dashboard's store over "identity-settings.json": verifies, never repairs.
    static IdentitySettingsStore& dashboardStore();

    // Reads the file afresh, publishes every figure, then awards and stores new badges.
    void loadData();

    qint64 daysSinceFirstLaunch() const { return days_; }
    const QString& userTitle() const { return userTitle_; }
    const QString& displayName() const { return displayName_; } // masked
    const QString& rawDisplayName() const { return rawDisplayName_; }
    qint64 launchCount() const { return launchCount_; }
    const QString& formattedTotalRunTime() const { return runTime_; }
    const QString& formattedFirstLaunchDate() const { return firstLaunch_; }
    qint64 anniversaryBadges() const { return anniversaries_; }
    const QString& identityCode() const { return identityCode_; }
    const QList<Badge>& unlockedBadges() const { return unlocked_; }
    // Seconds since 1970, as stored.
    const QMap<Badge, double>& badgeUnlockTimes() const { return unlockTimes_; }

Q_SIGNALS:
    // Any published value changed.
    void changed();

private:
    void watchFile();
    void followPaths();
    void checkBadges(const IdentitySettings& record, qint64 days);
    void unlockBadges(const QList<Badge>& candidates);
    double nowSeconds() const;

    IdentitySettingsStore& store_;
    async::Clock& clock_;
    FullName fullName_;

    qint64 days_ = 0;
    QString userTitle_;
    QString displayName_;
    QString rawDisplayName_;
    qint64 launchCount_ = 0;
    QString runTime_;
    QString firstLaunch_;
    qint64 anniversaries_ = 0;
    QString identityCode_;
    QList<Badge> unlocked_;
    QMap<Badge, double> unlockTimes_;
    QFileSystemWatcher* watcher_ = nullptr;
    QTimer* reread_ = nullptr;
};

} // namespace tarnwick::dashboard::identity
