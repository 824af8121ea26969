#pragma once
// The desktop notifications of profiles and subscriptions as the app's notification service
// posts them; the controller's operations post through this without linking its back end.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick {

// What became of a subscription's update: the running core took it, it waits for the core's
// start (the selected profile while no core runs), or another profile is in use.
enum class SubscriptionUpdateUse { applied, atCoreStart, notSelected };

class DesktopNotices {
public:
    virtual ~DesktopNotices() = default;
    // One with the same identifier replaces the one shown. Failures are logged, never thrown.
    virtual QCoro::Task<void> send(QString title, QString body, std::optional<QString> identifier) = 0;
    virtual QCoro::Task<void> notifyConfigSwitched(QString profileName) = 0;
    virtual QCoro::Task<void> notifySubscriptionUpdating(QString subscriptionName) = 0;
    virtual QCoro::Task<void> notifySubscriptionUpdated(QString subscriptionName,
                                                        SubscriptionUpdateUse use) = 0;
    virtual QCoro::Task<void> notifySubscriptionUpdateFailed(QString subscriptionName, QString errorText) = 0;
};

} // namespace tarnwick
