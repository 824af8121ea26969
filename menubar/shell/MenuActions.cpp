/*
 * Turns a chosen menu item into work on the controller or a call to a desktop hook. perform()
 * picks the handler; the mode, profile and node handlers check the payload's type before using it.
 * Operations that can be awaited run as coroutines that outlive the call, so they hold the
 * controller and this object through QPointer and test them after waiting. Menu refreshes go out
 * as rebuildRequested, either when an operation ends or after a fixed delay. Hooks kept as
 * callbacks may be unset, and handlers test for that before calling them.
 */
#include "menubar/shell/MenuActions.h"

#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/shell/ProxyCommand.h"

#include <QPointer>

#include <exception>
#include <functional>

namespace tarnwick::shell {

namespace {

const QString kUI = QStringLiteral("UI");

// Takes the signal as a member pointer and emits it after the sleep, unless the object was
// destroyed meanwhile. The clock is a raw pointer and has to outlive the sleep.
QCoro::Task<void> rebuildAfter(QPointer<MenuActions> self, async::Clock* clock,
                               std::chrono::milliseconds delay, void (MenuActions::*signal)()) {
    co_await clock->sleepFor(delay);
    if (self)
        Q_EMIT(self.data()->*signal)();
}

// Manual start: the controller brings back what the last stop switched off.
QCoro::Task<void> startKernelTask(QPointer<ControllerFacade> controller, QPointer<MenuActions> self) {
    // Used without a test: a QCoro task runs at once up to its first suspension, so the caller's
    // check of the controller still holds here. The rebuild waits for the operation's end, so the
    // menu reads the state it left behind.
    co_await controller->startKernel();
    if (self)
        Q_EMIT self->rebuildRequested();
}

QCoro::Task<void> stopKernelTask(QPointer<ControllerFacade> controller, QPointer<MenuActions> self) {
    co_await controller->stopKernel();
    if (self)
        Q_EMIT self->rebuildRequested();
}

QCoro::Task<void> restartKernelTask(QPointer<ControllerFacade> controller, QPointer<MenuActions> self) {
    // The user's restart asks for validation; as with start and stop, the menu is rebuilt once the
    // controller has finished.
    co_await controller->restartKernel(controller::RestartValidation::validate);
    if (self)
        Q_EMIT self->rebuildRequested();
}

QCoro::Task<void> updateAllTask(QPointer<ControllerFacade> controller, QPointer<MenuActions> self,
                                QList<profiles::SubscriptionInfo> subscriptions) {
    for (const profiles::SubscriptionInfo& subscription : subscriptions) {
        // The controller may have gone during the previous update. The remaining subscriptions are
        // then skipped, but the rebuild is still requested below.
        if (!controller)
            break;
        // Caught inside the loop so that one failure doesn't end the run: if the second of three
        // subscriptions throws, the third is still updated.
        try {
            co_await controller->updateSubscription(subscription.id);
        } catch (const std::exception&) {
            logWarning("Subscription", "Update failed: " + subscription.name);
        }
    }
    if (self)
        Q_EMIT self->rebuildRequested();
}

// Emits no rebuild of its own, because reloadConfig() schedules one itself.
QCoro::Task<void> reloadTask(QPointer<ControllerFacade> controller) {
    co_await controller->reloadCoreConfig();
}

// The import logs its own failure; the menu, where the user asked, says it too.
QCoro::Task<void> importTask(QPointer<ControllerFacade> controller, QString path,
                             std::function<void(const QString&)> fail) {
    try {
        co_await controller->importConfig(std::move(path), std::nullopt);
    } catch (const Error& error) {
        // Passes on the error's description as the reason shown to the user; the callback decides
        // whether there is still anyone to show it.
        fail(QString::fromStdString(error.description()));
    }
}

} // namespace

// The clock is kept by reference and is used by delayed rebuilds that may still be sleeping when
// this object is destroyed, so it must outlive them too. The controller may be null.
MenuActions::MenuActions(ControllerFacade* controller, MenuActionHooks hooks, async::Clock& clock,
                         QObject* parent)
    : QObject(parent)
    , controller_(controller)
    , hooks_(std::move(hooks))
    , clock_(clock) {}

void MenuActions::perform(const MenuItem& item) {
    perform(item.action, item.payload);
}

// There is no default branch: an action value without a case falls through the switch and does
// nothing. Handlers that take no payload ignore whatever the item carries.
void MenuActions::perform(MenuAction action, const QVariant& payload) {
    switch (action) {
    case MenuAction::none:
    case MenuAction::runGroupDelayTest: // run by the row itself, which shows the test's state
        return;
    case MenuAction::startKernel:
        return startKernel();
    case MenuAction::stopKernel:
        return stopKernel();
    case MenuAction::restartKernel:
        return restartKernel();
    case MenuAction::toggleSystemProxy:
        return toggleSystemProxy();
    case MenuAction::toggleEnhancedMode:
        return toggleEnhancedMode();
    case MenuAction::setProxyMode:
        return setProxyMode(payload);
    case MenuAction::switchConfig:
        return switchConfig(payload);
    case MenuAction::importConfig:
        return importConfig();
    case MenuAction::addSubscription:
        // Without a controller the window isn't opened.
        if (controller_)
            hooks_.windows.addSubscription();
        return;
    case MenuAction::updateAllSubscriptions:
        return updateAllSubscriptions();
    case MenuAction::editConfig:
        return editConfig();
    case MenuAction::reloadConfig:
        return reloadConfig();
    case MenuAction::revealConfigInFinder:
        return revealConfigInFinder();
    case MenuAction::addRuleForCurrentWebsite:
        return hooks_.windows.addRuleForCurrentWebsite();
    case MenuAction::openDashboard:
        return openDashboard();
    case MenuAction::openNativeDashboard:
        return hooks_.windows.openNativeDashboard();
    case MenuAction::checkUpdate:
        if (controller_)
            hooks_.windows.checkUpdate();
        return;
    case MenuAction::copyProxyCommand:
        return copyProxyCommand(false);
    case MenuAction::copyProxyCommandExternal:
        return copyProxyCommand(true);
    case MenuAction::openControlCenter:
        return hooks_.windows.openControlCenter();
    case MenuAction::quitApp:
        return hooks_.windows.quit();
    case MenuAction::openUserDirectory:
        return openFolder(profiles::DataFolder().root());
    case MenuAction::openUserConfigDirectory:
        return openFolder(profiles::DataFolder().profilesDirectory());
    case MenuAction::openWorkDirectory:
        return openFolder(profiles::DataFolder().workDirectory());
    case MenuAction::openLogDirectory:
        return openFolder(profiles::DataFolder().logsDirectory());
    case MenuAction::selectProxyGroupNode:
        return selectProxyGroupNode(payload);
    }
}

void MenuActions::startKernel() {
    // The returned task is dropped on purpose: a QCoro coroutine carries on after its Task object
    // is destroyed, so the menu isn't held up.
    if (controller_)
        startKernelTask(controller_, this);
}

void MenuActions::stopKernel() {
    if (controller_)
        stopKernelTask(controller_, this);
}

void MenuActions::restartKernel() {
    if (controller_)
        restartKernelTask(controller_, this);
}

void MenuActions::toggleSystemProxy() {
    if (!controller_)
        return;
    // Flips the state published at the moment of the click, not the tick drawn when the menu was
    // built: if the proxy has been switched on since, this switches it off.
    controller_->setSystemProxy(!controller_->state().systemProxy().systemProxyEnabled);
    deferredRebuild();
}

void MenuActions::toggleEnhancedMode() {
    if (!controller_)
        return;
    // Flips the published state in the same way, and the delayed rebuild then shows whatever state
    // the controller has reached.
    controller_->setEnhancedMode(!controller_->state().enhancedMode().enhancedModeEnabled);
    deferredRebuild();
}

void MenuActions::setProxyMode(const QVariant& payload) {
    // Demands the exact type and converts nothing: an empty QVariant or a plain int is dropped,
    // and no rebuild follows.
    if (payload.metaType() != QMetaType::fromType<ProxyMode>())
        return;
    if (controller_)
        controller_->setProxyMode(payload.value<ProxyMode>());
    deferredRebuild();
}

void MenuActions::switchConfig(const QVariant& payload) {
    // QVariant would gladly turn a number into text, so the type is compared first; anything but a
    // QString is ignored.
    if (payload.metaType() != QMetaType::fromType<QString>())
        return;
    if (controller_)
        controller_->switchConfig(payload.toString());
    deferredRebuild();
}

void MenuActions::importConfig() {
    if (!hooks_.chooseProfileFile) {
        logInfo(kUI, QStringLiteral("Profile import is not available"));
        return;
    }
    // The chooser may answer long after this call has returned, so its callback holds a QPointer
    // instead of a plain `this`.
    QPointer<MenuActions> self(this);
    hooks_.chooseProfileFile([self](std::optional<QString> path) {
        // A cancelled dialog arrives as nullopt and ends here, with neither an import nor a
        // rebuild.
        if (!self || !path)
            return;
        if (self->controller_) {
            // The failure callback tests `self` again because the import can outlast this object
            // as well.
            importTask(self->controller_, *path, [self](const QString& reason) {
                if (self && self->hooks_.showFailure)
                    self->hooks_.showFailure(i18n::localized(QStringLiteral("config.error.title")), reason);
            });
        }
        self->deferredRebuild();
    });
}

void MenuActions::updateAllSubscriptions() {
    if (!controller_)
        return;
    // The list is a copy handed over to the task, so changes the updates make to the controller's
    // own list don't disturb the loop. An empty list starts no task and asks for no rebuild.
    QList<profiles::SubscriptionInfo> subscriptions = controller_->subscriptions();
    if (subscriptions.isEmpty())
        return;
    updateAllTask(controller_, this, std::move(subscriptions));
}

void MenuActions::editConfig() {
    // Empty when there is no controller or it reports no selected profile; the command then does
    // nothing.
    const std::optional<QString> path = selectedConfigPath();
    if (!path || !hooks_.openUrl)
        return;
    // A desktop with nothing to open it: the user still learns where the file is.
    const QPointer<MenuActions> self(this);
    hooks_.openUrl(QUrl::fromLocalFile(*path), [self, file = *path] {
        if (self)
            self->showOpenFailure(QStringLiteral("menu.open_failed.profile.title"),
                                  i18n::localized(QStringLiteral("config.error.not_opened")).arg(file));
    });
}

void MenuActions::reloadConfig() {
    if (controller_)
        reloadTask(controller_);
    // Scheduled without waiting for the reload, and also when there is no controller.
    deferredRebuild();
}

void MenuActions::revealConfigInFinder() {
    const std::optional<QString> path = selectedConfigPath();
    if (!path || !hooks_.revealFile)
        return;
    const QPointer<MenuActions> self(this);
    // Runs this callback when the file couldn't be shown; the full path goes into both the log and
    // the message, so the user can still find it.
    hooks_.revealFile(*path, [self, file = *path] {
        if (!self)
            return;
        logWarning(kUI, QStringLiteral("Show in file manager failed: ") + file);
        self->showOpenFailure(QStringLiteral("menu.open_failed.folder.title"),
                              i18n::localized(QStringLiteral("menu.open_failed.reveal")).arg(file));
    });
}

void MenuActions::showOpenFailure(const QString& titleKey, const QString& message) {
    if (hooks_.showFailure)
        hooks_.showFailure(i18n::localized(titleKey), message);
}

void MenuActions::openDashboard() {
    if (!controller_)
        return;
    // Each failure is said in the app as well as logged: there may be no notification service.
    const auto fail = [this](const QString& reason) {
        // Captures a plain `this`, which is enough because the lambda is called only before
        // openDashboard() returns.
        if (hooks_.showFailure)
            hooks_.showFailure(i18n::localized(QStringLiteral("web_dashboard.failed.title")), reason);
    };
    // The checks run in order, connection, address, then folder, and the first that fails gives
    // its own reason and ends the command.
    if (controller_->state().core().connectionStatus.kind() != api::ConnectionStatus::Kind::connected) {
        logWarning(kUI, QStringLiteral("Dashboard unavailable: kernel not running"));
        fail(i18n::localized(QStringLiteral("web_dashboard.failed.not_running")));
        return;
    }
    // An unset hook counts as having no address and takes the same failure path.
    const std::optional<QUrl> url = hooks_.webDashboardURL ? hooks_.webDashboardURL() : std::nullopt;
    if (!url) {
        logWarning(kUI, QStringLiteral("Dashboard URL failed"));
        fail(i18n::localized(QStringLiteral("web_dashboard.failed.address")));
        return;
    }
    // A value here means trouble: it names the folder without a dashboard. nullopt, or an unset
    // hook, lets the opening go ahead.
    if (const std::optional<QString> folder =
            hooks_.missingWebDashboard ? hooks_.missingWebDashboard() : std::nullopt) {
        logWarning(kUI, QStringLiteral("Dashboard unavailable: no web dashboard in ") + *folder);
        fail(i18n::localized(QStringLiteral("web_dashboard.failed.no_web_ui")).arg(*folder));
        return;
    }
    if (hooks_.openWebDashboard)
        hooks_.openWebDashboard(*url);
}

void MenuActions::copyProxyCommand(bool external) {
    // Falls back to the default mixed port when no hook supplies the current one.
    const int port = hooks_.proxyPort ? hooks_.proxyPort() : profiles::DataFolder::kDefaultMixedPort;
    QString host = kLoopbackHost;
    // The external variant also ends up with the loopback host if the hook finds no address, so a
    // command is produced either way.
    if (external && hooks_.externalIPv4Address)
        host = hooks_.externalIPv4Address().value_or(kLoopbackHost);
    if (hooks_.setClipboardText)
        hooks_.setClipboardText(proxyExportCommand(host, port));
    logDebug(kUI, "Copied: proxy command (host: " + host + ")");
}

void MenuActions::openFolder(const QString& path) {
    if (!hooks_.openUrl)
        return;
    // The opener reports failure later, so the callback checks that this object still exists
    // before showing the message.
    const QPointer<MenuActions> self(this);
    hooks_.openUrl(QUrl::fromLocalFile(path), [self, path] {
        if (self)
            self->showOpenFailure(QStringLiteral("menu.open_failed.folder.title"),
                                  i18n::localized(QStringLiteral("menu.open_failed.folder")).arg(path));
    });
}

void MenuActions::selectProxyGroupNode(const QVariant& payload) {
    // A payload that doesn't hold a group and node gives nullopt and is ignored. No rebuild is
    // requested here.
    const std::optional<NodeChoice> choice = nodeChoiceFrom(payload);
    if (choice && controller_)
        controller_->selectProxyNode(choice->group, choice->node);
}

// Each call starts a sleep of its own and nothing merges them: two quick toggles emit
// rebuildRequested twice, each kDeferredRebuild after its click.
void MenuActions::deferredRebuild() {
    rebuildAfter(this, &clock_, kDeferredRebuild, &MenuActions::rebuildRequested);
}

std::optional<QString> MenuActions::selectedConfigPath() const {
    if (!controller_)
        return std::nullopt;
    return controller_->state().profile().configuration.selectedConfigPath();
}

} // namespace tarnwick::shell

#include "moc_MenuActions.cpp"
