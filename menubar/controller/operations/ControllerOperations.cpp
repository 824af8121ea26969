#include "menubar/controller/operations/ControllerOperations.h"

#include "common/helperproto/HelperPaths.h"

namespace tarnwick::controller {

QString OperationServices::defaultSavedDnsPath() {
    return QString::fromUtf8(helperproto::kStateDir.data(),
                             static_cast<qsizetype>(helperproto::kStateDir.size())) +
           QLatin1Char('/') +
           QString::fromUtf8(helperproto::kSavedDnsFileName.data(),
                             static_cast<qsizetype>(helperproto::kSavedDnsFileName.size()));
}

ControllerOperations::ControllerOperations(ControllerContext& context, const OperationServices& services)
    : applier(services.helper, services.proxyBackend, services.folder,
              [&context] { return context.runningMixedPort(); })
    , dns(services.helper, services.savedDnsPath)
    , systemProxy(context, applier, dns, services.helper, services.appSettings)
    , proxyExceptions(context, applier, services.appSettings, services.clock)
    , profileSwitcher(context,
                      ProfileSwitcher::Services{services.folder, services.watcher, services.validateConfig,
                                                services.notifications, services.distributed,
                                                services.advanceSettings, applier, systemProxy})
    , enhancedMode(context,
                   EnhancedModeControl::Services{services.folder, services.helper, dns, services.appSettings,
                                                 services.advanceSettings, profileSwitcher})
    , profileOperations(context,
                        ProfileOperations::Services{services.folder, services.watcher,
                                                    services.subscriptionManager, services.subscriptionStore,
                                                    services.notifications, profileSwitcher,
                                                    services.validateConfig})
    , reactions(context, SleepWakeNetworkReactions::Services{services.appSettings, services.clock,
                                                             services.helper, systemProxy, enhancedMode}) {}

} // namespace tarnwick::controller
