// Bringing the core up: adopt a core that already answers, else launch it with the selected
// profile or the minimal configuration, and explain a launch that fails.
#include "common/async/DetachedTask.h"
#include "common/bus/NotificationBus.h"
#include "common/i18n/Localization.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/CoreSupervisor.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/LiveData.h"
#include "menubar/controller/ProfileSync.h"
#include "menubar/controller/ProxyRouting.h"
#include "menubar/core/CoreFileKind.h"
#include "menubar/core/CoreProcessProbe.h"
#include "menubar/core/KernelError.h"
#include "menubar/core/MinimalConfig.h"
#include "menubar/foundation/Logger.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace tarnwick::controller {

namespace {

using namespace std::chrono_literals;

const QString kCoreCategory = QStringLiteral("Kernel");

} // namespace

CoreSupervisor::CoreSupervisor(ControllerEnvironment& env, ProfileSync& profiles, ProxyRouting& routing,
                               LiveData& live)
    : env_(env)
    , profiles_(profiles)
    , routing_(routing)
    , live_(live) {
    const ControllerServices& services = env_.services();
    core::KernelManagerOptions options = services.coreOptions;
    // Ended by the quit or by the signal that quits the app: the exit reaction says so, no warning.
    options.endExpected = [&env = env_] { return env.shell().isQuitting(); };
    coreManager_ = std::make_unique<core::KernelManager>(std::move(options), *services.helper, *services.sudo,
                                                         *services.bus, env_.clock());
}

CoreSupervisor::~CoreSupervisor() = default;

void CoreSupervisor::publishStatus(const api::ConnectionStatus& status) {
    state_.set(&CoreRunState::connectionStatus, status);
}

void CoreSupervisor::publishEnabled(bool enabled) {
    state_.set(&CoreRunState::kernelEnabled, enabled);
}

void CoreSupervisor::publishVersion(const std::optional<QString>& version) {
    state_.set(&CoreRunState::version, version);
}

void CoreSupervisor::publishLogLevel(const QString& level) {
    state_.set(&CoreRunState::kernelLogLevel, level);
}

int CoreSupervisor::proxyPort() const {
    return runningMixedPort_.value_or(env_.services().dataFolder.runtimeMixedPort());
}

void CoreSupervisor::noteConfigurationReloaded() {
    runningMixedPort_ = env_.services().dataFolder.runtimeMixedPort();
}

bool CoreSupervisor::isCoreRunning() const {
    if (!coreManager_)
        return false;
    // A restart under way ends with a core running (its old one may be stopped right now): a
    // change meanwhile asks for another restart, never for a second launch.
    if (isRestartingCore_)
        return true;
    if (const std::optional<qint32> pid = coreManager_->readPID())
        return core::processExists(*pid);
    return coreManager_->hasChildProcess();
}

QCoro::Task<void> CoreSupervisor::stopCoreProcess(QString privilegeReason) {
    if (!coreManager_)
        co_return;
    // Stopped at once (the network went): nothing new reads it, and nothing is waited for.
    const auto self = env_.guard(this);
    env_.coreReads().close();
    // A start that ended while the stop waited for it showed its core up: it is shown stopped at
    // once, before whoever asked for that start reads how it ended.
    const auto showStopped = [this] {
        if (waitsForNetwork_) {
            publishEnabled(false);
            publishStatus(api::ConnectionStatus::disconnected());
        }
    };
    showStopped();
    co_await coreManager_->stop(privilegeReason);
    if (self)
        showStopped();
}

QCoro::Task<bool> CoreSupervisor::elevatedLaunchAvailable() {
    if (!coreManager_)
        co_return false;
    try {
        co_return co_await coreManager_->canStartWithRoot();
    } catch (const std::exception&) {
        co_return false; // the manager went away meanwhile
    }
}

bool CoreSupervisor::elevatedLaunch() const {
    return env_.enhancedModeSettings.managed && env_.enhancedModeSettings.enabled;
}

QCoro::Task<bool> CoreSupervisor::prepareFullLaunch(bool synchronise) {
    env_.services().dataFolder.logsDirectory();
    env_.services().dataFolder.workDirectory();
    if (!env_.configuration().selectedConfigPath(env_.services().dataFolder))
        co_return false;
    if (!synchronise)
        co_return QFileInfo::exists(env_.runtimeConfigPath());
    const bool synchronised = co_await profiles_.syncSelectedProfile(false);
    co_return synchronised&& QFileInfo::exists(env_.runtimeConfigPath());
}

QCoro::Task<void> CoreSupervisor::startCore() {
    const auto self = env_.guard(this);
    endNetworkWait();
    // The one core of this app comes from one operation at a time: a stop ends first, and a
    // restart under way is joined when it brings the core up.
    bool joinedRestart = false;
    while (stopGate_.isBusy() || isRestartingCore_) {
        ++launchesWaiting_;
        if (isRestartingCore_) {
            logDebug(kCoreCategory, QStringLiteral("Kernel restart in progress, waiting"));
            joinedRestart = true;
            co_await restartGate_.waitUntilFree();
        } else {
            co_await stopGate_.waitUntilFree();
        }
        if (!self)
            co_return;
        --launchesWaiting_;
    }
    if (joinedRestart && !startGate_.isBusy() && isCoreRunning() &&
        isConnected(env_.state.core().connectionStatus)) {
        finishLaunchOperation();
        co_return;
    }
    if (startGate_.isBusy()) {
        logDebug(kCoreCategory, QStringLiteral("Kernel start already in progress, waiting"));
        co_await startGate_.waitUntilFree();
        co_return;
    }
    startGate_.enter();
    // Each further round is the user's own "Close and Retry" after a port conflict.
    do {
        startRetryRequested_ = false;
        try {
            co_await runStartSequence();
        } catch (const std::exception& error) {
            logError(kCoreCategory, QStringLiteral("Kernel failed: ") + errorTextualForm(error));
        }
        if (!self)
            co_return;
        if (startRetryRequested_)
            logInfo(kCoreCategory, QStringLiteral("Retrying the kernel start after a port conflict"));
    } while (startRetryRequested_);
    startGate_.leave();
    finishLaunchOperation();
}

void CoreSupervisor::reloadIfAdvanceSettingsChanged() {
    if (!launchedAdvanceSettings_ || !reloadWanted || !isConnected(env_.state.core().connectionStatus))
        return;
    if (!profiles_.advanceSettingsDifferFrom(launchedAdvanceSettings_))
        return;
    logInfo(kCoreCategory, QStringLiteral("Advanced settings changed during the kernel start, reloading"));
    // Asked once: the reload generates the configuration from what is saved now.
    launchedAdvanceSettings_.reset();
    reloadWanted();
}

bool CoreSupervisor::abandonedForQuit(const QString& what) const {
    if (!env_.shell().isQuitting())
        return false;
    logInfo(kCoreCategory, what + QStringLiteral(" abandoned: the app is quitting"));
    return true;
}

QCoro::Task<void> CoreSupervisor::stopIfLaunchedDuringQuit() {
    // The quit's own stop may have come before this launch ended: the core must not outlive it.
    if (!env_.shell().isQuitting())
        co_return;
    try {
        co_await coreManager_->stop(enhancedModePrivilegeReason());
    } catch (const std::exception& error) {
        logError(kCoreCategory, QStringLiteral("Kernel stop failed: ") + errorTextualForm(error));
    }
}

QCoro::Task<void> CoreSupervisor::runStartSequence() {
    const auto self = env_.guard(this);
    if (abandonedForQuit(QStringLiteral("Kernel start")))
        co_return;
    // A core adopted or launched from here on is read again.
    env_.coreReads().open();
    logDebug(kCoreCategory, QStringLiteral("Starting kernel"));
    publishEnabled(true);
    if (!coreManager_) {
        logError(kCoreCategory, QStringLiteral("KernelManager not initialized"));
        co_return;
    }
    if (!QFileInfo::exists(env_.services().dataFolder.corePath())) {
        logWarning(kCoreCategory,
                   QStringLiteral("Mihomo not installed, path: ") + env_.configuration().mihomoPath);
        publishEnabled(false);
        publishStatus(api::ConnectionStatus::error(i18n::localized(QStringLiteral("kernel.not_installed"))));
        env_.services().bus->post(notification::kernelNotInstalled);
        co_return;
    }
    if (const std::optional<core::CoreFileKind> problem =
            core::coreFileProblem(env_.services().dataFolder.corePath())) {
        publishEnabled(false);
        // Told, not asked: a start from elsewhere (the core unpacked meanwhile) does not wait for it.
        async::runDetached(showCoreFileAlert(*problem), kCoreCategory, QStringLiteral("Core file alert"),
                           controller::errorTextualForm);
        co_return;
    }
    std::exception_ptr folderError;
    try {
        useCheckedSocketPath();
    } catch (...) {
        folderError = std::current_exception();
    }
    if (folderError) {
        co_await reportStartFailure(folderError, nullptr);
        co_return;
    }
    co_await coreManager_->cleanupOrphans(env_.configuration().socketPath);
    if (!self)
        co_return;
    const bool adopted = co_await connectToExistingCore();
    if (!self)
        co_return;
    if (adopted) {
        logInfo(kCoreCategory, QStringLiteral("Connected to existing kernel"));
        co_return;
    }
    try {
        co_await coreManager_->updateHelperAvailability();
    } catch (const std::exception&) {
        // Only the manager going away fails this; the launch below reports the rest.
    }
    if (!self)
        co_return;

    const bool full = co_await prepareFullLaunch();
    if (!self)
        co_return;
    // A selected profile that could not be prepared is never run as it is: the minimal
    // configuration runs, and the user is told why their profile does not.
    std::optional<QString> unprepared;
    if (!full && QFileInfo::exists(
                     env_.configuration().selectedConfigPath(env_.services().dataFolder).value_or(QString())))
        unprepared = profiles_.lastSyncFailure();
    if (unprepared)
        logWarning(kCoreCategory,
                   QStringLiteral("Selected profile could not be prepared, launching the minimal "
                                  "configuration: ") +
                       env_.configuration().selectedConfigName.value_or(QString()));
    if (abandonedForQuit(QStringLiteral("Kernel start")))
        co_return;
    std::exception_ptr launchError;
    try {
        co_await launchCore(full);
    } catch (...) {
        launchError = std::current_exception();
    }
    if (!self)
        co_return;
    if (launchError) {
        co_await handleFirstLaunchFailure(launchError);
        co_return;
    }
    if (env_.shell().isQuitting()) {
        co_await stopIfLaunchedDuringQuit();
        co_return;
    }

    co_await connectToCore();
    if (!self)
        co_return;
    if (isConnected(env_.state.core().connectionStatus)) {
        scheduleBackgroundTask();
        coreManager_->startLogRotation(env_.services().dataFolder.logsDirectory());
        settleAlertsOfEarlierLaunches();
        if (unprepared)
            async::runDetached(showConfigErrorAlert(*unprepared, std::nullopt), kCoreCategory,
                               QStringLiteral("Config error alert"), controller::errorTextualForm);
        // Told, not asked: the core runs, and nothing waits for this alert to close.
        async::runDetached(checkPartialPortConflicts(), kCoreCategory, QStringLiteral("Port conflict check"),
                           controller::errorTextualForm);
    } else {
        logWarning(kCoreCategory, QStringLiteral("Connection failed after start"));
        co_await stopUnansweredCore();
        if (self && endedDuringLaunch_)
            async::runDetached(showCoreStoppedAlert(*std::exchange(endedDuringLaunch_, std::nullopt)),
                               kCoreCategory, QStringLiteral("Core stopped alert"),
                               controller::errorTextualForm);
    }
}

void CoreSupervisor::useCheckedSocketPath() {
    profiles_.useSocketPath(env_.services().coreSocketPath());
}

QCoro::Task<void> CoreSupervisor::stopUnansweredCore() {
    const auto self = env_.guard(this);
    // Given up on, the core must not keep running and holding the user's ports: the state shown
    // is the state there is. The reason the connection failed stays shown.
    const api::ConnectionStatus failure = env_.state.core().connectionStatus;
    logWarning(kCoreCategory, QStringLiteral("Stopping the kernel that does not answer"));
    co_await stopCore();
    if (!self)
        co_return;
    if (failure.kind() == api::ConnectionStatus::Kind::error &&
        env_.state.core().connectionStatus.kind() == api::ConnectionStatus::Kind::disconnected)
        publishStatus(failure);
}

void CoreSupervisor::noteLaunch(bool full) {
    env_.coreReads().open();
    ++launches_;
    endedDuringLaunch_.reset();
    launchedFull_ = full;
    launchedAdvanceSettings_ = full ? profiles_.syncedAdvanceSettings() : std::nullopt;
    portsTaken_ = false;
    coreLogStart_ = QFileInfo(env_.services().dataFolder.coreLogPath()).size();
    runningMixedPort_ = full ? env_.services().dataFolder.runtimeMixedPort() : core::kMinimalMixedPort;
    std::optional<QString> missing;
    if (!full && env_.configuration().selectedConfigName) {
        const std::optional<QString> path =
            env_.configuration().selectedConfigPath(env_.services().dataFolder);
        if (!path || !QFileInfo::exists(*path))
            missing = env_.configuration().selectedConfigName;
    }
    if (missing)
        logWarning(kCoreCategory,
                   QStringLiteral("Selected profile missing, launching the minimal configuration: ") +
                       *missing);
    profiles_.noteMissingAtLaunch(std::move(missing));
}

QCoro::Task<void> CoreSupervisor::launchCore(bool full) {
    const QString reason = enhancedModePrivilegeReason();
    const QString work = env_.services().dataFolder.workDirectory();
    const QString logs = env_.services().dataFolder.logsDirectory();
    noteLaunch(full);
    // Said once the launch went through, after the manager's own "Starting kernel: …": a failed
    // launch is reported by its error, not as started.
    if (full) {
        const QString profile = env_.configuration().selectedConfigName.value_or(QStringLiteral("default"));
        co_await coreManager_->start(env_.configuration().mihomoPath, env_.runtimeConfigPath(),
                                     env_.configuration().socketPath, work, logs, elevatedLaunch(), reason);
        logInfo(kCoreCategory, QStringLiteral("Kernel started: ") + profile);
    } else {
        // The minimal configuration never asks for the enhanced mode.
        co_await coreManager_->startMinimal(env_.configuration().mihomoPath, env_.configuration().socketPath,
                                            work, logs, std::nullopt, false, reason);
        logInfo(kCoreCategory, QStringLiteral("Kernel started: minimal"));
    }
}

QCoro::Task<void> CoreSupervisor::handleFirstLaunchFailure(std::exception_ptr error) {
    const auto self = env_.guard(this);
    const core::KernelError* kernelError = kernelErrorIn(error);
    if (!kernelError || kernelError->errorCase() != core::KernelError::Case::alreadyRunning) {
        co_await reportStartFailure(error, nullptr);
        co_return;
    }
    // The recorded core is alive: adopt it when it answers, else clear it away and launch once more.
    const bool adopted = co_await connectToExistingCore();
    if (!self || adopted)
        co_return;
    logWarning(kCoreCategory, QStringLiteral("Zombie kernel, cleanup"));
    co_await forceCleanupCore();
    if (!self)
        co_return;
    std::exception_ptr retryError;
    try {
        const QString work = env_.services().dataFolder.workDirectory();
        const QString logs = env_.services().dataFolder.logsDirectory();
        noteLaunch(true);
        co_await coreManager_->start(env_.configuration().mihomoPath, env_.runtimeConfigPath(),
                                     env_.configuration().socketPath, work, logs, elevatedLaunch(),
                                     enhancedModePrivilegeReason());
    } catch (...) {
        retryError = std::current_exception();
    }
    if (!self)
        co_return;
    if (retryError) {
        co_await reportStartFailure(error, retryError);
        co_return;
    }
    co_await connectToCore();
    if (!self)
        co_return;
    if (isConnected(env_.state.core().connectionStatus)) {
        scheduleBackgroundTask();
        settleAlertsOfEarlierLaunches();
    } else {
        co_await stopUnansweredCore();
    }
}

QList<PortConflict> CoreSupervisor::portConflictsInCoreLog(qsizetype lines) const {
    QList<PortConflict> conflicts;
    // Each taken port once: the core logs one failure several times (a listener per mode
    // change, the HTTP one twice).
    for (const LogPortConflict& found : coreLogConflictsSinceLaunch(lines)) {
        const bool listed = std::any_of(conflicts.cbegin(), conflicts.cend(),
                                        [&](const PortConflict& c) { return c.port == found.port; });
        if (!listed)
            conflicts.append(PortConflict{found.port, found.serviceType, std::nullopt});
    }
    return conflicts;
}

QList<LogPortConflict> CoreSupervisor::coreLogConflictsSinceLaunch(qsizetype lines,
                                                                   std::optional<qint64> from) const {
    const std::optional<QString> log = readCoreLog(env_.services().dataFolder.coreLogPath(),
                                                   kCoreLogReadLimit, from.value_or(coreLogStart_));
    if (!log)
        return {};
    return core::PortConflictDetector::detectLogConflicts(*log, lines);
}

QCoro::Task<void> CoreSupervisor::reportStartFailure(std::exception_ptr error,
                                                     std::exception_ptr retryError) {
    const auto self = env_.guard(this);
    if (retryError)
        logError(kCoreCategory, QStringLiteral("Kernel retry failed: ") + errorTextualForm(retryError));
    const core::KernelError* kernelError = kernelErrorIn(error);
    logError(kCoreCategory, QStringLiteral("Kernel failed: ") + errorTextualForm(error));
    const QString status =
        kernelError ? errorDescription(error)
                    : i18n::withArguments(i18n::localized(QStringLiteral("kernel.status.start_failed")),
                                          {errorDescription(error)});
    publishStatus(api::ConnectionStatus::error(status));
    publishEnabled(false);
    const bool retry = co_await explainFailedLaunch(error, status);
    if (self)
        startRetryRequested_ = retry;
}

QCoro::Task<bool> CoreSupervisor::explainFailedLaunch(std::exception_ptr error, QString status) {
    const auto self = env_.guard(this);
    const std::optional<QString> ended = std::exchange(endedDuringLaunch_, std::nullopt);
    const QList<PortConflict> conflicts = portConflictsInCoreLog(100);
    if (!conflicts.isEmpty()) {
        // A taken port is the cause even where the core also called its configuration fatal.
        logWarning(kCoreCategory, QStringLiteral("Port conflicts: ") + QString::number(conflicts.size()));
        co_return co_await showPortConflictAlert(conflicts);
    }
    const core::KernelError* kernelError = kernelErrorIn(error);
    if (kernelError && kernelError->errorCase() == core::KernelError::Case::configInvalid) {
        const QString message = kernelError->detail();
        logError(kCoreCategory, QStringLiteral("Config validation failed: ") + message);
        // Told, not asked: a start after the profile is mended does not wait for the box.
        async::runDetached(showConfigErrorAlert(message, std::nullopt), kCoreCategory,
                           QStringLiteral("Config error alert"), controller::errorTextualForm);
        co_return false;
    }
    const std::optional<QString> log =
        readCoreLog(env_.services().dataFolder.coreLogPath(), kCoreLogReadLimit, coreLogStart_);
    if (const std::optional<CrashDiagnosis> diagnosis =
            log ? diagnoseCrashLog(logTail(*log, 50)) : std::nullopt) {
        async::runDetached(showNoticeAlert(diagnosis->title, diagnosis->message), kCoreCategory,
                           QStringLiteral("Notice alert"), controller::errorTextualForm);
        co_return false;
    }
    // Offered on its own: its "Start Core" starts anew once this start has ended.
    async::runDetached(showCoreStoppedAlert(ended.value_or(status)), kCoreCategory,
                       QStringLiteral("Core stopped alert"), controller::errorTextualForm);
    co_return false;
}

QCoro::Task<bool> CoreSupervisor::connectToExistingCore() {
    const auto self = env_.guard(this);
    const std::shared_ptr<api::ClashAPIClient> client = env_.apiClient();
    if (!client)
        co_return false;
    // Only a core of this user (or root) is adopted; another user's server is left alone.
    const QString socketPath = env_.configuration().socketPath;
    const api::CoreSocketCheck check = env_.services().trustCoreSocket(socketPath);
    if (!check.trusted) {
        if (QFileInfo::exists(socketPath))
            logWarning(kCoreCategory, QStringLiteral("Existing kernel not adopted: ") + check.reason);
        co_return false;
    }
    QString version;
    try {
        version = (co_await client->getVersion()).version;
    } catch (const std::exception&) {
        co_return false;
    }
    if (!self || version.isEmpty())
        co_return false;
    logDebug(kCoreCategory, QStringLiteral("Found existing kernel: ") + version);
    // What an earlier session launched it with is not known.
    launchedAdvanceSettings_.reset();
    // What it runs was launched by an earlier session: its port is asked for. A listener that
    // failed reads 0; the runtime configuration's port stands in then.
    runningMixedPort_.reset();
    coreLogStart_ = QFileInfo(env_.services().dataFolder.coreLogPath()).size();
    try {
        const api::ClashConfig running = co_await client->getConfigs();
        if (self && running.mixedPort && *running.mixedPort > 0 && *running.mixedPort <= 65535)
            runningMixedPort_ = int(*running.mixedPort);
        // Its mode is the one mode: the saved one may be one it left long ago.
        const std::optional<ProxyMode> mode =
            running.mode ? proxyModeFromRawValue(*running.mode) : std::optional<ProxyMode>();
        if (self && mode)
            routing_.adoptProxyModeOfCore(*mode);
    } catch (const std::exception&) {
        // Not known: the runtime configuration's port is used.
    }
    if (!self)
        co_return false;
    applyVersionCheck(versionCheckOutcome(version, nullptr));
    scheduleBackgroundTask();
    // An adopted core is the user's traffic as much as a launched one: it is recorded too (the
    // statistics service counts connections older than its last sample as a baseline). Not
    // waited for, as after a launch.
    async::runDetached(startStatisticsServices(env_.readClient()), kCoreCategory,
                       QStringLiteral("Statistics start"), controller::errorTextualForm);
    co_await routing_.refreshSubscriptionTrafficInfo();
    if (!self)
        co_return true;
    scheduleSubscriptionUsageRefresh();
    co_return true;
}

QCoro::Task<void> CoreSupervisor::forceCleanupCore() {
    const auto self = env_.guard(this);
    logDebug(kCoreCategory, QStringLiteral("Force cleanup kernel"));
    if (coreManager_) {
        try {
            co_await coreManager_->stop(QStringLiteral("Tarnwick needs to clean up zombie kernel"));
        } catch (const std::exception&) {
            // Whatever still holds the socket is cleared below.
        }
        if (!self)
            co_return;
    }
    const QString socketPath = env_.configuration().socketPath;
    if (QFileInfo::exists(socketPath)) {
        QFile::remove(socketPath);
        logDebug(kCoreCategory, QStringLiteral("Removed socket: ") + socketPath);
    }
    co_await env_.clock().sleepFor(500ms);
}

void CoreSupervisor::scheduleBackgroundTask() {
    async::runDetached(startBackgroundTaskLater(env_.guard(this), &env_.clock(), env_.lifetime()),
                       kCoreCategory, QStringLiteral("Background task start"), controller::errorTextualForm);
}

QCoro::Task<void> CoreSupervisor::startBackgroundTaskLater(PartGuard<CoreSupervisor> self,
                                                           async::Clock* clock,
                                                           async::CancellationToken lifetime) {
    auto waiting = clock->sleepFor(50ms, lifetime);
    co_await std::move(waiting);
    if (self && !lifetime.isCancelled())
        self->live_.startBackgroundTask();
}

QString CoreSupervisor::enhancedModePrivilegeReason() {
    return i18n::localized(QStringLiteral("admin.reason.enhanced_mode"));
}

} // namespace tarnwick::controller
