#pragma once
// The ten global shortcuts of the tray app and the actions attached to them.

#include "menubar/desktop/LogSink.h"
#include "menubar/desktop/ShortcutActionTarget.h"
#include "platform/shortcuts/GlobalShortcutRegistry.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

namespace tarnwick {

// The shortcut identifiers, shared with the settings window; the registry stores each recorded
// combination under its identifier.
namespace shortcut {
inline const QString toggleSystemProxy = QStringLiteral("shortcut.toggleSystemProxy");
inline const QString toggleTunMode = QStringLiteral("shortcut.toggleTunMode");
inline const QString disableNetworkTakeover = QStringLiteral("shortcut.disableNetworkTakeover");
inline const QString modeDirect = QStringLiteral("shortcut.modeDirect");
inline const QString modeRule = QStringLiteral("shortcut.modeRule");
inline const QString modeGlobal = QStringLiteral("shortcut.modeGlobal");
inline const QString openMenu = QStringLiteral("shortcut.openMenu");
inline const QString openDashboard = QStringLiteral("shortcut.openDashboard");
inline const QString openWebDashboard = QStringLiteral("shortcut.openWebDashboard");
inline const QString copyProxyCommand = QStringLiteral("shortcut.copyProxyCommand");

// In registration order.
QStringList allNames();
} // namespace shortcut

// What the actions reach outside the registry.
struct ShortcutServices {
    // The running app delegate: none before launching has started or after the delegate is gone.
    std::function<ShortcutActionTarget*()> appDelegate;
    // ClashConfiguration.webDashboardURL.
    std::function<std::optional<QUrl>()> webDashboardURL;
    // The mixed port the core listens on (the runtime configuration's by default).
    std::function<int()> proxyPort;
    // The folder the core serves the web dashboard from, when it holds none.
    std::function<std::optional<QString>()> missingWebDashboard;
    // Opens the web dashboard's address, which carries the core's secret, without putting it on
    // a command line, and says in the app when nothing opened it.
    std::function<void(const QUrl&)> openWebDashboard;
    // Says in the app why an action did nothing (a title and the reason); empty: nothing shown.
    std::function<void(const QString& title, const QString& message)> showFailure;
    // Clears the clipboard and puts the text on it.
    std::function<void(const QString&)> copyText;

    // proxyPort, missingWebDashboard and QClipboard filled in; the others stay for the caller.
    static ShortcutServices withDesktopDefaults();
};

// "export https_proxy=http://127.0.0.1:P;export http_proxy=http://127.0.0.1:P;export
// all_proxy=socks5://127.0.0.1:P".
QString proxyExportCommand(int port);

// Attaches the ten actions in order and logs "Global shortcuts registered"; when the registry
// cannot grab keys on this desktop (now or once it knows) it logs why.
void registerGlobalShortcuts(platform::GlobalShortcutRegistry& registry, ShortcutServices services,
                             LogSink log);

} // namespace tarnwick
