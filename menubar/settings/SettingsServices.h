#pragma once
// What the settings window and its pages reach outside themselves. The app fills it from its
// services; tests fill it with stand-ins in a temporary folder.

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class QSettings;

namespace tarnwick {
class AppSettingsStore;
class LanguageManager;
class LaunchAtLoginManager;
namespace bus {
class NotificationBus;
}
namespace platform {
class GlobalShortcutRegistry;
}
} // namespace tarnwick

namespace tarnwick::settings {

class SettingsControllerFacade;

struct SettingsServices {
    // Outlives the window; none: the pages that show the controller's state show nothing of it.
    SettingsControllerFacade* controller = nullptr;
    AppSettingsStore* settingsStore = nullptr;
    LaunchAtLoginManager* launchAtLogin = nullptr;
    LanguageManager* language = nullptr;
    // "update.includeBeta".
    QSettings* preferences = nullptr;
    platform::GlobalShortcutRegistry* shortcuts = nullptr;
    // Where "controlCenterWindowDidClose" is posted.
    bus::NotificationBus* bus = nullptr;

    // AppDelegate.updateStatusItem: redraws the status item from the stored display mode.
    std::function<void()> updateStatusItem;
    // Builds and installs a fresh status-item menu.
    std::function<void()> rebuildMenu;
    // UpdateChecker.checkRecentReleases, started and not awaited.
    std::function<void()> checkRecentReleases;
    // Runs "install-helper.sh" ("install") or "uninstall-helper.sh" (anything else) as root;
    // throws on failure.
    std::function<QCoro::Task<void>(QString action)> runHelperScript;
    // Logger.loadLevelFromSettings: the stored log level takes effect at once.
    std::function<void()> applyLogLevel;
    // The newest log file of the app; none when there is none.
    std::function<std::optional<QString>()> latestLogFile;
    // Opens a web address, a file or a folder on the desktop; answers whether it was opened.
    std::function<QCoro::Task<bool>(QUrl)> openUrl;
    // Shows a box with a title and a message, as the menu shows what it could not open.
    std::function<void(const QString& title, const QString& message)> showFailure;
    // Quits and runs the app again, so a newly chosen language shows; none: not offered.
    std::function<void()> restartApp;
    // Whether the desktop's notification service is there (the notification card's "authorised").
    std::function<QCoro::Task<bool>()> notificationServicePresent;
    // Calls `posted` after each post of a desktop notification, for as long as `receiver` lives:
    // the card follows what the last post found. None: the card looks only when it is shown.
    std::function<void(QObject* receiver, std::function<void()> posted)> followNotificationPosts;

    // The installed resources ("LICENSE.txt", "THIRD_PARTY_LICENSES.txt").
    QString resourcesDirectory;
    // Where the licence texts are looked for, in order; none: `resourcesDirectory` alone.
    QStringList licenceFolders;
    // The helper's log file.
    QString helperLogPath = QStringLiteral("/var/log/tarnwick/helper.log");
    // The folder of the user's own core ("<data>/core").
    QString coreFolder;
};

} // namespace tarnwick::settings
