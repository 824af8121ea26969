#pragma once
// The tray shell's binding to the controller: the shell's `ControllerFacade` and the global
// shortcuts' `ShortcutController` over the controller's published state, its parts and its
// operations, each call going straight to the part that does the work. The controller outlives
// it. Main thread only.

#include "menubar/controller/ClashController.h"
#include "menubar/desktop/ShortcutActionTarget.h"
#include "menubar/shell/ControllerFacade.h"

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

    controller::ClashController& controller() { return controller_; }

    // Published state.
    api::ConnectionStatus connectionStatus() const override { return state().core().connectionStatus; }
    std::optional<api::TrafficInfo> traffic() const override { return state().live().traffic; }
    bool systemProxyEnabled() const override { return state().systemProxy().systemProxyEnabled; }
    bool enhancedModeEnabled() const override { return state().enhancedMode().enhancedModeEnabled; }
    ProxyMode proxyMode() const override { return state().proxies().proxyMode; }
    profiles::ClashConfiguration configuration() const override { return state().profile().configuration; }
    QList<api::ProxyGroup> proxyGroups() const override { return state().proxies().proxyGroups; }
    QList<api::ProviderSubscriptionInfo> subscriptionTrafficInfoList() const override {
        return state().proxies().subscriptionTrafficInfoList;
    }
    shell::ResourceFigures resourceFigures() const override;
    std::optional<QString> missingProfile() const override { return state().profile().missingProfile(); }

    // Plain state.
    QList<profiles::SubscriptionInfo> subscriptions() const override;
    shell::UpdateAvailability updateAvailability() const override;
    std::shared_ptr<shell::GroupDelayClient> groupDelayClient() const override;
    bool enhancedModeManaged() const override { return controller_.enhancedModeSettings().managed; }
    bool systemProxyStateBeforeManualStop() const override { return manualStop().systemProxyOn; }
    void setSystemProxyStateBeforeManualStop(bool on) override { manualStop().systemProxyOn = on; }
    bool enhancedModeStateBeforeManualStop() const override { return manualStop().enhancedModeOn; }
    void setEnhancedModeStateBeforeManualStop(bool on) override { manualStop().enhancedModeOn = on; }

    // Core.
    QCoro::Task<void> startKernel() override { return core().startCore(); }
    QCoro::Task<void> stopKernel() override { return core().stopCore(); }
    QCoro::Task<void> restartKernel(bool announceStop) override { return core().restartCore(announceStop); }

    // System proxy, enhanced mode, mode and groups.
    void setSystemProxy(bool on) override { operations_.systemProxy.setSystemProxy(on); }
    void applyEnhancedModeSetting(bool on) override { operations_.enhancedMode.applyEnhancedModeSetting(on); }
    bool setEnhancedMode(bool on) override { return operations_.enhancedMode.setEnhancedMode(on); }
    void setProxyMode(ProxyMode mode) override { routing().setProxyMode(mode); }
    QCoro::Task<void> syncProxyModeFromCore() override { return routing().syncProxyModeFromCore(); }
    // The menu's refresh on open passes false, which the routing reads as "not from the cache".
    QCoro::Task<void> loadProxyGroups(bool forceRefresh) override {
        return routing().loadProxyGroups(forceRefresh);
    }
    void selectProxyNode(QString groupName, QString nodeName) override {
        routing().selectProxyNode(std::move(groupName), std::move(nodeName));
    }

    // Profiles and subscriptions.
    QList<profiles::ConfigItem> availableConfigs() const override {
        return operations_.profileOperations.availableConfigs();
    }
    void switchConfig(QString fileName) override {
        operations_.profileSwitcher.switchConfig(std::move(fileName));
    }
    QCoro::Task<bool> importConfig(QString sourcePath, std::optional<QString> targetFileName) override {
        return operations_.profileOperations.importConfig(std::move(sourcePath), std::move(targetFileName));
    }
    QCoro::Task<void> updateSubscription(QUuid id) override {
        return operations_.profileOperations.updateSubscription(id);
    }
    QCoro::Task<void> reloadCoreConfig() override { return operations_.profileSwitcher.reloadCoreConfig(); }

    // Start-up and quit.
    void injectDefaultConfigIfNeeded() override { controller_.profileSync().injectDefaultConfigIfNeeded(); }
    QCoro::Task<bool> syncSelectedProfile(bool force) override {
        return controller_.profileSync().syncSelectedProfile(force);
    }
    QCoro::Task<void> restoreSystemProxyFromSettings() override {
        return operations_.systemProxy.restoreSystemProxyFromSettings();
    }
    QCoro::Task<void> restoreOrphanDNS(QString savedDnsPath) override {
        return operations_.enhancedMode.restoreOrphanDNS(std::move(savedDnsPath));
    }
    QCoro::Task<void> restoreSystemNetworkSettings() override {
        return operations_.systemProxy.restoreSystemNetworkSettings();
    }

    // ShortcutController.
    bool isConnected() const override { return controller::isConnected(connectionStatus()); }

private:
    const controller::PublishedState& state() const { return controller_.state(); }
    controller::CoreSupervisor& core() const { return controller_.coreSupervisor(); }
    controller::ProxyRouting& routing() const { return controller_.proxyRouting(); }
    controller::CoreSupervisor::ManualStopMemory& manualStop() const { return core().manualStop; }

    controller::ClashController& controller_;
    controller::ControllerOperations& operations_;
    profiles::SubscriptionStore& subscriptions_;
    // One delay client per API client; a new API client gets a new one.
    mutable std::shared_ptr<shell::GroupDelayClient> delayClient_;
    mutable std::shared_ptr<api::ClashAPIClient> delayClientFor_;
};

} // namespace tarnwick::app
