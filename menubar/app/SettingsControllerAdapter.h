#pragma once
// The settings window's binding to the controller: its `SettingsControllerFacade` over the
// published state, the helper's status and the proxy exceptions' operation, each called directly.
// Main thread only.

#include "menubar/controller/ClashController.h"
#include "menubar/settings/SettingsControllerFacade.h"

#include <QPointer>

namespace tarnwick::app {

class SettingsControllerAdapter final : public settings::SettingsControllerFacade {
    Q_OBJECT
public:
    // Once the controller has gone, the figures are empty and the operations do nothing.
    explicit SettingsControllerAdapter(controller::ClashController& controller, QObject* parent = nullptr);

    settings::HelperFigures helper() const override;
    QCoro::Task<void> refreshHelperStatus() override;
    std::optional<QString> helperInstallBlocker() const override;

    settings::ProxyExceptionsFigures proxyExceptions() const override;
    void applyProxyExceptions(const QString& text) override;
    std::optional<QString> systemProxyUnavailableReason() const override;

private:
    QPointer<controller::ClashController> controller_;
};

} // namespace tarnwick::app
