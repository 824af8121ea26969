#include "menubar/controller/ClashController.h"

#include "common/bus/NotificationBus.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/AppDependencyContainer.h"
#include "menubar/controller/operations/ControllerOperations.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/ClashConfigurationStore.h"
#include "menubar/profiles/subscriptions/SubscriptionManager.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"

namespace tarnwick::controller {

namespace {

QCoro::Task<void> nothingToDo() {
    co_return;
}

// A callback for the shared observers that does nothing once the controller is gone.
SystemEventObservers::Callback reaction(QPointer<ClashController> self,
                                        QCoro::Task<void> (SleepWakeNetworkReactions::*handler)()) {
    return [self, handler]() -> QCoro::Task<void> {
        if (!self)
            return nothingToDo();
        return (self->operations().reactions.*handler)();
    };
}

} // namespace

ClashController::ClashController(ControllerServices services, QObject* parent)
    : QObject(parent)
    , env_(*this, std::move(services)) {
    const ControllerServices& s = env_.services();
    Q_ASSERT(s.bus && s.configurationStore && s.appSettings && s.advanceSettings && s.configWatcher &&
             s.subscriptionStore && s.subscriptionManager && s.helper && s.sudo);
    updateChecker_ = s.makeUpdateChecker ? s.makeUpdateChecker() : nullptr;
    if (!updateChecker_)
        updateChecker_ = std::make_unique<NullUpdateChecker>();

    const AppSettings settings = loadSettings();
    operations_ = std::make_unique<ControllerOperations>(operationParts(), operationServices());
    operations_->systemProxy.publishSaved(settings);
    operations_->enhancedMode.publishSaved(settings.enhancedMode.enabled);
    relayStateChanges();
    wireParts();
    profileSync_.setCoreSupervisor(core_);

    detach(helperStatus_.refresh());
    s.subscriptionManager->startAutoUpdate();
    detach(s.subscriptionManager->checkForUpdates());
    registerReactions();
}

ClashController::~ClashController() {
    liveData_.cancelTrafficTask();
    liveData_.cancelMonitoringTask();
    liveData_.cancelBackgroundTask();
    env_.endLifetime();
}

void ClashController::wireParts() {
    ControllerOperations& operations = *operations_;
    profileSync_.systemProxyWanted = [&operations] { operations.systemProxy.reapplySystemProxy(); };
    profileSync_.profileSwitchWanted = [&operations](QString fileName) {
        operations.profileSwitcher.switchConfig(std::move(fileName));
    };
    profileSync_.groupsPreloaded = [this](const QList<api::ProxyGroup>& groups) {
        routing_.showPreloadedGroups(groups);
    };
    liveData_.beforeFirstRefreshes = [&operations] {
        return operations.enhancedMode.applyDNSHijackIfNeeded();
    };
}

AppSettings ClashController::loadSettings() {
    const ControllerServices& services = env_.services();
    // The stored connection settings, else the defaults (not saved here).
    profiles::ClashConfiguration configuration = services.configurationStore->load().value_or(
        profiles::ClashConfiguration::defaults(services.dataFolder));
    const QString corePath = services.dataFolder.corePath();
    if (configuration.mihomoPath != corePath) {
        configuration.mihomoPath = corePath;
        services.configurationStore->save(configuration);
    }
    profileSync_.publishConfiguration(configuration);
    env_.rebuildAPIClients();

    AppSettings settings = services.appSettings->load();
    if (const std::optional<QString> reason = systemProxyUnavailableReason();
        reason && settings.systemProxyEnabled) {
        // Saved "on" where it cannot be set (another desktop than the one it was turned on in):
        // shown and saved as off, so the menu does not claim a proxy nothing uses.
        logWarning(QStringLiteral("Proxy"), QStringLiteral("System proxy turned off: ") + *reason);
        settings.systemProxyEnabled = false;
        services.appSettings->save(settings);
    }
    env_.enhancedModeSettings = settings.enhancedMode;
    routing_.showProxyMode(settings.proxyMode);
    // One log level setting: the advanced settings' one, which the runtime configuration uses and
    // the dashboard shows.
    core_.publishLogLevel(services.advanceSettings ? services.advanceSettings->load().kernelLogLevel
                                                   : settings.kernelLogLevel);
    return settings;
}

namespace {

// The signals of the properties whose values differ, in the order given; collected before any
// is emitted, so a change made by a receiver is announced once, by its own write.
template <typename Face, typename... Changes> void announceChanged(Face* face, Changes... changes) {
    void (Face::*pending[sizeof...(Changes)])() = {};
    std::size_t count = 0;
    for (const auto& [changed, signal] : {changes...}) {
        if (changed)
            pending[count++] = signal;
    }
    for (std::size_t i = 0; i < count; ++i)
        Q_EMIT(face->*pending[i])();
}

using Signal = void (ClashController::*)();

std::pair<bool, Signal> when(bool changed, Signal signal) {
    return {changed, signal};
}

} // namespace

void ClashController::relayStateChanges() {
    const PublishedState& state = env_.state;
    using C = ClashController;
    connect(&state, &PublishedState::coreChanged, this, [this, &state](const CoreRunState& was) {
        const CoreRunState& now = state.core();
        announceChanged(this, when(now.connectionStatus != was.connectionStatus, &C::connectionStatusChanged),
                        when(now.kernelEnabled != was.kernelEnabled, &C::kernelEnabledChanged),
                        when(now.version != was.version, &C::versionChanged),
                        when(now.kernelLogLevel != was.kernelLogLevel, &C::kernelLogLevelChanged));
    });
    connect(&state, &PublishedState::liveChanged, this, [this, &state](const LiveFigures& was) {
        const LiveFigures& now = state.live();
        announceChanged(this, when(now.traffic != was.traffic, &C::trafficChanged),
                        when(now.trafficSamples != was.trafficSamples, &C::trafficHistoryChanged),
                        when(now.memory != was.memory, &C::memoryChanged),
                        when(now.connectionCount != was.connectionCount, &C::connectionCountChanged),
                        when(now.downloadTotal != was.downloadTotal, &C::downloadTotalChanged),
                        when(now.uploadTotal != was.uploadTotal, &C::uploadTotalChanged));
    });
    connect(&state, &PublishedState::proxiesChanged, this, [this, &state](const ProxyState& was) {
        const ProxyState& now = state.proxies();
        announceChanged(this, when(now.proxyLists != was.proxyLists, &C::proxiesChanged),
                        when(now.proxyGroups != was.proxyGroups, &C::proxyGroupsChanged),
                        when(now.proxyMode != was.proxyMode, &C::proxyModeChanged),
                        when(now.subscriptionTrafficInfoList != was.subscriptionTrafficInfoList,
                             &C::subscriptionTrafficInfoListChanged));
    });
    connect(&state, &PublishedState::systemProxyChanged, this, [this, &state](const SystemProxyState& was) {
        const SystemProxyState& now = state.systemProxy();
        announceChanged(
            this, when(now.systemProxyEnabled != was.systemProxyEnabled, &C::systemProxyEnabledChanged),
            when(now.excludeSimpleHostnames != was.excludeSimpleHostnames, &C::excludeSimpleHostnamesChanged),
            when(now.isUpdatingSystemProxy != was.isUpdatingSystemProxy, &C::isUpdatingSystemProxyChanged),
            when(now.proxyExceptions != was.proxyExceptions, &C::proxyExceptionsChanged),
            when(now.proxyExceptionsText != was.proxyExceptionsText, &C::proxyExceptionsTextChanged),
            when(now.proxyExceptionsStatus != was.proxyExceptionsStatus, &C::proxyExceptionsStatusChanged),
            when(now.isUpdatingProxyExceptions != was.isUpdatingProxyExceptions,
                 &C::isUpdatingProxyExceptionsChanged));
    });
    connect(&state, &PublishedState::enhancedModeChanged, this, [this, &state](const EnhancedModeState& was) {
        const EnhancedModeState& now = state.enhancedMode();
        announceChanged(
            this, when(now.enhancedModeEnabled != was.enhancedModeEnabled, &C::enhancedModeEnabledChanged),
            when(now.isUpdatingEnhancedMode != was.isUpdatingEnhancedMode,
                 &C::isUpdatingEnhancedModeChanged));
    });
    connect(&state, &PublishedState::profileChanged, this, [this, &state](const ProfileState& was) {
        const ProfileState& now = state.profile();
        announceChanged(this, when(now.configuration != was.configuration, &C::configurationChanged),
                        when(now.missingProfile() != was.missingProfile(), &C::missingProfileChanged));
    });
    connect(&state, &PublishedState::helperChanged, this, [this, &state](const HelperState& was) {
        const HelperState& now = state.helper();
        announceChanged(this, when(now.installed != was.installed, &C::helperInstalledChanged),
                        when(now.running != was.running, &C::helperRunningChanged),
                        when(now.status != was.status, &C::helperStatusChanged),
                        when(now.version != was.version, &C::helperVersionChanged),
                        when(now.bundledVersion != was.bundledVersion, &C::bundledHelperVersionChanged),
                        when(now.bundledBuild != was.bundledBuild, &C::bundledHelperBuildChanged),
                        when(now.needsUpdate != was.needsUpdate, &C::helperNeedsUpdateChanged));
    });
}

OperationParts ClashController::operationParts() {
    return OperationParts{
        env_.state,
        core_,
        core_,
        profileSync_,
        helperStatus_,
        routing_,
        env_.shell(),
        env_.enhancedModeSettings,
        env_.state.claim<SystemProxyState>(),
        env_.state.claim<EnhancedModeState>(),
    };
}

OperationServices ClashController::operationServices() {
    const ControllerServices& services = env_.services();
    return OperationServices{
        services.dataFolder,
        *services.helper,
        env_.proxyBackend(),
        *services.appSettings,
        *services.advanceSettings,
        *services.configWatcher,
        services.validateConfig,
        *services.subscriptionManager,
        *services.subscriptionStore,
        env_.operationNotices(),
        services.distributedNotifications,
        env_.clock(),
        services.savedDnsPath,
    };
}

void ClashController::registerReactions() {
    const QPointer<ClashController> self(this);
    const ControllerServices& services = env_.services();
    // In-process notifications; the connection ends with the controller.
    connect(services.bus, &bus::NotificationBus::posted, this, &ClashController::handleBusNotification);
    // A core that runs again answers every "start it again?" still on screen or waiting.
    connect(this, &ClashController::connectionStatusChanged, this, [this] {
        if (isConnected(connectionStatus()))
            env_.shell().withdrawAlerts(kCoreStoppedAlertKey);
    });

    profiles::ConfigFileWatcher& watcher = *services.configWatcher;
    watcher.onFileChanged = [self] {
        if (self)
            detach(self->profileSync_.handleConfigFileChanged());
    };
    watcher.onFileDeleted = [self] {
        if (self)
            detach(self->profileSync_.handleConfigFileDeleted());
    };
    if (const auto path = env_.configuration().selectedConfigPath(services.dataFolder))
        watcher.startWatching(*path);

    SystemEventObservers& events = env_.systemEvents();
    using Reactions = SleepWakeNetworkReactions;
    events.setOnWake(reaction(self, &Reactions::handleWake));
    events.startWakeObserver();
    events.setOnNetworkChange(reaction(self, &Reactions::handleNetworkChange));
    events.setOnNetworkDisconnected(reaction(self, &Reactions::handleNetworkDisconnected));
    events.setOnNetworkRestored(reaction(self, &Reactions::handleNetworkRestored));
    events.startNetworkObserver();
}

void ClashController::handleBusNotification(const QString& name, const QVariantMap& userInfo) {
    if (name == notification::kernelDidTerminate)
        core_.handleCoreTerminatedNotification(userInfo);
    else if (name == notification::subscriptionDidUpdate)
        operations_->profileOperations.handleSubscriptionDidUpdate(userInfo);
    else if (name == notification::subscriptionTrafficInfoDidUpdate)
        detach(routing_.refreshSubscriptionTrafficInfo());
}

void ClashController::setProxyExceptionsText(const QString& text) {
    operations_->systemProxy.publishExceptionsText(text);
}

std::optional<QString> ClashController::systemProxyUnavailableReason() const {
    const ControllerServices& services = env_.services();
    std::optional<QString> reason =
        services.proxyBackend ? services.proxyBackend->unavailableReason() : std::nullopt;
    if (reason && operations_)
        reason =
            *reason + QLatin1Char(' ') + platform::proxytext::manualSetting(operations_->applier.mixedPort());
    return reason;
}

} // namespace tarnwick::controller

#include "moc_ClashController.cpp"
