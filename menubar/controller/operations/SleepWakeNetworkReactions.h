#pragma once
// How the controller answers a wake-up and network changes: it checks the connection, drops
// stale connections and caches, re-applies the system proxy and the DNS hijack, and, with the
// automatic stop on, stops the core while the network is gone and brings it back afterwards.
// Main thread only.

#include "common/async/Clock.h"
#include "menubar/controller/ShellContract.h"
#include "menubar/controller/operations/CoreRunControl.h"
#include "menubar/controller/operations/HelperAvailability.h"
#include "menubar/controller/state/PublishedState.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <optional>

namespace tarnwick {
class AppSettingsStore;
}
namespace tarnwick::core {
class HelperManager;
}

namespace tarnwick::controller {

class EnhancedModeControl;
class SystemProxyControl;

class SleepWakeNetworkReactions : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPauseAfterWake{2000};
    static constexpr std::chrono::milliseconds kPauseAfterNetworkChange{1500};
    static constexpr std::chrono::milliseconds kPauseBeforeRestart{2000};
    static QString stopPrompt();

    struct Services {
        AppSettingsStore& appSettings;
        async::Clock& clock;
        core::HelperManager& helper;
        SystemProxyControl& systemProxy;
        EnhancedModeControl& enhancedMode;
        const PublishedState& published;
        CoreRunControl& core;
        HelperAvailability& helperStatus;
        ControllerShell& shell;
    };

    explicit SleepWakeNetworkReactions(Services services, QObject* parent = nullptr);

    QCoro::Task<void> handleWake();
    QCoro::Task<void> handleNetworkChange();
    QCoro::Task<void> handleNetworkDisconnected();
    QCoro::Task<void> handleNetworkRestored();

    // Drops the core's connections and fake-IP cache (and the system's DNS cache).
    QCoro::Task<void> refreshNetworkState();

private:
    enum class Recheck { wake, networkChange };
    // The system proxy set again, the connection checked; a connection lost meanwhile is made
    // again, one that holds has its stale connections and caches dropped.
    QCoro::Task<void> recheckAfter(Recheck reason);

    Services services_;
    // The network's return waits, then restarts the core; a loss meanwhile cancels it.
    bool restartWaits_ = false;
    bool restartCancelled_ = false;
    // What the cancelled restart was to bring back, for the next return.
    std::optional<RestoreAfterStop> heldRestore_;
};

} // namespace tarnwick::controller
