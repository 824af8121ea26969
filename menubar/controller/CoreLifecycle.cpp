// Replacing the running core after its configuration changed, stopping it, and the reaction to
// a core that ended by itself.
#include "common/async/DetachedTask.h"
#include "common/bus/DistributedNotifications.h"
#include "common/i18n/Localization.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/CoreSupervisor.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/LiveData.h"
#include "menubar/controller/ProfileSync.h"
#include "menubar/controller/ProxyRouting.h"
#include "menubar/core/KernelError.h"
#include "menubar/foundation/Logger.h"

#include <QFileInfo>
#include <QMetaType>

namespace tarnwick::controller {

namespace {

using namespace std::chrono_literals;

const QString kCoreLifecycleCategory = QStringLiteral("Kernel");

} // namespace

QCoro::Task<void> CoreSupervisor::restartCore(RestartValidation validation) {
    endNetworkWait();
    co_await restartWhenFree(validation == RestartValidation::skip);
}

QCoro::Task<void> CoreSupervisor::restartWhenFree(bool skipValidation) {
    const auto self = env_.guard(this);
    if (isRestartingCore_) {
        // The running restart may already have read the old configuration: one more follows it.
        logDebug(kCoreLifecycleCategory, QStringLiteral("Kernel restart already in progress, queued"));
        restartQueued_ = true;
        queuedRestartValidates_ = queuedRestartValidates_ || !skipValidation;
        OperationGate& next = waitersOfRestart(restartRuns_ + 1);
        next.enter();
        co_await next.waitUntilFree();
        co_return;
    }
    if (!coreManager_)
        co_return;
    if (startGate_.isBusy() || stopGate_.isBusy()) {
        // A start under way would lose its core to this restart's stop and then fail: the restart
        // follows it, so the core it launched is replaced by one that runs the latest profile. A
        // stop under way ends first, so that its core is gone before this one launches.
        logDebug(kCoreLifecycleCategory, QStringLiteral("Kernel start in progress, restarting after it"));
        ++launchesWaiting_;
        if (startGate_.isBusy())
            co_await startGate_.waitUntilFree();
        else
            co_await stopGate_.waitUntilFree();
        if (!self)
            co_return;
        --launchesWaiting_;
        co_await restartWhenFree(skipValidation);
        co_return;
    }
    setRestarting(true);
    bool skip = skipValidation;
    for (;;) {
        const quint64 run = ++restartRuns_;
        co_await restartOnce(skip);
        if (!self)
            co_return;
        const bool again = restartQueued_;
        skip = !queuedRestartValidates_;
        restartQueued_ = false;
        queuedRestartValidates_ = false;
        if (!again)
            setRestarting(false);
        waitersOfRestart(run).leave();
        if (!self)
            co_return;
        if (!again) {
            finishLaunchOperation();
            co_return;
        }
        logDebug(kCoreLifecycleCategory,
                 QStringLiteral("Restarting again for a change made during the restart"));
    }
}

QCoro::Task<void> CoreSupervisor::startAsUser() {
    const auto self = env_.guard(this);
    // Taken first: the network's return then finds nothing to restart.
    const RestoreAfterStop wasOn = takeForRestart();
    if (wasOn.enhancedModeOn && enhancedModeWanted)
        enhancedModeWanted();
    co_await startCore();
    if (!self)
        co_return;
    if (waitsForNetwork_) {
        // The network went during the start, which ended stopped: its return brings these back.
        restoreAfterStop_.systemProxyOn = restoreAfterStop_.systemProxyOn || wasOn.systemProxyOn;
        restoreAfterStop_.enhancedModeOn = restoreAfterStop_.enhancedModeOn || wasOn.enhancedModeOn;
        co_return;
    }
    if (wasOn.systemProxyOn && systemProxyWanted)
        systemProxyWanted();
}

void CoreSupervisor::setRestarting(bool restarting) {
    isRestartingCore_ = restarting;
    if (restarting)
        restartGate_.enter();
    else
        restartGate_.leave();
}

QCoro::Task<void> CoreSupervisor::untilLaunchesEnd() {
    const auto self = env_.guard(this);
    while (self && isLaunching()) {
        if (startGate_.isBusy())
            co_await startGate_.waitUntilFree();
        else if (isRestartingCore_)
            co_await restartGate_.waitUntilFree();
        else if (stopGate_.isBusy())
            co_await stopGate_.waitUntilFree(); // what waits for the stop launches next
        else
            break;
    }
}

void CoreSupervisor::endNetworkWait() {
    if (!waitsForNetwork_)
        return;
    logInfo(kCoreLifecycleCategory, QStringLiteral("Kernel brought up while waiting for the network"));
    const RestoreAfterStop kept = takeForRestart();
    restoreWhenUp_.systemProxyOn = restoreWhenUp_.systemProxyOn || kept.systemProxyOn;
    restoreWhenUp_.enhancedModeOn = restoreWhenUp_.enhancedModeOn || kept.enhancedModeOn;
}

void CoreSupervisor::finishLaunchOperation() {
    if (isLaunching())
        return; // the operation still under way finishes it
    const RestoreAfterStop kept = std::exchange(restoreWhenUp_, RestoreAfterStop{});
    if (waitsForNetwork_) {
        // Gone again meanwhile: kept for its return.
        restoreAfterStop_.systemProxyOn = restoreAfterStop_.systemProxyOn || kept.systemProxyOn;
        restoreAfterStop_.enhancedModeOn = restoreAfterStop_.enhancedModeOn || kept.enhancedModeOn;
        return;
    }
    if (isConnected(env_.state.core().connectionStatus)) {
        if (kept.enhancedModeOn && enhancedModeWanted)
            enhancedModeWanted();
        if (kept.systemProxyOn && systemProxyWanted)
            systemProxyWanted();
    } else {
        // Not up after all: the user's next start brings these back.
        restoreAfterStop_.systemProxyOn = restoreAfterStop_.systemProxyOn || kept.systemProxyOn;
        restoreAfterStop_.enhancedModeOn = restoreAfterStop_.enhancedModeOn || kept.enhancedModeOn;
    }
    reloadIfAdvanceSettingsChanged();
}

QCoro::Task<void> CoreSupervisor::restartOrStartCore() {
    if (coreManager_ && !startGate_.isBusy() && !isCoreRunning()) {
        // Nothing to replace: the core is started, with a start's checks (a missing or foreign
        // program, taken ports) and its explanations.
        logDebug(kCoreLifecycleCategory, QStringLiteral("Kernel not running, starting it instead"));
        co_await startAsUser();
        co_return;
    }
    co_await restartCore(RestartValidation::validate);
}

QCoro::Task<void> CoreSupervisor::restartOnce(bool skipValidation) {
    const auto self = env_.guard(this);
    if (abandonedForQuit(QStringLiteral("Kernel restart")))
        co_return;
    const bool elevated = elevatedLaunch();
    const QString reason = enhancedModePrivilegeReason();

    if (!skipValidation) {
        // The old core keeps running while the new configuration is checked, in a file of its own:
        // a switch meanwhile does not change what is tested.
        const std::optional<QString> name = env_.configuration().selectedConfigName;
        std::optional<StagedConfig> staged;
        if (name) {
            staged = co_await profiles_.stageProfile(*name);
            if (!self)
                co_return;
        }
        std::optional<QString> message;
        if (staged && env_.services().validateConfig) {
            message = co_await env_.services().validateConfig(staged->path);
            if (!self)
                co_return;
        }
        if (message) {
            profiles_.discardStagedProfile(*staged);
            logError(QStringLiteral("Config"),
                     QStringLiteral("Config restart validation failed: ") + *message);
            std::optional<QString> path;
            try {
                path = env_.services().dataFolder.profilePath(*name);
            } catch (const std::exception&) {
                // A selected name is a profile file name; without a path the alert offers no edit.
            }
            co_await showConfigErrorAlert(*message, path);
            co_return;
        }
        bool installed = false;
        if (staged) {
            installed = co_await profiles_.installStagedProfile(*staged);
            if (!self)
                co_return;
        }
        if (!installed) {
            logError(kCoreLifecycleCategory,
                     QStringLiteral("Kernel restart failed: runtime configuration not written"));
            publishStatus(
                api::ConnectionStatus::error(i18n::localized(QStringLiteral("kernel.status.sync_failed"))));
            co_return;
        }
    }

    env_.postDistributed(notification::kernelWillStop);
    publishStatus(api::ConnectionStatus::connecting());
    live_.cancelMonitoringTask();
    live_.cancelTrafficTask();
    const QString logs = env_.services().dataFolder.logsDirectory();
    const QString work = env_.services().dataFolder.workDirectory();
    // A switch may have chosen a profile whose test still runs: what is in place is launched.
    const bool full = co_await prepareFullLaunch(false);
    if (!self)
        co_return;
    // The reads under way end now instead of holding the stop up; the sampler's next read would
    // find no core (the connection to the new one starts it again).
    env_.coreReads().close();
    co_await env_.statistics().stopTrafficStatistics();
    if (!self)
        co_return;

    try {
        co_await coreManager_->stop(reason);
    } catch (const std::exception&) {
        // A core that will not stop shows up as a failed launch below.
    }
    if (!self)
        co_return;
    co_await env_.clock().sleepFor(500ms);
    if (!self)
        co_return;
    if (abandonedForQuit(QStringLiteral("Kernel restart"))) {
        publishStatus(api::ConnectionStatus::disconnected());
        publishEnabled(false);
        co_return;
    }

    std::exception_ptr launchError;
    const int portBefore = proxyPort();
    noteLaunch(full);
    // No core listens on the old port any more: the proxy points at the new one before it is
    // launched, not a launch's fixed second and a connection after it listens.
    if (proxyPort() != portBefore && proxyPortMoved)
        proxyPortMoved();
    try {
        useCheckedSocketPath();
        if (full) {
            co_await coreManager_->start(env_.configuration().mihomoPath, env_.runtimeConfigPath(),
                                         env_.configuration().socketPath, work, logs, elevated, reason);
        } else {
            co_await coreManager_->startMinimal(env_.configuration().mihomoPath,
                                                env_.configuration().socketPath, work, logs, std::nullopt,
                                                false, reason);
        }
    } catch (...) {
        launchError = std::current_exception();
    }
    if (!self)
        co_return;
    if (launchError) {
        co_await handleRestartFailure(launchError);
        co_return;
    }
    if (env_.shell().isQuitting()) {
        co_await stopIfLaunchedDuringQuit();
        co_return;
    }
    co_await env_.clock().sleepFor(1s);
    if (!self)
        co_return;
    co_await connectToCore();
    if (!self)
        co_return;
    if (isConnected(env_.state.core().connectionStatus)) {
        live_.startTrafficTask();
        live_.startMonitoringTask();
        async::runDetached(refreshAfterRestart(), kCoreLifecycleCategory,
                           QStringLiteral("Refresh after restart"), controller::errorTextualForm);
        settleAlertsOfEarlierLaunches();
        // The new configuration may name a port another program holds, as a start's may.
        async::runDetached(checkPartialPortConflicts(), kCoreLifecycleCategory,
                           QStringLiteral("Port conflict check"), controller::errorTextualForm);
    } else {
        co_await stopUnansweredCore();
    }
}

QCoro::Task<void> CoreSupervisor::handleRestartFailure(std::exception_ptr error) {
    const core::KernelError* kernelError = kernelErrorIn(error);
    logError(kCoreLifecycleCategory, QStringLiteral("Kernel restart failed: ") + errorTextualForm(error));
    const QString status =
        kernelError ? errorDescription(error)
                    : i18n::withArguments(i18n::localized(QStringLiteral("kernel.status.restart_failed")),
                                          {errorDescription(error)});
    publishStatus(api::ConnectionStatus::error(status));
    // The old core was stopped and no new one runs: the core is off.
    publishEnabled(false);
    // Told once this restart has ended: a retry it asks for is a start of its own.
    async::runDetached(explainRestartFailure(env_.guard(this), error, status), kCoreLifecycleCategory,
                       QStringLiteral("Restart failure explanation"), controller::errorTextualForm);
    co_return;
}

QCoro::Task<void> CoreSupervisor::explainRestartFailure(PartGuard<CoreSupervisor> self,
                                                        std::exception_ptr error, QString status) {
    if (!self)
        co_return;
    const bool retry = co_await self->explainFailedLaunch(error, status);
    if (self && retry) {
        logInfo(kCoreLifecycleCategory, QStringLiteral("Retrying the kernel start after a port conflict"));
        co_await self->startAsUser();
    }
}

QCoro::Task<void> CoreSupervisor::refreshAfterRestart() {
    const auto self = env_.guard(this);
    QCoro::Task<void> groups = routing_.loadGroupsAndProxies(api::GroupsRead::cacheAllowed);
    QCoro::Task<void> memory = live_.refreshMemory();
    QCoro::Task<void> connections = live_.refreshConnections();
    co_await groups;
    co_await memory;
    co_await connections;
    if (self)
        co_await routing_.refreshNodeDelaysIfNeeded();
}

QCoro::Task<void> CoreSupervisor::stopAsUser() {
    const auto self = env_.guard(this);
    rememberForManualStop();
    co_await stopCore();
    if (!self)
        co_return;
    if (env_.state.systemProxy().systemProxyEnabled && systemProxyUnwanted)
        systemProxyUnwanted();
    if (env_.state.enhancedMode().enhancedModeEnabled && enhancedModeUnwanted)
        enhancedModeUnwanted();
}

QCoro::Task<void> CoreSupervisor::stopCore() {
    const auto self = env_.guard(this);
    if (!coreManager_)
        co_return;
    // A start asked for meanwhile launches once this core is gone.
    const bool ownsGate = !stopGate_.isBusy();
    if (ownsGate)
        stopGate_.enter();
    co_await stopCoreInGate();
    if (self && ownsGate)
        stopGate_.leave();
}

QCoro::Task<void> CoreSupervisor::stopCoreInGate() {
    const auto self = env_.guard(this);
    // Nothing reads the core from now on: what reads it now ends at once.
    env_.coreReads().close();
    env_.postDistributed(notification::kernelWillStop);
    co_await env_.statistics().stopGeoLocation();
    if (!self)
        co_return;
    co_await env_.statistics().stopTrafficStatistics();
    if (!self)
        co_return;
    live_.cancelBackgroundTask();
    live_.cancelMonitoringTask();
    live_.cancelTrafficTask();
    coreManager_->stopLogRotation();
    std::exception_ptr failure;
    try {
        co_await coreManager_->stop(enhancedModePrivilegeReason());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logError(kCoreLifecycleCategory, QStringLiteral("Kernel stop failed: ") + errorTextualForm(failure));
        publishStatus(api::ConnectionStatus::error(i18n::withArguments(
            i18n::localized(QStringLiteral("kernel.status.stop_failed")), {errorDescription(failure)})));
        co_return;
    }
    publishStatus(api::ConnectionStatus::disconnected());
    publishEnabled(false);
    live_.clearFigures();
}

void CoreSupervisor::handleCoreTerminatedNotification(const QVariantMap& userInfo) {
    std::optional<qint32> exitCode;
    const QVariant code = userInfo.value(notification::key::exitCode);
    if (code.metaType() == QMetaType::fromType<qint32>())
        exitCode = code.value<qint32>();
    const bool killedBySignal = exitCode && userInfo.value(notification::key::killedBySignal).toBool();
    async::runDetached(handleCoreTermination(exitCode, killedBySignal), kCoreLifecycleCategory,
                       QStringLiteral("Core termination handling"), controller::errorTextualForm);
}

QCoro::Task<void> CoreSupervisor::handleCoreTermination(std::optional<qint32> exitCode, bool killedBySignal) {
    const auto self = env_.guard(this);
    if (env_.shell().isQuitting()) {
        // Ended by the quit, or by the signal that quits the app too: not a crash.
        logInfo(kCoreLifecycleCategory, QStringLiteral("Kernel ended while the app quits, exit: ") +
                                            QString::number(exitCode.value_or(-1)));
        publishEnabled(false);
        publishStatus(api::ConnectionStatus::disconnected());
        live_.cancelTrafficTask();
        live_.cancelMonitoringTask();
        live_.clearFigures();
        co_return;
    }
    logError(kCoreLifecycleCategory,
             QStringLiteral("Kernel crashed, exit: ") + QString::number(exitCode.value_or(-1)));
    const QString reason = i18n::localized(killedBySignal ? QStringLiteral("kernel.crashed.signal")
                                                          : QStringLiteral("kernel.crashed.exit_status"))
                               .arg(exitCode ? QString::number(*exitCode) : QStringLiteral("?"));
    if ((startGate_.isBusy() || isRestartingCore_) && !isConnected(env_.state.core().connectionStatus)) {
        // A start or restart waits for this core: its failure is told there, once.
        endedDuringLaunch_ = reason;
        co_return;
    }
    // The note on taken ports spoke of the run that ended; the crash's own box must not wait
    // behind it.
    env_.shell().withdrawAlerts(kPortConflictAlertKey);
    publishEnabled(false);
    // The menu and its tooltip say why the core is not running; nothing of its last run moves.
    publishStatus(
        api::ConnectionStatus::error(i18n::localized(QStringLiteral("kernel.crashed.status")).arg(reason)));
    live_.cancelTrafficTask();
    live_.cancelMonitoringTask();
    live_.clearFigures();
    routing_.clearProxies();
    // What the ended core wrote, as the explanation below reads it: an earlier run's last words
    // would otherwise suppress this alert while explaining nothing.
    const std::optional<QString> log =
        readCoreLog(env_.services().dataFolder.coreLogPath(), kCoreLogReadLimit, coreLogStart_);
    const bool knownCause = log && diagnoseCrashLog(logTail(*log, 50));
    if (knownCause)
        co_await diagnoseCoreCrash();
    if (!self)
        co_return;
    co_await env_.notifications().notifyKernelCrashed();
    // Shown in the app too: a desktop without a notification service would say nothing.
    if (self && !knownCause)
        co_await showCoreStoppedAlert(reason);
}

} // namespace tarnwick::controller
