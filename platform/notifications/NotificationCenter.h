#pragma once
// Shows the app's desktop notifications: the freedesktop service in the app, a fake in tests.

#include "common/error/Error.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tarnwick::platform {

struct NotificationRequest {
    // A notification with the same identifier takes the place of the one already shown.
    QString identifier;
    QString title;
    QString body;
    QVariantMap userInfo;
    bool defaultSound = true;
};

class NotificationError : public Error {
public:
    NotificationError(ErrorCategory category, const std::string& description, bool noService = false)
        : Error(category, description)
        , noService_(noService) {}

    // No notification service runs (nor can the bus start one): nothing was refused.
    bool noService() const noexcept { return noService_; }

private:
    bool noService_;
};

class NotificationCenter : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Succeeds when notifications can be shown; throws NotificationError otherwise.
    virtual QCoro::Task<void> requestAuthorization() = 0;
    // Shows the notification at once; throws NotificationError when it could not be posted.
    virtual QCoro::Task<void> add(NotificationRequest request) = 0;
    // Closes every notification of this app that is still shown.
    virtual void removeAllDelivered() = 0;

Q_SIGNALS:
    // The user clicked one of this app's notifications.
    void notificationClicked(const QString& identifier);
};

// Accepts everything and shows nothing.
class NullNotificationCenter final : public NotificationCenter {
    Q_OBJECT
public:
    using NotificationCenter::NotificationCenter;
    QCoro::Task<void> requestAuthorization() override { co_return; }
    QCoro::Task<void> add(NotificationRequest) override { co_return; }
    void removeAllDelivered() override {}
};

} // namespace tarnwick::platform
