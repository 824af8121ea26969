/*
 * Turns the controller's signals and live state into what the tray shell listens to and reads. The
 * constructor ties each controller signal straight to a signal of the facade, so a change reaches
 * the shell without any state being stored here. The getters build their answers from the
 * controller at the moment of the call. The one thing kept between calls is the group delay
 * client, which is tied to the API client it was made for.
 */
#include "menubar/app/ControllerAdapter.h"

#include "menubar/controller/UpdateCheckerContract.h"
#include "menubar/profiles/SubscriptionStore.h"
#include "menubar/shell/ClashAPIGroupDelayClient.h"

namespace tarnwick::app {

using controller::ClashController;

ControllerAdapter::ControllerAdapter(ClashController& controller, profiles::SubscriptionStore& subscriptions,
                                     QObject* parent)
    : shell::ControllerFacade(parent)
    , controller_(controller)
    , operations_(controller.operations())
    , subscriptions_(subscriptions) {
    using C = ClashController;
    using F = ControllerAdapter;
    connect(&controller, &C::connectionStatusChanged, this, &F::connectionStatusChanged);
    connect(&controller, &C::trafficChanged, this, &F::trafficChanged);
    connect(&controller, &C::systemProxyEnabledChanged, this, &F::systemProxyEnabledChanged);
    connect(&controller, &C::enhancedModeEnabledChanged, this, &F::enhancedModeEnabledChanged);
    connect(&controller, &C::proxyModeChanged, this, &F::proxyModeChanged);
    connect(&controller, &C::configurationChanged, this, &F::configurationChanged);
    connect(&controller, &C::proxyGroupsChanged, this, &F::proxyGroupsChanged);
    connect(&controller, &C::subscriptionTrafficInfoListChanged, this,
            &F::subscriptionTrafficInfoListChanged);
    // Five figures share one signal, so a listener reads resourceFigures() again as a whole: a new
    // memory value and a new connection count give two emissions, one for each. The list compiles
    // only while the five signals have the same signature.
    for (auto figure : {&C::memoryChanged, &C::uploadTotalChanged, &C::downloadTotalChanged,
                        &C::connectionCountChanged, &C::trafficHistoryChanged})
        connect(&controller, figure, this, &F::resourceFiguresChanged);
    connect(&controller, &C::missingProfileChanged, this, &F::missingProfileChanged);
}

shell::ResourceFigures ControllerAdapter::resourceFigures() const {
    const controller::LiveFigures& live = controller_.state().live();
    shell::ResourceFigures figures;
    // Memory may not have been reported yet; memoryInUse then keeps the default of
    // ResourceFigures.
    if (live.memory)
        figures.memoryInUse = live.memory->inuse;
    figures.uploadTotal = live.uploadTotal;
    figures.downloadTotal = live.downloadTotal;
    figures.connectionCount = live.connectionCount;
    figures.trafficHistory = live.trafficHistory;
    return figures;
}

shell::UpdateAvailability ControllerAdapter::updateAvailability() const {
    const controller::UpdateChecker& checker = controller_.updateChecker();
    return {checker.hasNewVersion(), checker.latestVersion()};
}

std::shared_ptr<shell::GroupDelayClient> ControllerAdapter::groupDelayClient() const {
    std::shared_ptr<api::ClashAPIClient> client = controller_.apiClient();
    // Without an API client both pointers are dropped, so the adapter does not keep the old client
    // alive.
    if (!client) {
        delayClient_.reset();
        delayClientFor_.reset();
        return nullptr;
    }
    // Two calls with the same API client get the same delay client, and a replaced API client gets
    // a new one. A caller that still holds the earlier delay client keeps it through its shared
    // pointer.
    if (client != delayClientFor_) {
        delayClient_ = std::make_shared<shell::ClashAPIGroupDelayClient>(client);
        delayClientFor_ = client;
    }
    return delayClient_;
}

QList<profiles::SubscriptionInfo> ControllerAdapter::subscriptions() const {
    return subscriptions_.subscriptions();
}

} // namespace tarnwick::app

#include "moc_ControllerAdapter.cpp"
