#pragma once
// Posts the tray app's desktop notifications (configuration, core, subscriptions) and clears
// them when the user clicks one. Main thread only.

#include "menubar/desktop/LogSink.h"
#include "menubar/desktop/contracts/DesktopNotices.h"
#include "platform/notifications/NotificationCenter.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tarnwick {

class NotificationService : public QObject, public DesktopNotices {
    Q_OBJECT
public:
    NotificationService(platform::NotificationCenter& notificationCenter, LogSink log,
                        QObject* parent = nullptr);

    // The app's service over the desktop's notification server, made on first use.
    static NotificationService& shared();

    // Says a post the desktop did not take in the app instead: title, body and identifier.
    using Fallback = std::function<void(const QString&, const QString&, const QString&)>;
    void setFallback(Fallback fallback) { fallback_ = std::move(fallback); }

    // News of something that went as asked (a switch, a reload, an update), as opposed to a
    // failure: by the identifier it is posted under.
    static bool isRoutineNews(const QString& identifier);
    // Routine news of work nobody asked for just then (the scheduled subscription check): worth a
    // desktop notification, but not a box of the app's own.
    static bool isBackgroundNews(const QString& identifier);
    // The routine news a failure ends: "Updating …" is no longer so once the update failed. Empty
    // when it ends none.
    static QString routineNewsEndedBy(const QString& failureIdentifier);

    // Whether the last post reached the desktop; nothing before the first post.
    std::optional<bool> lastPostDelivered() const { return lastPostDelivered_; }

    // Checks that notifications can be shown and logs the answer. Never fails.
    QCoro::Task<void> requestPermission();
    // Asks the service now whether it answers (one the bus cannot start does not). Never fails.
    QCoro::Task<bool> serviceAnswers();

    // Shows a notification at once; one with the same identifier replaces the one shown. Without
    // an identifier a new UUID is used. Failures are logged, never thrown; no service at all is
    // logged once.
    QCoro::Task<void> send(QString title, QString body,
                           std::optional<QString> identifier = std::nullopt) override;

    QCoro::Task<void> notifyConfigReloaded();
    QCoro::Task<void> notifyConfigSwitched(QString profileName) override;
    QCoro::Task<void> notifyKernelCrashed();
    QCoro::Task<void> notifySubscriptionUpdating(QString subscriptionName) override;
    QCoro::Task<void> notifySubscriptionUpdated(QString subscriptionName, SubscriptionUpdateUse use) override;
    QCoro::Task<void> notifySubscriptionUpdateFailed(QString subscriptionName, QString errorText) override;
    // Posts nothing when `count` is 0 or less.
    QCoro::Task<void> notifySubscriptionCheckCompleted(int count);

Q_SIGNALS:
    // Each post's outcome: a service that is present can still fail every post.
    void postFinished(bool delivered);

private:
    void notificationClicked();

    platform::NotificationCenter& notificationCenter_;
    LogSink log_;
    Fallback fallback_;
    std::optional<bool> lastPostDelivered_;
    // "No notification service is running" was logged: once a session.
    bool noServiceSaid_ = false;
};

} // namespace tarnwick
