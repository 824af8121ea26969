#pragma once
// The life of subscriptions: adding (first download, then the record), updating, removing, the
// due check against each update interval on a two-hour schedule, and the usage refresh.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "common/bus/NotificationBus.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/profiles/subscriptions/SubscriptionDownloader.h"
#include "menubar/profiles/subscriptions/SubscriptionNotices.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include <chrono>
#include <memory>

namespace tarnwick::profiles {

class SubscriptionManager {
public:
    // In-process notification names posted on the bus.
    static inline const QString subscriptionDidUpdate = QStringLiteral("subscriptionDidUpdate");
    static inline const QString subscriptionTrafficInfoDidUpdate =
        QStringLiteral("subscriptionTrafficInfoDidUpdate");
    static constexpr std::chrono::seconds autoUpdateInterval{7200};

    // Main thread; every dependency outlives the manager.
    SubscriptionManager(SubscriptionStore& store, SubscriptionDownloader& downloader,
                        bus::NotificationBus& bus, SubscriptionNotices& notices, async::Clock& clock);
    ~SubscriptionManager();
    SubscriptionManager(const SubscriptionManager&) = delete;
    SubscriptionManager& operator=(const SubscriptionManager&) = delete;

    // Starts (or restarts: one schedule at a time) the check every autoUpdateInterval; the next
    // interval starts when a check has finished.
    void startAutoUpdate();
    bool isAutoUpdateRunning() const { return schedule_.isActive(); }

    // Updates every due subscription, one after the other; a failure is logged and notified and
    // the walk goes on. Never throws.
    QCoro::Task<void> checkForUpdates();

    // Due: an interval above 0, and no last update or one at least the interval ago.
    static bool isDue(const SubscriptionInfo& info, async::Clock::TimePoint now);

    // Downloads the new subscription and stores its record ("profiles/subscription_<ID>.yaml").
    // Throws SubscriptionError: invalidURL, alreadySubscribed for an address already stored, or
    // the download's error (nothing is stored then).
    QCoro::Task<SubscriptionInfo> addSubscription(QString name, QString url, double updateInterval);

    // Downloads the stored record with this id again, sets its last update, saves the list and
    // posts subscriptionDidUpdate. Throws SubscriptionError (subscriptionNotFound when it is
    // not, or no longer, stored); a failed update changes nothing.
    QCoro::Task<void> updateSubscription(SubscriptionInfo info);

    // Deletes the record and its profile file (a missing file is fine) and saves the list.
    // Throws SubscriptionError(subscriptionNotFound).
    void removeSubscription(const QUuid& id);

    // HEAD requests for every subscription, one after the other, then posts
    // subscriptionTrafficInfoDidUpdate. Never throws.
    QCoro::Task<void> refreshAllTrafficInfo();

private:
    static QCoro::Task<void> runSchedule(SubscriptionManager* self, async::CancellationToken token,
                                         std::shared_ptr<bool> alive);

    SubscriptionStore& store_;
    SubscriptionDownloader& downloader_;
    bus::NotificationBus& bus_;
    SubscriptionNotices& notices_;
    async::Clock& clock_;
    async::TaskSlot schedule_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace tarnwick::profiles
