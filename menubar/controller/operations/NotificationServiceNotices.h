/*
 * Adapts the notification service to the interface the operations use, so they don't depend on the
 * desktop side.
 */
#pragma once
// The operations' notifications through the app's notification service.

#include "menubar/controller/operations/OperationNotices.h"

namespace tarnwick {
// A forward declaration is enough here, as the class only holds a reference.
class DesktopNotices;
}

namespace tarnwick::controller {

class NotificationServiceNotices final : public OperationNotices {
public:
    // `service` outlives this object.
    explicit NotificationServiceNotices(DesktopNotices& service);

    // Each override returns the service's task, so the caller decides whether to await it.
    QCoro::Task<void> send(QString title, QString body, QString identifier) override;
    QCoro::Task<void> notifyConfigSwitched(QString profileName) override;
    QCoro::Task<void> notifySubscriptionUpdating(QString subscriptionName) override;
    QCoro::Task<void> notifySubscriptionUpdated(QString subscriptionName, SubscriptionUpdateUse use) override;
    QCoro::Task<void> notifySubscriptionUpdateFailed(QString subscriptionName, QString errorText) override;

private:
    // Not owned.
    DesktopNotices& service_;
};

} // namespace tarnwick::controller
