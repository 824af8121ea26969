#include "menubar/controller/operations/ObserverSystemEvents.h"

#include "menubar/appservices/NetworkChangeObserver.h"
#include "menubar/appservices/SleepWakeObserver.h"

namespace tarnwick::controller {

ObserverSystemEvents::ObserverSystemEvents(SleepWakeObserver& sleepWake, NetworkChangeObserver& network)
    : sleepWake_(sleepWake)
    , network_(network) {}

void ObserverSystemEvents::setOnWake(Callback callback) {
    sleepWake_.onWake = std::move(callback);
}

void ObserverSystemEvents::startWakeObserver() {
    sleepWake_.start();
}

void ObserverSystemEvents::setOnNetworkChange(Callback callback) {
    network_.onNetworkChange = std::move(callback);
}

void ObserverSystemEvents::setOnNetworkDisconnected(Callback callback) {
    network_.onNetworkDisconnected = std::move(callback);
}

void ObserverSystemEvents::setOnNetworkRestored(Callback callback) {
    network_.onNetworkRestored = std::move(callback);
}

void ObserverSystemEvents::startNetworkObserver() {
    network_.start();
}

} // namespace tarnwick::controller
