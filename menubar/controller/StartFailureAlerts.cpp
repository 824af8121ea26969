// The alerts that explain a configuration the core refuses, ports that are taken and a core
// that died, each waiting until the user closes it.
#include "menubar/controller/ClashController.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"
#include "menubar/services/Logger.h"

#include <QFileInfo>

#include <algorithm>

namespace tarnwick::controller {

QCoro::Task<void> ClashController::showConfigErrorAlert(QString message, std::optional<QString> path) {
    const QPointer<ClashController> self(this);
    const int choice = co_await shell().runAlert(configErrorAlert(message));
    if (!self)
        co_return;
    if (choice == 0) {
        const std::optional<QString> file =
            path ? path : configuration_.selectedConfigPath(services_.dataFolder);
        if (file)
            shell().openFile(*file);
    } else if (choice == 1 && pendingSwitchConfigName_) {
        // Abandon the pending switch: watch the selected profile again.
        pendingSwitchConfigName_.reset();
        if (const auto selected = configuration_.selectedConfigPath(services_.dataFolder))
            services_.configWatcher->startWatching(*selected);
    }
}

QCoro::Task<bool> ClashController::showPortConflictAlert(QList<PortConflict> conflicts) {
    const QPointer<ClashController> self(this);
    if (conflicts.isEmpty())
        co_return false;
    const int choice = co_await shell().runAlert(portConflictAlert(conflicts));
    // Quitting goes through the app's own termination, which restores the system proxy and DNS.
    if (self && choice == 1)
        shell().terminate();
    co_return choice == 0;
}

QCoro::Task<void> ClashController::checkPartialPortConflicts() {
    QList<LogPortConflict> conflicts;
    // Each listener and port once: the core repeats a failure for every mode change.
    for (const LogPortConflict& found : coreLogConflictsSinceLaunch(50)) {
        const bool listed = std::any_of(conflicts.cbegin(), conflicts.cend(), [&](const LogPortConflict& c) {
            return c.port == found.port && c.serviceType == found.serviceType;
        });
        if (!listed)
            conflicts.append(found);
    }
    const std::optional<AlertContent> alert = partialPortConflictAlert(conflicts);
    if (!alert)
        co_return;
    logWarning(QStringLiteral("Kernel"),
               QStringLiteral("Port conflicts: ") + QString::number(conflicts.size()));
    co_await shell().runAlert(*alert);
}

QCoro::Task<void> ClashController::diagnoseKernelCrash() {
    // Only what the ended core wrote: an earlier run's last words do not explain this end.
    const std::optional<QString> log =
        readCoreLog(services_.dataFolder.coreLogPath(), kCoreLogReadLimit, coreLogStart_);
    if (!log)
        co_return;
    if (const std::optional<CrashDiagnosis> diagnosis = diagnoseCrashLog(logTail(*log, 50))) {
        AlertContent alert = noticeAlert(diagnosis->title, diagnosis->message);
        alert.withdrawKey = kCoreStoppedAlertKey;
        co_await shell().runAlert(alert);
    }
}

QCoro::Task<void> ClashController::showNoticeAlert(QString title, QString message) {
    co_await shell().runAlert(noticeAlert(title, message));
}

QCoro::Task<void> ClashController::showEnhancedModeUnavailableAlert() {
    const QPointer<ClashController> self(this);
    const AlertContent alert = enhancedModeUnavailableAlert(shell().helperInstallBlocker());
    const int answer = co_await shell().runAlert(alert);
    if (self && answer == 0 && alert.buttons.size() > 1)
        shell().installHelper();
}

QCoro::Task<void> ClashController::showCoreFileAlert(kernel::CoreFileKind kind) {
    const QPointer<ClashController> self(this);
    const QString path = services_.dataFolder.corePath();
    const AlertContent alert = coreFileAlert(kind, path);
    logError(QStringLiteral("Kernel"),
             QStringLiteral("Core cannot run: ") + path + QStringLiteral(", ") + coreFileKindName(kind));
    publish(connectionStatus_, api::ConnectionStatus::error(alert.informativeText),
            &ClashController::connectionStatusChanged);
    const int choice = co_await shell().runAlert(alert);
    if (self && choice == 0)
        shell().openFile(QFileInfo(path).absolutePath());
}

QCoro::Task<void> ClashController::showKernelStoppedAlert(QString reason) {
    const QPointer<ClashController> self(this);
    const int choice = co_await shell().runAlert(kernelStoppedAlert(reason));
    if (self && choice == 0 && !isConnected(connectionStatus_))
        co_await startKernel();
}

} // namespace tarnwick::controller
