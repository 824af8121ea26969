#pragma once
// Everything the controller drives, handed in by the composition root: the app's shared services
// in the app, private ones in tests.

#include "common/async/Clock.h"
#include "common/coreapi/CoreSocketTrust.h"
#include "common/paths/AppPaths.h"
#include "menubar/controller/ShellContract.h"
#include "menubar/controller/StatisticsContract.h"
#include "menubar/controller/SystemEventObservers.h"
#include "menubar/controller/UpdateCheckerContract.h"
#include "menubar/controller/UserNotifications.h"
#include "menubar/controller/operations/OperationNotices.h"
#include "menubar/core/KernelManager.h"
#include "menubar/foundation/AppSettings.h"
#include "menubar/profiles/BundleResources.h"
#include "menubar/profiles/DataFolder.h"
#include "menubar/profiles/RuntimeConfigGenerator.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick {
class AppSettingsStore;
class AdvanceSettingsStore;
} // namespace tarnwick

namespace tarnwick::bus {
class NotificationBus;
class DistributedNotifications;
} // namespace tarnwick::bus

namespace tarnwick::core {
class HelperManager;
class SudoCommandRunner;
} // namespace tarnwick::core

namespace tarnwick::platform {
class SystemProxyBackend;
}

namespace tarnwick::profiles {
class ClashConfigurationStore;
class ConfigFileWatcher;
class SubscriptionStore;
class SubscriptionManager;
} // namespace tarnwick::profiles

namespace tarnwick::controller {

// One generation of the runtime configuration, run on the controller's sync worker: the
// configuration for a profile's bytes, handed to `write` as it is produced (the returned bytes are
// not used); throws when the profile cannot be turned into one, or what `write` throws. It holds
// plain values only.
using RuntimeConfigWork =
    std::function<profiles::GeneratedConfig(const QByteArray& profile, const profiles::TextWriter& write)>;
// On the main thread: takes what a generation reads there (settings, temporary rules) and gives
// the work for the worker; `downloadedProfile` for a subscription's profile.
using RuntimeConfigMaker =
    std::function<RuntimeConfigWork(const EnhancedModeSettings& enhanced, bool downloadedProfile)>;
// On the main thread: takes over what a generation found (the configuration's secret).
using RuntimeConfigAdoption = std::function<void(const profiles::GeneratedConfig& generated)>;
// The core's verdict on a configuration file: nullopt when it may be used, else the core's message.
using ConfigValidation = std::function<QCoro::Task<std::optional<QString>>(QString configPath)>;
// Whether a core that answers on the socket may be adopted.
using CoreSocketTrust = std::function<api::CoreSocketCheck(const QString& socketPath)>;
// The core's control socket in the runtime folder checked now (owner, mode); throws when no
// folder can be trusted. A path kept from an earlier run may name a folder someone else made.
using CoreSocketLocation = std::function<QString()>;

struct ControllerServices {
    async::Clock* clock = &async::SystemClock::instance();

    // Required: each must outlive the controller.
    bus::NotificationBus* bus = nullptr;
    profiles::ClashConfigurationStore* configurationStore = nullptr;
    AppSettingsStore* appSettings = nullptr;
    AdvanceSettingsStore* advanceSettings = nullptr;
    profiles::ConfigFileWatcher* configWatcher = nullptr;
    profiles::SubscriptionStore* subscriptionStore = nullptr;
    profiles::SubscriptionManager* subscriptionManager = nullptr;
    core::HelperManager* helper = nullptr;
    core::SudoCommandRunner* sudo = nullptr;

    // The core's start-up announcements for the dashboard; none: not announced.
    bus::DistributedNotifications* distributedNotifications = nullptr;

    profiles::DataFolder dataFolder;
    profiles::BundleResources resources;
    // The core process manager the controller makes (PID file, core identity, current secret).
    core::KernelManagerOptions coreOptions;

    // None: the profile's bytes are used unchanged.
    RuntimeConfigMaker makeRuntimeConfig;
    // None: nothing is taken over.
    RuntimeConfigAdoption adoptRuntimeConfig;
    // None: every configuration counts as valid.
    ConfigValidation validateConfig;
    CoreSocketTrust trustCoreSocket = [](const QString& socketPath) {
        return api::checkCoreSocket(socketPath);
    };
    // Asked when the controller is made and before every launch of the core.
    CoreSocketLocation coreSocketPath = [] { return paths::coreSocketPath(); };

    // None: the do-nothing stand-ins.
    UserNotifications* notifications = nullptr;
    SystemEventObservers* systemEvents = nullptr;
    ControllerShell* shell = nullptr;
    StatisticsServices* statistics = nullptr;
    std::function<std::unique_ptr<UpdateChecker>()> makeUpdateChecker;

    // The desktop's system proxy without the helper; none: the system proxy is left alone.
    platform::SystemProxyBackend* proxyBackend = nullptr;
    // The profile and subscription operations' notifications; none: not shown.
    OperationNotices* operationNotices = nullptr;
    // Where the helper keeps the DNS servers it replaced; empty: no leftover DNS is looked for.
    QString savedDnsPath;
};

} // namespace tarnwick::controller
