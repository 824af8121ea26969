/*
 * Keeps the control-API clients and the fallbacks that the controller's parts share. The clients
 * do not exist until rebuildAPIClients() has run, which needs the configuration published in state
 * first; until then their getters return null pointers. Each accessor for an optional service
 * picks the given one or a do-nothing member, so callers use the reference without a null check.
 */
#include "menubar/controller/ControllerEnvironment.h"

#include "common/bus/DistributedNotifications.h"
#include "menubar/profiles/ClashConfigurationStore.h"

namespace tarnwick::controller {

QStringList servicesLeftOut(const ControllerServices& services) {
    QStringList left;
    // A new optional service has to be added to this list by hand, or its absence goes unreported.
    const auto note = [&left](bool given, const char* name) {
        if (!given)
            left.append(QString::fromLatin1(name));
    };
    note(services.distributedNotifications, "distributedNotifications");
    note(bool(services.makeRuntimeConfig), "makeRuntimeConfig");
    note(bool(services.adoptRuntimeConfig), "adoptRuntimeConfig");
    note(bool(services.validateConfig), "validateConfig");
    note(services.notifications, "notifications");
    note(services.systemEvents, "systemEvents");
    note(services.shell, "shell");
    note(services.statistics, "statistics");
    note(bool(services.makeUpdateChecker), "makeUpdateChecker");
    note(services.proxyBackend, "proxyBackend");
    note(services.operationNotices, "operationNotices");
    note(!services.savedDnsPath.isEmpty(), "savedDnsPath");
    return left;
}

// Members are initialised in declaration order: clock_ reads services_ after the move into it, and
// proxyCache_ reads clock_. Reordering the declarations would break this.
ControllerEnvironment::ControllerEnvironment(QObject& owner, ControllerServices services)
    : owner_(owner)
    , services_(std::move(services))
    , clock_(services_.clock ? *services_.clock : async::SystemClock::instance())
    , proxyCache_(std::make_shared<api::CacheManager>(clock_)) {}

// Replaces the whole set of clients. A caller that kept an earlier shared_ptr still holds a client
// for the old settings, so fetch it again after a rebuild.
void ControllerEnvironment::rebuildAPIClients() {
    const profiles::ClashConfiguration& config = configuration();
    apiClient_ =
        std::make_shared<api::ClashAPIClient>(api::trayClientSettings(config.socketPath, config.secret));
    api::ClientSettings modes = api::trayClientSettings(config.socketPath, config.secret);
    // The mode, read and measure clients take their halt from the same gate, so closing it reaches
    // all three; apiClient_ and sseClient_ are given none.
    modes.halt = coreReads_.halt();
    modeClient_ = std::make_shared<api::ClashAPIClient>(std::move(modes));
    api::ClientSettings reads = api::trayClientSettings(config.socketPath, config.secret);
    reads.halt = coreReads_.halt();
    readClient_ = std::make_shared<api::ClashAPIClient>(std::move(reads));
    api::ClientSettings measures = api::trayBackgroundClientSettings(config.socketPath, config.secret);
    measures.halt = coreReads_.halt();
    measureClient_ = std::make_shared<api::ClashAPIClient>(std::move(measures));
    sseClient_ =
        std::make_shared<api::ClashSSEClient>(api::trayClientSettings(config.socketPath, config.secret));
    // The cache object outlives the rebuild, so the old core's groups must be dropped by key, or
    // the new repository could serve them.
    proxyCache_->remove(api::ProxyRepository::kProxyGroupsKey);
    proxyRepository_ = std::make_shared<api::ProxyRepository>(readClient_, proxyCache_);
}

UserNotifications& ControllerEnvironment::notifications() {
    return services_.notifications ? *services_.notifications : nullNotifications_;
}

SystemEventObservers& ControllerEnvironment::systemEvents() {
    return services_.systemEvents ? *services_.systemEvents : nullSystemEvents_;
}

ControllerShell& ControllerEnvironment::shell() {
    return services_.shell ? *services_.shell : nullShell_;
}

StatisticsServices& ControllerEnvironment::statistics() {
    return services_.statistics ? *services_.statistics : nullStatistics_;
}

platform::SystemProxyBackend& ControllerEnvironment::proxyBackend() {
    return services_.proxyBackend ? *services_.proxyBackend : nullProxyBackend_;
}

OperationNotices& ControllerEnvironment::operationNotices() {
    return services_.operationNotices ? *services_.operationNotices : nullOperationNotices_;
}

void ControllerEnvironment::postDistributed(const QString& name) {
    if (services_.distributedNotifications)
        services_.distributedNotifications->post(name);
}

} // namespace tarnwick::controller
