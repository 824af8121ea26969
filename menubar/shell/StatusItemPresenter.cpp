/*
 * Each update pulls the display mode and the controller's state, pushes layout and speeds into the
 * view, then hands tooltip and opacity to the button callback. The order matters: the view drops
 * speeds while they are hidden, so the layout is set first, and the tooltip quotes the texts the
 * view has just formatted. Without a controller the item reads as disconnected with zero speeds.
 */
#include "menubar/shell/StatusItemPresenter.h"

#include "common/i18n/Localization.h"

namespace tarnwick::shell {

StatusItemAppearance StatusItemAppearance::from(const api::ConnectionStatus& status, bool systemProxy,
                                                bool enhancedMode) {
    switch (status.kind()) {
    case api::ConnectionStatus::Kind::disconnected:
        return {i18n::localized("status.tooltip.disconnected"), 0.5};
    case api::ConnectionStatus::Kind::connecting:
        return {i18n::localized("status.tooltip.connecting"), 0.5};
    case api::ConnectionStatus::Kind::error:
        return {i18n::localized("status.tooltip.error").arg(status.message()), 0.5};
    case api::ConnectionStatus::Kind::connected:
        break;
    }
    // Of the kinds above only connected gets here. Both flags are tested together first, because
    // either single test would also match that case and hide the dual mode text.
    if (systemProxy && enhancedMode)
        return {i18n::localized("status.tooltip.dual_mode_enabled"), 1.0};
    if (enhancedMode)
        return {i18n::localized("status.tooltip.enhanced_mode_enabled"), 1.0};
    if (systemProxy)
        return {i18n::localized("status.tooltip.system_proxy_enabled"), 1.0};
    return {i18n::localized("status.tooltip.proxy_disabled"), 0.5};
}

StatusItemPresenter::StatusItemPresenter(ControllerFacade* controller, StatusItemView* view,
                                         DisplayModeSource displayMode, Button button)
    : controller_(controller)
    , view_(view)
    , displayMode_(std::move(displayMode))
    , button_(std::move(button)) {}

void StatusItemPresenter::updateStatusItem() {
    if (!view_)
        return;
    const StatusBarDisplayMode mode = displayMode_ ? displayMode_() : StatusBarDisplayMode::iconOnly;
    const bool showSpeed = mode != StatusBarDisplayMode::iconOnly;
    view_->configureDisplay(showSpeed, mode != StatusBarDisplayMode::speedOnly);
    const api::ConnectionStatus status =
        controller_ ? controller_->state().core().connectionStatus : api::ConnectionStatus::disconnected();
    if (showSpeed) {
        const std::optional<api::TrafficInfo> traffic =
            controller_ ? controller_->state().live().traffic : std::nullopt;
        // With no traffic sample the speeds go to zero instead of keeping the last figures.
        view_->updateSpeed(traffic ? traffic->up : 0, traffic ? traffic->down : 0);
    }
    view_->refreshIcon();
    if (!button_)
        return;
    // The controller pointer turns null when the controller is destroyed, so each flag then reads
    // as off.
    StatusItemAppearance appearance = StatusItemAppearance::from(
        status, controller_ && controller_->state().systemProxy().systemProxyEnabled,
        controller_ && controller_->state().enhancedMode().enhancedModeEnabled);
    // The slot shows compact figures; the tooltip has them whole.
    if (showSpeed)
        appearance.tooltip +=
            QStringLiteral("\n↑ ") + view_->uploadText() + QStringLiteral("   ↓ ") + view_->downloadText();
    button_(appearance);
}

} // namespace tarnwick::shell
