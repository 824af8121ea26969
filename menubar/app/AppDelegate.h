#pragma once
// The tray app as a whole, its composition root: builds the services and the controller, the
// status item and the menu, and owns the parts that run the app: the launch sequence, the quit
// sequence, the alert runner and the dashboard's observers. Relaunches the app after the helper
// has been installed or for a new interface language. One per process, main thread only.

#include "menubar/app/AlertRunner.h"
#include "menubar/app/AppServices.h"
#include "menubar/app/ControllerAdapter.h"
#include "menubar/app/DashboardLauncher.h"
#include "menubar/app/HelperOnboarding.h"
#include "menubar/app/LaunchSequence.h"
#include "menubar/app/QuitSequence.h"
#include "menubar/app/RoutineNotice.h"
#include "menubar/app/SettingsWindowHost.h"
#include "menubar/controller/ClashController.h"
#include "menubar/controller/QuitSteps.h"
#include "menubar/controller/ShellContract.h"
#include "menubar/desktop/ShortcutActionTarget.h"
#include "menubar/desktop/WebDashboardOpener.h"
#include "menubar/shell/TrayShell.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::platform {
class AdminRunner;
class DisplayConnectionWatch;
class GlobalShortcutRegistry;
class SessionBusWatch;
} // namespace tarnwick::platform
namespace tarnwick::bridge {
class ControllerCommandHandler;
}

class QSettings;

namespace tarnwick::app {

class QuitSignals;
class DialogPresenter;
class DashboardObservers;

class AppDelegate final : public QObject,
                          public ShortcutActionTarget,
                          private controller::ControllerShell,
                          private ShortcutStatusItem,
                          private ShortcutMenuBuilder {
    Q_OBJECT
public:
    // The quit waits this long at most for the core stop and the network restoration.
    static constexpr std::chrono::milliseconds kQuitTimeLimit{10'000};
    // After the time limit, this much more for the event loop to end before the process is ended
    // from another thread (a main thread stuck in a call never gets back to the loop).
    static constexpr std::chrono::milliseconds kQuitGrace{5'000};

    using TerminateReply = QuitSequence::Reply;

    struct Options {
        AppServicesOptions services;
        std::chrono::milliseconds quitTimeLimit = kQuitTimeLimit;
        std::chrono::milliseconds quitGrace = kQuitGrace;
        // None: no global shortcuts (tests).
        platform::GlobalShortcutRegistry* shortcuts = nullptr;
        // Ends the event loop once the termination may go on (default: QCoreApplication::exit,
        // which no window can refuse).
        std::function<void()> finishTermination;
        // Ends the process when the quit has not ended it in time; called on another thread
        // (default: _exit with status 1).
        std::function<void(int status)> forceExit;
        // The relaunch: starts a new instance without waiting for it (default: this program
        // with its arguments, detached), and ends this process at once (default: _exit).
        std::function<bool(const QString& program, const QStringList& arguments)> launchDetached;
        std::function<void(int status)> exitProcess;
        // The single-instance name on the session bus: given up before a relaunch, taken back
        // when the relaunch fails. None: nothing to do.
        std::function<void()> releaseInstanceName;
        std::function<void()> claimInstanceName;
        // Whether a dashboard runs (default: one owns the dashboard's session-bus name).
        std::function<bool()> dashboardRunning;

        // The dashboard program (default: TarnwickDashboard next to this program) and how it is
        // started (default: detached).
        QString dashboardExecutable;
        std::function<bool(const QString& program, const QStringList& arguments)> startDashboard;
        // Makes the settings window; none: the app's own.
        SettingsWindowHost::Factory makeSettingsWindow;
        // Opens the helper update window; none: the app's own.
        std::function<void(HelperUpdateRequest)> showHelperUpdateWindow;
        // Runs the helper scripts as root (default: pkexec); the check of the script (default: root
        // owns it and every folder above it).
        std::shared_ptr<platform::AdminRunner> helperScriptAdmin;
        std::function<std::optional<QString>(const QString& path)> helperScriptTrust;
        // The preferences ("hasShownHelperGuide"); none: the app's own.
        QSettings* preferences = nullptr;
    };

    explicit AppDelegate(Options options);
    ~AppDelegate() override;

    // An error that keeps the app from starting (the construction or the launch threw): logged,
    // shown through `show` (an alert in the app), and the exit status to end with.
    static int reportStartFailure(const std::exception& error,
                                  const std::function<void(const QString&)>& show);

    // The launch sequence; returns without waiting for the tasks it starts.
    void applicationDidFinishLaunching();

    // Every quit request goes through here: the menu's quit item, the controller, SIGTERM and the
    // session's end.
    void requestTermination();
    // The desktop session ends: the same quit.
    void sessionEnding();
    // Quits on SIGTERM, SIGINT and SIGHUP, at the end of the desktop session (the session
    // manager's requests, the display's connection or the session bus gone), and on any request
    // to end the event loop that does not come through the quit.
    void followQuitRequests(QuitSignals& quitSignals);
    // The quit when the process ends without another turn of the event loop: the quit's own steps
    // (network settings restored, then the core stopped) run blocking on the calling thread.
    void quitAtOnce(const QString& reason);
    // The time each of the two steps of quitAtOnce may take.
    static constexpr std::chrono::milliseconds kQuitAtOnceStepLimit{3000};
    TerminateReply applicationShouldTerminate();
    // Adds this launch's run time to the identity record.
    void applicationWillTerminate();
    void saveRunTime();
    // Starts a new instance of the app and ends this one without stopping the core.
    void restartApp();
    // The interface language is chosen at start: quits the usual way (the core stopped, the
    // network settings restored, an open dashboard closed), after which main runs the program
    // again in this same process. The new instance opens the dashboard again when it was open.
    void restartInPlace();
    struct InPlaceRestart {
        bool reopenDashboard = false;
    };
    // Asked for by restartInPlace; main reads it once the event loop has ended.
    const std::optional<InPlaceRestart>& inPlaceRestart() const { return inPlaceRestart_; }

    void setRestartingForUpdate(bool on) { quit_->setRestartingForUpdate(on); }
    bool isRestartingForUpdate() const { return quit_->isRestartingForUpdate(); }
    bool isStoppingKernel() const { return quit_->isStoppingKernel(); }
    // The last quit went on because its time limit ran out.
    bool quitTimedOut() const { return quit_->timedOut(); }
    std::optional<QDateTime> launchTime() const { return launchTime_; }

    AppServices& services() { return *services_; }
    controller::ClashController& controller() { return *controller_; }
    ControllerAdapter& facade() { return *facade_; }
    // Empty before launching.
    shell::TrayShell* trayShell() const { return trayShell_.get(); }

    // ShortcutActionTarget.
    ShortcutController& clashController() override { return *facade_; }
    ShortcutStatusItem* statusItem() override { return trayShell_ ? this : nullptr; }
    ShortcutMenuBuilder* menuBuilder() override { return trayShell_ ? this : nullptr; }
    void openNativeDashboard() override;

    // The settings window: one at a time, brought to the front when opened again.
    void openSettingsWindow();
    SettingsWindowHost& settingsWindows() { return *settingsWindows_; }
    // Empty before launching.
    bridge::ControllerCommandHandler* dashboardCommands() const;
    HelperOnboarding* helperOnboarding() const { return launch_->helperOnboarding(); }
    bool isStatusPollingActive() const { return launch_->isStatusPollingActive(); }
    AlertRunner& alerts() { return *alerts_; }
    // The box of routine news (a switch done, a subscription added).
    RoutineNotice& routineNotice() { return *routineNotice_; }

Q_SIGNALS:
    // The launch's core start task has ended (connected or not).
    void coreStartFinished();
    // The quit's stop sequence ended and the termination goes on.
    void terminationProceeding();

protected:
    // A request to end the event loop (QEvent::Quit: the session manager's last word, a quit())
    // becomes this app's quit.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ControllerShell.
    QCoro::Task<int> runAlert(controller::AlertContent alert) override;
    void withdrawAlerts(const QString& key) override;
    bool isQuitting() const override;
    std::optional<QString> helperInstallBlocker() const override;
    void installHelper() override;
    QCoro::Task<bool> openFile(QString path) override;
    void terminate() override { requestTermination(); }
    void rebuildMenu() override;
    // ShortcutStatusItem.
    bool hasButton() const override;
    void performClick() override;

    void setupDashboardObservers(const std::function<void()>& checkUpdate);
    void registerShortcuts();
    // The settings window over the app's services (AppSettingsWindow.cpp).
    QWidget* makeSettingsWindow();
    QuitSequence::Steps quitSteps();
    LaunchServices launchServices();

    Options options_;
    // Its deadline, armed by the first quit request, goes last, so a destructor that hangs is
    // covered too.
    std::unique_ptr<QuitSequence> quit_;
    std::unique_ptr<AppServices> services_;
    std::unique_ptr<controller::ClashController> controller_;
    // What every end that stops the core does: the quit, the quit at once, the update's restart.
    std::unique_ptr<controller::QuitSteps> endSteps_;
    std::unique_ptr<ControllerAdapter> facade_;
    std::unique_ptr<shell::TrayShell> trayShell_;
    std::unique_ptr<DialogPresenter> dialogs_;
    std::unique_ptr<QSettings> ownPreferences_;
    std::unique_ptr<SettingsWindowHost> settingsWindows_;
    std::unique_ptr<DashboardLauncher> dashboardLauncher_;
    QPointer<WebDashboardOpener> webDashboard_;
    std::unique_ptr<DashboardObservers> dashboardObservers_;
    std::unique_ptr<LaunchSequence> launch_;
    std::optional<InPlaceRestart> inPlaceRestart_;
    // The ends of the session that are no signal, followed once followQuitRequests was called.
    std::unique_ptr<platform::DisplayConnectionWatch> displayWatch_;
    std::unique_ptr<platform::SessionBusWatch> sessionBusWatch_;
    // The instance before this one had the dashboard open.
    bool reopenDashboard_ = false;
    // A child: it goes after everything above, and the alerts still open with it.
    AlertRunner* alerts_ = nullptr;
    RoutineNotice* routineNotice_ = nullptr;

    std::optional<QDateTime> launchTime_;
    std::optional<async::Clock::TimePoint> launchMoment_;
};

} // namespace tarnwick::app
