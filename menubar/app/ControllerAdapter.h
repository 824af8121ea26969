#pragma once
// The tray shell's view of the controller: `ClashController` behind the shell's `ControllerFacade`
// and the global shortcuts' `ShortcutController`. Operations the controller does not offer yet log
// that they are not available and change nothing. Main thread only.

#include "menubar/controller/ClashController.h"
#include "menubar/desktop/ShortcutActionTarget.h"
#include "menubar/shell/ControllerFacade.h"

#include <QPointer>

#include <memory>

namespace tarnwick::profiles {
class SubscriptionStore;
}

namespace tarnwick::app {

class ControllerAdapter final : public shell::ControllerFacade, public ShortcutController {
    Q_OBJECT
public:
    // Both outlive the adapter.
    ControllerAdapter(controller::ClashController& controller, profiles::SubscriptionStore& subscriptions,
                      QObject* parent = nullptr);

    controller::ClashController& controller() { return *controller_; }

    // Published state.
    api::ConnectionStatus connectionStatus() const override;
    std::optional<api::TrafficInfo> traffic() const override;
    bool systemProxyEnabled() const override;
    bool enhancedModeEnabled() const override;
    ProxyMode proxyMode() const override;
    profiles::ClashConfiguration configuration() const override;
    QList<api::ProxyGroup> proxyGroups() const override;
    QList<api::ProviderSubscriptionInfo> subscriptionTrafficInfoList() const override;
    shell::ResourceFigures resourceFigures() const override;
    std::optional<QString> missingProfile() const override;

    // Plain state.
    QList<profiles::SubscriptionInfo> subscriptions() const override;
    shell::UpdateAvailability updateAvailability() const override;
    std::shared_ptr<shell::GroupDelayClient> groupDelayClient() const override;
    bool enhancedModeManaged() const override;
    bool systemProxyStateBeforeManualStop() const override;
    void setSystemProxyStateBeforeManualStop(bool on) override;
    bool enhancedModeStateBeforeManualStop() const override;
    void setEnhancedModeStateBeforeManualStop(bool on) override;

    // Core.
    QCoro::Task<void> startKernel() override;
    QCoro::Task<void> stopKernel() override;
    QCoro::Task<void> restartKernel(bool announceStop) override;

    // System proxy, enhanced mode, mode and groups.
    void setSystemProxy(bool on) override;
    void applyEnhancedModeSetting(bool on) override;
    bool setEnhancedMode(bool on) override;
    void setProxyMode(ProxyMode mode) override;
    QCoro::Task<void> syncProxyModeFromCore() override;
    QCoro::Task<void> loadProxyGroups(bool forceRefresh) override;
    void selectProxyNode(QString groupName, QString nodeName) override;

    // Profiles and subscriptions.
    QList<profiles::ConfigItem> availableConfigs() const override;
    void switchConfig(QString fileName) override;
    QCoro::Task<bool> importConfig(QString sourcePath, std::optional<QString> targetFileName) override;
    QCoro::Task<void> updateSubscription(QUuid id) override;
    QCoro::Task<void> reloadCoreConfig() override;

    // Start-up and quit.
    void injectDefaultConfigIfNeeded() override;
    QCoro::Task<bool> syncSelectedProfile(bool force) override;
    QCoro::Task<void> restoreSystemProxyFromSettings() override;
    QCoro::Task<void> restoreOrphanDNS(QString savedDNSPath) override;
    QCoro::Task<void> restoreSystemNetworkSettings() override;

    // ShortcutController.
    bool isConnected() const override;

private:
    QPointer<controller::ClashController> controller_;
    profiles::SubscriptionStore& subscriptions_;
    // One delay client per API client; a new API client gets a new one.
    mutable std::shared_ptr<shell::GroupDelayClient> delayClient_;
    mutable std::shared_ptr<api::ClashAPIClient> delayClientFor_;
};

} // namespace tarnwick::app
