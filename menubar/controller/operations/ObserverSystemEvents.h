#pragma once
// The controller's wake and network subscriptions over the app's sleep/wake and network-change
// observers.

#include "menubar/controller/SystemEventObservers.h"

namespace tarnwick {
class NetworkEventSource;
class WakeEventSource;
} // namespace tarnwick

namespace tarnwick::controller {

class ObserverSystemEvents final : public SystemEventObservers {
public:
    // Both observers outlive this object.
    ObserverSystemEvents(WakeEventSource& sleepWake, NetworkEventSource& network);

    void setOnWake(Callback callback) override;
    void startWakeObserver() override;
    void setOnNetworkChange(Callback callback) override;
    void setOnNetworkDisconnected(Callback callback) override;
    void setOnNetworkRestored(Callback callback) override;
    void startNetworkObserver() override;

private:
    WakeEventSource& sleepWake_;
    NetworkEventSource& network_;
};

} // namespace tarnwick::controller
