#pragma once
// The core's run as the operations drive it: start, connection, restart and stop, the port check
// after a reload, what a stop for a lost network remembers for the restart, and the core's run
// state, which the part that implements it (`CoreSupervisor`) alone writes. Main thread only.

#include "menubar/api/ControllerRecords.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick::api {
class ClashAPIClient;
}

namespace tarnwick::controller {

// What a stop for a lost network (or a manual stop from the menu) remembers for the restart.
struct ManualStopMemory {
    bool systemProxyOn = false;
    bool enhancedModeOn = false;
    bool dueToNetworkDisconnect = false;
};

class CoreRunControl {
public:
    virtual ~CoreRunControl() = default;

    // Whether the core process manager exists.
    virtual bool hasCoreManager() const = 0;
    // The core runs: the PID file's process answers signal 0 (EPERM counts), else the launched
    // child runs; false without a core process manager.
    virtual bool isCoreRunning() const = 0;
    virtual QCoro::Task<void> startCore() = 0;
    virtual QCoro::Task<void> connectToCore() = 0;
    virtual QCoro::Task<void> restartCore(bool skipValidation) = 0;
    // Stops the recorded core with this reason for an administrator prompt; throws its error.
    virtual QCoro::Task<void> stopCoreProcess(QString privilegeReason) = 0;
    // Whether a core can be launched with administrator rights now: the helper answers, or the
    // desktop's administrator prompt tool exists.
    virtual QCoro::Task<bool> elevatedLaunchAvailable() = 0;
    // The mixed port of the configuration the core runs, when known (remembered at its launch,
    // asked of an adopted core, taken over after a reload).
    virtual std::optional<int> runningMixedPort() const = 0;
    virtual void setRunningMixedPort(std::optional<int> port) = 0;
    // The running core reloaded its configuration: the ports it could not take, from what it
    // logged since byte `coreLogFrom` of its log, in one alert (none when every port was free).
    virtual QCoro::Task<void> checkPortConflictsAfterReload(qint64 coreLogFrom) = 0;
    virtual ManualStopMemory& manualStopMemory() = 0;
    // The control-API client of the configuration's socket; may be absent.
    virtual std::shared_ptr<api::ClashAPIClient> apiClient() const = 0;

    // --- the core's run state ---
    virtual void publishStatus(const api::ConnectionStatus& status) = 0;
    virtual void publishEnabled(bool enabled) = 0;
    virtual void publishVersion(const std::optional<QString>& version) = 0;
    virtual void publishLogLevel(const QString& level) = 0;
};

} // namespace tarnwick::controller
