// Bringing the core up: adopt a core that already answers, else launch it with the selected
// profile or the minimal configuration, and explain a launch that fails.
#include "common/bus/NotificationBus.h"
#include "common/i18n/Localization.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/controller/ClashController.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/kernel/CoreFileKind.h"
#include "menubar/kernel/KernelError.h"
#include "menubar/kernel/MinimalConfig.h"
#include "menubar/services/Logger.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace tarnwick::controller {

namespace {

using namespace std::chrono_literals;

// A start is one chain of coroutines behind startGate_: startKernel repeats runStartSequence,
// which checks the program file, tries adoption, then launches and connects. Failures pass through
// handleFirstLaunchFailure and reportStartFailure to explainFailedLaunch, whose answer returns as
// startRetryRequested_ and decides on another round. noteLaunch has to run before a core is
// launched, because the log offset it records limits what later log reading sees. The controller
// may be destroyed while a coroutine waits, so the methods hold a QPointer to it and test that
// before touching members again.
const QString kKernel = QStringLiteral("Kernel");

} // namespace

// Both flags are needed: enabled without managed still launches without elevation.
bool ClashController::elevatedLaunch() const {
    return enhancedModeSettings_.managed && enhancedModeSettings_.enabled;
}

// True means the core can be launched with the runtime configuration; false makes the callers fall
// back to the minimal one. Without synchronise, a selected profile path and an existing runtime
// file are enough.
QCoro::Task<bool> ClashController::prepareFullLaunch(bool synchronise) {
    services_.dataFolder.logsDirectory();
    services_.dataFolder.workDirectory();
    if (!configuration_.selectedConfigPath(services_.dataFolder))
        co_return false;
    if (!synchronise)
        co_return QFileInfo::exists(runtimeConfigPath());
    const bool synchronised = co_await syncSelectedProfile(false);
    co_return synchronised&& QFileInfo::exists(runtimeConfigPath());
}

// A second caller gets no start of its own: it waits for the running one and returns. How that
// start went has to be read from the published state, not from the return.
QCoro::Task<void> ClashController::startKernel() {
    const QPointer<ClashController> self(this);
    if (startGate_.isBusy()) {
        logDebug(kKernel, QStringLiteral("Kernel start already in progress, waiting"));
        co_await startGate_.waitUntilFree();
        co_return;
    }
    startGate_.enter();
    // Each further round is the user's own "Close and Retry" after a port conflict.
    do {
        // Cleared for each round, because only reportStartFailure sets it. A round that ends
        // elsewhere, say with a missing program, would otherwise see the old true and loop again.
        startRetryRequested_ = false;
        // A std::exception ends here instead of leaving the coroutine, so startGate_.leave() is
        // still reached and those waiting at the gate can go on.
        try {
            co_await runStartSequence();
        } catch (const std::exception& error) {
            logError(kKernel, QStringLiteral("Kernel failed: ") + errorTextualForm(error));
        }
        // self lives in the coroutine frame and stays readable after the controller is gone; the
        // members below do not.
        if (!self)
            co_return;
        if (startRetryRequested_)
            logInfo(kKernel, QStringLiteral("Retrying the kernel start after a port conflict"));
    } while (startRetryRequested_);
    // Left only after the last round, so a waiting restart cannot slip in between a failed round
    // and its retry.
    startGate_.leave();
}

QCoro::Task<void> ClashController::runStartSequence() {
    const QPointer<ClashController> self(this);
    logDebug(kKernel, QStringLiteral("Starting kernel"));
    // Shown as on before the outcome is known. The branches for a missing or unusable program take
    // it back, as do reportStartFailure and a successful stopKernel.
    publish(kernelEnabled_, true, &ClashController::kernelEnabledChanged);
    if (!kernelManager_) {
        logError(kKernel, QStringLiteral("KernelManager not initialized"));
        co_return;
    }
    if (!QFileInfo::exists(services_.dataFolder.corePath())) {
        logWarning(kKernel, QStringLiteral("Mihomo not installed, path: ") + configuration_.mihomoPath);
        publish(kernelEnabled_, false, &ClashController::kernelEnabledChanged);
        publish(connectionStatus_,
                api::ConnectionStatus::error(i18n::localized(QStringLiteral("kernel.not_installed"))),
                &ClashController::connectionStatusChanged);
        services_.bus->post(notification::kernelNotInstalled);
        co_return;
    }
    if (const std::optional<kernel::CoreFileKind> problem =
            kernel::coreFileProblem(services_.dataFolder.corePath())) {
        publish(kernelEnabled_, false, &ClashController::kernelEnabledChanged);
        co_await showCoreFileAlert(*problem);
        co_return;
    }
    co_await kernelManager_->cleanupOrphans(configuration_.socketPath);
    if (!self)
        co_return;
    // Tried before the profile is prepared and a core launched. When it succeeds,
    // connectToExistingKernel has already published the connection and scheduled the background
    // task, so nothing is left to do here.
    const bool adopted = co_await connectToExistingKernel();
    if (!self)
        co_return;
    if (adopted) {
        logInfo(kKernel, QStringLiteral("Connected to existing kernel"));
        co_return;
    }
    try {
        co_await kernelManager_->updateHelperAvailability();
    } catch (const std::exception&) {
        // Only the manager going away fails this; the launch below reports the rest.
    }
    if (!self)
        co_return;

    const bool full = co_await prepareFullLaunch();
    if (!self)
        co_return;
    // The exception is carried out of the handler because C++ allows no co_await inside a catch
    // block, and handling the failure has to wait for alerts.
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

    // A launch that did not throw does not yet prove that the core answers; connectionStatus_
    // after this call decides that.
    co_await connectToKernel();
    if (!self)
        co_return;
    if (isConnected(connectionStatus_)) {
        scheduleBackgroundTask();
        // Paired with stopLogRotation in stopKernel, so rotation lasts only as long as the core is
        // in use.
        kernelManager_->startLogRotation(services_.dataFolder.logsDirectory());
        // Told, not asked: the core runs, and nothing waits for this alert to close.
        detach(checkPartialPortConflicts());
    } else {
        logWarning(kKernel, QStringLiteral("Connection failed after start"));
        co_await stopUnansweredCore();
        // handleKernelTermination leaves its reason here when a core ends before the connection
        // stands. The exchange empties the field, so the same end is not told twice.
        if (self && endedDuringLaunch_)
            detach(showKernelStoppedAlert(*std::exchange(endedDuringLaunch_, std::nullopt)));
    }
}

QCoro::Task<void> ClashController::stopUnansweredCore() {
    const QPointer<ClashController> self(this);
    // Given up on, the core must not keep running and holding the user's ports: the state shown
    // is the state there is. The reason the connection failed stays shown.
    const api::ConnectionStatus failure = connectionStatus_;
    logWarning(kKernel, QStringLiteral("Stopping the kernel that does not answer"));
    co_await stopKernel();
    if (!self)
        co_return;
    // The earlier error returns only where the stop ended in disconnected. If the stop itself
    // failed, its own error is the newer truth and stays shown.
    if (failure.kind() == api::ConnectionStatus::Kind::error &&
        connectionStatus_.kind() == api::ConnectionStatus::Kind::disconnected)
        publish(connectionStatus_, failure, &ClashController::connectionStatusChanged);
}

void ClashController::noteLaunch(bool full) {
    endedDuringLaunch_.reset();
    // The current size becomes the offset for later reads: with 4096 bytes already written, only
    // what follows byte 4096 counts as this launch's output. A missing file gives 0, so the whole
    // new log is read.
    coreLogStart_ = QFileInfo(services_.dataFolder.coreLogPath()).size();
    runningMixedPort_ = full ? services_.dataFolder.runtimeMixedPort() : kernel::kMinimalMixedPort;
    std::optional<QString> missing;
    // Only a selected profile whose file is gone counts as missing. One that exists but could not
    // be synchronised also leads to the minimal launch, yet is not reported here.
    if (!full && configuration_.selectedConfigName) {
        const std::optional<QString> path = configuration_.selectedConfigPath(services_.dataFolder);
        if (!path || !QFileInfo::exists(*path))
            missing = configuration_.selectedConfigName;
    }
    if (missing)
        logWarning(kKernel,
                   QStringLiteral("Selected profile missing, launching the minimal configuration: ") +
                       *missing);
    // Read before the assignment, so the signal is sent only when the value that readers see
    // really changes.
    const std::optional<QString> missingBefore = missingProfile();
    missingProfile_ = std::move(missing);
    if (missingProfile() != missingBefore)
        Q_EMIT missingProfileChanged();
}

QCoro::Task<void> ClashController::launchCore(bool full) {
    const QString reason = enhancedModePrivilegeReason();
    const QString work = services_.dataFolder.workDirectory();
    const QString logs = services_.dataFolder.logsDirectory();
    // Must come before the start: taken afterwards, the log size could already include the new
    // core's first lines, and an early failure would go unexplained.
    noteLaunch(full);
    if (full) {
        logInfo(kKernel, QStringLiteral("Kernel started: ") +
                             configuration_.selectedConfigName.value_or(QStringLiteral("default")));
        co_await kernelManager_->start(configuration_.mihomoPath, runtimeConfigPath(),
                                       configuration_.socketPath, work, logs, elevatedLaunch(), reason);
    } else {
        // The minimal configuration never asks for the enhanced mode.
        logInfo(kKernel, QStringLiteral("Kernel started: minimal"));
        co_await kernelManager_->startMinimal(configuration_.mihomoPath, configuration_.socketPath, work,
                                              logs, std::nullopt, false, reason);
    }
}

// Only alreadyRunning earns a second attempt; any other error is reported at once, with no retry
// error.
QCoro::Task<void> ClashController::handleFirstLaunchFailure(std::exception_ptr error) {
    const QPointer<ClashController> self(this);
    const kernel::KernelError* kernelError = kernelErrorIn(error);
    if (!kernelError || kernelError->errorCase() != kernel::KernelError::Case::alreadyRunning) {
        co_await reportStartFailure(error, nullptr);
        co_return;
    }
    // The recorded core is alive: adopt it when it answers, else clear it away and launch once more.
    const bool adopted = co_await connectToExistingKernel();
    if (!self || adopted)
        co_return;
    logWarning(kKernel, QStringLiteral("Zombie kernel, cleanup"));
    co_await forceCleanupKernel();
    if (!self)
        co_return;
    std::exception_ptr retryError;
    try {
        const QString work = services_.dataFolder.workDirectory();
        const QString logs = services_.dataFolder.logsDirectory();
        // Noted afresh, so messages and an ended reason from before the cleanup are not blamed on
        // this second launch.
        noteLaunch(true);
        co_await kernelManager_->start(configuration_.mihomoPath, runtimeConfigPath(),
                                       configuration_.socketPath, work, logs, elevatedLaunch(),
                                       enhancedModePrivilegeReason());
    } catch (...) {
        retryError = std::current_exception();
    }
    if (!self)
        co_return;
    if (retryError) {
        // The retry error is only logged; the status and the explanation come from the first
        // error.
        co_await reportStartFailure(error, retryError);
        co_return;
    }
    co_await connectToKernel();
    if (!self)
        co_return;
    if (isConnected(connectionStatus_))
        scheduleBackgroundTask();
    else
        co_await stopUnansweredCore();
}

QList<PortConflict> ClashController::portConflictsInCoreLog(qsizetype lines) const {
    QList<PortConflict> conflicts;
    // Each taken port once: the core logs one failure several times (a listener per mode
    // change, the HTTP one twice).
    for (const LogPortConflict& found : coreLogConflictsSinceLaunch(lines)) {
        // The first mention wins: finds for 7890, 7890 and 9090 give two entries, and the service
        // type for 7890 is that of its first find.
        const bool listed = std::any_of(conflicts.cbegin(), conflicts.cend(),
                                        [&](const PortConflict& c) { return c.port == found.port; });
        if (!listed)
            conflicts.append(PortConflict{found.port, found.serviceType, std::nullopt});
    }
    return conflicts;
}

// An unreadable log counts as no conflicts, which lets explainFailedLaunch go on to the other
// causes.
QList<LogPortConflict> ClashController::coreLogConflictsSinceLaunch(qsizetype lines) const {
    const std::optional<QString> log =
        readCoreLog(services_.dataFolder.coreLogPath(), kCoreLogReadLimit, coreLogStart_);
    if (!log)
        return {};
    return kernel::PortConflictDetector::detectLogConflicts(*log, lines);
}

QCoro::Task<void> ClashController::reportStartFailure(std::exception_ptr error,
                                                      std::exception_ptr retryError) {
    const QPointer<ClashController> self(this);
    if (retryError)
        logError(kKernel, QStringLiteral("Kernel retry failed: ") + errorTextualForm(retryError));
    const kernel::KernelError* kernelError = kernelErrorIn(error);
    logError(kKernel, QStringLiteral("Kernel failed: ") + errorTextualForm(error));
    const QString status =
        kernelError ? errorDescription(error)
                    : i18n::withArguments(i18n::localized(QStringLiteral("kernel.status.start_failed")),
                                          {errorDescription(error)});
    publish(connectionStatus_, api::ConnectionStatus::error(status),
            &ClashController::connectionStatusChanged);
    // Switched off before the alert is awaited, so the state is already right while the user reads
    // it.
    publish(kernelEnabled_, false, &ClashController::kernelEnabledChanged);
    const bool retry = co_await explainFailedLaunch(error, status);
    if (self)
        startRetryRequested_ = retry;
}

// Causes are tried from the most specific to the most general, and the first match ends the
// search. Only the port conflict alert can return true, which asks the caller for another start;
// restarts use this method too.
QCoro::Task<bool> ClashController::explainFailedLaunch(std::exception_ptr error, QString status) {
    const QPointer<ClashController> self(this);
    // Taken out before any branch, so no reason is left behind for a later failure. Only the last
    // alert uses it, in preference to the status.
    const std::optional<QString> ended = std::exchange(endedDuringLaunch_, std::nullopt);
    const QList<PortConflict> conflicts = portConflictsInCoreLog(100);
    if (!conflicts.isEmpty()) {
        // A taken port is the cause even where the core also called its configuration fatal.
        logWarning(kKernel, QStringLiteral("Port conflicts: ") + QString::number(conflicts.size()));
        co_return co_await showPortConflictAlert(conflicts);
    }
    const kernel::KernelError* kernelError = kernelErrorIn(error);
    if (kernelError && kernelError->errorCase() == kernel::KernelError::Case::configInvalid) {
        const QString message = kernelError->detail();
        logError(kKernel, QStringLiteral("Config validation failed: ") + message);
        co_await showConfigErrorAlert(message, std::nullopt);
        co_return false;
    }
    const std::optional<QString> log =
        readCoreLog(services_.dataFolder.coreLogPath(), kCoreLogReadLimit, coreLogStart_);
    if (const std::optional<CrashDiagnosis> diagnosis =
            log ? diagnoseCrashLog(logTail(*log, 50)) : std::nullopt) {
        co_await showNoticeAlert(diagnosis->title, diagnosis->message);
        co_return false;
    }
    // Offered on its own: its "Start Core" starts anew once this start has ended.
    detach(showKernelStoppedAlert(ended.value_or(status)));
    co_return false;
}

QCoro::Task<bool> ClashController::connectToExistingKernel() {
    const QPointer<ClashController> self(this);
    // The copied shared_ptr keeps this client alive through the waits, even if apiClient_ is
    // replaced meanwhile.
    const std::shared_ptr<api::ClashAPIClient> client = apiClient_;
    if (!client)
        co_return false;
    // Only a core of this user (or root) is adopted; another user's server is left alone.
    const QString socketPath = configuration_.socketPath;
    const api::CoreSocketCheck check = services_.trustCoreSocket(socketPath);
    if (!check.trusted) {
        // No socket file is the ordinary case of no running core, so only an existing but refused
        // socket is worth a warning.
        if (QFileInfo::exists(socketPath))
            logWarning(kKernel, QStringLiteral("Existing kernel not adopted: ") + check.reason);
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
    logDebug(kKernel, QStringLiteral("Found existing kernel: ") + version);
    // What it runs was launched by an earlier session: its port is asked for. A listener that
    // failed reads 0; the runtime configuration's port stands in then.
    runningMixedPort_.reset();
    coreLogStart_ = QFileInfo(services_.dataFolder.coreLogPath()).size();
    try {
        const api::ClashConfig running = co_await client->getConfigs();
        // Only 1 to 65535 is accepted: 0 or 70000 leaves the port empty, and the check also makes
        // the conversion to int lossless.
        if (self && running.mixedPort && *running.mixedPort > 0 && *running.mixedPort <= 65535)
            runningMixedPort_ = int(*running.mixedPort);
    } catch (const std::exception&) {
        // Not known: the runtime configuration's port is used.
    }
    if (!self)
        co_return false;
    publish(version_, std::optional<QString>(version), &ClashController::versionChanged);
    publish(connectionStatus_, api::ConnectionStatus::connected(), &ClashController::connectionStatusChanged);
    scheduleBackgroundTask();
    // An adopted core is the user's traffic as much as a launched one: it is recorded too (the
    // statistics service counts connections older than its last sample as a baseline).
    co_await startStatisticsServices(client);
    // Still true: the core was adopted and published before this wait, and the callers test their
    // own self first.
    if (!self)
        co_return true;
    co_await refreshSubscriptionTrafficInfo();
    if (!self)
        co_return true;
    scheduleSubscriptionUsageRefresh();
    co_return true;
}

QCoro::Task<void> ClashController::forceCleanupKernel() {
    const QPointer<ClashController> self(this);
    logDebug(kKernel, QStringLiteral("Force cleanup kernel"));
    if (kernelManager_) {
        try {
            co_await kernelManager_->stop(QStringLiteral("Tarnwick needs to clean up zombie kernel"));
        } catch (const std::exception&) {
            // Whatever still holds the socket is cleared below.
        }
        if (!self)
            co_return;
    }
    const QString socketPath = configuration_.socketPath;
    // A Unix socket file can outlive the process that bound it, and binding to an existing path
    // fails, so it goes before the next launch.
    if (QFileInfo::exists(socketPath)) {
        QFile::remove(socketPath);
        logDebug(kKernel, QStringLiteral("Removed socket: ") + socketPath);
    }
    co_await clock_.sleepFor(500ms);
}

void ClashController::scheduleBackgroundTask() {
    detach(startBackgroundTaskLater(QPointer<ClashController>(this), &clock_, lifetime_));
}

// Works from its parameters, which are copied into the coroutine frame, rather than from this: the
// controller may be gone when the delay ends. Both self and the lifetime token are tested before
// the task starts.
QCoro::Task<void> ClashController::startBackgroundTaskLater(QPointer<ClashController> self,
                                                            async::Clock* clock,
                                                            async::CancellationToken lifetime) {
    auto waiting = clock->sleepFor(50ms, lifetime);
    co_await std::move(waiting);
    if (self && !lifetime.isCancelled())
        self->startBackgroundTask();
}

QString ClashController::enhancedModePrivilegeReason() {
    return i18n::localized(QStringLiteral("admin.reason.enhanced_mode"));
}

} // namespace tarnwick::controller
