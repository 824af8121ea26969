#pragma once
// The desktop notifications the profile and subscription operations post. The app forwards them
// to its notification service; tests record them.

#include "menubar/desktop/contracts/DesktopNotices.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace tarnwick::controller {

class OperationNotices {
public:
    virtual ~OperationNotices() = default;
    // Replaces a notification shown under the same identifier. Failures are only logged.
    virtual QCoro::Task<void> send(QString title, QString body, QString identifier) = 0;
    virtual QCoro::Task<void> notifyConfigSwitched(QString profileName) = 0;
    virtual QCoro::Task<void> notifySubscriptionUpdating(QString subscriptionName) = 0;
    virtual QCoro::Task<void> notifySubscriptionUpdated(QString subscriptionName,
                                                        SubscriptionUpdateUse use) = 0;
    virtual QCoro::Task<void> notifySubscriptionUpdateFailed(QString subscriptionName, QString errorText) = 0;
};

// No notifications at all.
class NullOperationNotices final : public OperationNotices {
public:
    QCoro::Task<void> send(QString, QString, QString) override { co_return; }
    QCoro::Task<void> notifyConfigSwitched(QString) override { co_return; }
    QCoro::Task<void> notifySubscriptionUpdating(QString) override { co_return; }
    QCoro::Task<void> notifySubscriptionUpdated(QString, SubscriptionUpdateUse) override { co_return; }
    QCoro::Task<void> notifySubscriptionUpdateFailed(QString, QString) override { co_return; }
};

} // namespace tarnwick::controller
