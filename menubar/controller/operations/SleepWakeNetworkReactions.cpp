/*
 * Answers four events, a wake-up, a network change, a network loss and its return, with coroutines
 * that pause on the injected clock and then read the published state again. Wake and change both
 * end in recheckAfter, which leads to a reconnect or to a refresh of connections and caches. Loss
 * and return form a pair: the first notes what was on and stops the core, the second takes that
 * note and restarts it. Since the two can overlap at their waits, restartWaits_ and
 * restartCancelled_ tell the waiting restart of a new loss, and heldRestore_ carries its choices
 * to the next return.
 */
#include "menubar/controller/operations/SleepWakeNetworkReactions.h"

#include "common/i18n/Localization.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/controller/operations/EnhancedModeControl.h"
#include "menubar/controller/operations/SystemProxyControl.h"
#include "menubar/core/HelperManager.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/Logger.h"

#include <QPointer>

namespace tarnwick::controller {

namespace {

const QString kApp = QStringLiteral("App");
const QString kNetwork = QStringLiteral("Network");

// The pointer is taken by value, so it lives in the coroutine's own frame and reads null if the
// control went before the body ran. The same holds for resumeLater.
QCoro::Task<void> suspendLater(QPointer<EnhancedModeControl> enhanced) {
    if (enhanced)
        co_await enhanced->suspendDNSHijack();
}

QCoro::Task<void> resumeLater(QPointer<EnhancedModeControl> enhanced) {
    if (enhanced)
        co_await enhanced->resumeDNSHijack();
}

} // namespace

// Services is a bundle of references: moving it copies no service, and each one has to outlive
// this object.
SleepWakeNetworkReactions::SleepWakeNetworkReactions(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services)) {}

QCoro::Task<void> SleepWakeNetworkReactions::handleWake() {
    logDebug(kApp, QStringLiteral("System wake"));
    // While the core waits for the network, handleNetworkRestored does the restart, so a recheck
    // here would only compete with it.
    if (services_.core.waitsForNetwork()) {
        logDebug(kApp, QStringLiteral("Skipping wake handling, waiting for network restore"));
        co_return;
    }
    // The object may be destroyed during a wait. The guard is a local in the coroutine's frame, so
    // it can still be asked afterwards, before a member is touched.
    const QPointer<SleepWakeNetworkReactions> self(this);
    co_await services_.clock.sleepFor(kPauseAfterWake);
    if (!self)
        co_return;
    co_await recheckAfter(Recheck::wake);
}

QCoro::Task<void> SleepWakeNetworkReactions::handleNetworkChange() {
    if (services_.core.waitsForNetwork())
        co_return;
    if (!isConnected(services_.published.core().connectionStatus))
        co_return;
    logDebug(kNetwork, QStringLiteral("Network interface changed"));
    const QPointer<SleepWakeNetworkReactions> self(this);
    co_await services_.clock.sleepFor(kPauseAfterNetworkChange);
    if (!self)
        co_return;
    // Awaited to its end, so the hijack has been handled before the connection is checked.
    co_await services_.enhancedMode.reapplyDNSHijack();
    if (!self)
        co_return;
    co_await recheckAfter(Recheck::networkChange);
}

// The proxy is re-applied by a detached task, so the check of the connection does not wait for it.
QCoro::Task<void> SleepWakeNetworkReactions::recheckAfter(Recheck reason) {
    const QPointer<SleepWakeNetworkReactions> self(this);
    if (services_.published.systemProxy().systemProxyEnabled)
        services_.systemProxy.reapplySystemProxy();
    // Read before verifyConnection, which may change the published status. Connected before and
    // not after means lost, and a reconnect follows; not connected both times means nothing is
    // done here.
    const bool wasConnected = isConnected(services_.published.core().connectionStatus);
    co_await services_.core.verifyConnection();
    if (!self)
        co_return;
    if (wasConnected && !isConnected(services_.published.core().connectionStatus)) {
        if (reason == Recheck::wake)
            logWarning(QStringLiteral("Kernel"), QStringLiteral("Connection lost after wake"));
        else
            logWarning(kNetwork, QStringLiteral("Connection lost after network change"));
        co_await services_.core.connectToCore();
        co_return;
    }
    if (isConnected(services_.published.core().connectionStatus))
        co_await refreshNetworkState();
}

QCoro::Task<void> SleepWakeNetworkReactions::handleNetworkDisconnected() {
    if (!services_.appSettings.load().autoStopKernelOnDisconnect)
        co_return;
    // Gone again before the core came back: it stays stopped until the next return.
    restartCancelled_ = restartWaits_;
    // During the restart's two-second pause the core is not running, so setting the cancel flag is
    // enough: the waiting coroutine finds it when it wakes. If the restarted core already runs,
    // the code goes on and stops it here.
    const bool running = services_.core.hasCoreManager() && services_.core.isCoreRunning();
    if (restartWaits_ && !running) {
        logInfo(kNetwork, QStringLiteral("Network disconnected again, the kernel restart waits"));
        co_return;
    }
    // A start under way ends stopped, waiting for the network as the setting says.
    const bool launching = services_.core.hasCoreManager() && services_.core.isLaunching();
    if (!running && !launching)
        co_return;
    logInfo(kNetwork, QStringLiteral("Network disconnected, stopping kernel"));

    // Shown as stopped now; what is on is kept for the network's return.
    services_.core.noteStoppedForNetwork();
    // An older held choice would be merged in at the next return and could switch on again what
    // the user has since switched off. The note just made replaces it, and it comes before the
    // switch-offs below because setSystemProxy publishes the off state at once.
    heldRestore_.reset();

    // Switched off for the time being only: the saved choices stay, so a restart of the app
    // while offline still brings them back.
    if (services_.published.systemProxy().systemProxyEnabled)
        services_.systemProxy.setSystemProxy(false, false);
    if (services_.published.enhancedMode().enhancedModeEnabled) {
        services_.enhancedMode.applyEnhancedModeSetting(false, false);
        // Detached, so stopping the core does not wait for the helper's DNS work.
        if (services_.helperStatus.useHelper())
            async::runDetached(suspendLater(QPointer<EnhancedModeControl>(&services_.enhancedMode)),
                               QStringLiteral("DNS"), QStringLiteral("DNS suspend"));
    }

    const QPointer<SleepWakeNetworkReactions> self(this);
    if (services_.core.isLaunching()) {
        co_await services_.core.untilLaunchesEnd();
        if (!self)
            co_return;
        // Brought up since by the user (or the network is back): that operation decides.
        if (!services_.core.waitsForNetwork())
            co_return;
    }
    // Asked again rather than taken from `running`, because the wait above may have changed it.
    if (services_.core.hasCoreManager()) {
        try {
            co_await services_.core.stopCoreProcess(stopPrompt());
        } catch (const Error& e) {
            // A failed stop is only logged: the stopped state is already published, and the menu
            // still has to be rebuilt.
            logWarning(kNetwork, QStringLiteral("Kernel stop after disconnect failed: ") +
                                     QString::fromStdString(e.logText()));
        }
    }
    if (!self)
        co_return;
    services_.shell.rebuildMenu();
}

QCoro::Task<void> SleepWakeNetworkReactions::handleNetworkRestored() {
    // A start since (the menu's, while offline) has taken what the stop kept: nothing to restart.
    if (!services_.core.waitsForNetwork())
        co_return;
    // Taken first: a second signal during the restart does nothing.
    RestoreAfterStop wasOn = services_.core.takeForRestart();
    // Emptied as it is read, so it counts for one return. Example: the first stop noted the proxy
    // on, the restart was cancelled, and the new note says off; false || true still brings the
    // proxy back.
    if (const std::optional<RestoreAfterStop> held = std::exchange(heldRestore_, std::nullopt)) {
        wasOn.systemProxyOn = wasOn.systemProxyOn || held->systemProxyOn;
        wasOn.enhancedModeOn = wasOn.enhancedModeOn || held->enhancedModeOn;
    }
    logInfo(kNetwork, QStringLiteral("Network restored, restarting kernel in 2s"));
    const QPointer<SleepWakeNetworkReactions> self(this);
    // Both flags are set before the pause, since a loss during it reads the first and sets the
    // second.
    restartWaits_ = true;
    restartCancelled_ = false;
    co_await services_.clock.sleepFor(kPauseBeforeRestart);
    if (!self)
        co_return;
    if (restartCancelled_) {
        // Waits for the network again, with what the first stop kept.
        restartWaits_ = restartCancelled_ = false;
        // takeForRestart ended the waiting state; without noting it again the next return would
        // stop at the check at the top.
        services_.core.noteStoppedForNetwork();
        heldRestore_ = wasOn;
        services_.shell.rebuildMenu();
        co_return;
    }

    if (wasOn.enhancedModeOn)
        services_.enhancedMode.applyEnhancedModeSetting(true, false);
    co_await services_.core.startCore();
    if (!self)
        co_return;
    // Cleared before handleNetworkDisconnected is called below: with it still set, that method
    // would mark the restart cancelled once more and, with no core running, leave early.
    restartWaits_ = false;
    if (std::exchange(restartCancelled_, false)) {
        // Gone again while the core started: stopped again, what the first stop kept still held.
        co_await handleNetworkDisconnected();
        // Set after the call, because that method resets heldRestore_ when it stops the core.
        if (self)
            heldRestore_ = wasOn;
        co_return;
    }

    // Switched on only after the start, so the desktop is not pointed at the port before the core
    // has been started.
    if (wasOn.systemProxyOn)
        services_.systemProxy.setSystemProxy(true, false);
    if (wasOn.enhancedModeOn && services_.helperStatus.useHelper())
        async::runDetached(resumeLater(QPointer<EnhancedModeControl>(&services_.enhancedMode)),
                           QStringLiteral("DNS"), QStringLiteral("DNS resume"));
    logInfo(kNetwork, QStringLiteral("Kernel restarted after network restore"));
    services_.shell.rebuildMenu();
}

QCoro::Task<void> SleepWakeNetworkReactions::refreshNetworkState() {
    // The local shared pointer keeps the client alive across both requests, even if the core
    // control replaces its own.
    const std::shared_ptr<api::ClashAPIClient> client = services_.core.apiClient();
    if (!client)
        co_return;
    const QPointer<SleepWakeNetworkReactions> self(this);
    bool failed = false;
    QString failure;
    try {
        co_await client->closeAllConnections();
        // The fake-IP cache is flushed only once the connections are closed.
        co_await api::flushFakeIPCache(*client);
    } catch (const std::exception& e) {
        failed = true;
        failure = QString::fromStdString(logTextOf(e));
    }
    // A failure of either request ends the refresh, so the system's DNS cache is then left alone.
    if (failed) {
        logWarning(kApp, QStringLiteral("Network state refresh failed: ") + failure);
        co_return;
    }
    if (!self)
        co_return;
    if (services_.helperStatus.useHelper()) {
        try {
            co_await services_.helper.flushDNSCache();
        } catch (const Error&) {
            // The helper client has logged it.
        }
    }
    logDebug(kApp, QStringLiteral("Network state refreshed"));
}

QString SleepWakeNetworkReactions::stopPrompt() {
    return i18n::localized(QStringLiteral("admin.reason.stop_enhanced_mode"));
}

} // namespace tarnwick::controller

#include "moc_SleepWakeNetworkReactions.cpp"
