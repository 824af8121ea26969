/*
 * Answers the settings window from the controller's published state and passes its requests on to
 * the controller's helper and operations. Nothing is cached here: the getters copy the figures as
 * they stand at the call, and the signals wired up in the constructor announce changes to them.
 * The methods test the guarded pointer before using it, as the controller may be destroyed first.
 */
#include "menubar/app/SettingsControllerAdapter.h"

namespace tarnwick::app {

namespace {

// Finishes without suspending, so a caller can await the refresh in the same way when no
// controller is left.
QCoro::Task<void> nothingToRefresh() {
    co_return;
}

} // namespace

SettingsControllerAdapter::SettingsControllerAdapter(controller::ClashController& controller, QObject* parent)
    : settings::SettingsControllerFacade(parent)
    , controller_(&controller) {
    using namespace controller;
    const PublishedState& state = controller.state();
    connect(&state, &PublishedState::helperChanged, this, &SettingsControllerFacade::helperChanged);
    // One signal covers the same three fields that proxyExceptions() copies; a field added there
    // must be named here too, or its changes go unannounced.
    state.onChange(
        this, [this] { Q_EMIT proxyExceptionsChanged(); }, &SystemProxyState::proxyExceptionsText,
        &SystemProxyState::proxyExceptionsStatus, &SystemProxyState::isUpdatingProxyExceptions);
}

settings::HelperFigures SettingsControllerAdapter::helper() const {
    if (!controller_)
        return {};
    const controller::HelperState& helper = controller_->state().helper();
    // Filled by position, so the order here has to follow the order of the fields in
    // HelperFigures.
    return settings::HelperFigures{helper.installed,      helper.running,      helper.version,
                                   helper.bundledVersion, helper.bundledBuild, helper.needsUpdate};
}

QCoro::Task<void> SettingsControllerAdapter::refreshHelperStatus() {
    return controller_ ? controller_->helper().refresh() : nothingToRefresh();
}

std::optional<QString> SettingsControllerAdapter::helperInstallBlocker() const {
    return controller_ ? controller_->helper().installBlocker() : std::nullopt;
}

settings::ProxyExceptionsFigures SettingsControllerAdapter::proxyExceptions() const {
    if (!controller_)
        return {};
    const controller::SystemProxyState& proxy = controller_->state().systemProxy();
    return settings::ProxyExceptionsFigures{proxy.proxyExceptionsText, proxy.proxyExceptionsStatus,
                                            proxy.isUpdatingProxyExceptions};
}

void SettingsControllerAdapter::applyProxyExceptions(const QString& text) {
    if (controller_)
        controller_->operations().proxyExceptions.updateProxyExceptions(text);
}

std::optional<QString> SettingsControllerAdapter::systemProxyUnavailableReason() const {
    return controller_ ? controller_->systemProxyUnavailableReason() : std::nullopt;
}

} // namespace tarnwick::app

#include "moc_SettingsControllerAdapter.cpp"
