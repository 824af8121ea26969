/*
 * Passes the controller's wake and network subscriptions straight through to two observers that it
 * holds by reference. Callbacks are moved on to the sources and none is kept here. Setting a
 * callback starts nothing: each source runs only after its own start call.
 */
#include "menubar/controller/operations/ObserverSystemEvents.h"

#include "menubar/desktop/contracts/SystemEventSources.h"

namespace tarnwick::controller {

ObserverSystemEvents::ObserverSystemEvents(WakeEventSource& sleepWake, NetworkEventSource& network)
    : sleepWake_(sleepWake)
    , network_(network) {}

void ObserverSystemEvents::setOnWake(Callback callback) {
    sleepWake_.setOnWake(std::move(callback));
}

void ObserverSystemEvents::startWakeObserver() {
    sleepWake_.start();
}

void ObserverSystemEvents::setOnNetworkChange(Callback callback) {
    network_.setOnNetworkChange(std::move(callback));
}

void ObserverSystemEvents::setOnNetworkDisconnected(Callback callback) {
    network_.setOnNetworkDisconnected(std::move(callback));
}

void ObserverSystemEvents::setOnNetworkRestored(Callback callback) {
    network_.setOnNetworkRestored(std::move(callback));
}

// The three network callbacks share one source, so this single start serves them all.
void ObserverSystemEvents::startNetworkObserver() {
    network_.start();
}

} // namespace tarnwick::controller
