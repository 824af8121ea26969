// The settings window as the app makes it: its pages over the app's own services.
#include "common/paths/AppPaths.h"
#include "menubar/app/AppDelegate.h"
#include "menubar/app/SettingsControllerAdapter.h"
#include "menubar/desktop/GlobalShortcuts.h"
#include "menubar/desktop/NotificationService.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/LanguageManager.h"
#include "menubar/foundation/LaunchAtLoginManager.h"
#include "menubar/foundation/Logger.h"
#include "menubar/settings/SettingsWindowController.h"
#include "platform/opener/DesktopOpener.h"
#include "platform/shortcuts/GlobalShortcutRegistry.h"

#include <QFileInfo>

namespace tarnwick::app {

namespace {

// What the last post did; before any, whether the service answers now: one the bus lists but
// cannot start fails every post, so being listed is not enough.
QCoro::Task<bool> notificationServicePresent() {
    if (const std::optional<bool> delivered = NotificationService::shared().lastPostDelivered())
        co_return *delivered;
    co_return co_await NotificationService::shared().serviceAnswers();
}

} // namespace

QWidget* AppDelegate::makeSettingsWindow() {
    const QPointer<AppDelegate> self(this);
    settings::SettingsServices services;
    // The window's view of the controller; it goes with the window.
    auto* facade = controller_ ? new SettingsControllerAdapter(*controller_) : nullptr;
    services.controller = facade;
    services.settingsStore = &AppSettingsStore::shared();
    services.launchAtLogin = &LaunchAtLoginManager::shared();
    services.language = &LanguageManager::shared();
    services.preferences = options_.preferences;
    services.shortcuts = options_.shortcuts;
    services.bus = &services_->bus;
    services.updateStatusItem = [self] {
        if (self && self->trayShell_)
            self->trayShell_->updateStatusItem();
    };
    services.rebuildMenu = [self] {
        if (self && self->trayShell_)
            self->trayShell_->rebuildMenu();
    };
    services.checkRecentReleases = [self] {
        if (self && self->controller_)
            self->controller_->updateChecker().startRecentReleasesCheck();
    };
    // The same runner as the first-run guide: only the installed, root-owned scripts.
    services.runHelperScript = [self](QString action) -> QCoro::Task<void> {
        HelperScriptRunner* scripts = self ? self->launch_->helperScripts() : nullptr;
        if (!scripts)
            throw HelperScriptError(HelperScriptError::scriptNotFound,
                                    QStringLiteral("Helper scripts not ready"));
        return scripts->run(std::move(action));
    };
    services.applyLogLevel = [] { Logger::shared().loadLevelFromSettings(); };
    services.latestLogFile = [] { return Logger::latestLogFileURL(); };
    services.openUrl = [](QUrl url) { return platform::openWithDesktopOrLog(std::move(url)); };
    // As the menu says what it could not open.
    services.showFailure = [self](const QString& title, const QString& message) {
        if (self)
            self->alerts_->notify(title, message);
    };
    services.notificationServicePresent = &notificationServicePresent;
    services.followNotificationPosts = [](QObject* receiver, std::function<void()> posted) {
        QObject::connect(&NotificationService::shared(), &NotificationService::postFinished, receiver,
                         [posted = std::move(posted)](bool) { posted(); });
    };
    services.restartApp = [self] {
        if (self)
            self->restartInPlace();
    };
    // The licence texts: with the installed resources, or beside the programs in a build tree
    // (also when a demo's resources are the source tree's).
    const std::optional<QString> licence = paths::findResource(QStringLiteral("LICENSE.txt"));
    services.resourcesDirectory =
        licence ? QFileInfo(*licence).absolutePath() : services_->resources.directory();
    // Each text is looked for where the app looks for resources; a missing one names them all.
    services.licenceFolders = QStringList{services.resourcesDirectory} + paths::resourceSearchFolders();
    services.coreFolder = services_->folder.coreDirectory();
    settings::SettingsWindowController* window =
        settings::SettingsWindowController::create(std::move(services));
    if (facade)
        facade->setParent(window);
    return window;
}

} // namespace tarnwick::app
