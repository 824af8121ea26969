// The alerts that explain a configuration the core refuses, ports that are taken and a core
// that died, each waiting until the user closes it.
#include "menubar/controller/CoreSupervisor.h"
#include "menubar/controller/LiveData.h"
#include "menubar/controller/ProfileSync.h"
#include "menubar/controller/ProxyRouting.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/watch/ConfigFileWatcher.h"

#include <QFileInfo>

#include <algorithm>

namespace tarnwick::controller {

QCoro::Task<void> CoreSupervisor::showConfigErrorAlert(QString message, std::optional<QString> path) {
    const auto self = env_.guard(this);
    const int choice = co_await env_.shell().runAlert(configErrorAlert(message));
    if (!self)
        co_return;
    if (choice == 0) {
        const std::optional<QString> file =
            path ? path : env_.configuration().selectedConfigPath(env_.services().dataFolder);
        if (file)
            env_.shell().openFile(*file);
    } else if (choice == 1 && profiles_.pendingSwitchConfigName()) {
        // Abandon the pending switch: watch the selected profile again.
        profiles_.abandonPendingSwitch();
    }
}

QCoro::Task<bool> CoreSupervisor::showPortConflictAlert(QList<PortConflict> conflicts) {
    const auto self = env_.guard(this);
    if (conflicts.isEmpty())
        co_return false;
    AlertContent alert = portConflictAlert(conflicts);
    alert.withdrawKey = kPortConflictAlertKey;
    const int choice = co_await env_.shell().runAlert(alert);
    // Quitting goes through the app's own termination, which restores the system proxy and DNS.
    if (self && choice == 1)
        env_.shell().terminate();
    co_return choice == 0;
}

QCoro::Task<void> CoreSupervisor::checkPartialPortConflicts(std::optional<qint64> logFrom) {
    QList<LogPortConflict> conflicts;
    // Each listener and port once: the core repeats a failure for every mode change.
    for (const LogPortConflict& found : coreLogConflictsSinceLaunch(50, logFrom)) {
        const bool listed = std::any_of(conflicts.cbegin(), conflicts.cend(), [&](const LogPortConflict& c) {
            return c.port == found.port && c.serviceType == found.serviceType;
        });
        if (!listed)
            conflicts.append(found);
    }
    std::optional<AlertContent> alert = partialPortConflictAlert(conflicts);
    // What an earlier box said of the ports is no longer so: this check's own box replaces it.
    env_.shell().withdrawAlerts(kPortConflictAlertKey);
    if (!alert)
        co_return;
    logWarning(QStringLiteral("Kernel"),
               QStringLiteral("Port conflicts: ") + QString::number(conflicts.size()));
    alert->withdrawKey = kPortConflictAlertKey;
    co_await env_.shell().runAlert(*alert);
}

QCoro::Task<void> CoreSupervisor::diagnoseCoreCrash() {
    // Only what the ended core wrote: an earlier run's last words do not explain this end.
    const std::optional<QString> log =
        readCoreLog(env_.services().dataFolder.coreLogPath(), kCoreLogReadLimit, coreLogStart_);
    if (!log)
        co_return;
    if (const std::optional<CrashDiagnosis> diagnosis = diagnoseCrashLog(logTail(*log, 50))) {
        AlertContent alert = noticeAlert(diagnosis->title, diagnosis->message);
        alert.withdrawKey = kCoreStoppedAlertKey;
        co_await env_.shell().runAlert(alert);
    }
}

QCoro::Task<void> CoreSupervisor::showNoticeAlert(QString title, QString message) {
    co_await env_.shell().runAlert(noticeAlert(title, message));
}

QCoro::Task<void> CoreSupervisor::showEnhancedModeUnavailableAlert() {
    const auto self = env_.guard(this);
    const AlertContent alert = enhancedModeUnavailableAlert(env_.shell().helperInstallBlocker());
    const int answer = co_await env_.shell().runAlert(alert);
    if (self && answer == 0 && alert.buttons.size() > 1)
        env_.shell().installHelper();
}

QCoro::Task<void> CoreSupervisor::showCoreFileAlert(core::CoreFileKind kind) {
    const auto self = env_.guard(this);
    const QString path = env_.services().dataFolder.corePath();
    const AlertContent alert = coreFileAlert(kind, path);
    logError(QStringLiteral("Kernel"),
             QStringLiteral("Core cannot run: ") + path + QStringLiteral(", ") + coreFileKindName(kind));
    publishStatus(api::ConnectionStatus::error(alert.informativeText));
    const int choice = co_await env_.shell().runAlert(alert);
    if (self && choice == 0)
        env_.shell().openFile(QFileInfo(path).absolutePath());
}

QCoro::Task<void> CoreSupervisor::showCoreStoppedAlert(QString reason) {
    const auto self = env_.guard(this);
    const int choice = co_await env_.shell().runAlert(coreStoppedAlert(reason));
    if (self && choice == 0 && !isConnected(env_.state.core().connectionStatus))
        co_await startCore();
}

} // namespace tarnwick::controller
