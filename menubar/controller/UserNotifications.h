#pragma once
// The desktop notifications the controller posts; the app forwards them to its notification
// service.

#include <QCoro/QCoroTask>
#include <QString>

namespace tarnwick::controller {

class UserNotifications {
public:
    virtual ~UserNotifications() = default;
    // A notification replaces the one shown under the same identifier. Failures are only logged.
    virtual QCoro::Task<void> send(QString title, QString body, QString identifier) = 0;
    virtual QCoro::Task<void> notifyConfigReloaded() = 0;
    virtual QCoro::Task<void> notifyConfigSwitched(QString profileName) = 0;
    virtual QCoro::Task<void> notifyKernelCrashed() = 0;
};

class NullUserNotifications final : public UserNotifications {
public:
    QCoro::Task<void> send(QString, QString, QString) override { co_return; }
    QCoro::Task<void> notifyConfigReloaded() override { co_return; }
    QCoro::Task<void> notifyConfigSwitched(QString) override { co_return; }
    QCoro::Task<void> notifyKernelCrashed() override { co_return; }
};

} // namespace tarnwick::controller
