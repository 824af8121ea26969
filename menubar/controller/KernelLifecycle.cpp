// Replacing the running core after its configuration changed, stopping it, and the reaction to
// a core that ended by itself.
#include "common/bus/DistributedNotifications.h"
#include "common/i18n/Localization.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/ClashController.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/kernel/KernelError.h"
#include "menubar/services/Logger.h"

#include <QFileInfo>
#include <QMetaType>

namespace tarnwick::controller {

namespace {

using namespace std::chrono_literals;

const QString kKernelLifecycleCategory = QStringLiteral("Kernel");

} // namespace

QCoro::Task<void> ClashController::restartKernel(bool skipValidation) {
    const QPointer<ClashController> self(this);
    if (isRestartingKernel_) {
        // The running restart may already have read the old configuration: one more follows it.
        logDebug(kKernelLifecycleCategory, QStringLiteral("Kernel restart already in progress, queued"));
        restartQueued_ = true;
        queuedRestartValidates_ = queuedRestartValidates_ || !skipValidation;
        OperationGate& next = waitersOfRestart(restartRuns_ + 1);
        next.enter();
        co_await next.waitUntilFree();
        co_return;
    }
    if (!kernelManager_)
        co_return;
    if (startGate_.isBusy()) {
        // A start under way would lose its core to this restart's stop and then fail: the restart
        // follows it, so the core it launched is replaced by one that runs the latest profile.
        logDebug(kKernelLifecycleCategory, QStringLiteral("Kernel start in progress, restarting after it"));
        co_await startGate_.waitUntilFree();
        if (!self)
            co_return;
        co_await restartKernel(skipValidation);
        co_return;
    }
    isRestartingKernel_ = true;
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
            isRestartingKernel_ = false;
        waitersOfRestart(run).leave();
        if (!self || !again)
            co_return;
        logDebug(kKernelLifecycleCategory,
                 QStringLiteral("Restarting again for a change made during the restart"));
    }
}

QCoro::Task<void> ClashController::restartOrStartKernel() {
    if (kernelManager_ && !startGate_.isBusy() && !isKernelRunning()) {
        // Nothing to replace: the core is started, with a start's checks (a missing or foreign
        // program, taken ports) and its explanations.
        logDebug(kKernelLifecycleCategory, QStringLiteral("Kernel not running, starting it instead"));
        co_await startKernel();
        co_return;
    }
    co_await restartKernel(false);
}

QCoro::Task<void> ClashController::restartOnce(bool skipValidation) {
    const QPointer<ClashController> self(this);
    const bool elevated = elevatedLaunch();
    const QString reason = enhancedModePrivilegeReason();

    if (!skipValidation) {
        // The old core keeps running while the new configuration is checked, in a file of its own:
        // a switch meanwhile does not change what is tested.
        const std::optional<QString> name = configuration_.selectedConfigName;
        std::optional<StagedConfig> staged;
        if (name) {
            staged = co_await stageProfile(*name);
            if (!self)
                co_return;
        }
        std::optional<QString> message;
        if (staged && services_.validateConfig) {
            message = co_await services_.validateConfig(staged->path);
            if (!self)
                co_return;
        }
        if (message) {
            discardStagedProfile(*staged);
            logError(QStringLiteral("Config"),
                     QStringLiteral("Config restart validation failed: ") + *message);
            std::optional<QString> path;
            try {
                path = services_.dataFolder.profilePath(*name);
            } catch (const std::exception&) {
                // A selected name is a profile file name; without a path the alert offers no edit.
            }
            co_await showConfigErrorAlert(*message, path);
            co_return;
        }
        bool installed = false;
        if (staged) {
            installed = co_await installStagedProfile(*staged);
            if (!self)
                co_return;
        }
        if (!installed) {
            logError(kKernelLifecycleCategory,
                     QStringLiteral("Kernel restart failed: runtime configuration not written"));
            publish(
                connectionStatus_,
                api::ConnectionStatus::error(i18n::localized(QStringLiteral("kernel.status.sync_failed"))),
                &ClashController::connectionStatusChanged);
            co_return;
        }
    }

    postDistributed(notification::kernelWillStop);
    publish(connectionStatus_, api::ConnectionStatus::connecting(),
            &ClashController::connectionStatusChanged);
    cancelMonitoringTask();
    cancelTrafficTask();
    const QString logs = services_.dataFolder.logsDirectory();
    const QString work = services_.dataFolder.workDirectory();
    // A switch may have chosen a profile whose test still runs: what is in place is launched.
    const bool full = co_await prepareFullLaunch(false);
    if (!self)
        co_return;

    try {
        co_await kernelManager_->stop(reason);
    } catch (const std::exception&) {
        // A core that will not stop shows up as a failed launch below.
    }
    if (!self)
        co_return;
    co_await clock_.sleepFor(500ms);
    if (!self)
        co_return;

    std::exception_ptr launchError;
    noteLaunch(full);
    try {
        if (full) {
            co_await kernelManager_->start(configuration_.mihomoPath, runtimeConfigPath(),
                                           configuration_.socketPath, work, logs, elevated, reason);
        } else {
            co_await kernelManager_->startMinimal(configuration_.mihomoPath, configuration_.socketPath, work,
                                                  logs, std::nullopt, false, reason);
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
    co_await clock_.sleepFor(1s);
    if (!self)
        co_return;
    co_await connectToKernel();
    if (!self)
        co_return;
    if (isConnected(connectionStatus_)) {
        startTrafficTask();
        startMonitoringTask();
        detach(refreshAfterRestart());
    } else {
        co_await stopUnansweredCore();
    }
}

QCoro::Task<void> ClashController::handleRestartFailure(std::exception_ptr error) {
    const kernel::KernelError* kernelError = kernelErrorIn(error);
    logError(kKernelLifecycleCategory, QStringLiteral("Kernel restart failed: ") + errorTextualForm(error));
    const QString status =
        kernelError ? errorDescription(error)
                    : i18n::withArguments(i18n::localized(QStringLiteral("kernel.status.restart_failed")),
                                          {errorDescription(error)});
    publish(connectionStatus_, api::ConnectionStatus::error(status),
            &ClashController::connectionStatusChanged);
    // The old core was stopped and no new one runs: the core is off.
    publish(kernelEnabled_, false, &ClashController::kernelEnabledChanged);
    // Told once this restart has ended: a retry it asks for is a start of its own.
    detach(explainRestartFailure(QPointer<ClashController>(this), error, status));
    co_return;
}

QCoro::Task<void> ClashController::explainRestartFailure(QPointer<ClashController> self,
                                                         std::exception_ptr error, QString status) {
    if (!self)
        co_return;
    const bool retry = co_await self->explainFailedLaunch(error, status);
    if (self && retry) {
        logInfo(kKernelLifecycleCategory, QStringLiteral("Retrying the kernel start after a port conflict"));
        co_await self->startKernel();
    }
}

QCoro::Task<void> ClashController::refreshAfterRestart() {
    const QPointer<ClashController> self(this);
    QCoro::Task<void> proxies = refreshProxies();
    QCoro::Task<void> groups = loadProxyGroups(true);
    QCoro::Task<void> memory = refreshMemory();
    QCoro::Task<void> connections = refreshConnections();
    co_await proxies;
    co_await groups;
    co_await memory;
    co_await connections;
    if (self)
        co_await refreshNodeDelaysIfNeeded();
}

QCoro::Task<void> ClashController::refreshProxies() {
    const QPointer<ClashController> self(this);
    const std::shared_ptr<api::ClashAPIClient> client = apiClient_;
    if (!client)
        co_return;
    api::ProxyList proxies;
    try {
        proxies = co_await client->getProxies();
    } catch (const std::exception&) {
        co_return;
    }
    if (self)
        publishProxies(std::move(proxies));
}

QCoro::Task<void> ClashController::stopKernel() {
    const QPointer<ClashController> self(this);
    if (!kernelManager_)
        co_return;
    postDistributed(notification::kernelWillStop);
    co_await statistics().stopGeoLocation();
    if (!self)
        co_return;
    co_await statistics().stopTrafficStatistics();
    if (!self)
        co_return;
    cancelBackgroundTask();
    cancelMonitoringTask();
    cancelTrafficTask();
    kernelManager_->stopLogRotation();
    std::exception_ptr failure;
    try {
        co_await kernelManager_->stop(enhancedModePrivilegeReason());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    if (failure) {
        logError(kKernelLifecycleCategory,
                 QStringLiteral("Kernel stop failed: ") + errorTextualForm(failure));
        publish(
            connectionStatus_,
            api::ConnectionStatus::error(i18n::withArguments(
                i18n::localized(QStringLiteral("kernel.status.stop_failed")), {errorDescription(failure)})),
            &ClashController::connectionStatusChanged);
        co_return;
    }
    publish(connectionStatus_, api::ConnectionStatus::disconnected(),
            &ClashController::connectionStatusChanged);
    publish(kernelEnabled_, false, &ClashController::kernelEnabledChanged);
    clearLiveFigures();
}

void ClashController::clearLiveFigures() {
    publish(traffic_, std::optional<api::TrafficInfo>(), &ClashController::trafficChanged);
    publish(memory_, std::optional<MemoryInfo>(), &ClashController::memoryChanged);
    publish(connectionCount_, qint64(0), &ClashController::connectionCountChanged);
    publish(downloadTotal_, qint64(0), &ClashController::downloadTotalChanged);
    publish(uploadTotal_, qint64(0), &ClashController::uploadTotalChanged);
}

void ClashController::publishProxies(api::ProxyList proxies) {
    // Every new list is announced: the nested record has no list comparison.
    proxies_ = std::move(proxies);
    Q_EMIT proxiesChanged();
}

void ClashController::handleKernelTerminatedNotification(const QVariantMap& userInfo) {
    std::optional<qint32> exitCode;
    const QVariant code = userInfo.value(notification::key::exitCode);
    if (code.metaType() == QMetaType::fromType<qint32>())
        exitCode = code.value<qint32>();
    detach(handleKernelTermination(exitCode));
}

QCoro::Task<void> ClashController::handleKernelTermination(std::optional<qint32> exitCode) {
    const QPointer<ClashController> self(this);
    logError(kKernelLifecycleCategory,
             QStringLiteral("Kernel crashed, exit: ") + QString::number(exitCode.value_or(-1)));
    const QString reason = i18n::localized(QStringLiteral("kernel.crashed.exit_status"))
                               .arg(exitCode ? QString::number(*exitCode) : QStringLiteral("?"));
    if ((startGate_.isBusy() || isRestartingKernel_) && !isConnected(connectionStatus_)) {
        // A start or restart waits for this core: its failure is told there, once.
        endedDuringLaunch_ = reason;
        co_return;
    }
    publish(kernelEnabled_, false, &ClashController::kernelEnabledChanged);
    // The menu and its tooltip say why the core is not running; nothing of its last run moves.
    publish(
        connectionStatus_,
        api::ConnectionStatus::error(i18n::localized(QStringLiteral("kernel.crashed.status")).arg(reason)),
        &ClashController::connectionStatusChanged);
    cancelTrafficTask();
    cancelMonitoringTask();
    clearLiveFigures();
    publish(proxyGroups_, QList<api::ProxyGroup>(), &ClashController::proxyGroupsChanged);
    publishProxies(api::ProxyList());
    // What the ended core wrote, as the explanation below reads it: an earlier run's last words
    // would otherwise suppress this alert while explaining nothing.
    const std::optional<QString> log =
        readCoreLog(services_.dataFolder.coreLogPath(), kCoreLogReadLimit, coreLogStart_);
    const bool knownCause = log && diagnoseCrashLog(logTail(*log, 50));
    if (knownCause)
        co_await diagnoseKernelCrash();
    if (!self)
        co_return;
    co_await notifications().notifyKernelCrashed();
    // Shown in the app too: a desktop without a notification service would say nothing.
    if (self && !knownCause)
        co_await showKernelStoppedAlert(reason);
}

} // namespace tarnwick::controller
