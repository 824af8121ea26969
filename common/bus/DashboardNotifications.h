#pragma once
// The notifications between the dashboard and the tray app, for both programs: the dashboard's
// commands ("com.tarnwick.dashboard." + command), the tray app's replies ("com.tarnwick.app." +
// event), the core's start and stop announcements and their user-info keys.
// docs/dashboard-launch.md says what the tray app checks.

#include <QString>
#include <QStringList>

namespace tarnwick::bus::dashboard {

namespace command {
inline const QString switchConfig = QStringLiteral("com.tarnwick.dashboard.switchConfig");
inline const QString importConfig = QStringLiteral("com.tarnwick.dashboard.importConfig");
inline const QString deleteConfig = QStringLiteral("com.tarnwick.dashboard.deleteConfig");
inline const QString requestConfigs = QStringLiteral("com.tarnwick.dashboard.requestConfigs");
inline const QString openConfigFile = QStringLiteral("com.tarnwick.dashboard.openConfigFile");
inline const QString renameLocalConfig = QStringLiteral("com.tarnwick.dashboard.renameLocalConfig");
inline const QString addSubscription = QStringLiteral("com.tarnwick.dashboard.addSubscription");
inline const QString editSubscription = QStringLiteral("com.tarnwick.dashboard.editSubscription");
inline const QString deleteSubscription = QStringLiteral("com.tarnwick.dashboard.deleteSubscription");
inline const QString updateSubscription = QStringLiteral("com.tarnwick.dashboard.updateSubscription");
inline const QString updateAllSubs = QStringLiteral("com.tarnwick.dashboard.updateAllSubs");
inline const QString toggleSystemProxy = QStringLiteral("com.tarnwick.dashboard.toggleSystemProxy");
inline const QString toggleEnhancedMode = QStringLiteral("com.tarnwick.dashboard.toggleEnhancedMode");
inline const QString setLaunchAtLogin = QStringLiteral("com.tarnwick.dashboard.setLaunchAtLogin");
inline const QString setKernelLogLevel = QStringLiteral("com.tarnwick.dashboard.setKernelLogLevel");
inline const QString refreshStatusBar = QStringLiteral("com.tarnwick.dashboard.refreshStatusBar");
inline const QString checkUpdate = QStringLiteral("com.tarnwick.dashboard.checkUpdate");
inline const QString hotReloadConfig = QStringLiteral("com.tarnwick.dashboard.hotReloadConfig");
inline const QString restartKernel = QStringLiteral("com.tarnwick.dashboard.restartKernel");
inline const QString openSettings = QStringLiteral("com.tarnwick.dashboard.openSettings");
// The dashboard set the core's proxy mode ("mode": text): the tray app shows and keeps it; without
// the mode the tray app reads it back from the core.
inline const QString syncProxyMode = QStringLiteral("com.tarnwick.dashboard.syncProxyMode");

// All twenty-one, in the order the tray app registers them.
inline QStringList all() {
    return {switchConfig,      importConfig,      deleteConfig,       requestConfigs,     openConfigFile,
            renameLocalConfig, addSubscription,   editSubscription,   deleteSubscription, updateSubscription,
            updateAllSubs,     toggleSystemProxy, toggleEnhancedMode, setLaunchAtLogin,   setKernelLogLevel,
            refreshStatusBar,  checkUpdate,       hotReloadConfig,    restartKernel,      openSettings,
            syncProxyMode};
}
} // namespace command

namespace event {
inline const QString configsDidUpdate = QStringLiteral("com.tarnwick.app.configsDidUpdate");
inline const QString subscriptionDidUpdate = QStringLiteral("com.tarnwick.app.subscriptionDidUpdate");
// The end of an "addSubscription": "url" as received, "success", and on failure "message", the
// reason in the tray app's words. The dashboard's sheet waits for it.
inline const QString subscriptionDidAdd = QStringLiteral("com.tarnwick.app.subscriptionDidAdd");
inline const QString hotReloadCompleted = QStringLiteral("com.tarnwick.app.hotReloadCompleted");
inline const QString hotReloadFailed = QStringLiteral("com.tarnwick.app.hotReloadFailed");
// The core took a proxy mode the tray app set or found; no user info (the dashboard asks the core).
inline const QString proxyModeDidChange = QStringLiteral("com.tarnwick.app.proxyModeDidChange");
// The core took a node the tray app's menu chose; no user info (the dashboard asks the core).
inline const QString proxySelectionDidChange = QStringLiteral("com.tarnwick.app.proxySelectionDidChange");
// The end of a command whose outcome the configuration list does not tell (a restart of the core,
// a profile's import, delete or rename): "command", its short name ("deleteConfig"); "success";
// on a failure the tray app has not shown itself, "message", the reason in the user's language,
// and "logMessage", the same in English.
inline const QString commandDidEnd = QStringLiteral("com.tarnwick.app.commandDidEnd");
// The user quit the tray app (not a relaunch); no user info. The dashboard closes with it.
inline const QString willTerminate = QStringLiteral("com.tarnwick.app.willTerminate");
} // namespace event

// The values of key::coreStatus in the configuration list: how the tray app sees the core.
namespace coreStatus {
inline const QString connected = QStringLiteral("connected");
inline const QString connecting = QStringLiteral("connecting");
// Not running: stopped by the user, or not started yet.
inline const QString disconnected = QStringLiteral("disconnected");
// Not running for a reason the tray app shows (key::coreStatusMessage): it ended by itself, or
// could not start.
inline const QString error = QStringLiteral("error");
} // namespace coreStatus

// The tray app announces the core's start and stop; neither carries user info.
namespace core {
inline const QString didStart = QStringLiteral("com.tarnwick.kernel.didStart");
inline const QString willStop = QStringLiteral("com.tarnwick.kernel.willStop");
} // namespace core

namespace key {
// Commands.
inline const QString config = QStringLiteral("config");
inline const QString path = QStringLiteral("path");
inline const QString name = QStringLiteral("name");
inline const QString fileName = QStringLiteral("fileName");
inline const QString oldName = QStringLiteral("oldName");
inline const QString newName = QStringLiteral("newName");
inline const QString url = QStringLiteral("url");
inline const QString updateInterval = QStringLiteral("updateInterval");
inline const QString id = QStringLiteral("id");
inline const QString enabled = QStringLiteral("enabled");
inline const QString level = QStringLiteral("level");
inline const QString mode = QStringLiteral("mode");
// The configuration list.
inline const QString configs = QStringLiteral("configs");
inline const QString selectedConfig = QStringLiteral("selectedConfig");
inline const QString systemProxyEnabled = QStringLiteral("systemProxyEnabled");
inline const QString enhancedModeEnabled = QStringLiteral("enhancedModeEnabled");
inline const QString appLaunchTime = QStringLiteral("appLaunchTime");
inline const QString coreStatus = QStringLiteral("kernelStatus");
inline const QString coreStatusMessage = QStringLiteral("kernelStatusMessage");
// The selected profile whose file is gone while the core runs the minimal configuration; absent
// otherwise.
inline const QString missingProfile = QStringLiteral("missingProfile");
// Where the core program belongs, while the core is not running because it is not there; absent
// otherwise.
inline const QString missingCorePath = QStringLiteral("missingCorePath");
inline const QString displayName = QStringLiteral("displayName");
inline const QString isSubscription = QStringLiteral("isSubscription");
inline const QString subscriptionId = QStringLiteral("subscriptionId");
inline const QString lastUpdated = QStringLiteral("lastUpdated");
inline const QString trafficUsed = QStringLiteral("trafficUsed");
inline const QString trafficTotal = QStringLiteral("trafficTotal");
inline const QString trafficExpire = QStringLiteral("trafficExpire");
// The subscription replies.
inline const QString success = QStringLiteral("success");
inline const QString message = QStringLiteral("message");
// Why a hot reload failed, in the tray app's words ("logMessage": the same in English).
inline const QString error = QStringLiteral("error");
// With a failed hot reload: true when no core runs to reload. The settings it was to apply are
// saved, and the core's next start takes them.
inline const QString waitsForCore = QStringLiteral("waitsForCore");
// The end of a command.
inline const QString command = QStringLiteral("command");
inline const QString logMessage = QStringLiteral("logMessage");
} // namespace key

} // namespace tarnwick::bus::dashboard
