#include "menubar/app/AppDelegate.h"

#include "common/error/Error.h"
#include "menubar/app/QuitSignals.h"

#include "common/async/SignalOrDestroyed.h"
#include "common/bus/DashboardNotifications.h"
#include "common/i18n/Localization.h"
#include "common/identity/IdentitySettingsStore.h"
#include "common/images/ImageLoader.h"
#include "common/paths/AppPaths.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/app/DialogWiring.h"
#include "menubar/app/RestartInPlace.h"
#include "menubar/app/WebUISeeding.h"
#include "menubar/bridge/ControllerCommandHandler.h"
#include "menubar/bridge/DashboardCommandBridge.h"
#include "menubar/controller/ControllerTasks.h"
#include "menubar/controller/operations/ControllerOperations.h"
#include "menubar/desktop/GlobalShortcuts.h"
#include "menubar/desktop/NotificationService.h"
#include "menubar/dialogs/DialogHost.h"
#include "menubar/dialogs/KernelSetupAlert.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/IdentityDataService.h"
#include "menubar/foundation/LanguageManager.h"
#include "menubar/foundation/LaunchAtLoginManager.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/ClashConfigurationStore.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/RuntimeSecret.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "platform/admin/PkexecRunner.h"

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QIcon>
#include <QMessageBox>
#include <QPointer>

#include <QProcess>
#include <QPushButton>
#include <QSessionManager>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <memory>

#include <condition_variable>
#include <coroutine>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace tarnwick::app {

namespace {

const QString kApp = QStringLiteral("App");

// An alert's answer: false when it was deleted first (QCoro's wait would stay suspended then).
using AlertAnswer = async::SignalOrDestroyed<QDialog, void (QDialog::*)(int)>;

QPointer<AppDelegate>& sharedDelegate() {
    static QPointer<AppDelegate> delegate;
    return delegate;
}

// Counts the quit's two operations down and reports once: when both have ended, or when the time
// limit runs out first.
class QuitWait final : public QObject {
    Q_OBJECT
public:
    QuitWait(int operations, std::chrono::milliseconds limit, QObject* parent)
        : QObject(parent)
        , remaining_(operations) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] { report(true); });
        timer_.start(limit);
    }

    void operationEnded() {
        if (--remaining_ <= 0)
            report(false);
    }

Q_SIGNALS:
    void ended(bool timedOut);

private:
    void report(bool timedOut) {
        if (reported_)
            return;
        reported_ = true;
        timer_.stop();
        Q_EMIT ended(timedOut);
    }

    QTimer timer_;
    int remaining_;
    bool reported_ = false;
};

} // namespace

// Ends the process from its own thread when the quit has not ended it by the deadline, whatever
// the main thread is doing.
class QuitDeadline {
public:
    QuitDeadline(std::chrono::milliseconds limit, std::function<void(int)> forceExit)
        : thread_([this, limit, forceExit = std::move(forceExit)] {
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, limit, [this] { return cancelled_; }))
                return;
            std::fputs("Tarnwick: the quit did not end in time, ending the process\n", stderr);
            forceExit(1);
        }) {}
    ~QuitDeadline() {
        {
            std::lock_guard lock(mutex_);
            cancelled_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
    std::thread thread_;
};

namespace {

QCoro::Task<void> withoutAnswer(QCoro::Task<int> alert) {
    co_await std::move(alert);
}

QCoro::Task<int> noAnswer() {
    co_return -1;
}

QCoro::Task<void> awaitThenCount(QCoro::Task<void> operation, QPointer<QuitWait> wait) {
    try {
        co_await std::move(operation);
    } catch (const std::exception& error) {
        logError(kApp, QStringLiteral("Quit step failed: ") + QString::fromStdString(logTextOf(error)));
    }
    if (wait)
        wait->operationEnded();
}

} // namespace

AppDelegate::AppDelegate(Options options)
    : options_(std::move(options))
    , alertTurns_(new AlertTurns(this)) {
    // exit(), not quit(): an open window may refuse a quit, and nothing may hold this one.
    if (!options_.finishTermination)
        options_.finishTermination = [] { QCoreApplication::exit(0); };
    if (!options_.forceExit) {
        options_.forceExit = [](int status) {
            std::fflush(stdout);
            ::_exit(status);
        };
    }
    if (!options_.launchDetached) {
        options_.launchDetached = [](const QString& program, const QStringList& arguments) {
            return QProcess::startDetached(program, arguments);
        };
    }
    if (!options_.exitProcess) {
        options_.exitProcess = [](int status) {
            std::fflush(stdout);
            ::_exit(status);
        };
    }
    if (!options_.dashboardRunning)
        options_.dashboardRunning = [] { return DashboardProcess().find(); };
    // Taken at once, so neither the core nor the dashboard inherits the marker.
    reopenDashboard_ = takeReopenDashboardRequest();

    // What the shared stores and paths report goes to this app's log.
    routeSharedReportsToLog();
    // The chosen language must be in place before any text is looked up.
    LanguageManager::applyLanguageAtLaunch();
    services_ = std::make_unique<AppServices>(options_.services);
    dependencyContainer_ = std::make_unique<controller::AppDependencyContainer>(
        paths::coreSocketPath(), QString(), services_->controllerServices(this));
    controller_ = &dependencyContainer_->clashController();
    facade_ = std::make_unique<ControllerAdapter>(*controller_, profiles::SubscriptionStore::shared());
    if (!options_.makeSettingsWindow)
        options_.makeSettingsWindow = [this] { return makeSettingsWindow(); };
    settingsWindows_ = std::make_unique<SettingsWindowHost>(options_.makeSettingsWindow);
    dashboardLauncher_ = std::make_unique<DashboardLauncher>(DashboardLauncher::Options{
        options_.dashboardExecutable.isEmpty()
            ? dashboardExecutablePath(QCoreApplication::applicationFilePath())
            : options_.dashboardExecutable,
        // The language this app shows now, not a choice waiting for the next start: both windows
        // speak one language.
        [] { return QStringList{i18n::currentLanguage()}; }, options_.startDashboard,
        [this](const QString& title, const QString& text) {
            // Nothing waits for the answer.
            controller::detach([](QCoro::Task<int> alert) -> QCoro::Task<void> {
                co_await std::move(alert);
            }(runAlert({title, text, {i18n::localized("common.ok")}})));
        }});
    logDebug(kApp, QStringLiteral("Architecture: DI"));
}

AppDelegate::~AppDelegate() {
    if (sharedDelegate() == this)
        sharedDelegate() = nullptr;
    // Nothing may reach the controller or the views from here on.
    dashboardBridge_.reset();
    dashboardCommands_.reset();
    statusPolling_.reset();
    helperOnboarding_.reset();
    // The views go before the controller they show.
    trayShell_.reset();
    dialogs_.reset();
}

AppDelegate* AppDelegate::shared() {
    return sharedDelegate().data();
}

int AppDelegate::reportStartFailure(const std::exception& error,
                                    const std::function<void(const QString&)>& show) {
    const auto* typed = dynamic_cast<const Error*>(&error);
    const QString description =
        QString::fromStdString(typed ? typed->description() : std::string(error.what()));
    logError(kApp, QStringLiteral("Cannot start: ") + description);
    show(i18n::localized(QStringLiteral("app.start_failed")).arg(description));
    return 1;
}

void AppDelegate::applicationDidFinishLaunching() {
    launchTime_ = QDateTime::currentDateTime();
    launchMoment_ = services_->clock().now();
    sharedDelegate() = this;
    // A tray app: no window keeps it alive, and none ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app-icon.svg")));
    logInfo(kApp, QStringLiteral("App starting"));

    IdentityDataService::shared().recordLaunch();
    extractWebUI(services_->folder.webUIDirectory(), services_->resources.webUIDirectory());
    services_->validator.initializeGeoFiles();
    controller::detach(NotificationService::shared().requestPermission());

    // Status item, menu and bindings.
    const QPointer<AppDelegate> self(this);
    dialogs_ = std::make_unique<DialogPresenter>(*this);
    const QPointer<DialogPresenter> dialogs(dialogs_.get());
    shell::MenuActionHooks hooks = shell::desktopMenuActionHooks({
        .openControlCenter =
            [self] {
                if (self)
                    self->openSettingsWindow();
            },
        .openNativeDashboard =
            [self] {
                if (self)
                    self->dashboardLauncher_->open(DashboardLauncher::Origin::menu);
            },
        .checkUpdate =
            [dialogs] {
                if (dialogs)
                    dialogs->checkUpdate();
            },
        .addSubscription =
            [dialogs] {
                if (dialogs)
                    dialogs->addSubscription();
            },
        .addRuleForCurrentWebsite =
            [dialogs] {
                if (dialogs)
                    dialogs->addRuleForCurrentWebsite();
            },
        .quit =
            [self] {
                if (self)
                    self->requestTermination();
            },
    });
    hooks.showFailure = [self](const QString& title, const QString& message) {
        if (self)
            controller::detach(withoutAnswer(self->runAlert(controller::noticeAlert(title, message))));
    };
    // A post the desktop did not take (no service, or one that cannot start) is said in the app;
    // the crash is said there by the controller already. One box per run of failed posts: a
    // desktop without a working service would otherwise get a box for every routine message.
    auto failedPostShown = std::make_shared<bool>(false);
    connect(&NotificationService::shared(), &NotificationService::postFinished, this,
            [failedPostShown](bool delivered) {
                if (delivered)
                    *failedPostShown = false;
            });
    NotificationService::shared().setFallback(
        [self, failedPostShown](const QString& title, const QString& body, const QString& identifier) {
            if (!self || identifier == QLatin1String("kernel.crashed") || *failedPostShown)
                return;
            *failedPostShown = true;
            controller::detach(withoutAnswer(self->runAlert(controller::noticeAlert(title, body))));
        });
    // The web dashboard's failures in the app's alerts, its "Copy" on the clipboard.
    WebDashboardOpener::Options webDashboard;
    webDashboard.clock = &services_->clock();
    webDashboard.ask = [self](const QString& title, const QString& text, const QStringList& buttons) {
        return self ? self->runAlert({title, text, buttons, static_cast<int>(buttons.size()) - 1})
                    : noAnswer();
    };
    webDashboard.copyText = hooks.setClipboardText;
    webDashboard_ = new WebDashboardOpener(std::move(webDashboard), this);
    hooks.openWebDashboard = [opener = webDashboard_](const QUrl& address) {
        if (opener)
            opener->openDetached(address);
    };
    // The port of what the core runs, not of a runtime configuration written since.
    hooks.proxyPort = [self] {
        return self ? self->controller_->proxyPort() : profiles::DataFolder().runtimeMixedPort();
    };
    trayShell_ = std::make_unique<shell::TrayShell>(
        facade_.get(), &services_->bus, [] { return AppSettingsStore::shared().load(); }, hooks,
        services_->clock(), &ImageLoader::shared());
    trayShell_->start();
    // The settings window says when it closed; the next opening makes a new one.
    connect(&services_->bus, &bus::NotificationBus::posted, this,
            [self](const QString& name, const QVariantMap&) {
                if (self && name == QLatin1String("controlCenterWindowDidClose"))
                    self->settingsWindows_->handleSettingsWindowClosed();
            });
    setupDashboardObservers(hooks.windows.checkUpdate);

    logDebug(kApp, QStringLiteral("Loading config"));
    // The controller read the stored configuration when it was made; its clients follow it.
    if (profiles::ClashConfigurationStore::shared().load())
        controller_->rebuildAPIClients();
    controller_->injectDefaultConfigIfNeeded();
    controller_->syncSelectedProfile(controller_->enhancedModeSettings().managed);

    connect(&services_->bus, &bus::NotificationBus::posted, this,
            [self](const QString& name, const QVariantMap&) {
                if (self && name == notification::kernelNotInstalled)
                    controller::detach(showKernelSetupAlert(self));
            });

    logInfo(kApp, QStringLiteral("Starting kernel"));
    controller::detach(startCore(self));

    startDeferredTasks();
    registerShortcuts();
    if (update::UpdateChecker* checker = dialogs_->updateChecker())
        controller::detach(checker->checkForUpdates());
    if (reopenDashboard_) {
        reopenDashboard_ = false;
        logInfo(kApp, QStringLiteral("Opening the dashboard again after the restart"));
        dashboardLauncher_->open();
    }
}

QCoro::Task<void> AppDelegate::startCore(QPointer<AppDelegate> self) {
    co_await self->facade_->startKernel();
    if (!self)
        co_return;
    if (self->facade_->isConnected()) {
        controller::detach(self->facade_->restoreSystemProxyFromSettings());
        controller::detach(
            self->facade_->restoreOrphanDNS(controller::OperationServices::defaultSavedDnsPath()));
        logInfo(kApp, QStringLiteral("App ready"));
    }
    self->coreStartEnded_ = true;
    Q_EMIT self->coreStartFinished();
}

QCoro::Task<void> AppDelegate::waitForCoreStart() {
    if (coreStartEnded_)
        co_return;
    async::SignalOrDestroyed started(this, &AppDelegate::coreStartFinished);
    co_await std::move(started);
}

QCoro::Task<void> AppDelegate::showKernelSetupAlert(QPointer<AppDelegate> self) {
    const QPointer<AlertTurns> turns(self->alertTurns_);
    QCoro::Task<bool> turn = turns->waitForTurn();
    const bool granted = co_await std::move(turn);
    if (!granted || !self)
        co_return;
    if (self->terminating_ || self->isStoppingKernel_) {
        turns->release();
        co_return;
    }
    QDialog* box = dialogs::KernelSetupAlert::show(self->services_->folder.coreDirectory(),
                                                   self->services_->folder.corePath());
    connect(box, &QDialog::finished, turns, &AlertTurns::release);
}

void AppDelegate::registerShortcuts() {
    if (!options_.shortcuts)
        return;
    ShortcutServices services = ShortcutServices::withDesktopDefaults();
    services.appDelegate = []() -> ShortcutActionTarget* { return AppDelegate::shared(); };
    const QPointer<AppDelegate> self(this);
    services.showFailure = [self](const QString& title, const QString& message) {
        if (self)
            controller::detach(withoutAnswer(self->runAlert(controller::noticeAlert(title, message))));
    };
    services.proxyPort = [self] {
        return self ? self->controller_->proxyPort() : profiles::DataFolder().runtimeMixedPort();
    };
    services.webDashboardURL = [] {
        return profiles::ClashConfiguration::webDashboardURL(profiles::RuntimeSecret::shared());
    };
    services.openWebDashboard = [opener = webDashboard_](const QUrl& address) {
        if (opener)
            opener->openDetached(address);
    };
    registerGlobalShortcuts(*options_.shortcuts, std::move(services), appLogSink());
}

void AppDelegate::openNativeDashboard() {
    dashboardLauncher_->open();
}

void AppDelegate::openSettingsWindow() {
    settingsWindows_->openSettingsWindow();
}

void AppDelegate::setupDashboardObservers(const std::function<void()>& checkUpdate) {
    const QPointer<AppDelegate> self(this);
    bridge::ControllerCommandServices commands;
    commands.controller = controller_;
    commands.subscriptions = &profiles::SubscriptionStore::shared();
    commands.notifications = &services_->distributed;
    commands.folder = services_->folder;
    commands.launchTime = [self] { return self && self->launchTime_ ? *self->launchTime_ : QDateTime(); };
    commands.setLaunchAtLogin = [](bool enabled) { LaunchAtLoginManager::shared().setEnabled(enabled); };
    commands.refreshStatusBar = [self] {
        if (self && self->trayShell_) {
            self->trayShell_->updateStatusItem();
            self->trayShell_->rebuildMenu();
        }
    };
    commands.openSettings = [self] {
        if (self)
            self->openSettingsWindow();
    };
    commands.checkUpdate = checkUpdate;
    commands.showFailure = [self](const QString& title, const QString& message) {
        if (self)
            controller::detach(withoutAnswer(self->runAlert(controller::noticeAlert(title, message))));
    };
    commands.openFile = [self](const QString& path) {
        if (self)
            self->openFile(path);
    };
    dashboardCommands_ = std::make_unique<bridge::ControllerCommandHandler>(std::move(commands));
    // An open dashboard follows what the menu shows (profiles, switches, the core's state).
    dashboardCommands_->followControllerState();
    dashboardBridge_ =
        std::make_unique<bridge::DashboardCommandBridge>(services_->distributed, *dashboardCommands_);
}

void AppDelegate::startDeferredTasks() {
    const QPointer<AppDelegate> self(this);
    const QPointer<controller::ClashController> controller(controller_);
    statusPolling_ = std::make_unique<StatusPolling>(
        services_->clock(),
        StatusPollingTarget{
            [controller] { return controller && controller::isConnected(controller->connectionStatus()); },
            [controller]() -> QCoro::Task<void> {
                return controller ? controller->refreshMemory() : []() -> QCoro::Task<void> { co_return; }();
            },
            [controller]() -> QCoro::Task<void> {
                return controller ? controller->refreshConnections()
                                  : []() -> QCoro::Task<void> { co_return; }();
            }});
    statusPolling_->start();

    if (!options_.preferences) {
        ownPreferences_ = std::make_unique<QSettings>();
        options_.preferences = ownPreferences_.get();
    }
    HelperScriptRunner::Options scripts;
    scripts.resourcesDirectory = HelperScriptRunner::installedScriptDirectory();
    scripts.admin =
        options_.helperScriptAdmin ? options_.helperScriptAdmin : std::make_shared<platform::PkexecRunner>();
    scripts.trustCheck = options_.helperScriptTrust;
    helperScripts_ = std::make_unique<HelperScriptRunner>(std::move(scripts));

    HelperOnboardingServices onboarding;
    onboarding.clock = &services_->clock();
    onboarding.defaults = options_.preferences;
    onboarding.scripts = helperScripts_.get();
    onboarding.refreshHelperStatus = [controller]() -> QCoro::Task<void> {
        return controller ? controller->refreshHelperStatus() : []() -> QCoro::Task<void> { co_return; }();
    };
    onboarding.helperNeedsUpdate = [controller] { return controller && controller->helperNeedsUpdate(); };
    onboarding.helperVersion = [controller] {
        return controller ? controller->helperVersion() : std::nullopt;
    };
    onboarding.bundledHelperVersion = [controller] {
        return controller ? controller->bundledHelperVersion() : std::nullopt;
    };
    onboarding.bundledHelperBuild = [controller] {
        return controller ? controller->bundledHelperBuild() : std::nullopt;
    };
    onboarding.showAlert = [self](controller::AlertContent alert) -> QCoro::Task<int> {
        return self ? self->runAlert(std::move(alert)) : []() -> QCoro::Task<int> { co_return -1; }();
    };
    onboarding.waitForCoreStart = [self]() -> QCoro::Task<void> {
        return self ? self->waitForCoreStart() : []() -> QCoro::Task<void> { co_return; }();
    };
    onboarding.coreRan = [controller] {
        return controller && controller::isConnected(controller->connectionStatus());
    };
    onboarding.restartApp = [self] {
        if (self)
            self->restartApp();
    };
    HelperOnboarding::UpdateWindow updateWindow = options_.showHelperUpdateWindow;
    if (!updateWindow) {
        updateWindow = [self](HelperUpdateRequest request) {
            if (self && self->dialogs_)
                self->dialogs_->showHelperUpdateWindow(std::move(request));
        };
    }
    helperOnboarding_ = std::make_unique<HelperOnboarding>(std::move(onboarding), std::move(updateWindow));
    helperOnboarding_->scheduleHelperGuide();
    helperOnboarding_->scheduleHelperVersionCheck();
}

bool AppDelegate::isStatusPollingActive() const {
    return statusPolling_ && statusPolling_->isActive();
}

void AppDelegate::cancelStatusPolling() {
    if (statusPolling_)
        statusPolling_->cancel();
}

// --- termination ---

void AppDelegate::followQuitRequests(QuitSignals& quitSignals) {
    connect(&quitSignals, &QuitSignals::quitRequested, this, [this] { requestTermination(); });
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { sessionEnding(); });
}

void AppDelegate::sessionEnding() {
    logInfo(kApp, QStringLiteral("Session ending"));
    requestTermination();
}

void AppDelegate::requestTermination() {
    switch (applicationShouldTerminate()) {
    case TerminateReply::now:
        proceedWithTermination();
        break;
    case TerminateReply::cancel:
    case TerminateReply::later:
        break;
    }
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    if (terminating_)
        return TerminateReply::cancel;
    if (isRestartingForUpdate_) {
        logInfo(kApp, QStringLiteral("Terminating for update restart"));
        cancelStatusPolling();
        return TerminateReply::now;
    }
    if (isStoppingKernel_)
        return TerminateReply::cancel;
    isStoppingKernel_ = true;
    cancelStatusPolling();
    armQuitDeadline();
    startStopSequence();
    return TerminateReply::later;
}

void AppDelegate::armQuitDeadline() {
    if (!quitDeadline_)
        quitDeadline_ =
            std::make_unique<QuitDeadline>(options_.quitTimeLimit + options_.quitGrace, options_.forceExit);
}

void AppDelegate::abandonOpenDialogs() {
    // An alert's answer could start work the quit is undoing; none is given (the alert reads -1).
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog && dialog->isVisible()) {
            logInfo(kApp, QStringLiteral("Quit closes the open window: ") + dialog->windowTitle());
            dialog->done(QDialog::Rejected);
        }
    }
}

void AppDelegate::startStopSequence() {
    logInfo(kApp, QStringLiteral("Quitting: stopping kernel and restoring network settings"));
    // The dashboard closes with the app instead of staying on a core that is going away.
    services_->distributed.post(bus::dashboard::event::willTerminate);
    abandonOpenDialogs();
    // The core stop and the network restoration run at the same time; the quit goes on when both
    // have ended, or when the time limit runs out, so a hung step cannot keep the app alive.
    auto* wait = new QuitWait(2, options_.quitTimeLimit, this);
    connect(wait, &QuitWait::ended, this, [this, wait](bool timedOut) {
        wait->deleteLater();
        stopSequenceEnded(timedOut);
    });
    const QPointer<QuitWait> guard(wait);
    controller::detach(awaitThenCount(facade_->stopKernel(), guard));
    controller::detach(awaitThenCount(facade_->restoreSystemNetworkSettings(), guard));
}

void AppDelegate::stopSequenceEnded(bool timedOut) {
    if (timedOut) {
        quitTimedOut_ = true;
        logWarning(kApp, QStringLiteral("Quit time limit reached, terminating without waiting further"));
    }
    isStoppingKernel_ = false;
    // The termination goes on from the event loop, after this turn.
    QMetaObject::invokeMethod(this, &AppDelegate::proceedWithTermination, Qt::QueuedConnection);
}

void AppDelegate::proceedWithTermination() {
    if (terminating_)
        return;
    terminating_ = true;
    // The update restart comes here without the stop sequence.
    armQuitDeadline();
    abandonOpenDialogs();
    applicationWillTerminate();
    Q_EMIT terminationProceeding();
    options_.finishTermination();
}

void AppDelegate::applicationWillTerminate() {
    saveRunTime();
}

void AppDelegate::saveRunTime() {
    cancelStatusPolling();
    if (!launchMoment_)
        return;
    IdentitySettingsStore& store = IdentitySettingsStore::shared();
    IdentitySettings identity = store.load();
    const auto elapsed = services_->clock().now() - *launchMoment_;
    identity.totalRunTimeSeconds += std::chrono::duration<double>(elapsed).count();
    store.save(identity);
}

void AppDelegate::restartApp() {
    const QString program = QCoreApplication::applicationFilePath();
    logInfo(kApp, QStringLiteral("App restarting"));
    // The new instance must be able to take the single-instance name.
    if (options_.releaseInstanceName)
        options_.releaseInstanceName();
    const QStringList arguments = QCoreApplication::arguments().mid(1);
    if (!options_.launchDetached(program, arguments)) {
        logError(kApp, QStringLiteral("Failed to restart: could not start ") + program);
        if (options_.claimInstanceName)
            options_.claimInstanceName();
        return;
    }
    // Left without stopping the core or touching the network settings: the new instance adopts
    // the running core.
    const auto exitProcess = options_.exitProcess;
    QTimer::singleShot(0, this, [exitProcess] { exitProcess(0); });
}

void AppDelegate::restartInPlace() {
    if (terminating_ || isStoppingKernel_ || inPlaceRestart_)
        return;
    const bool dashboard = options_.dashboardRunning();
    inPlaceRestart_ = InPlaceRestart{dashboard};
    logInfo(kApp, dashboard ? QStringLiteral("Restarting for the new language, the dashboard with it")
                            : QStringLiteral("Restarting for the new language"));
    requestTermination();
}

// --- what the controller asks of the shell ---

QCoro::Task<int> AppDelegate::runAlert(controller::AlertContent alert) {
    const QPointer<AppDelegate> self(this);
    const QPointer<AlertTurns> turns(alertTurns_);
    const QString key = alert.withdrawKey;
    const quint64 withdrawals = alertWithdrawals_.value(key);
    QCoro::Task<bool> turn = turns->waitForTurn();
    const bool granted = co_await std::move(turn);
    if (!granted || !self)
        co_return -1;
    // A quit under way answers with no button: nothing new opens over it. Nor does a question
    // settled while the alert waited.
    if (terminating_ || isStoppingKernel_ ||
        (!key.isEmpty() && alertWithdrawals_.value(key) != withdrawals)) {
        turns->release();
        co_return -1;
    }
    auto* box = new QMessageBox(QMessageBox::Warning, alert.title, alert.title);
    box->setInformativeText(alert.informativeText);
    QList<QAbstractButton*> buttons;
    for (const QString& text : alert.buttons)
        buttons.append(box->addButton(text, QMessageBox::AcceptRole));
    if (alert.escapeButton >= 0 && alert.escapeButton < buttons.size())
        box->setEscapeButton(buttons[alert.escapeButton]);
    dialogs::fitWindowTitle(box);
    // An alert still open when the app goes goes with it, once all the app owns has gone (the
    // controller and the helper guide among it): the waits on it end where their owners' QPointers
    // read null, and none carries on.
    connect(this, &QObject::destroyed, box, [box] { delete box; });
    if (!key.isEmpty())
        openKeyedAlerts_.insert(key, box);
    box->open();
    // Each alert opens when its turn comes, for something the user did or must know now: in front
    // of the app's other windows and the dashboard, with the keyboard.
    box->raise();
    box->activateWindow();
    const bool answered = co_await AlertAnswer(box, &QDialog::finished);
    // From here on `this` may be gone: only the alert's own state is read.
    if (turns)
        turns->release();
    if (!answered)
        co_return -1;
    if (self && !key.isEmpty() && openKeyedAlerts_.value(key) == box)
        openKeyedAlerts_.remove(key);
    const int index = static_cast<int>(buttons.indexOf(box->clickedButton()));
    box->deleteLater();
    co_return index;
}

std::optional<QString> AppDelegate::helperInstallBlocker() const {
    if (!helperScripts_)
        return i18n::localized(QStringLiteral("helper.install.elsewhere.not_installed"));
    return helperScripts_->installBlocker();
}

void AppDelegate::installHelper() {
    if (helperOnboarding_)
        controller::detach(helperOnboarding_->installHelper());
}

void AppDelegate::withdrawAlerts(const QString& key) {
    if (key.isEmpty())
        return;
    ++alertWithdrawals_[key];
    if (const QPointer<QDialog> open = openKeyedAlerts_.take(key)) {
        logInfo(kApp, QStringLiteral("Alert withdrawn, its question is settled: ") + key);
        open->done(-1);
    }
}

void AppDelegate::openFile(const QString& path) {
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        logWarning(QStringLiteral("UI"), QStringLiteral("Open failed: ") + path);
}

void AppDelegate::rebuildMenu() {
    if (trayShell_)
        trayShell_->rebuildMenu();
}

bool AppDelegate::hasButton() const {
    return trayShell_ && QSystemTrayIcon::isSystemTrayAvailable();
}

void AppDelegate::performClick() {
    if (trayShell_)
        trayShell_->trayIcon().popUpRichMenu(QCursor::pos());
}

} // namespace tarnwick::app

#include "AppDelegate.moc"

#include "moc_AppDelegate.cpp"
