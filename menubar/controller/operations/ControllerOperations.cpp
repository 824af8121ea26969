/*
 * Wires the operations together in one initializer list: the proxy applier and the DNS queue come
 * first, the system proxy control is built on both, and the profile switcher, enhanced mode,
 * profile operations and network reactions are handed the members they work with. No calls are
 * made between them here; the constructor body is empty.
 */
#include "menubar/controller/operations/ControllerOperations.h"

#include "common/helperproto/HelperPaths.h"

namespace tarnwick::controller {

// Passes explicit lengths to `fromUtf8`, so the path constants need no terminating zero.
QString OperationServices::defaultSavedDnsPath() {
    return QString::fromUtf8(helperproto::kStateDir.data(),
                             static_cast<qsizetype>(helperproto::kStateDir.size())) +
           QLatin1Char('/') +
           QString::fromUtf8(helperproto::kSavedDnsFileName.data(),
                             static_cast<qsizetype>(helperproto::kSavedDnsFileName.size()));
}

// Members are initialized in the order the class declares them, not the order written here, so a
// member must be declared after those it is given: `enhancedMode` needs `dns` and
// `profileSwitcher`, `reactions` needs `systemProxy` and `enhancedMode`. The applier's lambda
// binds to the core object itself rather than to `parts`, so it stays valid once `parts` is gone,
// and it asks for the running port at each call instead of keeping the value from construction.
ControllerOperations::ControllerOperations(const OperationParts& parts, const OperationServices& services)
    : applier(services.helper, services.proxyBackend, services.folder,
              [&core = parts.core] { return core.runningMixedPort(); })
    , dns(services.helper, services.savedDnsPath)
    , systemProxy(parts.systemProxyState, parts.helperStatus, parts.alerts, applier, dns, services.helper,
                  services.appSettings)
    , proxyExceptions(systemProxy, parts.helperStatus, applier, services.appSettings, services.clock)
    , profileSwitcher(ProfileSwitcher::Services{
          services.folder, services.watcher, services.validateConfig, services.notifications,
          services.distributed, services.advanceSettings, applier, systemProxy, parts.published, parts.core,
          parts.alerts, parts.profiles, parts.subscriptionFigures, parts.proxyMode, parts.shell})
    , enhancedMode(parts.enhancedModeState,
                   EnhancedModeControl::Services{services.folder, services.helper, dns, services.appSettings,
                                                 services.advanceSettings, profileSwitcher, parts.published,
                                                 parts.core, parts.alerts, parts.profiles, parts.helperStatus,
                                                 parts.enhancedModeSettings})
    , profileOperations(ProfileOperations::Services{
          services.folder, services.watcher, services.subscriptionManager, services.subscriptionStore,
          services.notifications, profileSwitcher, services.validateConfig, parts.published, parts.core,
          parts.alerts, parts.profiles, parts.subscriptionFigures, parts.shell})
    , reactions(SleepWakeNetworkReactions::Services{services.appSettings, services.clock, services.helper,
                                                    systemProxy, enhancedMode, parts.published, parts.core,
                                                    parts.helperStatus, parts.shell}) {}

} // namespace tarnwick::controller
