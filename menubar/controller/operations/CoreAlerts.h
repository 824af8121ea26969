#pragma once
// The alerts the operations show about the core and its configuration, queued with the core's
// own start-failure alerts; `CoreSupervisor` implements them. Main thread only.

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tarnwick::controller {

class CoreAlerts {
public:
    virtual ~CoreAlerts() = default;

    // The modal configuration error alert; returns when it is closed.
    virtual QCoro::Task<void> showConfigErrorAlert(QString message, std::optional<QString> path) = 0;
    // An alert with one "OK" button.
    virtual QCoro::Task<void> showNoticeAlert(QString title, QString message) = 0;
    // Enhanced mode could not start for want of the helper and an administrator prompt: says so,
    // and offers the helper's install where it can work, else says what installs it.
    virtual QCoro::Task<void> showEnhancedModeUnavailableAlert() = 0;
};

} // namespace tarnwick::controller
