#pragma once
// The controller's profile switching, profile and subscription operations, system proxy,
// proxy exceptions, enhanced mode and network reactions, built once over the controller's parts
// and its services. `ClashController` owns one and hands it out.

#include "menubar/controller/ShellContract.h"
#include "menubar/controller/operations/CoreAlerts.h"
#include "menubar/controller/operations/CoreRunControl.h"
#include "menubar/controller/operations/DnsCommandQueue.h"
#include "menubar/controller/operations/EnhancedModeControl.h"
#include "menubar/controller/operations/HelperAvailability.h"
#include "menubar/controller/operations/ProfileOperations.h"
#include "menubar/controller/operations/ProfileSelection.h"
#include "menubar/controller/operations/ProfileSwitcher.h"
#include "menubar/controller/operations/ProxyExceptionsControl.h"
#include "menubar/controller/operations/SleepWakeNetworkReactions.h"
#include "menubar/controller/operations/SubscriptionFigures.h"
#include "menubar/controller/operations/SystemProxyApplier.h"
#include "menubar/controller/operations/SystemProxyControl.h"
#include "menubar/controller/state/PublishedState.h"
#include "menubar/profiles/DataFolder.h"

#include <QString>

namespace tarnwick {
class AdvanceSettingsStore;
class AppSettingsStore;
} // namespace tarnwick
namespace tarnwick::async {
class Clock;
}
namespace tarnwick::bus {
class DistributedNotifications;
}
namespace tarnwick::core {
class HelperManager;
}
namespace tarnwick::platform {
class SystemProxyBackend;
}
namespace tarnwick::profiles {
class ConfigFileWatcher;
class SubscriptionManager;
class SubscriptionStore;
} // namespace tarnwick::profiles

namespace tarnwick::controller {

// The parts the operations work with, each through its own small interface, and the published
// state's groups the operations write. Everything outlives the operations built over it.
struct OperationParts {
    const PublishedState& published;
    CoreRunControl& core;
    CoreAlerts& alerts;
    ProfileSelection& profiles;
    HelperAvailability& helperStatus;
    SubscriptionFigures& subscriptionFigures;
    CoreProxyMode& proxyMode;
    ControllerShell& shell;
    // What the runtime configuration is made with; the enhanced mode control writes it.
    EnhancedModeSettings& enhancedModeSettings;
    // Claimed for the system proxy control and the enhanced mode control, their groups' writers.
    StateWriter<SystemProxyState> systemProxyState;
    StateWriter<EnhancedModeState> enhancedModeState;
};

// Everything outlives the operations built over it.
struct OperationServices {
    profiles::DataFolder folder;
    core::HelperManager& helper;
    platform::SystemProxyBackend& proxyBackend;
    AppSettingsStore& appSettings;
    AdvanceSettingsStore& advanceSettings;
    profiles::ConfigFileWatcher& watcher;
    ConfigCheck validateConfig;
    profiles::SubscriptionManager& subscriptionManager;
    profiles::SubscriptionStore& subscriptionStore;
    OperationNotices& notifications;
    // None: hot-reload outcomes are not posted.
    bus::DistributedNotifications* distributed;
    async::Clock& clock;
    // Where the helper keeps the DNS servers it replaced.
    QString savedDnsPath;

    // The helper's saved DNS file on this system ("/var/lib/tarnwick/saved_dns.json").
    static QString defaultSavedDnsPath();
};

class ControllerOperations {
public:
    ControllerOperations(const OperationParts& parts, const OperationServices& services);
    ControllerOperations(const ControllerOperations&) = delete;
    ControllerOperations& operator=(const ControllerOperations&) = delete;

    SystemProxyApplier applier;
    DnsCommandQueue dns;
    SystemProxyControl systemProxy;
    ProxyExceptionsControl proxyExceptions;
    ProfileSwitcher profileSwitcher;
    EnhancedModeControl enhancedMode;
    ProfileOperations profileOperations;
    SleepWakeNetworkReactions reactions;
};

} // namespace tarnwick::controller
