#include "menubar/controller/ClashController.h"

#include "common/bus/DistributedNotifications.h"
#include "common/bus/NotificationBus.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/AppDependencyContainer.h"
#include "menubar/controller/operations/ControllerOperations.h"
#include "menubar/profiles/ClashConfigurationStore.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"
#include "menubar/services/AppSettingsStore.h"
#include "menubar/services/Logger.h"

namespace tarnwick::controller {

namespace {

QCoro::Task<void> nothingToDo() {
    co_return;
}

// A callback for the shared observers that does nothing once the controller is gone.
SystemEventObservers::Callback reaction(QPointer<ClashController> self,
                                        QCoro::Task<void> (ClashController::*handler)()) {
    return [self, handler]() -> QCoro::Task<void> {
        if (!self)
            return nothingToDo();
        return (self.data()->*handler)();
    };
}

} // namespace

bool isConnected(const api::ConnectionStatus& status) {
    return status.kind() == api::ConnectionStatus::Kind::connected;
}

ClashController::ClashController(ControllerServices services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services))
    , clock_(services_.clock ? *services_.clock : async::SystemClock::instance()) {
    Q_ASSERT(services_.bus && services_.configurationStore && services_.appSettings &&
             services_.advanceSettings && services_.configWatcher && services_.subscriptionStore &&
             services_.subscriptionManager && services_.helper && services_.sudo);
    updateChecker_ = services_.makeUpdateChecker ? services_.makeUpdateChecker() : nullptr;
    if (!updateChecker_)
        updateChecker_ = std::make_unique<NullUpdateChecker>();

    // The stored connection settings, else the defaults (not saved here).
    configuration_ = services_.configurationStore->load().value_or(
        profiles::ClashConfiguration::defaults(services_.dataFolder));
    const QString corePath = services_.dataFolder.corePath();
    if (configuration_.mihomoPath != corePath) {
        configuration_.mihomoPath = corePath;
        services_.configurationStore->save(configuration_);
    }
    rebuildAPIClients();

    kernelManager_ = std::make_unique<kernel::KernelManager>(services_.kernelOptions, *services_.helper,
                                                             *services_.sudo, *services_.bus, clock_);

    AppSettings settings = services_.appSettings->load();
    if (const std::optional<QString> reason = systemProxyUnavailableReason();
        reason && settings.systemProxyEnabled) {
        // Saved "on" where it cannot be set (another desktop than the one it was turned on in):
        // shown and saved as off, so the menu does not claim a proxy nothing uses.
        logWarning(QStringLiteral("Proxy"), QStringLiteral("System proxy turned off: ") + *reason);
        settings.systemProxyEnabled = false;
        services_.appSettings->save(settings);
    }
    systemProxyEnabled_ = settings.systemProxyEnabled;
    excludeSimpleHostnames_ = settings.systemProxyEnabled;
    proxyExceptionsText_ =
        settings.proxyExceptionsText.isEmpty() ? kDefaultProxyExceptionsText : settings.proxyExceptionsText;
    enhancedModeSettings_ = settings.enhancedMode;
    enhancedModeEnabled_ = settings.enhancedMode.enabled;
    proxyMode_ = settings.proxyMode;
    // One log level setting: the advanced settings' one, which the runtime configuration uses and
    // the dashboard shows.
    kernelLogLevel_ = services_.advanceSettings ? services_.advanceSettings->load().kernelLogLevel
                                                : settings.kernelLogLevel;

    operations_ = std::make_unique<ControllerOperations>(*this, operationServices());

    detach(refreshHelperStatus());
    services_.subscriptionManager->startAutoUpdate();
    detach(services_.subscriptionManager->checkForUpdates());
    registerReactions();
}

ClashController::~ClashController() {
    trafficTask_.cancel();
    monitoringTask_.cancel();
    cancelBackgroundTask();
    lifetime_.cancel();
}

OperationServices ClashController::operationServices() {
    return OperationServices{
        services_.dataFolder,
        *services_.helper,
        services_.proxyBackend ? *services_.proxyBackend : nullProxyBackend_,
        *services_.appSettings,
        *services_.advanceSettings,
        *services_.configWatcher,
        services_.validateConfig,
        *services_.subscriptionManager,
        *services_.subscriptionStore,
        services_.operationNotices ? *services_.operationNotices : nullOperationNotices_,
        services_.distributedNotifications,
        clock_,
        services_.savedDnsPath,
    };
}

void ClashController::registerReactions() {
    const QPointer<ClashController> self(this);
    // In-process notifications; the connection ends with the controller.
    connect(services_.bus, &bus::NotificationBus::posted, this, &ClashController::handleBusNotification);
    // A core that runs again answers every "start it again?" still on screen or waiting.
    connect(this, &ClashController::connectionStatusChanged, this, [this] {
        if (isConnected(connectionStatus_))
            shell().withdrawAlerts(kCoreStoppedAlertKey);
    });

    profiles::ConfigFileWatcher& watcher = *services_.configWatcher;
    watcher.onFileChanged = [self] {
        if (self)
            detach(self->handleConfigFileChanged());
    };
    watcher.onFileDeleted = [self] {
        if (self)
            detach(self->handleConfigFileDeleted());
    };
    if (const auto path = configuration_.selectedConfigPath(services_.dataFolder))
        watcher.startWatching(*path);

    SystemEventObservers& events = systemEvents();
    events.setOnWake(reaction(self, &ClashController::handleWake));
    events.startWakeObserver();
    events.setOnNetworkChange(reaction(self, &ClashController::handleNetworkChange));
    events.setOnNetworkDisconnected(reaction(self, &ClashController::handleNetworkDisconnected));
    events.setOnNetworkRestored(reaction(self, &ClashController::handleNetworkRestored));
    events.startNetworkObserver();
}

void ClashController::handleBusNotification(const QString& name, const QVariantMap& userInfo) {
    if (name == notification::kernelDidTerminate)
        handleKernelTerminatedNotification(userInfo);
    else if (name == notification::subscriptionDidUpdate)
        handleSubscriptionDidUpdate(userInfo);
    else if (name == notification::subscriptionTrafficInfoDidUpdate)
        detach(refreshSubscriptionTrafficInfo());
}

AppDependencyContainer* ClashController::dependencyContainer() const {
    return dependencyContainer_.data();
}

void ClashController::setDependencyContainer(AppDependencyContainer* container) {
    dependencyContainer_ = container;
}

void ClashController::rebuildAPIClients() {
    apiClient_ = std::make_shared<api::ClashAPIClient>(configuration_.socketPath, configuration_.secret);
    modeClient_ = std::make_shared<api::ClashAPIClient>(configuration_.socketPath, configuration_.secret);
    sseClient_ = std::make_shared<api::ClashSSEClient>(configuration_.socketPath, configuration_.secret);
}

void ClashController::saveConfiguration(profiles::ClashConfiguration configuration) {
    publish(configuration_, std::move(configuration), &ClashController::configurationChanged);
    services_.configurationStore->save(configuration_);
}

void ClashController::postDistributed(const QString& name) {
    if (services_.distributedNotifications)
        services_.distributedNotifications->post(name);
}

int ClashController::proxyPort() const {
    return runningMixedPort_.value_or(services_.dataFolder.runtimeMixedPort());
}

QString ClashController::runtimeConfigPath() const {
    return services_.dataFolder.runtimeConfigPath();
}

UserNotifications& ClashController::notifications() {
    return services_.notifications ? *services_.notifications : nullNotifications_;
}

SystemEventObservers& ClashController::systemEvents() {
    return services_.systemEvents ? *services_.systemEvents : nullSystemEvents_;
}

ControllerShell& ClashController::shell() {
    return services_.shell ? *services_.shell : nullShell_;
}

StatisticsServices& ClashController::statistics() {
    return services_.statistics ? *services_.statistics : nullStatistics_;
}

std::optional<QString> ClashController::systemProxyUnavailableReason() const {
    std::optional<QString> reason =
        services_.proxyBackend ? services_.proxyBackend->unavailableReason() : std::nullopt;
    if (reason && operations_)
        reason =
            *reason + QLatin1Char(' ') + platform::proxytext::manualSetting(operations_->applier.mixedPort());
    return reason;
}

} // namespace tarnwick::controller

#include "moc_ClashController.cpp"
