// The controller's reactions and hooks whose behaviour lives in its operations: network and wake
// reactions, profile switching, subscription updates, the system proxy and the DNS hijack.
#include "menubar/controller/ClashController.h"

namespace tarnwick::controller {

QCoro::Task<void> ClashController::handleWake() {
    return operations_->reactions.handleWake();
}

QCoro::Task<void> ClashController::handleNetworkChange() {
    return operations_->reactions.handleNetworkChange();
}

QCoro::Task<void> ClashController::handleNetworkDisconnected() {
    return operations_->reactions.handleNetworkDisconnected();
}

QCoro::Task<void> ClashController::handleNetworkRestored() {
    return operations_->reactions.handleNetworkRestored();
}

void ClashController::handleSubscriptionDidUpdate(const QVariantMap& userInfo) {
    operations_->profileOperations.handleSubscriptionDidUpdate(userInfo);
}

void ClashController::switchConfig(QString fileName) {
    operations_->profileSwitcher.switchConfig(fileName);
}

QCoro::Task<void> ClashController::reapplySystemProxy() {
    // Starts its own task, as the reactions that call it expect.
    operations_->systemProxy.reapplySystemProxy();
    co_return;
}

QCoro::Task<void> ClashController::applyDNSHijackIfNeeded() {
    return operations_->enhancedMode.applyDNSHijackIfNeeded();
}

} // namespace tarnwick::controller
