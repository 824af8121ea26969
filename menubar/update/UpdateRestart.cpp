/*
 * Takes the app down in fixed steps: the kernel stops, the network settings are restored, the
 * dashboard ends, then the app quits. perform drives the steps and awaits each one before the
 * next. Host and dashboard are raw pointers that may be null; their steps are then skipped, and
 * without a host the quit goes through QCoreApplication. The object can be deleted during a wait,
 * so perform checks a QPointer to itself before it touches a member again.
 */
#include "menubar/update/UpdateRestart.h"

#include "menubar/foundation/Logger.h"
#include "menubar/update/UpdateLog.h"

#include <QCoreApplication>
#include <QPointer>

namespace tarnwick::update {

namespace {

using namespace std::chrono_literals;

// The status as the log shows it: "disconnected", "connecting" or "error(<message>)".
QString statusText(const api::ConnectionStatus& status) {
    switch (status.kind()) {
    case api::ConnectionStatus::Kind::disconnected:
        return QStringLiteral("disconnected");
    case api::ConnectionStatus::Kind::connecting:
        return QStringLiteral("connecting");
    case api::ConnectionStatus::Kind::connected:
        return QStringLiteral("connected");
    case api::ConnectionStatus::Kind::error:
        return QStringLiteral("error(") + status.message() + ')';
    }
    return {};
}

} // namespace

UpdateRestart::UpdateRestart(async::Clock* clock, QObject* parent)
    : QObject(parent)
    , clock_(clock) {}

QCoro::Task<void> UpdateRestart::perform(std::function<void()> beforeRestart,
                                         std::function<void()> cancelBackgroundTasks) {
    // The clock is copied to a local because beforeRestart and cancelBackgroundTasks are the
    // caller's code and could delete this object; the sleep right after each must not read clock_.
    const QPointer<UpdateRestart> self(this);
    async::Clock* clock = clock_;
    logInfo(kUpdateLog, QStringLiteral("Starting graceful restart"));
    if (beforeRestart)
        beforeRestart();
    co_await clock->sleepFor(300ms);
    if (!self)
        co_return;
    co_await stopKernelForUpdate();
    if (!self)
        co_return;
    logInfo(kUpdateLog, QStringLiteral("Kernel stop completed"));
    co_await clearSystemProxyForUpdate();
    if (!self)
        co_return;
    logInfo(kUpdateLog, QStringLiteral("System proxy cleared"));
    co_await terminateDashboard();
    if (!self)
        co_return;
    logInfo(kUpdateLog, QStringLiteral("Dashboard terminated"));
    if (cancelBackgroundTasks)
        cancelBackgroundTasks();
    co_await clock->sleepFor(500ms);
    if (!self)
        co_return;
    logInfo(kUpdateLog, QStringLiteral("Exiting for update restart (Helper will launch new app)"));
    if (host_)
        host_->terminateForUpdate();
    else
        QCoreApplication::quit();
}

QCoro::Task<void> UpdateRestart::stopKernelForUpdate() {
    logInfo(kUpdateLog, QStringLiteral("Stopping kernel for update"));
    if (!host_ || !host_->hasAppDelegate()) {
        logWarning(kUpdateLog, QStringLiteral("Cannot get AppDelegate.shared"));
        co_return;
    }
    const api::ConnectionStatus status = host_->connectionStatus();
    if (status.kind() == api::ConnectionStatus::Kind::connected) {
        logInfo(kUpdateLog, QStringLiteral("Calling controller.stopKernel()"));
        // Nothing after this await reads a member, so this step needs no QPointer of its own;
        // perform checks when it resumes.
        co_await host_->stopKernel();
        logInfo(kUpdateLog, QStringLiteral("Kernel stopped"));
    } else {
        logDebug(kUpdateLog, QStringLiteral("Kernel not running (status: ") + statusText(status) +
                                 QStringLiteral("), skip"));
    }
}

QCoro::Task<void> UpdateRestart::clearSystemProxyForUpdate() {
    logInfo(kUpdateLog, QStringLiteral("Clearing system proxy"));
    if (!host_ || !host_->hasAppDelegate()) {
        logWarning(kUpdateLog, QStringLiteral("Cannot get AppDelegate.shared"));
        co_return;
    }
    co_await host_->restoreSystemNetworkSettings();
    logInfo(kUpdateLog, QStringLiteral("System proxy cleared"));
}

QCoro::Task<void> UpdateRestart::terminateDashboard() {
    const QPointer<UpdateRestart> self(this);
    async::Clock* clock = clock_;
    RunningDashboard* dashboard = dashboard_;
    logInfo(kUpdateLog, QStringLiteral("Terminating Dashboard"));
    // find runs before terminate, so a dashboard that is not running ends the step without a
    // pause.
    if (!dashboard || !dashboard->find()) {
        logDebug(kUpdateLog, QStringLiteral("Dashboard not running"));
        co_return;
    }
    dashboard->terminate();
    if (dashboard->hasTerminated()) {
        logInfo(kUpdateLog, QStringLiteral("Dashboard terminated"));
        co_return;
    }
    // Waits at most 20 * 0.1 s = 2 s. The check is left out after pause 20 because the one below
    // the loop asks the same question at that moment; a dashboard that ends during the last pause
    // is therefore not killed.
    for (int pause = 1; pause <= 20; ++pause) {
        co_await clock->sleepFor(100ms);
        if (!self)
            co_return;
        if (pause < 20 && dashboard->hasTerminated()) {
            logInfo(kUpdateLog, QStringLiteral("Dashboard terminated"));
            co_return;
        }
    }
    // Reached only when all twenty pauses have passed; an earlier end has already returned.
    if (!dashboard->hasTerminated()) {
        logWarning(kUpdateLog, QStringLiteral("Force killing Dashboard"));
        dashboard->forceTerminate();
    }
}

} // namespace tarnwick::update

#include "moc_UpdateRestart.cpp"
