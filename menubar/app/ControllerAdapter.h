/*
 * Gives the tray shell and the global shortcuts one object to read from and to command. Reads go
 * to the controller's published state or to the subscription store at each call, so no copy here
 * can go stale. Commands go to the core supervisor, the proxy routing or the controller's
 * operations, and asynchronous ones hand back the task of the part that does the work. Only the
 * delay clients are state of the adapter's own.
 */
#pragma once
// The tray shell's binding to the controller: the shell's `ControllerFacade` and the global
// shortcuts' `ShortcutController`, each operation a call to the part that does the work; the
// published state is the controller's own. The controller outlives it. Main thread only.

#include "menubar/controller/ClashController.h"
#include "menubar/controller/UpdateCheckerContract.h"
#include "menubar/desktop/ShortcutActionTarget.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/shell/ClashAPIGroupDelayClient.h"

namespace tarnwick::app {

// Holds references only and owns neither the controller nor the store. A method that returns a
// task is a plain function, not a coroutine: it adds no step of its own, and errors reach the
// caller through the returned task.
class ControllerAdapter final : public shell::ControllerFacade, public ShortcutController {
public:
    // Both outlive the adapter.
    ControllerAdapter(controller::ClashController& controller, profiles::SubscriptionStore& subscriptions)
        : controller_(controller)
        , operations_(controller.operations())
        , subscriptions_(subscriptions) {}

    // A reference into the controller, not a snapshot: it must not be used after the controller is
    // gone.
    const controller::PublishedState& state() const override { return controller_.state(); }
    QList<profiles::SubscriptionInfo> subscriptions() const override {
        return subscriptions_.subscriptions();
    }
    shell::UpdateAvailability updateAvailability() const override {
        return {controller_.updateChecker().hasNewVersion(), controller_.updateChecker().latestVersion()};
    }
    std::shared_ptr<shell::GroupDelayClient> groupDelayClient() const override {
        // The measuring client: a stop ends a test under way at once instead of leaving it to
        // fail on the going core.
        return delayClients_.forClient(controller_.measureClient());
    }

    // Start and stop use the supervisor's entry points for a user's request, while a restart goes
    // to restartCore() with the validation the caller chose.
    QCoro::Task<void> startKernel() override { return core().startAsUser(); }
    QCoro::Task<void> stopKernel() override { return core().stopAsUser(); }
    QCoro::Task<void> restartKernel(controller::RestartValidation validation) override {
        return core().restartCore(validation);
    }

    void setSystemProxy(bool on) override { operations_.systemProxy.setSystemProxy(on); }
    // The result is the operation's own answer, passed on unchanged; setSystemProxy() has none to
    // give.
    bool setEnhancedMode(bool on) override { return operations_.enhancedMode.setEnhancedMode(on); }
    void setProxyMode(ProxyMode mode) override { routing().setProxyMode(mode); }
    QCoro::Task<void> syncProxyModeFromCore() override { return routing().syncProxyModeFromCore(); }
    QCoro::Task<void> loadProxyGroups(api::GroupsRead read) override {
        return routing().loadProxyGroups(read);
    }
    void selectProxyNode(QString group, QString node) override { routing().selectProxyNode(group, node); }

    QList<profiles::ConfigItem> availableConfigs() const override { return profileOps().availableConfigs(); }
    void switchConfig(QString fileName) override { operations_.profileSwitcher.switchConfig(fileName); }
    QCoro::Task<bool> importConfig(QString path, std::optional<QString> target) override {
        return profileOps().importConfig(std::move(path), std::move(target));
    }
    QCoro::Task<void> updateSubscription(QUuid id) override { return profileOps().updateSubscription(id); }
    // Goes to the controller itself and not to the profile operations, unlike the import and the
    // subscription update above.
    QCoro::Task<void> reloadCoreConfig() override { return controller_.reloadProfile(); }

    // ShortcutController.
    bool systemProxyEnabled() const override { return state().systemProxy().systemProxyEnabled; }
    // Like the other two shortcut queries, this tells what the controller has published, not what
    // was last asked for through setEnhancedMode().
    bool enhancedModeEnabled() const override { return state().enhancedMode().enhancedModeEnabled; }
    bool isConnected() const override { return controller::isConnected(state().core().connectionStatus); }

private:
    // Looked up at each call, whereas operations_ is bound once in the constructor. These helpers
    // are const so that const getters such as availableConfigs() can use them; the reference they
    // return still allows changes.
    controller::CoreSupervisor& core() const { return controller_.coreSupervisor(); }
    controller::ProxyRouting& routing() const { return controller_.proxyRouting(); }
    controller::ProfileOperations& profileOps() const { return operations_.profileOperations; }

    controller::ClashController& controller_;
    controller::ControllerOperations& operations_;
    profiles::SubscriptionStore& subscriptions_;
    // Mutable because groupDelayClient() is const but may have to change which client is kept.
    mutable shell::GroupDelayClients delayClients_;
};

} // namespace tarnwick::app
