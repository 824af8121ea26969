#pragma once
// What the controller's parts share: the services handed in (with do-nothing stand-ins for the
// optional ones), the clock, the published state, the control-API clients of the configuration
// the core runs (the tray's only ones) with the proxy cache, and the lifetime of the controller.
// Main thread only.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "menubar/api/CacheManager.h"
#include "menubar/api/ProxyRepository.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/controller/ControllerServices.h"
#include "menubar/controller/CoreReadGate.h"
#include "menubar/controller/state/PublishedState.h"
#include "platform/sysproxy/SystemProxyBackend.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

namespace tarnwick::controller {

// Whether the controller a part belongs to still exists. A part's tasks hold one across every
// wait and stop once it reads false: when the controller goes, its parts go with it.
template <typename Part> class PartGuard {
public:
    PartGuard(Part* part, QObject* owner)
        : part_(part)
        , owner_(owner) {}

    explicit operator bool() const { return !owner_.isNull(); }
    Part* operator->() const { return part_; }

private:
    Part* part_;
    QPointer<QObject> owner_;
};

// The optional services `services` leaves out, by field name: for each the controller does
// without (a do-nothing stand-in, no check, no announcement). The app's own set leaves out none.
QStringList servicesLeftOut(const ControllerServices& services);

class ControllerEnvironment {
public:
    // `owner` is the controller; the services must outlive it.
    ControllerEnvironment(QObject& owner, ControllerServices services);
    ControllerEnvironment(const ControllerEnvironment&) = delete;
    ControllerEnvironment& operator=(const ControllerEnvironment&) = delete;

    QObject& owner() const { return owner_; }
    template <typename Part> PartGuard<Part> guard(Part* part) const {
        return PartGuard<Part>(part, &owner_);
    }

    const ControllerServices& services() const { return services_; }
    async::Clock& clock() const { return clock_; }
    // Cancelled when the controller goes: ends the delayed steps' sleeps (they run detached).
    const async::CancellationToken& lifetime() const { return lifetime_; }
    void endLifetime() { lifetime_.cancel(); }

    // Read by all; each group is written by the one part that claims it.
    PublishedState state;
    const profiles::ClashConfiguration& configuration() const { return state.profile().configuration; }

    std::shared_ptr<api::ClashAPIClient> apiClient() const { return apiClient_; }
    // The reads the tray makes of the core by itself (the live figures, the statistics sampler,
    // the groups and the proxy list), on a client of their own that `coreReads()` halts: a stop
    // ends them at once, and the user's requests never wait behind them.
    std::shared_ptr<api::ClashAPIClient> readClient() const { return readClient_; }
    // The routing mode's changes and reads, on a client of their own: on the shared one they
    // queued behind the live figures' reads (a memory read takes a second) before the dashboard
    // heard of a change. `coreReads()` halts it: a read of the mode after a connection must not
    // fail on a core stopped on purpose, and a change sent to a stopping core is lost either way
    // (the saved mode goes with the next start).
    std::shared_ptr<api::ClashAPIClient> modeClient() const { return modeClient_; }
    std::shared_ptr<api::ClashSSEClient> sseClient() const { return sseClient_; }
    // The delay tests after a connection, on a client of their own: they take seconds, and the
    // live figures' reads do not wait behind them; `coreReads()` halts it too.
    std::shared_ptr<api::ClashAPIClient> measureClient() const { return measureClient_; }
    // The proxy groups' reads over `readClient()`, served from `proxyCache()` for a few seconds.
    std::shared_ptr<api::ProxyRepository> proxyRepository() const { return proxyRepository_; }
    const std::shared_ptr<api::CacheManager>& proxyCache() const { return proxyCache_; }
    // New control-API and traffic stream clients for the configuration's socket and secret; the
    // cached groups go with the old ones.
    void rebuildAPIClients();

    // Halts `readClient()`, `modeClient()` and `measureClient()`: a stop on purpose closes it.
    CoreReadGate& coreReads() { return coreReads_; }

    // Written by the settings operations, read where a runtime configuration is made and the
    // core launched.
    EnhancedModeSettings enhancedModeSettings;

    UserNotifications& notifications();
    SystemEventObservers& systemEvents();
    ControllerShell& shell();
    StatisticsServices& statistics();
    platform::SystemProxyBackend& proxyBackend();
    OperationNotices& operationNotices();

    QString runtimeConfigPath() const { return services_.dataFolder.runtimeConfigPath(); }
    // A distributed notification for the dashboard; nothing without a channel.
    void postDistributed(const QString& name);

private:
    QObject& owner_;
    ControllerServices services_;
    async::Clock& clock_;
    async::CancellationToken lifetime_;
    CoreReadGate coreReads_;
    std::shared_ptr<api::ClashAPIClient> apiClient_;
    std::shared_ptr<api::ClashAPIClient> readClient_;
    std::shared_ptr<api::ClashAPIClient> modeClient_;
    std::shared_ptr<api::ClashAPIClient> measureClient_;
    std::shared_ptr<api::ClashSSEClient> sseClient_;
    std::shared_ptr<api::CacheManager> proxyCache_;
    std::shared_ptr<api::ProxyRepository> proxyRepository_;

    NullUserNotifications nullNotifications_;
    NullSystemEventObservers nullSystemEvents_;
    NullControllerShell nullShell_;
    NullStatisticsServices nullStatistics_;
    platform::NoSystemProxyBackend nullProxyBackend_;
    NullOperationNotices nullOperationNotices_;
};

} // namespace tarnwick::controller
