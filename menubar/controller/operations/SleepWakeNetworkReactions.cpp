#include "menubar/controller/operations/SleepWakeNetworkReactions.h"

#include "common/i18n/Localization.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/error/Error.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/controller/operations/DetachedTask.h"
#include "menubar/controller/operations/EnhancedModeControl.h"
#include "menubar/controller/operations/SystemProxyControl.h"
#include "menubar/core/HelperManager.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/Logger.h"

#include <QFileInfo>
#include <QPointer>

namespace tarnwick::controller {

namespace {

const QString kApp = QStringLiteral("App");
const QString kNetwork = QStringLiteral("Network");

bool coreIsConnected(const api::ConnectionStatus& status) {
    return status.kind() == api::ConnectionStatus::Kind::connected;
}

bool socketExists(const QString& path) {
    return QFileInfo::exists(path);
}

QCoro::Task<void> suspendLater(QPointer<EnhancedModeControl> enhanced) {
    if (enhanced)
        co_await enhanced->suspendDNSHijack();
}

QCoro::Task<void> resumeLater(QPointer<EnhancedModeControl> enhanced) {
    if (enhanced)
        co_await enhanced->resumeDNSHijack();
}

} // namespace

SleepWakeNetworkReactions::SleepWakeNetworkReactions(ControllerContext& context, Services services,
                                                     QObject* parent)
    : QObject(parent)
    , context_(context)
    , services_(std::move(services)) {}

QCoro::Task<void> SleepWakeNetworkReactions::handleWake() {
    logDebug(kApp, QStringLiteral("System wake"));
    if (context_.stoppedDueToNetworkDisconnect()) {
        logDebug(kApp, QStringLiteral("Skipping wake handling, waiting for network restore"));
        co_return;
    }
    const QPointer<SleepWakeNetworkReactions> self(this);
    co_await services_.clock.sleepFor(kPauseAfterWake);
    if (!self)
        co_return;
    if (context_.systemProxyEnabled())
        services_.systemProxy.reapplySystemProxy();
    const bool wasConnected = coreIsConnected(context_.connectionStatus());
    co_await verifyConnection();
    if (!self)
        co_return;
    if (wasConnected && !coreIsConnected(context_.connectionStatus())) {
        logWarning(QStringLiteral("Kernel"), QStringLiteral("Connection lost after wake"));
        co_await context_.connectToKernel();
        co_return;
    }
    if (coreIsConnected(context_.connectionStatus()))
        co_await refreshNetworkState();
}

QCoro::Task<void> SleepWakeNetworkReactions::handleNetworkChange() {
    if (context_.stoppedDueToNetworkDisconnect())
        co_return;
    if (!coreIsConnected(context_.connectionStatus()))
        co_return;
    logDebug(kNetwork, QStringLiteral("Network interface changed"));
    const QPointer<SleepWakeNetworkReactions> self(this);
    co_await services_.clock.sleepFor(kPauseAfterNetworkChange);
    if (!self)
        co_return;
    co_await services_.enhancedMode.reapplyDNSHijack();
    if (!self)
        co_return;
    if (context_.systemProxyEnabled())
        services_.systemProxy.reapplySystemProxy();
    const bool wasConnected = coreIsConnected(context_.connectionStatus());
    co_await verifyConnection();
    if (!self)
        co_return;
    if (wasConnected && !coreIsConnected(context_.connectionStatus())) {
        logWarning(kNetwork, QStringLiteral("Connection lost after network change"));
        co_await context_.connectToKernel();
        co_return;
    }
    if (coreIsConnected(context_.connectionStatus()))
        co_await refreshNetworkState();
}

QCoro::Task<void> SleepWakeNetworkReactions::handleNetworkDisconnected() {
    if (!services_.appSettings.load().autoStopKernelOnDisconnect)
        co_return;
    if (!context_.hasKernelManager() || !context_.isCoreRunning())
        co_return;
    logInfo(kNetwork, QStringLiteral("Network disconnected, stopping kernel"));

    context_.setSystemProxyStateBeforeManualStop(context_.systemProxyEnabled());
    context_.setEnhancedModeStateBeforeManualStop(context_.enhancedModeEnabled());
    context_.setStoppedDueToNetworkDisconnect(true);

    // Switched off for the time being only: the saved choices stay, so a restart of the app
    // while offline still brings them back.
    if (context_.systemProxyEnabled())
        services_.systemProxy.setSystemProxy(false, false);
    if (context_.enhancedModeEnabled()) {
        services_.enhancedMode.applyEnhancedModeSetting(false, false);
        if (context_.useHelper())
            runDetached(suspendLater(QPointer<EnhancedModeControl>(&services_.enhancedMode)),
                        QStringLiteral("DNS"), QStringLiteral("DNS suspend"));
    }

    const QPointer<SleepWakeNetworkReactions> self(this);
    if (context_.hasKernelManager()) {
        try {
            co_await context_.stopCoreProcess(stopPrompt());
        } catch (const Error& e) {
            logWarning(kNetwork, QStringLiteral("Kernel stop after disconnect failed: ") +
                                     QString::fromStdString(e.logText()));
        }
    }
    if (!self)
        co_return;
    context_.setKernelEnabled(false);
    context_.setConnectionStatus(api::ConnectionStatus::disconnected());
    context_.rebuildStatusMenu();
}

QCoro::Task<void> SleepWakeNetworkReactions::handleNetworkRestored() {
    if (!context_.stoppedDueToNetworkDisconnect())
        co_return;
    // Cleared first: a second signal during the restart does nothing.
    context_.setStoppedDueToNetworkDisconnect(false);
    logInfo(kNetwork, QStringLiteral("Network restored, restarting kernel in 2s"));
    const QPointer<SleepWakeNetworkReactions> self(this);
    co_await services_.clock.sleepFor(kPauseBeforeRestart);
    if (!self)
        co_return;

    if (context_.enhancedModeStateBeforeManualStop())
        services_.enhancedMode.applyEnhancedModeSetting(true, false);
    co_await context_.startKernel();
    if (!self)
        co_return;

    if (context_.systemProxyStateBeforeManualStop()) {
        services_.systemProxy.setSystemProxy(true, false);
        context_.setSystemProxyStateBeforeManualStop(false);
    }
    if (context_.enhancedModeStateBeforeManualStop()) {
        context_.setEnhancedModeStateBeforeManualStop(false);
        if (context_.useHelper())
            runDetached(resumeLater(QPointer<EnhancedModeControl>(&services_.enhancedMode)),
                        QStringLiteral("DNS"), QStringLiteral("DNS resume"));
    }
    logInfo(kNetwork, QStringLiteral("Kernel restarted after network restore"));
    context_.rebuildStatusMenu();
}

QCoro::Task<void> SleepWakeNetworkReactions::verifyConnection() {
    const std::shared_ptr<api::ClashAPIClient> client = context_.apiClient();
    if (!client) {
        context_.setConnectionStatus(api::ConnectionStatus::disconnected());
        co_return;
    }
    const QPointer<SleepWakeNetworkReactions> self(this);
    const QString socketPath = context_.configuration().socketPath;
    for (int wait = 0; wait < 2 && !socketExists(socketPath); ++wait) {
        co_await services_.clock.sleepFor(kSocketWait);
        if (!self)
            co_return;
    }

    try {
        const api::VersionResponse version = co_await client->getVersion();
        if (!self)
            co_return;
        context_.setVersion(version.version);
        context_.setConnectionStatus(api::ConnectionStatus::connected());
        context_.setKernelEnabled(true);
    } catch (const api::ClashAPIError& e) {
        if (!self)
            co_return;
        if (e.errorCase() == api::ClashAPIError::Case::socketError ||
            e.errorCase() == api::ClashAPIError::Case::connectionFailed) {
            context_.setConnectionStatus(api::ConnectionStatus::disconnected());
            context_.setKernelEnabled(false);
        } else {
            context_.setConnectionStatus(api::ConnectionStatus::error(e.text()));
        }
    } catch (const std::exception&) {
        if (self)
            context_.setConnectionStatus(api::ConnectionStatus::disconnected());
    }
}

QCoro::Task<void> SleepWakeNetworkReactions::refreshNetworkState() {
    const std::shared_ptr<api::ClashAPIClient> client = context_.apiClient();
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
    if (failed) {
        logWarning(kApp, QStringLiteral("Network state refresh failed: ") + failure);
        co_return;
    }
    if (!self)
        co_return;
    if (context_.useHelper()) {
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
