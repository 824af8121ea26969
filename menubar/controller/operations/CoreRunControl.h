#pragma once
// The core's run as the operations drive it: start, connection, restart and stop, the port check
// after a reload, what a stop remembers for the restart that follows. The core's run state is
// decided by the part that implements it (`CoreSupervisor`) alone: the operations say what
// happened, it decides what that means. Main thread only.

#include "menubar/api/ControllerRecords.h"
#include "menubar/controller/state/RestartValidation.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <exception>
#include <memory>
#include <optional>

namespace tarnwick::api {
class ClashAPIClient;
}

namespace tarnwick::controller {

// What was on when the core was stopped (from the menu, or for a lost network), for the start
// that follows.
struct RestoreAfterStop {
    bool systemProxyOn = false;
    bool enhancedModeOn = false;

    bool operator==(const RestoreAfterStop&) const = default;
};

// The run state a "/version" check leaves: an answer connects and enables the core; a socket that
// cannot be reached disconnects and disables it; any other failure shows the error and leaves
// "enabled" as it was. `enabled` is none when it stays.
struct VersionCheckOutcome {
    api::ConnectionStatus status;
    std::optional<bool> enabled;
    std::optional<QString> version;
};
// The one rule, for the answer `version` or the failure `error` (exactly one of them set).
VersionCheckOutcome versionCheckOutcome(const std::optional<QString>& version, std::exception_ptr error);

class CoreRunControl {
public:
    virtual ~CoreRunControl() = default;

    // Whether the core process manager exists.
    virtual bool hasCoreManager() const = 0;
    // The core runs: the PID file's process answers signal 0 (EPERM counts), else the launched
    // child runs; false without a core process manager.
    virtual bool isCoreRunning() const = 0;
    virtual QCoro::Task<void> startCore() = 0;
    // A start or restart is under way; `untilLaunchesEnd` resumes when none is.
    virtual bool isLaunching() const = 0;
    virtual QCoro::Task<void> untilLaunchesEnd() = 0;
    virtual QCoro::Task<void> connectToCore() = 0;
    virtual QCoro::Task<void> restartCore(RestartValidation validation) = 0;
    // Stops the recorded core with this reason for an administrator prompt; throws its error.
    virtual QCoro::Task<void> stopCoreProcess(QString privilegeReason) = 0;
    // Whether a core can be launched with administrator rights now: the helper answers, or the
    // desktop's administrator prompt tool exists.
    virtual QCoro::Task<bool> elevatedLaunchAvailable() = 0;
    // The mixed port of the configuration the core runs, when known (remembered at its launch,
    // asked of an adopted core, taken over after a reload).
    virtual std::optional<int> runningMixedPort() const = 0;
    // The running core reloaded the runtime configuration: it listens on that configuration's
    // mixed port now.
    virtual void noteConfigurationReloaded() = 0;
    // The running core reloaded its configuration: the ports it could not take, from what it
    // logged since byte `coreLogFrom` of its log, in one alert (none when every port was free).
    virtual QCoro::Task<void> checkPortConflictsAfterReload(qint64 coreLogFrom) = 0;
    // The check after the core's last launch or reload found ports it could not take: its box
    // says what the core runs, and no plain success is told beside it.
    virtual bool portsTakenAtLastCheck() const = 0;
    // The control-API client of the configuration's socket; may be absent.
    virtual std::shared_ptr<api::ClashAPIClient> apiClient() const = 0;

    // --- what happened, for the run state ---
    // Asks the core for "/version" after a short wait for its socket; the run state follows the
    // answer (`versionCheckOutcome`). Logs nothing.
    virtual QCoro::Task<void> verifyConnection() = 0;
    // The core was stopped because the network went: it shows as stopped, and what was on is
    // kept for the restart once the network is back.
    virtual void noteStoppedForNetwork() = 0;
    // A stop for a lost network waits for the network, and nothing has started the core since.
    virtual bool waitsForNetwork() const = 0;
    // Stops for a lost network so far. A bring-up asked for before the latest one (a switch or a
    // reload still checking its profile) leaves the core stopped and waiting, as that loss left a
    // start under way; only one asked for after it ends the wait.
    virtual quint64 networkLosses() const = 0;
    bool overtakenByNetworkLoss(quint64 lossesWhenAsked) const {
        return waitsForNetwork() && networkLosses() != lossesWhenAsked;
    }
    // What was on before the last stop, handed out once: whoever starts the core next restores it,
    // and a start that takes it also ends the wait for the network.
    virtual RestoreAfterStop takeForRestart() = 0;
    // The log level the core is given from now on.
    virtual void noteLogLevel(const QString& level) = 0;
};

} // namespace tarnwick::controller
