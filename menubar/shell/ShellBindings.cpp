/*
 * Decides when the status item is refreshed and when the menu is rebuilt as the controller's state
 * changes. Setup registers the handlers and queues a first refresh and build. Status, system proxy
 * and enhanced mode changes are handled on a later turn of the event loop, while mode,
 * configuration and group changes go through debouncers. Mode and configuration rebuilds that find
 * the menu open are noted in a flag and applied when it closes. All rebuilds end in the private
 * rebuildMenu, which keeps that flag and the recorded status kind up to date.
 */
#include "menubar/shell/ShellBindings.h"

#include "menubar/foundation/Logger.h"

namespace tarnwick::shell {

// Two groups of 3 and 5 members with 2 and 4 recorded delays give member counts 3, 5 and a delay
// count of 6. A delay that changes from 80 to 90 leaves the signature equal; a first delay for
// another node does not.
GroupSignature GroupSignature::of(const QList<api::ProxyGroup>& groups) {
    GroupSignature signature;
    signature.ids.reserve(groups.size());
    signature.memberCounts.reserve(groups.size());
    for (const api::ProxyGroup& group : groups) {
        signature.ids.append(group.id);
        signature.memberCounts.append(group.all.size());
        if (group.nodeDelays)
            signature.delayCount += group.nodeDelays->size();
    }
    return signature;
}

ShellBindings::ShellBindings(ControllerFacade* controller, MenuBarContentBuilder* builder,
                             StatusItemPresenter* presenter, async::Clock& clock,
                             std::function<void()> rebuildMenu, QObject* parent)
    : QObject(parent)
    , controller_(controller)
    , builder_(builder)
    , presenter_(presenter)
    , rebuildMenu_(std::move(rebuildMenu))
    , modeDebounce_(clock, kModeDebounce, [this] { rebuildUnlessOpen(); })
    , configurationDebounce_(clock, kConfigurationDebounce, [this] { rebuildUnlessOpen(); })
    , groupsDebounce_(clock, kGroupsDebounce, [this] { groupsSettled(); }) {}

void ShellBindings::setup() {
    if (controller_) {
        using namespace controller;
        const PublishedState& state = controller_->state();
        // Handlers run on a later turn of the event loop and read the controller's state then.
        const auto later = [this](auto handler) {
            return [this, handler] { QMetaObject::invokeMethod(this, handler, Qt::QueuedConnection); };
        };
        const auto statusAndMenu = [this] {
            updateStatusItem();
            rebuildMenu();
        };
        // The status item follows every change; the menu one of the status's kind, whose Core
        // submenu would otherwise offer Start for a running core (or Stop for a stopped one).
        state.onChange(this, later([this] {
                           updateStatusItem();
                           const int kind =
                               int(controller_ ? controller_->state().core().connectionStatus.kind()
                                               : api::ConnectionStatus::Kind::disconnected);
                           // Before the first build the optional is empty and differs from every
                           // kind, so the menu is rebuilt. A later change that keeps the kind
                           // refreshes just the status item.
                           if (menuStatusKind_ != kind)
                               rebuildMenu();
                       }),
                       &CoreRunState::connectionStatus);
        state.onChange(this, later([this] { updateStatusItem(); }), &LiveFigures::traffic);
        state.onChange(this, later(statusAndMenu), &SystemProxyState::systemProxyEnabled);
        state.onChange(this, later(statusAndMenu), &EnhancedModeState::enhancedModeEnabled);
        state.onChange(
            this, [this] { modeDebounce_.trigger(); }, &ProxyState::proxyMode);
        state.onChange(
            this, [this] { configurationDebounce_.trigger(); }, &ProfileState::configuration);
        state.onChange(
            this, [this] { groupsDebounce_.trigger(); }, &ProxyState::proxyGroups);
        // The baseline for groupsSettled: the first build, queued below, covers these groups, so a
        // change that leaves the signature equal needs no other.
        lastGroups_ = GroupSignature::of(state.proxies().proxyGroups);
    }
    // Queued, so a rebuild starts from the event loop and not inside the builder's signal
    // emission.
    if (builder_)
        connect(builder_, &MenuBarContentBuilder::menuClosed, this, &ShellBindings::menuClosed,
                Qt::QueuedConnection);
    // The first delivery of every binding: the initial tooltip and menu.
    QMetaObject::invokeMethod(
        this,
        [this] {
            updateStatusItem();
            rebuildMenu();
        },
        Qt::QueuedConnection);
}

void ShellBindings::updateStatusItem() {
    if (presenter_)
        presenter_->updateStatusItem();
}

void ShellBindings::rebuildMenu() {
    // Any rebuild reads the latest state and so covers a waiting one. If the groups settle while a
    // mode change is waiting, the flag is cleared here and closing the menu does not rebuild
    // again.
    rebuildPending_ = false;
    if (controller_)
        menuStatusKind_ = int(controller_->state().core().connectionStatus.kind());
    if (rebuildMenu_)
        rebuildMenu_();
}

void ShellBindings::rebuildUnlessOpen() {
    if (builder_ && builder_->isMenuOpen()) {
        // Dropping it would leave the next opening stale until some other change: apply it
        // once the menu has closed instead.
        rebuildPending_ = true;
        return;
    }
    rebuildMenu();
}

void ShellBindings::groupsSettled() {
    if (!controller_)
        return;
    GroupSignature signature = GroupSignature::of(controller_->state().proxies().proxyGroups);
    // Order counts: the same groups in another sequence give a different id list and a rebuild.
    if (lastGroups_ && *lastGroups_ == signature)
        return;
    lastGroups_ = std::move(signature);
    rebuildMenu();
}

void ShellBindings::menuClosed() {
    if (!rebuildPending_)
        return;
    logDebug("UI", QStringLiteral("Menu closed, applying the change that came while it was open"));
    rebuildMenu();
}

} // namespace tarnwick::shell

#include "moc_ShellBindings.cpp"
