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

SleepWakeNetworkReactions::SleepWakeNetworkReactions(Services services, QObject* parent)
    : QObject(parent)
    , services_(std::move(services)) {}

QCoro::Task<void> SleepWakeNetworkReactions::handleWake() {
    logDebug(kApp, QStringLiteral("System wake"));
    if (services_.core.manualStopMemory().dueToNetworkDisconnect) {
        logDebug(kApp, QStringLiteral("Skipping wake handling, waiting for network restore"));
        co_return;
    }
    const QPointer<SleepWakeNetworkReactions> self(this);
    co_await services_.clock.sleepFor(kPauseAfterWake);
    if (!self)
        co_return;
    if (services_.published.systemProxy().systemProxyEnabled)
        services_.systemProxy.reapplySystemProxy();
    const bool wasConnected = isConnected(services_.published.core().connectionStatus);
    co_await verifyConnection();
    if (!self)
        co_return;
    if (wasConnected && !isConnected(services_.published.core().connectionStatus)) {
        logWarning(QStringLiteral("Kernel"), QStringLiteral("Connection lost after wake"));
        co_await services_.core.connectToCore();
        co_return;
    }
    if (isConnected(services_.published.core().connectionStatus))
        co_await refreshNetworkState();
}

QCoro::Task<void> SleepWakeNetworkReactions::handleNetworkChange() {
    if (services_.core.manualStopMemory().dueToNetworkDisconnect)
        co_return;
    if (!isConnected(services_.published.core().connectionStatus))
        co_return;
    logDebug(kNetwork, QStringLiteral("Network interface changed"));
    const QPointer<SleepWakeNetworkReactions> self(this);
    co_await services_.clock.sleepFor(kPauseAfterNetworkChange);
    if (!self)
        co_return;
    co_await services_.enhancedMode.reapplyDNSHijack();
    if (!self)
        co_return;
    if (services_.published.systemProxy().systemProxyEnabled)
        services_.systemProxy.reapplySystemProxy();
    const bool wasConnected = isConnected(services_.published.core().connectionStatus);
    co_await verifyConnection();
    if (!self)
        co_return;
    if (wasConnected && !isConnected(services_.published.core().connectionStatus)) {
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
    if (!services_.core.hasCoreManager() || !services_.core.isCoreRunning())
        co_return;
    logInfo(kNetwork, QStringLiteral("Network disconnected, stopping kernel"));

    services_.core.manualStopMemory().systemProxyOn = services_.published.systemProxy().systemProxyEnabled;
    services_.core.manualStopMemory().enhancedModeOn = services_.published.enhancedMode().enhancedModeEnabled;
    services_.core.manualStopMemory().dueToNetworkDisconnect = true;

    // Switched off for the time being only: the saved choices stay, so a restart of the app
    // while offline still brings them back.
    if (services_.published.systemProxy().systemProxyEnabled)
        services_.systemProxy.setSystemProxy(false, false);
    if (services_.published.enhancedMode().enhancedModeEnabled) {
        services_.enhancedMode.applyEnhancedModeSetting(false, false);
        if (services_.helperStatus.useHelper())
            runDetached(suspendLater(QPointer<EnhancedModeControl>(&services_.enhancedMode)),
                        QStringLiteral("DNS"), QStringLiteral("DNS suspend"));
    }

    const QPointer<SleepWakeNetworkReactions> self(this);
    if (services_.core.hasCoreManager()) {
        try {
            co_await services_.core.stopCoreProcess(stopPrompt());
        } catch (const Error& e) {
            logWarning(kNetwork, QStringLiteral("Kernel stop after disconnect failed: ") +
                                     QString::fromStdString(e.logText()));
        }
    }
    if (!self)
        co_return;
    services_.core.publishEnabled(false);
    services_.core.publishStatus(api::ConnectionStatus::disconnected());
    services_.shell.rebuildMenu();
}

QCoro::Task<void> SleepWakeNetworkReactions::handleNetworkRestored() {
    if (!services_.core.manualStopMemory().dueToNetworkDisconnect)
        co_return;
    // Cleared first: a second signal during the restart does nothing.
    services_.core.manualStopMemory().dueToNetworkDisconnect = false;
    logInfo(kNetwork, QStringLiteral("Network restored, restarting kernel in 2s"));
    const QPointer<SleepWakeNetworkReactions> self(this);
    co_await services_.clock.sleepFor(kPauseBeforeRestart);
    if (!self)
        co_return;

    if (services_.core.manualStopMemory().enhancedModeOn)
        services_.enhancedMode.applyEnhancedModeSetting(true, false);
    co_await services_.core.startCore();
    if (!self)
        co_return;

    if (services_.core.manualStopMemory().systemProxyOn) {
        services_.systemProxy.setSystemProxy(true, false);
        services_.core.manualStopMemory().systemProxyOn = false;
    }
    if (services_.core.manualStopMemory().enhancedModeOn) {
        services_.core.manualStopMemory().enhancedModeOn = false;
        if (services_.helperStatus.useHelper())
            runDetached(resumeLater(QPointer<EnhancedModeControl>(&services_.enhancedMode)),
                        QStringLiteral("DNS"), QStringLiteral("DNS resume"));
    }
    logInfo(kNetwork, QStringLiteral("Kernel restarted after network restore"));
    services_.shell.rebuildMenu();
}

QCoro::Task<void> SleepWakeNetworkReactions::verifyConnection() {
    const std::shared_ptr<api::ClashAPIClient> client = services_.core.apiClient();
    if (!client) {
        services_.core.publishStatus(api::ConnectionStatus::disconnected());
        co_return;
    }
    const QPointer<SleepWakeNetworkReactions> self(this);
    const QString socketPath = services_.published.profile().configuration.socketPath;
    for (int wait = 0; wait < 2 && !socketExists(socketPath); ++wait) {
        co_await services_.clock.sleepFor(kSocketWait);
        if (!self)
            co_return;
    }

    try {
        const api::VersionResponse version = co_await client->getVersion();
        if (!self)
            co_return;
        services_.core.publishVersion(version.version);
        services_.core.publishStatus(api::ConnectionStatus::connected());
        services_.core.publishEnabled(true);
    } catch (const api::ClashAPIError& e) {
        if (!self)
            co_return;
        if (e.errorCase() == api::ClashAPIError::Case::socketError ||
            e.errorCase() == api::ClashAPIError::Case::connectionFailed) {
            services_.core.publishStatus(api::ConnectionStatus::disconnected());
            services_.core.publishEnabled(false);
        } else {
            services_.core.publishStatus(api::ConnectionStatus::error(e.text()));
        }
    } catch (const std::exception&) {
        if (self)
            services_.core.publishStatus(api::ConnectionStatus::disconnected());
    }
}

QCoro::Task<void> SleepWakeNetworkReactions::refreshNetworkState() {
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
