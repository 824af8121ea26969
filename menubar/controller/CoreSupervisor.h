#pragma once
// The core's supervision: bringing it up (adopting a core that already answers, else launching it
// with the selected profile or the minimal configuration), the connection to it, its restarts and
// stops, the reaction to a core that ended by itself, and the alerts that explain a launch that
// failed. Main thread only.

#include "common/settings/AdvanceSettings.h"
#include "menubar/controller/AlertTexts.h"
#include "menubar/controller/ControllerEnvironment.h"
#include "menubar/controller/ControllerTasks.h"
#include "menubar/controller/operations/CoreAlerts.h"
#include "menubar/controller/operations/CoreRunControl.h"
#include "menubar/core/KernelManager.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::test {
struct CoreRunStateSeam;
}

namespace tarnwick::controller {

class LiveData;
class ProfileSync;
class ProxyRouting;

class CoreSupervisor : public CoreRunControl, public CoreAlerts {
public:
    // Makes the core process manager.
    CoreSupervisor(ControllerEnvironment& env, ProfileSync& profiles, ProxyRouting& routing, LiveData& live);
    ~CoreSupervisor() override;
    CoreSupervisor(const CoreSupervisor&) = delete;
    CoreSupervisor& operator=(const CoreSupervisor&) = delete;

    // Why the administrator prompt for the enhanced mode core appears, in the user's language.
    static QString enhancedModePrivilegeReason();

    core::KernelManager* coreManager() const { return coreManager_.get(); }
    bool hasCoreManager() const override { return coreManager_ != nullptr; }
    // The core runs: the PID file's process answers signal 0, else the launched child runs.
    bool isCoreRunning() const override;
    bool isRestartingCore() const { return isRestartingCore_; }
    // A start (any door's) is under way.
    bool isStartingCore() const { return startGate_.isBusy(); }
    // A start or restart is under way, or waits for its turn.
    bool isLaunching() const override {
        return startGate_.isBusy() || isRestartingCore_ || launchesWaiting_ > 0;
    }
    // The menu's (or the quit's) stop is under way.
    bool isStoppingCore() const { return stopGate_.isBusy(); }
    QCoro::Task<void> untilLaunchesEnd() override;
    // The mixed port the core listens on: that of the configuration it was launched with (or,
    // for an adopted core, the one it reported); without one, the runtime configuration's.
    int proxyPort() const;
    std::optional<int> runningMixedPort() const override { return runningMixedPort_; }
    void noteConfigurationReloaded() override;
    std::shared_ptr<api::ClashAPIClient> apiClient() const override { return env_.apiClient(); }

    // --- start and connection ---
    // The one door to a launch: a start while another start, a restart or a stop is under way
    // waits for it (and joins a restart that brought the core up) instead of launching a second
    // core. Like every operation that brings the core up, it ends a wait for the network.
    QCoro::Task<void> startCore() override;
    QCoro::Task<void> connectToCore() override;
    QCoro::Task<bool> connectToExistingCore();
    QCoro::Task<void> forceCleanupCore();
    void scheduleBackgroundTask();
    void scheduleSubscriptionUsageRefresh();

    // --- restart, stop and exit ---
    // One restart runs at a time, never beside a start or a stop. A restart asked for while one
    // runs is not lost: all such requests share one more restart after it (validating when any of
    // them asked to), and each caller resumes when the restart that covers its request has ended.
    // It ends a wait for the network as a start does.
    QCoro::Task<void> restartCore(RestartValidation validation) override;
    // A start the user asked for, whichever door it came through (the menu, the dashboard, the
    // stopped core's box, the retry after a port conflict): it ends a wait for the network and
    // brings back what the last stop kept, the enhanced mode before the launch and the system
    // proxy after it (through the hooks below).
    QCoro::Task<void> startAsUser();
    // What the controller wires for the start as the user: the kept enhanced mode and system
    // proxy turned on again.
    std::function<void()> enhancedModeWanted;
    std::function<void()> systemProxyWanted;
    // The stop the user asked for (the menu's): what is on now is kept for the next start as the
    // user, the core stops, then the system proxy and the enhanced mode go off (through the hooks
    // below), so nothing points at a port no one listens on.
    QCoro::Task<void> stopAsUser();
    std::function<void()> systemProxyUnwanted;
    std::function<void()> enhancedModeUnwanted;
    // A start or restart came up with a configuration generated before the advanced settings
    // last saved (the dashboard's reload came while no core answered): the controller reloads.
    std::function<void()> reloadWanted;
    // A restart launches its core on another mixed port than the one it replaced: the system
    // proxy, when on, points at it as the launch begins, not after the restart's connection.
    std::function<void()> proxyPortMoved;
    // The user's start when no core runs, else a validated restart.
    QCoro::Task<void> restartOrStartCore();
    QCoro::Task<void> stopCore();
    // Stops the recorded core with this reason for an administrator prompt; throws its error.
    QCoro::Task<void> stopCoreProcess(QString privilegeReason) override;
    QCoro::Task<bool> elevatedLaunchAvailable() override;
    void handleCoreTerminatedNotification(const QVariantMap& userInfo);
    // `killedBySignal`: the code is the number of the signal that ended the core.
    QCoro::Task<void> handleCoreTermination(std::optional<qint32> exitCode, bool killedBySignal = false);

    // --- start-failure, port-conflict and crash alerts ---
    QCoro::Task<void> showConfigErrorAlert(QString message, std::optional<QString> path) override;
    // True when the user asked to retry the start (the first button); false when no alert was
    // shown or it was closed another way.
    QCoro::Task<bool> showPortConflictAlert(QList<PortConflict> conflicts);
    // The ports the running core could not take, from what it logged since its launch or, for a
    // configuration it reloaded, since byte `logFrom`: one alert, which replaces an older one;
    // none (and the older one closed) when every port was free.
    QCoro::Task<void> checkPartialPortConflicts(std::optional<qint64> logFrom = std::nullopt);
    QCoro::Task<void> checkPortConflictsAfterReload(qint64 coreLogFrom) override {
        return checkPartialPortConflicts(coreLogFrom);
    }
    bool portsTakenAtLastCheck() const override { return portsTaken_; }
    QCoro::Task<void> diagnoseCoreCrash();
    // The file at the core's path cannot run here (the packed download, another machine's build).
    QCoro::Task<void> showCoreFileAlert(core::CoreFileKind kind);
    // The core ended on its own: the reason, and a button that starts it again.
    QCoro::Task<void> showCoreStoppedAlert(QString reason);
    QCoro::Task<void> showNoticeAlert(QString title, QString message) override;
    QCoro::Task<void> showEnhancedModeUnavailableAlert() override;

    // --- what happened, for the run state this part alone decides ---
    QCoro::Task<void> verifyConnection() override;
    void noteStoppedForNetwork() override;
    bool waitsForNetwork() const override { return waitsForNetwork_; }
    quint64 networkLosses() const override { return networkLosses_; }
    RestoreAfterStop takeForRestart() override;
    void noteLogLevel(const QString& level) override { publishLogLevel(level); }

private:
    // Tests set the run state directly to drive what follows it.
    friend struct test::CoreRunStateSeam;

    // --- the core's run state, written here only ---
    void publishStatus(const api::ConnectionStatus& status);
    void publishEnabled(bool enabled);
    void publishVersion(const std::optional<QString>& version);
    void publishLogLevel(const QString& level);

    // The user stops the core: what is on now is kept for the next start as the user. A stop for
    // a lost network that waited is the user's stop from now on.
    void rememberForManualStop();
    // The run state a "/version" check leaves (`versionCheckOutcome`), the one rule for it.
    void applyVersionCheck(const VersionCheckOutcome& outcome);
    bool elevatedLaunch() const;
    // Whether the selected profile can be launched; `synchronise` writes its runtime configuration
    // first (a restart finds it in place: whoever asked for it put it there, tested).
    QCoro::Task<bool> prepareFullLaunch(bool synchronise = true);
    // A core this controller launched does not answer: it is stopped as the menu's stop does.
    QCoro::Task<void> stopUnansweredCore();
    // The statistics service, and the location service when its database is open. Its callers
    // do not wait for it: the service waits in the background for a file another program holds.
    QCoro::Task<void> startStatisticsServices(std::shared_ptr<api::ClashAPIClient> client);
    QCoro::Task<void> runStartSequence();
    // A start or restart that reaches its launch after the quit began launches nothing; logged.
    bool abandonedForQuit(const QString& what) const;
    // A core launched while the quit began is stopped again.
    QCoro::Task<void> stopIfLaunchedDuringQuit();
    // The socket of this launch in the runtime folder checked now; throws when none can be trusted.
    void useCheckedSocketPath();
    QCoro::Task<void> launchCore(bool full);
    QCoro::Task<void> handleFirstLaunchFailure(std::exception_ptr error);
    QCoro::Task<void> reportStartFailure(std::exception_ptr error, std::exception_ptr retryError);
    // Records what a launch starts from: the core log's end and the configuration's mixed port.
    void noteLaunch(bool full);
    // Once a start or restart has ended with the core connected: asks for a reload when the
    // advanced settings saved now are not those the core was launched with.
    void reloadIfAdvanceSettingsChanged();
    QList<PortConflict> portConflictsInCoreLog(qsizetype lines) const;
    // A core launched after a refused profile was reported runs: that report is settled.
    void settleAlertsOfEarlierLaunches();
    // In the last `lines` of what the core logged since it was launched (or since byte `from`).
    QList<LogPortConflict> coreLogConflictsSinceLaunch(qsizetype lines,
                                                       std::optional<qint64> from = std::nullopt) const;
    QCoro::Task<void> restartOnce(bool skipValidation);
    OperationGate& waitersOfRestart(quint64 run) {
        return run % 2 ? oddRestartWaiters_ : evenRestartWaiters_;
    }
    QCoro::Task<void> handleRestartFailure(std::exception_ptr error);
    // The one alert for a launch that failed, from what this launch wrote to the core's log: the
    // taken ports, else the refused configuration, else the known cause, else the core's end.
    // Returns whether the user asked to close the other programs and try again.
    QCoro::Task<bool> explainFailedLaunch(std::exception_ptr error, QString status);
    static QCoro::Task<void> explainRestartFailure(PartGuard<CoreSupervisor> self, std::exception_ptr error,
                                                   QString status);
    QCoro::Task<void> refreshAfterRestart();
    QCoro::Task<void> stopCoreInGate();
    QCoro::Task<void> restartWhenFree(bool skipValidation);
    // An operation that brings the core up begins: a wait for the network ends here, and what the
    // network's stop kept comes back once the core answers (`finishLaunchOperation`).
    void endNetworkWait();
    // A start or restart has ended: what the ended wait kept is brought back when the core
    // answers, or kept again when the network went meanwhile; then the reload check.
    void finishLaunchOperation();
    void setRestarting(bool restarting);

    static QCoro::Task<void> startBackgroundTaskLater(PartGuard<CoreSupervisor> self, async::Clock* clock,
                                                      async::CancellationToken lifetime);
    static QCoro::Task<void> subscriptionUsageRefreshLater(PartGuard<CoreSupervisor> self,
                                                           async::Clock* clock,
                                                           profiles::SubscriptionManager* manager,
                                                           async::CancellationToken lifetime);

    ControllerEnvironment& env_;
    StateWriter<CoreRunState> state_{env_.state.claim<CoreRunState>()};
    ProfileSync& profiles_;
    ProxyRouting& routing_;
    LiveData& live_;
    std::unique_ptr<core::KernelManager> coreManager_;

    bool isRestartingCore_ = false;
    // Restarts run so far, the one under way included.
    quint64 restartRuns_ = 0;
    // A restart was asked for during the one under way; it validates when any request did.
    bool restartQueued_ = false;
    bool queuedRestartValidates_ = false;
    // The mixed port of the configuration the running core was launched with; none when not
    // known (the runtime configuration's is used then).
    std::optional<int> runningMixedPort_;
    // Where the core's log stood when the core was last launched: older lines are another run's.
    qint64 coreLogStart_ = 0;
    // The last launch ran the selected profile (not the minimal configuration).
    bool launchedFull_ = false;
    // The advanced settings of the runtime configuration the last full launch read; none when
    // not known (an adopted core, the minimal configuration).
    std::optional<AdvanceSettings> launchedAdvanceSettings_;
    // The port check after the last launch or reload found ports the core could not take.
    bool portsTaken_ = false;
    // Launches so far, and the one that ran (or failed) when a refused profile was last reported.
    quint64 launches_ = 0;
    std::optional<quint64> configErrorLaunch_;

    // One core start at a time; later callers wait for it.
    OperationGate startGate_{&env_.owner()};
    // The start failed on a taken port and the user asked for another try once the gate is free.
    bool startRetryRequested_ = false;
    // The launched core ended while a start or restart waited for it: that operation explains it.
    std::optional<QString> endedDuringLaunch_;
    // What the last stop (the menu's or the network's) found on, until a start takes it.
    RestoreAfterStop restoreAfterStop_;
    bool waitsForNetwork_ = false;
    quint64 networkLosses_ = 0;
    // What a wait for the network kept, taken by an operation other than the user's start.
    RestoreAfterStop restoreWhenUp_;
    // Busy while a restart runs (`isRestartingCore_`), and while the menu's stop runs.
    OperationGate restartGate_{&env_.owner()};
    OperationGate stopGate_{&env_.owner()};
    // Starts and restarts waiting for a stop, a start or a restart to end before theirs.
    int launchesWaiting_ = 0;
    // Callers waiting for the restart of an odd or even run number (see restartCore).
    OperationGate oddRestartWaiters_{&env_.owner()};
    OperationGate evenRestartWaiters_{&env_.owner()};
};

} // namespace tarnwick::controller
