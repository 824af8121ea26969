/*
 * Ties the tray app together: it makes the services, the controller and the views, starts the
 * core, and leads the requests to quit or restart to their place. The constructor builds what
 * works without a window; applicationDidFinishLaunching then adds dialogs, tray shell and
 * dashboard observers and starts the core. Callbacks handed to other parts mostly hold a QPointer
 * to the delegate and do nothing once it has gone. Quit requests meet in requestTermination, whose
 * QuitSequence calls back through the steps made in quitSteps.
 */
#include "menubar/app/AppDelegate.h"

#include "common/async/DetachedTask.h"
#include "common/bus/DashboardNotifications.h"
#include "common/error/Error.h"
#include "common/i18n/Localization.h"
#include "common/identity/IdentitySettingsStore.h"
#include "common/images/ImageLoader.h"
#include "common/paths/AppPaths.h"
#include "menubar/api/NotificationNames.h"
#include "menubar/app/DashboardObservers.h"
#include "menubar/app/DialogWiring.h"
#include "menubar/app/QuitSignals.h"
#include "menubar/app/RestartInPlace.h"
#include "menubar/app/WebUISeeding.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/operations/ControllerOperations.h"
#include "menubar/desktop/GlobalShortcuts.h"
#include "menubar/desktop/NotificationService.h"
#include "menubar/dialogs/DialogHost.h"
#include "menubar/foundation/AppSettingsStore.h"
#include "menubar/foundation/IdentityDataService.h"
#include "menubar/foundation/LanguageManager.h"
#include "menubar/foundation/LaunchAtLoginManager.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/RuntimeSecret.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "platform/opener/DesktopOpener.h"
#include "platform/session/DisplayConnectionWatch.h"
#include "platform/session/SessionBusWatch.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QIcon>
#include <QPointer>
#include <QProcess>
#include <QSessionManager>
#include <QSettings>
#include <QTimer>
#include <QUrl>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace tarnwick::app {

namespace {

const QString kApp = QStringLiteral("App");

// Takes the place of an alert when the delegate has gone: -1 is what AlertRunner::run gives for no
// button.
QCoro::Task<int> noAnswer() {
    co_return -1;
}

} // namespace

// The order of the body matters. The option defaults are filled in before quitSteps copies them,
// the language is applied before the parts that show text are made, and the services come before
// the controller, which the end steps, the adapter and the launch sequence all take. The alerts
// are made before quit_, so their test for a running quit checks that pointer first.
AppDelegate::AppDelegate(Options options)
    : options_(std::move(options))
    , alerts_(new AlertRunner([this] { return quit_ && quit_->isUnderWay(); }, this))
    , routineNotice_(new RoutineNotice(this)) {
    // exit(), not quit(): an open window may refuse a quit, and nothing may hold this one.
    if (!options_.finishTermination)
        options_.finishTermination = [] { QCoreApplication::exit(0); };
    if (!options_.forceExit) {
        options_.forceExit = [](int status) {
            // _exit runs no exit handlers and flushes no stdio buffers, so what is still waiting
            // for stdout is written out by hand.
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
    // The sequence gets its own copy of finishTermination and forceExit, so both must be set by
    // now. The steps that use the services, the alerts or the launch sequence look them up through
    // `this` when they run, which is why those made further down may still be missing here.
    quit_ = std::make_unique<QuitSequence>(quitSteps());
    connect(quit_.get(), &QuitSequence::terminationProceeding, this, &AppDelegate::terminationProceeding);
    // Taken at once, so neither the core nor the dashboard inherits the marker.
    reopenDashboard_ = takeReopenDashboardRequest();

    // What the shared stores and paths report goes to this app's log.
    routeSharedReportsToLog();
    // The chosen language must be in place before any text is looked up.
    LanguageManager::applyLanguageAtLaunch();
    services_ = std::make_unique<AppServices>(options_.services);
    // The one place the tray's controller, and with it every client of the core, is made.
    controller_ = std::make_unique<controller::ClashController>(services_->controllerServices(this));
    endSteps_ = std::make_unique<controller::QuitSteps>(*controller_);
    facade_ = std::make_unique<ControllerAdapter>(*controller_, profiles::SubscriptionStore::shared());
    // launchServices passes on plain pointers to the controller, the services and the alerts, so
    // all three must exist before this line.
    launch_ = std::make_unique<LaunchSequence>(launchServices());
    connect(launch_.get(), &LaunchSequence::coreStartFinished, this, &AppDelegate::coreStartFinished);
    // Filled in only when the caller gave no factory of its own, and before the window host takes
    // its copy.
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
        [this](const QString& title, const QString& text) { alerts_->notify(title, text); }});
    logDebug(kApp, QStringLiteral("Architecture: DI"));
}

// Takes the parts down by hand, in the reverse of the direction in which they use each other,
// instead of leaving it to the order of the members.
AppDelegate::~AppDelegate() {
    // Nothing may reach the controller or the views from here on.
    dashboardObservers_.reset();
    // The quit steps and saveRunTime test launch_ for null, so they pass over it after this.
    launch_.reset();
    // The views go before the controller they show.
    trayShell_.reset();
    // The menu hooks watch the presenter through a QPointer of their own and find it null from
    // here on.
    dialogs_.reset();
}

// Shows the user a translated message with the error's description, while the log gets the fuller
// text of logTextOf. The result is 1 in every case, a failure status for the caller to end with.
int AppDelegate::reportStartFailure(const std::exception& error,
                                    const std::function<void(const QString&)>& show) {
    // The pointer form of the cast gives null for an exception of another type, whose what() is
    // then used.
    const auto* typed = dynamic_cast<const Error*>(&error);
    const QString description =
        QString::fromStdString(typed ? typed->description() : std::string(error.what()));
    logError(kApp, QStringLiteral("Cannot start: ") + QString::fromStdString(logTextOf(error)));
    show(i18n::localized(QStringLiteral("app.start_failed")).arg(description));
    return 1;
}

// Runs the start in an order the later steps rely on: the dialogs exist before the menu hooks that
// call them, the web dashboard opener before the shortcuts that capture it, and the profile is in
// place and the listeners connected before the core is started.
void AppDelegate::applicationDidFinishLaunching() {
    // Two records of the same instant: the date is what the dashboard commands report as launch
    // time, while the moment is compared with a later reading of the same clock in saveRunTime.
    launchTime_ = QDateTime::currentDateTime();
    launchMoment_ = services_->clock().now();
    // A tray app: no window keeps it alive, and none ends it.
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/app-icon.svg")));
    logInfo(kApp, QStringLiteral("App starting"));

    IdentityDataService::shared().recordLaunch();
    extractWebUI(services_->folder.webUIDirectory(), services_->resources.webUIDirectory());
    services_->validator.initializeGeoFiles();
    async::runDetached(NotificationService::shared().requestPermission(), QStringLiteral("App"),
                       QStringLiteral("Notification permission request"), controller::errorTextualForm);

    // Status item, menu and bindings.
    const QPointer<AppDelegate> self(this);
    // These callbacks go through the delegate, not straight to the alerts or the menu, so each
    // checks that it still exists before it reaches for a member.
    dialogs_ = std::make_unique<DialogPresenter>(DialogServices{
        .controller = *controller_,
        .endSteps = *endSteps_,
        .folder = services_->folder,
        .rebuildMenu =
            [self] {
                if (self)
                    self->rebuildMenu();
            },
        .showRoutineNotice =
            [self](const QString& title, const QString& text, const QString& identifier) {
                if (self)
                    self->routineNotice_->show(title, text, identifier);
            },
        .requestTermination =
            [self] {
                if (self)
                    self->requestTermination();
            },
        .terminateForUpdate =
            [self] {
                if (!self)
                    return;
                // Set before the request, so the mark is already there for whatever the quit does
                // at once.
                self->setRestartingForUpdate(true);
                self->requestTermination();
            },
    });
    // A pointer of its own is needed beside `self`: the destructor resets the dialogs while the
    // delegate itself still exists, so a check of `self` alone would not tell that they have gone.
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
            self->alerts_->notify(title, message);
    };
    // A post the desktop did not take (no service, or one that cannot start) is said in the app;
    // the crash is said there by the controller already. Routine news asks nothing: it goes to a
    // box without modality that never holds up an alert; a failure gets an alert of its own.
    NotificationService::shared().setFallback(
        [self](const QString& title, const QString& body, const QString& identifier) {
            if (!self || identifier == QLatin1String("kernel.crashed"))
                return;
            // A scheduled check's success (one at every start) stops nobody: the log and the
            // menu's figures say it.
            if (NotificationService::isBackgroundNews(identifier)) {
                logInfo(kApp, QStringLiteral("Notification left to the log: ") + identifier);
                return;
            }
            // Background news has returned above, so an identifier that both tests accept stays in
            // the log and opens no box.
            if (NotificationService::isRoutineNews(identifier)) {
                logInfo(kApp, QStringLiteral("Notification shown in the app: ") + identifier);
                self->routineNotice_->show(title, body, identifier);
                // A question the user must answer stays in front of the news.
                self->alerts_->raiseOpen();
                return;
            }
            // A routine notice that this news brings to an end is taken away before the alert
            // opens, so the two do not stand side by side.
            self->routineNotice_->withdraw(NotificationService::routineNewsEndedBy(identifier));
            self->alerts_->notify(title, body);
        });
    // The web dashboard's failures in the app's alerts, its "Copy" on the clipboard.
    WebDashboardOpener::Options webDashboard;
    webDashboard.clock = &services_->clock();
    webDashboard.ask = [self](const QString& title, const QString& text, const QStringList& buttons) {
        // The index of the last button goes along with the alert: 1 for two buttons, and -1 for an
        // empty list, which AlertRunner::run skips because it checks the range of both button
        // indexes.
        return self ? self->alerts_->run({title, text, buttons, static_cast<int>(buttons.size()) - 1})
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
        // While the delegate lives the controller answers; after that only the runtime
        // configuration in the data folder is left to ask.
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
    // The tray shell received the hooks by copy, so checkUpdate is still intact here. The menu and
    // the dashboard's command thus start the same update check.
    setupDashboardObservers(hooks.windows.checkUpdate);

    logDebug(kApp, QStringLiteral("Loading config"));
    // The default configuration goes in before the selected profile is synced, and both are done
    // before startCore below.
    controller_->profileSync().injectDefaultConfigIfNeeded();
    controller_->profileSync().syncSelectedProfile(controller_->enhancedModeSettings().managed);

    // Connected before startCore, so a missing core reported during the start already leads to the
    // offer to set it up.
    connect(&services_->bus, &bus::NotificationBus::posted, this,
            [self](const QString& name, const QVariantMap&) {
                if (self && name == notification::kernelNotInstalled)
                    self->launch_->offerCoreSetup();
            });

    logInfo(kApp, QStringLiteral("Starting kernel"));
    launch_->startCore();
    launch_->startDeferredTasks();
    registerShortcuts();
    // There may be no update checker; the start then goes on without a check. Otherwise the check
    // runs detached and its failures do not hold up the launch.
    if (update::UpdateChecker* checker = dialogs_->updateChecker())
        async::runDetached(checker->checkForUpdates(), QStringLiteral("Update"),
                           QStringLiteral("Update check"), controller::errorTextualForm);
    if (reopenDashboard_) {
        // Cleared before the opening, so one request for the dashboard is answered once.
        reopenDashboard_ = false;
        logInfo(kApp, QStringLiteral("Opening the dashboard again after the restart"));
        dashboardLauncher_->open();
    }
}

// Does nothing when the options carry no shortcut backend. It has to run after webDashboard_ is
// made, because the opener is captured by value here and a later assignment would not reach the
// registered shortcut.
void AppDelegate::registerShortcuts() {
    if (!options_.shortcuts)
        return;
    ShortcutServices services = ShortcutServices::withDesktopDefaults();
    const QPointer<AppDelegate> self(this);
    // Gives null once the delegate has gone, so the target is looked up at each use and not
    // stored.
    services.appDelegate = [self]() -> ShortcutActionTarget* { return self.data(); };
    services.showFailure = [self](const QString& title, const QString& message) {
        if (self)
            self->alerts_->notify(title, message);
    };
    services.proxyPort = [self] {
        return self ? self->controller_->proxyPort() : profiles::DataFolder().runtimeMixedPort();
    };
    // The address is made anew at each call, so it follows the runtime secret instead of keeping
    // the one from the start.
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

// Gathers what the dashboard's commands need and hands it to the observers. The controller, the
// subscription store and the notifications go in as plain pointers, so the observers must end
// before the controller and the services do; the destructor resets them first.
void AppDelegate::setupDashboardObservers(const std::function<void()>& checkUpdate) {
    const QPointer<AppDelegate> self(this);
    bridge::ControllerCommandServices commands;
    commands.controller = controller_.get();
    commands.subscriptions = &profiles::SubscriptionStore::shared();
    commands.notifications = &services_->distributed;
    commands.folder = services_->folder;
    // An invalid QDateTime stands for no launch time, either because the launch has not been
    // recorded or because the delegate has gone.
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
            self->alerts_->notify(title, message);
    };
    commands.openFile = [](QString path) {
        return platform::openWithDesktopOrLog(QUrl::fromLocalFile(path));
    };
    dashboardObservers_ = std::make_unique<DashboardObservers>(std::move(commands));
}

// Null until applicationDidFinishLaunching has set up the observers, and again once the destructor
// has reset them.
bridge::ControllerCommandHandler* AppDelegate::dashboardCommands() const {
    return dashboardObservers_ ? &dashboardObservers_->commands() : nullptr;
}

// Called from the constructor, before the dialogs and the tray shell exist. Whatever needs those
// is therefore wrapped in a callback that looks for them when it is called.
LaunchServices AppDelegate::launchServices() {
    if (!options_.preferences) {
        // The launch sequence gets a plain pointer either way. Settings made here stay owned by
        // the delegate, while those passed in the options remain the caller's and must outlive it.
        ownPreferences_ = std::make_unique<QSettings>();
        options_.preferences = ownPreferences_.get();
    }
    const QPointer<AppDelegate> self(this);
    LaunchServices launch;
    launch.controller = controller_.get();
    launch.services = services_.get();
    launch.alerts = alerts_;
    launch.preferences = options_.preferences;
    launch.helperScriptAdmin = options_.helperScriptAdmin;
    launch.helperScriptTrust = options_.helperScriptTrust;
    launch.showHelperUpdateWindow = options_.showHelperUpdateWindow;
    // A window given in the options takes precedence over the dialogs' own.
    if (!launch.showHelperUpdateWindow) {
        launch.showHelperUpdateWindow = [self](HelperUpdateRequest request) {
            // The dialogs are tested as well as the delegate: a request may come before they are
            // made or after they are reset, and is then dropped.
            if (self && self->dialogs_)
                self->dialogs_->showHelperUpdateWindow(std::move(request));
        };
    }
    launch.restartApp = [self] {
        if (self)
            self->restartApp();
    };
    return launch;
}

// --- termination ---

void AppDelegate::followQuitRequests(QuitSignals& quitSignals) {
    connect(&quitSignals, &QuitSignals::quitRequested, this, [this] { requestTermination(); });
    // The cast gives null when the application is not a GUI one; there is then no session manager
    // signal to follow, and the other sources still work.
    if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(gui, &QGuiApplication::commitDataRequest, this,
                [this](QSessionManager&) { sessionEnding(); });
    // Installed on the application object, the filter sees the events of other objects too, which
    // is why eventFilter compares `watched` before it acts.
    QCoreApplication::instance()->installEventFilter(this);
    // A logout on a bare window manager ends the display, and with it often the session bus.
    displayWatch_ = std::make_unique<platform::DisplayConnectionWatch>();
    connect(displayWatch_.get(), &platform::DisplayConnectionWatch::ended, this, [this] {
        logWarning(kApp, QStringLiteral("The connection to the display has ended"));
        sessionEnding();
    });
    // Without its bus the app can no longer be reached, and a new session's Tarnwick would take
    // over the core.
    sessionBusWatch_ = std::make_unique<platform::SessionBusWatch>(QDBusConnection::sessionBus());
    connect(sessionBusWatch_.get(), &platform::SessionBusWatch::ended, this, [this] {
        logWarning(kApp, QStringLiteral("The session bus has gone"));
        sessionEnding();
    });
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        // The quit ends the event loop itself (QCoreApplication::exit, no Quit event) once the
        // core is stopped and the network settings are restored.
        logInfo(kApp, QStringLiteral("Quit requested by the system"));
        requestTermination();
        // Swallowed here: passed on, the event would end the loop before the quit steps had run.
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// The short way out: it runs the end steps on the calling thread, within kQuitAtOnceStepLimit,
// without the QuitSequence and its announcement. It does not end the process; that is left to the
// caller. Without a controller there is nothing to stop or restore.
void AppDelegate::quitAtOnce(const QString& reason) {
    if (!controller_)
        return;
    logWarning(kApp, QStringLiteral("Quitting at once (") + reason +
                         QStringLiteral("): restoring network settings and stopping kernel"));
    endSteps_->runBlocking(kQuitAtOnceStepLimit);
}

void AppDelegate::sessionEnding() {
    logInfo(kApp, QStringLiteral("Session ending"));
    requestTermination();
}

void AppDelegate::requestTermination() {
    quit_->request();
}

AppDelegate::TerminateReply AppDelegate::applicationShouldTerminate() {
    return quit_->shouldTerminate();
}

// Describes to the QuitSequence what each step does here; when and in which order they run is the
// sequence's business. The limits and the two exit functions are copied, so changing options_
// afterwards has no effect on a sequence already made.
QuitSequence::Steps AppDelegate::quitSteps() {
    QuitSequence::Steps steps;
    steps.timeLimit = options_.quitTimeLimit;
    steps.grace = options_.quitGrace;
    steps.announce = [this] { services_->distributed.post(bus::dashboard::event::willTerminate); };
    steps.cancelPolling = [this] {
        // The sequence is made before launch_ and may outlast it, since the destructor resets
        // launch_ by hand.
        if (launch_)
            launch_->cancelStatusPolling();
    };
    steps.stopCore = [this] { return endSteps_->stopCore(); };
    steps.restoreNetwork = [this] { return endSteps_->restoreNetwork(); };
    steps.settleAlerts = [this] { alerts_->settleForQuit(); };
    steps.willTerminate = [this] { applicationWillTerminate(); };
    steps.finishTermination = options_.finishTermination;
    steps.forceExit = options_.forceExit;
    return steps;
}

void AppDelegate::applicationWillTerminate() {
    saveRunTime();
}

void AppDelegate::saveRunTime() {
    if (launch_)
        launch_->cancelStatusPolling();
    // Empty when the launch was never reached, in which case there is no time to add.
    if (!launchMoment_)
        return;
    IdentitySettingsStore& store = IdentitySettingsStore::shared();
    // Loaded afresh and saved whole, so the other identity settings keep their stored values.
    IdentitySettings identity = store.load();
    const auto elapsed = services_->clock().now() - *launchMoment_;
    identity.totalRunTimeSeconds += std::chrono::duration<double>(elapsed).count();
    store.save(identity);
}

// Starts a second instance and leaves this one without the quit sequence. The single-instance name
// is given up first and claimed back if the start fails, so that an app which stays running holds
// it again.
void AppDelegate::restartApp() {
    const QString program = QCoreApplication::applicationFilePath();
    logInfo(kApp, QStringLiteral("App restarting"));
    // The new instance must be able to take the single-instance name.
    if (options_.releaseInstanceName)
        options_.releaseInstanceName();
    // The first argument is the program's own name, which launchDetached gets separately; only
    // what follows is handed on.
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
    // Posted to the event loop, so the caller's code finishes before the process ends. The
    // function was copied above, so the call does not read options_ any more.
    QTimer::singleShot(0, this, [exitProcess] { exitProcess(0); });
}

// Only records the wish to restart and asks for an ordinary quit; nothing is launched here. A call
// during a quit, or after a restart has been recorded, changes nothing.
void AppDelegate::restartInPlace() {
    if (quit_->isUnderWay() || inPlaceRestart_)
        return;
    // Asked before the quit begins, because the quit announces itself to the dashboard, which may
    // be closed by the time the answer is needed.
    const bool dashboard = options_.dashboardRunning();
    inPlaceRestart_ = InPlaceRestart{dashboard};
    logInfo(kApp, dashboard ? QStringLiteral("Restarting for the new language, the dashboard with it")
                            : QStringLiteral("Restarting for the new language"));
    requestTermination();
}

// --- what the controller asks of the shell ---

QCoro::Task<int> AppDelegate::runAlert(controller::AlertContent alert) {
    return alerts_->run(std::move(alert));
}

std::optional<QString> AppDelegate::helperInstallBlocker() const {
    return launch_->helperInstallBlocker();
}

void AppDelegate::installHelper() {
    // Without an onboarding object the request is dropped. Otherwise the installation runs
    // detached, and this returns before it has finished.
    if (HelperOnboarding* onboarding = launch_->helperOnboarding())
        async::runDetached(onboarding->installHelper(), QStringLiteral("App"),
                           QStringLiteral("Helper install"), controller::errorTextualForm);
}

void AppDelegate::withdrawAlerts(const QString& key) {
    alerts_->withdraw(key);
}

bool AppDelegate::isQuitting() const {
    // The signal may reach the core and this app at once (Ctrl+C in the terminal), and the core's
    // end be seen before the signal's quit request.
    return quit_->isUnderWay() || quit_->isTerminating() || QuitSignals::signalReceived();
}

QCoro::Task<bool> AppDelegate::openFile(QString path) {
    return platform::openWithDesktopOrLog(QUrl::fromLocalFile(path));
}

// Without effect before the tray shell is made and after it has been reset, so callers need not
// know how far the launch has come.
void AppDelegate::rebuildMenu() {
    if (trayShell_)
        trayShell_->rebuildMenu();
}

// Asks the desktop at each call, since a tray may appear or go while the app runs.
bool AppDelegate::hasButton() const {
    return trayShell_ && QSystemTrayIcon::isSystemTrayAvailable();
}

// There is no click event to take a position from, so the menu opens where the pointer is.
void AppDelegate::performClick() {
    if (trayShell_)
        trayShell_->trayIcon().popUpRichMenu(QCursor::pos());
}

} // namespace tarnwick::app

#include "moc_AppDelegate.cpp"
