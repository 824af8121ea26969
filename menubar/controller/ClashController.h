#pragma once
// The tray app's controller as its views meet it: the published state the status item, the menu
// and the settings window show (`state()`, a change signal per group). It builds its parts
// (CoreSupervisor, ProfileSync, LiveData, ProxyRouting, HelperStatus) and the operations over
// them, wires what one asks of another, and hands the parts out so that callers reach the one
// that does the work. Main thread only; every task resumes there.

#include "menubar/controller/ControllerEnvironment.h"
#include "menubar/controller/ControllerServices.h"
#include "menubar/controller/ControllerTasks.h"
#include "menubar/controller/CoreSupervisor.h"
#include "menubar/controller/HelperStatus.h"
#include "menubar/controller/LiveData.h"
#include "menubar/controller/ProfileSync.h"
#include "menubar/controller/ProxyRouting.h"
#include "menubar/controller/operations/ControllerOperations.h"
#include "menubar/controller/state/PublishedState.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace tarnwick::controller {

class ClashController : public QObject {
    Q_OBJECT
public:
    // The helper that ships with this app: an installed one older than this needs an update.
    static inline const QString& kBundledHelperVersion = HelperStatus::kBundledVersion;
    static constexpr int kBundledHelperBuild = HelperStatus::kBundledBuild;
    // Why the administrator prompt for the enhanced mode core appears, in the user's language.
    static QString enhancedModePrivilegeReason() { return CoreSupervisor::enhancedModePrivilegeReason(); }

    // Loads the stored configuration (its socket in today's checked runtime folder) and the
    // settings, builds the API clients and the core process manager, starts the helper check and
    // the subscription schedule and registers the reactions. Does not start the core. Throws when
    // no runtime folder can be trusted.
    explicit ClashController(ControllerServices services, QObject* parent = nullptr);
    ~ClashController() override;
    ClashController(const ClashController&) = delete;
    ClashController& operator=(const ClashController&) = delete;

    // --- published state ---
    // What the views show, a change signal per group.
    const PublishedState& state() const { return env_.state; }
    // Why the desktop's proxy settings cannot be changed here; none where they can.
    std::optional<QString> systemProxyUnavailableReason() const;

    // --- plain state ---
    UpdateChecker& updateChecker() const { return *updateChecker_; }
    // Profile switching and operations, system proxy and exceptions, enhanced mode, and the
    // wake and network reactions, built over this controller.
    ControllerOperations& operations() const { return *operations_; }
    std::shared_ptr<api::ClashAPIClient> apiClient() const { return env_.apiClient(); }
    std::shared_ptr<api::ClashSSEClient> sseClient() const { return env_.sseClient(); }
    // The client of the delay tests, which a stop halts with the other reads.
    std::shared_ptr<api::ClashAPIClient> measureClient() const { return env_.measureClient(); }
    EnhancedModeSettings enhancedModeSettings() const { return env_.enhancedModeSettings; }
    bool isRestartingKernel() const { return core_.isRestartingCore(); }
    // The mixed port the core listens on: that of the configuration it was launched with (or,
    // for an adopted core, the one it reported); without one, the runtime configuration's. What
    // the system proxy and the copied proxy command point at.
    int proxyPort() const { return core_.proxyPort(); }

    // The menu's Reload Profile. A selected profile changed since it was put in place is taken
    // as an outside edit is (checked, then run by a restarted core, or what is wrong with it shown
    // with Edit Profile); else the core reloads its configuration.
    QCoro::Task<void> reloadProfile();

    // --- the parts: callers reach the one that does the work ---
    CoreSupervisor& coreSupervisor() { return core_; }
    ProfileSync& profileSync() { return profileSync_; }
    LiveData& liveData() { return liveData_; }
    ProxyRouting& proxyRouting() { return routing_; }
    HelperStatus& helper() { return helperStatus_; }

    // --- construction steps used again later ---
    QCoro::Task<void> refreshHelperStatus() { return helperStatus_.refresh(); }

private:
    // The stored configuration and the settings; returns the app settings, as the operations'
    // state starts from them.
    AppSettings loadSettings();
    // The parts' requests to the operations.
    void wireParts();
    void registerReactions();
    OperationParts operationParts();
    OperationServices operationServices();
    void handleBusNotification(const QString& name, const QVariantMap& userInfo);

    ControllerEnvironment env_;
    HelperStatus helperStatus_{env_};
    ProfileSync profileSync_{env_};
    ProxyRouting routing_{env_, profileSync_};
    LiveData liveData_{env_, routing_};
    CoreSupervisor core_{env_, profileSync_, routing_, liveData_};
    std::unique_ptr<UpdateChecker> updateChecker_;

    // Last: ends first, while everything it works on still exists.
    std::unique_ptr<ControllerOperations> operations_;
};

} // namespace tarnwick::controller
