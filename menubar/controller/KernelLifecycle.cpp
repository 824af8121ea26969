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

QCoro::Task<void> ClashController::restartOnce(bool skipValidation) {
    const QPointer<ClashController> self(this);
    const bool elevated = elevatedLaunch();
    const QString reason = enhancedModePrivilegeReason();

    if (!skipValidation) {
        // The old core keeps running while the new configuration is checked.
        const bool synchronised = co_await syncSelectedProfile(false);
        if (!self)
            co_return;
        if (!synchronised || !QFileInfo::exists(runtimeConfigPath())) {
            logError(kKernelLifecycleCategory,
                     QStringLiteral("Kernel restart failed: runtime configuration not written"));
            publish(
                connectionStatus_,
                api::ConnectionStatus::error(i18n::localized(QStringLiteral("kernel.status.sync_failed"))),
                &ClashController::connectionStatusChanged);
            co_return;
        }
        if (services_.validateConfig) {
            const std::optional<QString> message = co_await services_.validateConfig(runtimeConfigPath());
            if (!self)
                co_return;
            if (message) {
                logError(QStringLiteral("Config"),
                         QStringLiteral("Config restart validation failed: ") + *message);
                co_await showConfigErrorAlert(*message, std::nullopt);
                co_return;
            }
        }
    }

    postDistributed(notification::kernelWillStop);
    publish(connectionStatus_, api::ConnectionStatus::connecting(),
            &ClashController::connectionStatusChanged);
    cancelMonitoringTask();
    cancelTrafficTask();
    const QString logs = services_.dataFolder.logsDirectory();
    const QString work = services_.dataFolder.workDirectory();
    const bool full = co_await prepareFullLaunch();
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
    const QPointer<ClashController> self(this);
    const kernel::KernelError* kernelError = kernelErrorIn(error);
    if (kernelError && kernelError->errorCase() == kernel::KernelError::Case::configInvalid) {
        logError(kKernelLifecycleCategory,
                 QStringLiteral("Config validation failed: ") + kernelError->detail());
        co_await showConfigErrorAlert(kernelError->detail(), std::nullopt);
        if (!self)
            co_return;
    } else {
        logError(kKernelLifecycleCategory,
                 QStringLiteral("Kernel restart failed: ") + errorTextualForm(error));
    }
    const QString status =
        kernelError ? errorDescription(error)
                    : i18n::withArguments(i18n::localized(QStringLiteral("kernel.status.restart_failed")),
                                          {errorDescription(error)});
    publish(connectionStatus_, api::ConnectionStatus::error(status),
            &ClashController::connectionStatusChanged);
    // The old core was stopped and no new one runs: the core is off.
    publish(kernelEnabled_, false, &ClashController::kernelEnabledChanged);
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
