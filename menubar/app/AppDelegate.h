#pragma once
// The tray app as a whole: builds the composition root and the controller, runs the launch
// sequence (status item and menu, starter profile, core start) and the termination (the core
// stopped and the network settings restored before the process ends, within a time limit), and
// relaunches the app after the helper has been installed or for a new interface language. One per
// process, main thread only.

#include "menubar/app/AlertTurns.h"
#include "menubar/app/AppServices.h"
#include "menubar/app/ControllerAdapter.h"
#include "menubar/app/DashboardLauncher.h"
#include "menubar/app/HelperOnboarding.h"
#include "menubar/app/SettingsWindowHost.h"
#include "menubar/app/StatusPolling.h"
#include "menubar/controller/AppDependencyContainer.h"
#include "menubar/controller/ShellContract.h"
#include "menubar/desktop/ShortcutActionTarget.h"
#include "menubar/desktop/WebDashboardOpener.h"
#include "menubar/shell/TrayShell.h"

#include <QDateTime>
#include <QDialog>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::platform {
class AdminRunner;
class GlobalShortcutRegistry;
} // namespace tarnwick::platform
namespace tarnwick::bridge {
class ControllerCommandHandler;
class DashboardCommandBridge;
} // namespace tarnwick::bridge

class QSettings;

namespace tarnwick::app {

class QuitSignals;
class QuitDeadline;
class DialogPresenter;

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

    // What a terminate request answers.
    enum class TerminateReply { now, cancel, later };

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

    // The running delegate once launching has started; none before or after.
    static AppDelegate* shared();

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
    // Quits on SIGTERM, SIGINT and SIGHUP, and at the end of the desktop session.
    void followQuitRequests(QuitSignals& quitSignals);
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

    void setRestartingForUpdate(bool on) { isRestartingForUpdate_ = on; }
    bool isRestartingForUpdate() const { return isRestartingForUpdate_; }
    bool isStoppingKernel() const { return isStoppingKernel_; }
    // The last quit went on because its time limit ran out.
    bool quitTimedOut() const { return quitTimedOut_; }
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
    bridge::ControllerCommandHandler* dashboardCommands() const { return dashboardCommands_.get(); }
    HelperOnboarding* helperOnboarding() const { return helperOnboarding_.get(); }
    bool isStatusPollingActive() const;

Q_SIGNALS:
    // The launch's core start task has ended (connected or not).
    void coreStartFinished();
    // The quit's stop sequence ended and the termination goes on.
    void terminationProceeding();

private:
    // ControllerShell.
    QCoro::Task<int> runAlert(controller::AlertContent alert) override;
    void withdrawAlerts(const QString& key) override;
    std::optional<QString> helperInstallBlocker() const override;
    void installHelper() override;
    void openFile(const QString& path) override;
    void terminate() override { requestTermination(); }
    void rebuildMenu() override;
    // ShortcutStatusItem.
    bool hasButton() const override;
    void performClick() override;

    void setupDashboardObservers(const std::function<void()>& checkUpdate);
    void startDeferredTasks();
    void cancelStatusPolling();
    void startStopSequence();
    // Answers every open alert and dialog with no button, so none holds the quit.
    static void abandonOpenDialogs();
    void armQuitDeadline();
    void stopSequenceEnded(bool timedOut);
    void proceedWithTermination();
    void registerShortcuts();
    // The settings window over the app's services (AppSettingsWindow.cpp).
    QWidget* makeSettingsWindow();
    static QCoro::Task<void> startCore(QPointer<AppDelegate> self);
    static QCoro::Task<void> showKernelSetupAlert(QPointer<AppDelegate> self);
    QCoro::Task<void> waitForCoreStart();

    Options options_;
    // Armed by the first quit request; goes last, so a destructor that hangs is covered too.
    std::unique_ptr<QuitDeadline> quitDeadline_;
    std::unique_ptr<AppServices> services_;
    std::unique_ptr<controller::AppDependencyContainer> dependencyContainer_;
    controller::ClashController* controller_ = nullptr;
    std::unique_ptr<ControllerAdapter> facade_;
    std::unique_ptr<shell::TrayShell> trayShell_;
    std::unique_ptr<DialogPresenter> dialogs_;
    std::unique_ptr<QSettings> ownPreferences_;
    std::unique_ptr<SettingsWindowHost> settingsWindows_;
    std::unique_ptr<DashboardLauncher> dashboardLauncher_;
    QPointer<WebDashboardOpener> webDashboard_;
    std::unique_ptr<bridge::ControllerCommandHandler> dashboardCommands_;
    std::unique_ptr<bridge::DashboardCommandBridge> dashboardBridge_;
    std::unique_ptr<StatusPolling> statusPolling_;
    std::optional<InPlaceRestart> inPlaceRestart_;
    // The instance before this one had the dashboard open.
    bool reopenDashboard_ = false;
    std::unique_ptr<HelperScriptRunner> helperScripts_;
    std::unique_ptr<HelperOnboarding> helperOnboarding_;
    AlertTurns* alertTurns_ = nullptr;
    // Per alert key: how often its alerts were withdrawn, and the one on screen.
    QHash<QString, quint64> alertWithdrawals_;
    QHash<QString, QPointer<QDialog>> openKeyedAlerts_;

    std::optional<QDateTime> launchTime_;
    std::optional<async::Clock::TimePoint> launchMoment_;
    bool coreStartEnded_ = false;
    bool isStoppingKernel_ = false;
    bool isRestartingForUpdate_ = false;
    bool terminating_ = false;
    bool quitTimedOut_ = false;
};

} // namespace tarnwick::app
