/*
 * Starts the tray's controller and connects its parts. The constructor loads the stored
 * configuration and settings, builds the operations, wires the parts' callbacks to them and only
 * then subscribes to bus, file and system events. After that, an event reaches a part or an
 * operation, and a part that needs an operation calls one of the wired callbacks. Tasks started by
 * the constructor, the bus and the file watcher run detached, so none of these wait for the
 * result.
 */
#include "menubar/controller/ClashController.h"

#include "common/async/DetachedTask.h"
#include "common/bus/NotificationBus.h"
#include "common/settings/AdvanceSettingsStore.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/ErrorText.h"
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
    // A plain lambda, not a coroutine: it hands back the handler's own task, so its captures are
    // not needed once it has returned. The check happens once, at the call; the handler has to
    // guard its own waits.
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
    // Later code, such as operationServices() with helper and appSettings, dereferences required
    // services directly.
    Q_ASSERT(s.bus && s.configurationStore && s.appSettings && s.advanceSettings && s.configWatcher &&
             s.subscriptionStore && s.subscriptionManager && s.helper && s.sudo);
    // Two cases end in the null checker: no factory given, and a factory that returns nothing.
    // updateChecker_ is therefore set after this, which updateChecker() relies on when it
    // dereferences it.
    updateChecker_ = s.makeUpdateChecker ? s.makeUpdateChecker() : nullptr;
    if (!updateChecker_)
        updateChecker_ = std::make_unique<NullUpdateChecker>();

    // Must come before the operations are made: it creates the API clients, publishes the
    // configuration and fills env_.enhancedModeSettings, which operationParts() passes on.
    const AppSettings settings = loadSettings();
    operations_ = std::make_unique<ControllerOperations>(operationParts(), operationServices());
    operations_->systemProxy.publishSaved(settings);
    operations_->enhancedMode.publishSaved(settings.enhancedMode.enabled);
    wireParts();
    // ProfileSync is constructed before CoreSupervisor, which takes it as a constructor argument,
    // so the link back can only be set afterwards.
    profileSync_.setCoreSupervisor(core_);

    async::runDetached(helperStatus_.refresh(), QStringLiteral("App"),
                       QStringLiteral("Helper status refresh"), controller::errorTextualForm);
    s.subscriptionManager->startAutoUpdate();
    async::runDetached(s.subscriptionManager->checkForUpdates(), QStringLiteral("Subscription"),
                       QStringLiteral("Subscription update check"), controller::errorTextualForm);
    registerReactions();
}

// The members still exist while this body runs, so work is told to stop before anything it uses is
// destroyed. QPointer guards read null only once the QObject base is torn down, after the members,
// so they do not replace these cancels.
ClashController::~ClashController() {
    liveData_.cancelTrafficTask();
    liveData_.cancelMonitoringTask();
    liveData_.cancelBackgroundTask();
    env_.endLifetime();
}

void ClashController::wireParts() {
    // The callbacks capture the object itself, not operations_. Giving operations_ a new object
    // later would leave them pointing at the destroyed one unless wireParts() ran again.
    ControllerOperations& operations = *operations_;
    profileSync_.systemProxyWanted = [&operations] { operations.systemProxy.reapplySystemProxy(); };
    profileSync_.profileSwitchWanted = [&operations](QString fileName) {
        operations.profileSwitcher.switchConfig(std::move(fileName));
    };
    profileSync_.groupsPreloaded = [this](const QList<api::ProxyGroup>& groups) {
        routing_.showPreloadedGroups(groups);
    };
    core_.enhancedModeWanted = [&operations] { operations.enhancedMode.applyEnhancedModeSetting(true); };
    core_.systemProxyWanted = [&operations] { operations.systemProxy.setSystemProxy(true); };
    core_.systemProxyUnwanted = [&operations] { operations.systemProxy.setSystemProxy(false); };
    core_.enhancedModeUnwanted = [&operations] { operations.enhancedMode.setEnhancedMode(false); };
    core_.reloadWanted = [&operations] {
        async::runDetached(operations.profileSwitcher.hotReloadConfig(), QStringLiteral("Config"),
                           QStringLiteral("Config hot reload"), controller::errorTextualForm);
    };
    core_.proxyPortMoved = [this, &operations] {
        // Read when the port moves, not when this is wired; with the system proxy off there is
        // nothing to point at the new port.
        if (env_.state.systemProxy().systemProxyEnabled)
            operations.systemProxy.reapplySystemProxy();
    };
    liveData_.beforeFirstRefreshes = [&operations] {
        return operations.enhancedMode.applyDNSHijackIfNeeded();
    };
}

AppSettings ClashController::loadSettings() {
    const ControllerServices& services = env_.services();
    // The stored connection settings, else the defaults (not saved here).
    const std::optional<profiles::ClashConfiguration> stored = services.configurationStore->load();
    profiles::ClashConfiguration configuration =
        stored.value_or(profiles::ClashConfiguration::defaults(services.dataFolder));
    const QString corePath = services.dataFolder.corePath();
    // Never the stored socket as it is: its folder was checked in another run, if ever.
    const QString socketPath = services.coreSocketPath();
    if (stored && configuration.socketPath != socketPath)
        logWarning(QStringLiteral("Config"), QStringLiteral("Stored socket path replaced: ") +
                                                 configuration.socketPath + QStringLiteral(" -> ") +
                                                 socketPath);
    const bool changed = configuration.mihomoPath != corePath || configuration.socketPath != socketPath;
    configuration.mihomoPath = corePath;
    configuration.socketPath = socketPath;
    // Example: a stored configuration with the current core path but another socket path logs the
    // warning, makes changed true and is saved with the new path. If only the core path differs,
    // it is saved without the warning. If both match, nothing is written.
    if (stored && changed)
        services.configurationStore->save(configuration);
    // Publish first: rebuildAPIClients() reads the socket path and secret from the published
    // configuration, so the other order would build clients for the previous values.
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
    core_.noteLogLevel(services.advanceSettings ? services.advanceSettings->load().kernelLogLevel
                                                : settings.kernelLogLevel);
    return settings;
}

// The entries are positional and must stay in the order OperationParts expects. core_ and routing_
// appear twice because each fills two places. The two claims make the operations the writers of
// those state groups, so this runs once, from the constructor.
OperationParts ClashController::operationParts() {
    return OperationParts{
        env_.state,
        core_,
        core_,
        profileSync_,
        helperStatus_,
        routing_,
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
    // The watcher and the system observers are services that outlive the controller, so their
    // callbacks hold a QPointer and do nothing once it is null.
    const QPointer<ClashController> self(this);
    const ControllerServices& services = env_.services();
    // In-process notifications; the connection ends with the controller.
    connect(services.bus, &bus::NotificationBus::posted, this, &ClashController::handleBusNotification);
    // A core that runs again answers every "start it again?" still on screen or waiting.
    env_.state.onChange(
        this,
        [this] {
            if (isConnected(env_.state.core().connectionStatus))
                env_.shell().withdrawAlerts(kCoreStoppedAlertKey);
        },
        &CoreRunState::connectionStatus);

    profiles::ConfigFileWatcher& watcher = *services.configWatcher;
    watcher.onFileChanged = [self] {
        if (self)
            async::runDetached(self->profileSync_.handleConfigFileChanged(), QStringLiteral("Config"),
                               QStringLiteral("Config change reload"), controller::errorTextualForm);
    };
    watcher.onFileDeleted = [self] {
        if (self)
            async::runDetached(self->profileSync_.handleConfigFileDeleted(), QStringLiteral("Config"),
                               QStringLiteral("Config deletion handling"), controller::errorTextualForm);
    };
    if (const auto path = env_.configuration().selectedConfigPath(services.dataFolder))
        watcher.startWatching(*path);

    SystemEventObservers& events = env_.systemEvents();
    using Reactions = SleepWakeNetworkReactions;
    // Handlers are set before the matching observer starts, so an event right after the start
    // finds them: wake first, then the three network handlers.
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
        async::runDetached(routing_.refreshSubscriptionTrafficInfo(), QStringLiteral("Subscription"),
                           QStringLiteral("Subscription traffic refresh"), controller::errorTextualForm);
}

// With no profile selected, or a selected one already in place, the core reloads its
// configuration. A selected profile not in place goes through the file change handling and stops
// there, so no second reload is requested.
QCoro::Task<void> ClashController::reloadProfile() {
    // Reloading the core alone would keep an edit out of force, or a broken one unsaid.
    if (env_.configuration().selectedConfigName && !profileSync_.selectedProfileInPlace()) {
        co_await profileSync_.handleConfigFileChanged();
        co_return;
    }
    co_await operations_->profileSwitcher.reloadCoreConfig();
}

std::optional<QString> ClashController::systemProxyUnavailableReason() const {
    const ControllerServices& services = env_.services();
    std::optional<QString> reason =
        services.proxyBackend ? services.proxyBackend->unavailableReason() : std::nullopt;
    // loadSettings() calls this before the operations exist, and the reason then stays as the
    // backend gave it. Later calls append a space and the manual setting text for the applier's
    // mixed port.
    if (reason && operations_)
        reason =
            *reason + QLatin1Char(' ') + platform::proxytext::manualSetting(operations_->applier.mixedPort());
    return reason;
}

} // namespace tarnwick::controller

#include "moc_ClashController.cpp"
