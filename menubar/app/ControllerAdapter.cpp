#include "menubar/app/ControllerAdapter.h"

#include "menubar/controller/UpdateCheckerContract.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/shell/ClashAPIGroupDelayClient.h"

namespace tarnwick::app {

using controller::ClashController;

ControllerAdapter::ControllerAdapter(ClashController& controller, profiles::SubscriptionStore& subscriptions,
                                     QObject* parent)
    : shell::ControllerFacade(parent)
    , controller_(&controller)
    , subscriptions_(subscriptions) {
    connect(&controller, &ClashController::connectionStatusChanged, this,
            &ControllerAdapter::connectionStatusChanged);
    connect(&controller, &ClashController::trafficChanged, this, &ControllerAdapter::trafficChanged);
    connect(&controller, &ClashController::systemProxyEnabledChanged, this,
            &ControllerAdapter::systemProxyEnabledChanged);
    connect(&controller, &ClashController::enhancedModeEnabledChanged, this,
            &ControllerAdapter::enhancedModeEnabledChanged);
    connect(&controller, &ClashController::proxyModeChanged, this, &ControllerAdapter::proxyModeChanged);
    connect(&controller, &ClashController::configurationChanged, this,
            &ControllerAdapter::configurationChanged);
    connect(&controller, &ClashController::proxyGroupsChanged, this, &ControllerAdapter::proxyGroupsChanged);
    connect(&controller, &ClashController::subscriptionTrafficInfoListChanged, this,
            &ControllerAdapter::subscriptionTrafficInfoListChanged);
    connect(&controller, &ClashController::memoryChanged, this, &ControllerAdapter::resourceFiguresChanged);
    connect(&controller, &ClashController::uploadTotalChanged, this,
            &ControllerAdapter::resourceFiguresChanged);
    connect(&controller, &ClashController::downloadTotalChanged, this,
            &ControllerAdapter::resourceFiguresChanged);
    connect(&controller, &ClashController::connectionCountChanged, this,
            &ControllerAdapter::resourceFiguresChanged);
    connect(&controller, &ClashController::trafficHistoryChanged, this,
            &ControllerAdapter::resourceFiguresChanged);
    connect(&controller, &ClashController::missingProfileChanged, this,
            &ControllerAdapter::missingProfileChanged);
}

api::ConnectionStatus ControllerAdapter::connectionStatus() const {
    return controller_ ? api::ConnectionStatus(controller_->connectionStatus())
                       : api::ConnectionStatus::disconnected();
}

std::optional<QString> ControllerAdapter::missingProfile() const {
    return controller_ ? controller_->missingProfile() : std::nullopt;
}

std::optional<api::TrafficInfo> ControllerAdapter::traffic() const {
    return controller_ ? controller_->traffic() : std::nullopt;
}

bool ControllerAdapter::systemProxyEnabled() const {
    return controller_ && controller_->systemProxyEnabled();
}

bool ControllerAdapter::enhancedModeEnabled() const {
    return controller_ && controller_->enhancedModeEnabled();
}

ProxyMode ControllerAdapter::proxyMode() const {
    return controller_ ? controller_->proxyMode() : ProxyMode::rule;
}

profiles::ClashConfiguration ControllerAdapter::configuration() const {
    return controller_ ? profiles::ClashConfiguration(controller_->configuration())
                       : profiles::ClashConfiguration();
}

QList<api::ProxyGroup> ControllerAdapter::proxyGroups() const {
    return controller_ ? controller_->proxyGroups() : QList<api::ProxyGroup>();
}

QList<api::ProviderSubscriptionInfo> ControllerAdapter::subscriptionTrafficInfoList() const {
    return controller_ ? controller_->subscriptionTrafficInfoList() : QList<api::ProviderSubscriptionInfo>();
}

shell::ResourceFigures ControllerAdapter::resourceFigures() const {
    shell::ResourceFigures figures;
    if (!controller_)
        return figures;
    if (const auto& memory = controller_->memory())
        figures.memoryInUse = memory->inuse;
    figures.uploadTotal = controller_->uploadTotal();
    figures.downloadTotal = controller_->downloadTotal();
    figures.connectionCount = controller_->connectionCount();
    figures.trafficHistory = controller_->trafficHistory();
    return figures;
}

QList<profiles::SubscriptionInfo> ControllerAdapter::subscriptions() const {
    return subscriptions_.subscriptions();
}

shell::UpdateAvailability ControllerAdapter::updateAvailability() const {
    if (!controller_)
        return {};
    const controller::UpdateChecker& checker = controller_->updateChecker();
    return {checker.hasNewVersion(), checker.latestVersion()};
}

std::shared_ptr<shell::GroupDelayClient> ControllerAdapter::groupDelayClient() const {
    std::shared_ptr<api::ClashAPIClient> client = controller_ ? controller_->apiClient() : nullptr;
    if (!client) {
        delayClient_.reset();
        delayClientFor_.reset();
        return nullptr;
    }
    if (client != delayClientFor_) {
        delayClient_ = std::make_shared<shell::ClashAPIGroupDelayClient>(client);
        delayClientFor_ = client;
    }
    return delayClient_;
}

bool ControllerAdapter::enhancedModeManaged() const {
    return controller_ && controller_->enhancedModeSettings().managed;
}

bool ControllerAdapter::systemProxyStateBeforeManualStop() const {
    return controller_ && controller_->systemProxyStateBeforeManualStop();
}

void ControllerAdapter::setSystemProxyStateBeforeManualStop(bool on) {
    if (controller_)
        controller_->setSystemProxyStateBeforeManualStop(on);
}

bool ControllerAdapter::enhancedModeStateBeforeManualStop() const {
    return controller_ && controller_->enhancedModeStateBeforeManualStop();
}

void ControllerAdapter::setEnhancedModeStateBeforeManualStop(bool on) {
    if (controller_)
        controller_->setEnhancedModeStateBeforeManualStop(on);
}

QCoro::Task<void> ControllerAdapter::startKernel() {
    if (!controller_)
        co_return;
    co_await controller_->startKernel();
}

QCoro::Task<void> ControllerAdapter::stopKernel() {
    if (!controller_)
        co_return;
    co_await controller_->stopKernel();
}

QCoro::Task<void> ControllerAdapter::restartKernel(bool announceStop) {
    if (!controller_)
        co_return;
    co_await controller_->restartKernel(announceStop);
}

void ControllerAdapter::setSystemProxy(bool enabled) {
    if (controller_)
        controller_->operations().systemProxy.setSystemProxy(enabled);
}

void ControllerAdapter::applyEnhancedModeSetting(bool enabled) {
    if (controller_)
        controller_->operations().enhancedMode.applyEnhancedModeSetting(enabled);
}

bool ControllerAdapter::setEnhancedMode(bool enabled) {
    return controller_ && controller_->operations().enhancedMode.setEnhancedMode(enabled);
}

void ControllerAdapter::setProxyMode(ProxyMode mode) {
    if (controller_)
        controller_->setProxyMode(mode);
}

QCoro::Task<void> ControllerAdapter::syncProxyModeFromCore() {
    if (!controller_)
        co_return;
    co_await controller_->syncProxyModeFromCore();
}

QCoro::Task<void> ControllerAdapter::loadProxyGroups(bool forceRefresh) {
    if (!controller_)
        co_return;
    // The menu's refresh on open passes false, which the controller reads as "not from the cache".
    co_await controller_->loadProxyGroups(forceRefresh);
}

void ControllerAdapter::selectProxyNode(QString groupName, QString nodeName) {
    if (controller_)
        controller_->selectProxyNode(std::move(groupName), std::move(nodeName));
}

QList<profiles::ConfigItem> ControllerAdapter::availableConfigs() const {
    return controller_ ? controller_->operations().profileOperations.availableConfigs()
                       : QList<profiles::ConfigItem>{};
}

void ControllerAdapter::switchConfig(QString fileName) {
    if (controller_)
        controller_->switchConfig(std::move(fileName));
}

QCoro::Task<bool> ControllerAdapter::importConfig(QString sourcePath, std::optional<QString> targetFileName) {
    if (!controller_)
        co_return false;
    co_return co_await controller_->operations().profileOperations.importConfig(sourcePath, targetFileName);
}

QCoro::Task<void> ControllerAdapter::updateSubscription(QUuid id) {
    if (!controller_)
        co_return;
    co_await controller_->operations().profileOperations.updateSubscription(id);
}

QCoro::Task<void> ControllerAdapter::reloadCoreConfig() {
    if (!controller_)
        co_return;
    co_await controller_->operations().profileSwitcher.reloadCoreConfig();
}

void ControllerAdapter::injectDefaultConfigIfNeeded() {
    if (controller_)
        controller_->injectDefaultConfigIfNeeded();
}

QCoro::Task<bool> ControllerAdapter::syncSelectedProfile(bool force) {
    if (!controller_)
        co_return false;
    co_return co_await controller_->syncSelectedProfile(force);
}

QCoro::Task<void> ControllerAdapter::restoreSystemProxyFromSettings() {
    if (!controller_)
        co_return;
    co_await controller_->operations().systemProxy.restoreSystemProxyFromSettings();
}

QCoro::Task<void> ControllerAdapter::restoreOrphanDNS(QString savedDnsPath) {
    if (!controller_)
        co_return;
    co_await controller_->operations().enhancedMode.restoreOrphanDNS(savedDnsPath);
}

QCoro::Task<void> ControllerAdapter::restoreSystemNetworkSettings() {
    if (!controller_)
        co_return;
    co_await controller_->operations().systemProxy.restoreSystemNetworkSettings();
}

bool ControllerAdapter::isConnected() const {
    return controller_ && controller::isConnected(controller_->connectionStatus());
}

} // namespace tarnwick::app

#include "moc_ControllerAdapter.cpp"
