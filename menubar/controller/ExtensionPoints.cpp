// Operations the controller's reactions call whose behaviour belongs to the network-change,
// profile-switching, subscription, system-proxy and enhanced-mode handling. Until that handling
// is in place they leave everything as it is.
#include "menubar/controller/ClashController.h"

namespace tarnwick::controller {

QCoro::Task<void> ClashController::handleWake() {
    co_return;
}

QCoro::Task<void> ClashController::handleNetworkChange() {
    co_return;
}

QCoro::Task<void> ClashController::handleNetworkDisconnected() {
    co_return;
}

QCoro::Task<void> ClashController::handleNetworkRestored() {
    co_return;
}

void ClashController::handleSubscriptionDidUpdate(const QVariantMap&) {}

void ClashController::switchConfig(QString) {}

QCoro::Task<void> ClashController::reapplySystemProxy() {
    co_return;
}

QCoro::Task<void> ClashController::applyDNSHijackIfNeeded() {
    co_return;
}

} // namespace tarnwick::controller
