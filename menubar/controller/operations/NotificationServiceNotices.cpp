/*
 * Passes the operations' notices on to the desktop notification service, adding no text, filtering
 * or state of its own.
 */
#include "menubar/controller/operations/NotificationServiceNotices.h"

#include "menubar/desktop/contracts/DesktopNotices.h"

namespace tarnwick::controller {

// Only the reference is kept; nothing is sent on construction.
NotificationServiceNotices::NotificationServiceNotices(DesktopNotices& service)
    : service_(service) {}

QCoro::Task<void> NotificationServiceNotices::send(QString title, QString body, QString identifier) {
    // Not a coroutine: the service's own task is returned, so awaiting it waits for the service
    // directly, and its errors reach the awaiting caller.
    return service_.send(std::move(title), std::move(body), std::move(identifier));
}

QCoro::Task<void> NotificationServiceNotices::notifyConfigSwitched(QString profileName) {
    // The string is moved on, so the service's call gets it without another copy here.
    return service_.notifyConfigSwitched(std::move(profileName));
}

QCoro::Task<void> NotificationServiceNotices::notifySubscriptionUpdating(QString subscriptionName) {
    return service_.notifySubscriptionUpdating(std::move(subscriptionName));
}

QCoro::Task<void> NotificationServiceNotices::notifySubscriptionUpdated(QString subscriptionName,
                                                                        SubscriptionUpdateUse use) {
    // `use` goes through unchanged; what it means for the notice is left to the service.
    return service_.notifySubscriptionUpdated(std::move(subscriptionName), use);
}

QCoro::Task<void> NotificationServiceNotices::notifySubscriptionUpdateFailed(QString subscriptionName,
                                                                             QString errorText) {
    return service_.notifySubscriptionUpdateFailed(std::move(subscriptionName), std::move(errorText));
}

} // namespace tarnwick::controller
