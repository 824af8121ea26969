#pragma once
// What the controller's profile, system-proxy, enhanced-mode and network operations need of the
// controller itself: its published state, a few plain fields, its services and the operations
// of its other parts. `ClashController` implements it; tests implement it over a fake. Main
// thread only.

#include "menubar/api/ControllerRecords.h"
#include "menubar/foundation/AppSettings.h"
#include "menubar/profiles/ClashConfiguration.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tarnwick::api {
class ClashAPIClient;
}

namespace tarnwick::controller {

// A runtime configuration generated for one profile into a file of its own beside
// "work/config.yaml": the core tests it there, and only the one that is taken replaces the real one.
struct StagedConfig {
    QString profileName;
    QString path;
};

class ControllerContext {
public:
    virtual ~ControllerContext() = default;

    // --- published state ---
    virtual api::ConnectionStatus connectionStatus() const = 0;
    virtual void setConnectionStatus(const api::ConnectionStatus& status) = 0;
    virtual void setKernelEnabled(bool enabled) = 0;
    virtual void setVersion(const std::optional<QString>& version) = 0;

    virtual profiles::ClashConfiguration configuration() const = 0;
    virtual void setConfiguration(const profiles::ClashConfiguration& configuration) = 0;
    // Saves the published configuration and rebuilds the control-API clients.
    virtual void storeConfiguration() = 0;

    virtual bool systemProxyEnabled() const = 0;
    virtual void setSystemProxyEnabled(bool enabled) = 0;
    // The published companion of the system proxy state.
    virtual void setExcludeSimpleHostnames(bool exclude) = 0;
    virtual void setUpdatingSystemProxy(bool updating) = 0;

    virtual QString proxyExceptionsText() const = 0;
    virtual void setProxyExceptionsText(const QString& text) = 0;
    virtual void setProxyExceptions(const QStringList& exceptions) = 0;
    virtual QString proxyExceptionsStatus() const = 0;
    virtual void setProxyExceptionsStatus(const QString& status) = 0;
    virtual void setUpdatingProxyExceptions(bool updating) = 0;

    virtual bool enhancedModeEnabled() const = 0;
    virtual void setEnhancedModeEnabled(bool enabled) = 0;
    virtual bool isUpdatingEnhancedMode() const = 0;
    virtual void setUpdatingEnhancedMode(bool updating) = 0;
    virtual void setKernelLogLevel(const QString& level) = 0;

    // --- plain fields ---
    virtual EnhancedModeSettings enhancedModeSettings() const = 0;
    virtual void setEnhancedModeSettings(const EnhancedModeSettings& settings) = 0;
    // Helper installed and running (refreshed by `refreshHelperStatus`).
    virtual bool useHelper() const = 0;
    virtual std::optional<QString> pendingSwitchConfigName() const = 0;
    virtual void setPendingSwitchConfigName(const std::optional<QString>& name) = 0;
    // Makes the next synchronisation write the runtime configuration again.
    virtual void clearLastSyncedProfileModDate() = 0;
    // "work/config.yaml" holds the selected profile as it is now (its last synchronisation saw
    // the file's present modification date).
    virtual bool selectedProfileInPlace() const = 0;
    // What a stop for a lost network (or a manual stop from the menu) remembers for the restart.
    virtual bool stoppedDueToNetworkDisconnect() const = 0;
    virtual void setStoppedDueToNetworkDisconnect(bool stopped) = 0;
    virtual bool systemProxyStateBeforeManualStop() const = 0;
    virtual void setSystemProxyStateBeforeManualStop(bool on) = 0;
    virtual bool enhancedModeStateBeforeManualStop() const = 0;
    virtual void setEnhancedModeStateBeforeManualStop(bool on) = 0;

    // The mixed port of the configuration the core runs, when known (remembered at its launch,
    // asked of an adopted core, taken over after a reload).
    virtual std::optional<int> runningMixedPort() const = 0;
    virtual void setRunningMixedPort(std::optional<int> port) = 0;

    // --- services ---
    // The control-API client of the configuration's socket; may be absent.
    virtual std::shared_ptr<api::ClashAPIClient> apiClient() const = 0;
    // Whether the core process manager exists.
    virtual bool hasKernelManager() const = 0;
    // The core runs: the PID file's process answers signal 0 (EPERM counts), else the launched
    // child runs; false without a core process manager.
    virtual bool isCoreRunning() const = 0;
    // Stops the recorded core through the core process manager, with this reason for an
    // administrator prompt; throws its error.
    virtual QCoro::Task<void> stopCoreProcess(QString privilegeReason) = 0;
    // Whether a core can be launched with administrator rights now: the helper answers, or the
    // desktop's administrator prompt tool exists.
    virtual QCoro::Task<bool> elevatedLaunchAvailable() = 0;

    // --- operations of the controller's other parts ---
    virtual QCoro::Task<void> startKernel() = 0;
    virtual QCoro::Task<void> connectToKernel() = 0;
    virtual QCoro::Task<void> restartKernel(bool skipValidation) = 0;
    // Writes "work/config.yaml" from the selected profile; true when it is current. Calls run
    // one at a time in call order, so a task left to run on is still followed by later ones.
    virtual QCoro::Task<bool> syncSelectedProfile(bool force) = 0;
    // Generates the runtime configuration of the profile `fileName` into a staging file; none
    // when the profile cannot be read or the file not written. Nothing else changes.
    virtual QCoro::Task<std::optional<StagedConfig>> stageProfile(QString fileName) = 0;
    // Renames the staged file into "work/config.yaml" and takes it as the synchronised profile;
    // false when the rename failed (the staged file is gone either way).
    virtual QCoro::Task<bool> installStagedProfile(StagedConfig staged) = 0;
    virtual void discardStagedProfile(const StagedConfig& staged) = 0;
    virtual QCoro::Task<void> refreshHelperStatus() = 0;
    virtual QCoro::Task<void> refreshSubscriptionTrafficInfo() = 0;
    virtual QString profileDisplayName(const QString& fileName) const = 0;
    // The running core reloaded its configuration: the ports it could not take, from what it
    // logged since byte `coreLogFrom` of its log, in one alert (none when every port was free).
    virtual QCoro::Task<void> checkPortConflictsAfterReload(qint64 coreLogFrom) = 0;
    // The modal configuration error alert; returns when it is closed.
    virtual QCoro::Task<void> showConfigErrorAlert(QString message, std::optional<QString> path) = 0;
    // An alert with one "OK" button.
    virtual QCoro::Task<void> showNoticeAlert(QString title, QString message) = 0;
    // Enhanced mode could not start for want of the helper and an administrator prompt: says so,
    // and offers the helper's install where it can work, else says what installs it.
    virtual QCoro::Task<void> showEnhancedModeUnavailableAlert() = 0;
    // Replaces the status item's menu by a newly built one.
    virtual void rebuildStatusMenu() = 0;
};

} // namespace tarnwick::controller
