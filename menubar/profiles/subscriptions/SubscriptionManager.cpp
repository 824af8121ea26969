/*
 * Keeps the stored subscriptions and their profile files up to date, from a first download to
 * removal. A timed loop calls checkForUpdates, which runs each due record through
 * updateSubscription; that downloads, stamps and saves the record and then posts on the bus.
 * Results of a check go to the notices instead of to a caller. Downloads suspend these coroutines,
 * and the store or the manager itself can change meanwhile, so records are looked up again by id
 * and a shared flag is checked before members are used.
 */
#include "menubar/profiles/subscriptions/SubscriptionManager.h"

#include "menubar/foundation/Logger.h"
#include "menubar/profiles/ProfileError.h"
#include "menubar/profiles/subscriptions/SubscriptionError.h"
#include "menubar/profiles/subscriptions/SubscriptionHttp.h"

#include <QDateTime>
#include <QFile>
#include <QVariant>

#include <optional>

namespace tarnwick::profiles {

namespace {

const QString kSubscriptionManagerCategory = QStringLiteral("Subscription");

// The result is compared with, and stored as, milliseconds since the Unix epoch, so the clock has
// to count from that epoch too.
qint64 millisecondsOf(async::Clock::TimePoint time) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

bool hasUrl(const SubscriptionStore& store, const QString& url) {
    for (const SubscriptionInfo& info : store.subscriptions()) {
        if (info.url == url)
            return true;
    }
    return false;
}

// What a failed update reports: its log text and the text the user sees.
struct UpdateFailure {
    QString technical;
    QString text;
};

} // namespace

SubscriptionManager::SubscriptionManager(SubscriptionStore& store, SubscriptionDownloader& downloader,
                                         bus::NotificationBus& bus, SubscriptionNotices& notices,
                                         async::Clock& clock)
    : store_(store)
    , downloader_(downloader)
    , bus_(bus)
    , notices_(notices)
    , clock_(clock) {}

// Coroutines waiting on a download hold their own copy of this pointer, so they can still read the
// flag after the members are gone and leave without using them.
SubscriptionManager::~SubscriptionManager() {
    *alive_ = false;
}

void SubscriptionManager::startAutoUpdate() {
    schedule_.replace([this](async::CancellationToken token) { return runSchedule(this, token, alive_); });
    logInfo(kSubscriptionManagerCategory, "Auto-update scheduler started");
}

QCoro::Task<void> SubscriptionManager::runSchedule(SubscriptionManager* self, async::CancellationToken token,
                                                   std::shared_ptr<bool> alive) {
    async::Clock& clock = self->clock_;
    for (;;) {
        co_await clock.sleepFor(autoUpdateInterval, token);
        if (!*alive || token.isCancelled())
            co_return;
        // The next interval starts only when this check is over.
        co_await self->checkForUpdates();
        if (!*alive || token.isCancelled())
            co_return;
    }
}

bool SubscriptionManager::isDue(const SubscriptionInfo& info, async::Clock::TimePoint now) {
    // Written as a negation, so a NaN interval is never due either, like zero and negative ones.
    if (!(info.updateInterval > 0))
        return false;
    if (!info.lastUpdated)
        return true;
    // With an interval of 3600, an update 5,400,000 ms ago gives 5400.0 and is due; one 3,599,900
    // ms ago gives 3599.9 and is not. A last update in the future gives a negative value and is
    // not due.
    const double elapsedSeconds =
        double(millisecondsOf(now) - info.lastUpdated->toMSecsSinceEpoch()) / 1000.0;
    return elapsedSeconds >= info.updateInterval;
}

QCoro::Task<void> SubscriptionManager::checkForUpdates() {
    logDebug(kSubscriptionManagerCategory, "Checking subscriptions");
    const std::shared_ptr<bool> alive = alive_;
    // A copy, because the store's list can grow or shrink while a download is awaited, which would
    // invalidate the loop's iterators.
    const QList<SubscriptionInfo> snapshot = store_.subscriptions();
    int succeeded = 0;
    for (const SubscriptionInfo& info : snapshot) {
        if (!isDue(info, clock_.now()))
            continue;
        logInfo(kSubscriptionManagerCategory, "Updating: " + info.name);
        std::optional<UpdateFailure> failure;
        try {
            co_await updateSubscription(info);
        } catch (const SubscriptionError& error) {
            failure = UpdateFailure{error.technicalDescription(), error.text()};
        } catch (const async::CancelledError&) {
            co_return;
        } catch (const Error& error) {
            failure = UpdateFailure{QString::fromStdString(error.description()),
                                    QString::fromStdString(error.description())};
        }
        // Needed after failures too: a download that throws skips updateSubscription's own check
        // of the flag.
        if (!*alive)
            co_return;
        if (!failure) {
            ++succeeded;
            continue;
        }
        logWarning(kSubscriptionManagerCategory, "Update failed: " + info.name + " - " + failure->technical);
        notices_.subscriptionUpdateFailed(info.name, failure->text);
    }
    // Of three due subscriptions with one failure, the user gets one failure notice and a count of
    // 2; with no success there is no completion notice.
    if (succeeded > 0) {
        logInfo(kSubscriptionManagerCategory, QStringLiteral("Subscriptions updated: %1").arg(succeeded));
        notices_.subscriptionCheckCompleted(succeeded);
    }
}

QCoro::Task<SubscriptionInfo> SubscriptionManager::addSubscription(QString name, QString url,
                                                                   double updateInterval) {
    if (!subscriptionUrl(url))
        throw SubscriptionError::invalidURL();
    if (hasUrl(store_, url))
        throw SubscriptionError::alreadySubscribed();

    SubscriptionInfo record;
    record.id = QUuid::createUuid();
    record.name = name;
    record.url = url;
    record.updateInterval = updateInterval;
    record.profileFileName = SubscriptionInfo::profileFileNameFor(record.id);

    const std::shared_ptr<bool> alive = alive_;
    co_await downloader_.downloadSubscription(record);
    if (!*alive)
        throw async::CancelledError();
    if (hasUrl(store_, url)) {
        // The same address was added while this download ran: keep the first one only.
        QFile::remove(store_.folder().profilePath(record.profileFileName));
        throw SubscriptionError::alreadySubscribed();
    }
    // No co_await lies between the second address check and this append, so no other coroutine on
    // the main thread can add the address in between.
    store_.subscriptions().append(record);
    try {
        store_.saveSubscriptions();
    } catch (const std::exception&) {
        // Not on disk, so not added: the list stays as the file has it.
        store_.subscriptions().removeIf([&record](const SubscriptionInfo& s) { return s.id == record.id; });
        QFile::remove(store_.folder().profilePath(record.profileFileName));
        throw;
    }
    co_return record;
}

QCoro::Task<void> SubscriptionManager::updateSubscription(SubscriptionInfo info) {
    const SubscriptionInfo* stored = store_.find(info.id);
    if (!stored)
        throw SubscriptionError::subscriptionNotFound();
    // A copy, since the pointer into the store's list may dangle once the download suspends.
    const SubscriptionInfo copy = *stored;

    const std::shared_ptr<bool> alive = alive_;
    co_await downloader_.downloadSubscription(copy);
    if (!*alive)
        throw async::CancelledError();
    // A record removed during the download gets no file, no save and no notification; the
    // download itself refuses that case, this covers whatever ran after it.
    SubscriptionInfo* current = store_.find(copy.id);
    if (!current)
        throw SubscriptionError::subscriptionNotFound();
    const std::optional<QDateTime> previousUpdate = current->lastUpdated;
    current->lastUpdated = QDateTime::fromMSecsSinceEpoch(millisecondsOf(clock_.now()), Qt::UTC);
    try {
        store_.saveSubscriptions();
    } catch (const std::exception&) {
        // Puts the old time back, so the next check still finds the record as due as it was
        // before.
        current->lastUpdated = previousUpdate;
        throw;
    }
    // Posted last, so listeners hear only of updates whose new time has been saved.
    bus_.post(subscriptionDidUpdate,
              {{"subscriptionId", QVariant::fromValue(copy.id)}, {"profileFileName", copy.profileFileName}});
}

void SubscriptionManager::removeSubscription(const QUuid& id) {
    const SubscriptionInfo* stored = store_.find(id);
    if (!stored)
        throw SubscriptionError::subscriptionNotFound();
    try {
        // The result is ignored, so a file that is missing or cannot be deleted does not keep the
        // record from being removed.
        QFile::remove(store_.folder().profilePath(stored->profileFileName));
    } catch (const ProfileError&) {
        // Not a bare name: there is no file of ours to delete.
    }
    store_.subscriptions().removeIf([&id](const SubscriptionInfo& info) { return info.id == id; });
    store_.saveSubscriptions();
}

QCoro::Task<void> SubscriptionManager::refreshAllTrafficInfo() {
    const std::shared_ptr<bool> alive = alive_;
    QList<QUuid> ids;
    for (const SubscriptionInfo& info : store_.subscriptions())
        ids.append(info.id);
    for (const QUuid& id : ids) {
        co_await downloader_.fetchTrafficInfo(id);
        if (!*alive)
            co_return;
    }
    // Posted once after the whole walk, also when the list is empty.
    bus_.post(subscriptionTrafficInfoDidUpdate);
}

} // namespace tarnwick::profiles
