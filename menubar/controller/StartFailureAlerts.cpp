// The alerts that explain a configuration the core refuses, ports that are taken and a core
// that died, each waiting until the user closes it.
#include "common/i18n/Localization.h"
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
    // The profile the core refuses: the one named, else the selected one.
    const std::optional<QString> file =
        path ? path : env_.configuration().selectedConfigPath(env_.services().dataFolder);
    std::optional<RefusedProfile> profile;
    if (file)
        profile = RefusedProfile{profiles_.profileDisplayName(QFileInfo(*file).fileName()), *file};
    AlertContent alert = configErrorAlert(message, profile);
    // A core launched after this one runs another profile, or this one mended: that answers it.
    configErrorLaunch_ = launches_;
    for (;;) {
        const int choice = co_await env_.shell().runAlert(alert);
        if (!self)
            co_return;
        bool opened = true;
        if (choice == 0 && file) {
            QCoro::Task<bool> opening = env_.shell().openFile(*file);
            opened = co_await std::move(opening);
            if (!self)
                co_return;
        }
        if (!opened) {
            // Closing now would leave the user with nothing: the box says where the file is.
            alert =
                withOpenFailure(alert, i18n::localized(QStringLiteral("config.error.not_opened")).arg(*file));
            continue;
        }
        if (choice == 1 && profiles_.pendingSwitchConfigName()) {
            // Abandon the pending switch: watch the selected profile again.
            profiles_.abandonPendingSwitch();
        }
        co_return;
    }
}

void CoreSupervisor::settleAlertsOfEarlierLaunches() {
    if (configErrorLaunch_ && *configErrorLaunch_ < launches_) {
        configErrorLaunch_.reset();
        env_.shell().withdrawAlerts(kConfigErrorAlertKey);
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
    portsTaken_ = !conflicts.isEmpty();
    TakenPortsContext context;
    if (launchedFull_ && env_.configuration().selectedConfigName)
        context.profile = profiles_.profileDisplayName(*env_.configuration().selectedConfigName);
    for (const LogPortConflict& conflict : conflicts) {
        if (const std::optional<core::PortHolder> holder =
                core::findTcpPortHolder(static_cast<int>(conflict.port)))
            context.holders.insert(conflict.port, *holder);
    }
    std::optional<AlertContent> alert = partialPortConflictAlert(conflicts, context);
    // What an earlier box said of the ports is no longer so: this check's own box replaces it.
    env_.shell().withdrawAlerts(kPortConflictAlertKey);
    if (!alert)
        co_return;
    logWarning(QStringLiteral("Kernel"), QStringLiteral("Port conflicts: ") +
                                             QString::number(conflicts.size()) + QStringLiteral(" (") +
                                             describeTakenPorts(conflicts, context) + QLatin1Char(')'));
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
    AlertContent shown = alert;
    for (;;) {
        const int choice = co_await env_.shell().runAlert(shown);
        if (!self || choice != 0)
            co_return;
        QCoro::Task<bool> opening = env_.shell().openFile(QFileInfo(path).absolutePath());
        if (co_await std::move(opening) || !self)
            co_return;
        shown = withOpenFailure(shown, i18n::localized(QStringLiteral("kernel.setup.folder_not_opened")));
    }
}

QCoro::Task<void> CoreSupervisor::showCoreStoppedAlert(QString reason) {
    const auto self = env_.guard(this);
    const int choice = co_await env_.shell().runAlert(coreStoppedAlert(reason));
    if (self && choice == 0 && !isConnected(env_.state.core().connectionStatus))
        co_await startAsUser();
}

} // namespace tarnwick::controller
