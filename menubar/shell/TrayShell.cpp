/*
 * Wires the parts together and owns their lifetimes. Controller changes reach the tray by two
 * paths: the bindings and the builder's signal cause menu rebuilds, while the presenter drives the
 * view, whose drawing callback hands slot content to the tray icon. That callback exists only
 * between start() and destruction.
 */
#include "menubar/shell/TrayShell.h"

#include "menubar/shell/SymbolIcons.h"

#include <QGuiApplication>

namespace tarnwick::shell {

TrayShell::TrayShell(ControllerFacade* controller, bus::NotificationBus* bus,
                     MenuBarContentBuilder::SettingsSource settings, MenuActionHooks hooks,
                     async::Clock& clock, ImageLoader* imageLoader, QObject* parent)
    : QObject(parent)
    , builder_(new MenuBarContentBuilder(controller, bus, settings, std::move(hooks), clock, this))
    // The icon at four times its size: trays scale it down to their slot.
    , view_(std::make_unique<StatusItemView>(menuBarIconImage(4.0), 22, qGuiApp->devicePixelRatio()))
    , tray_(new TrayIcon(builder_, imageLoader, this)) {
    // `settings` was copied into the builder, not moved, because this lambda needs it too; an
    // empty function gives iconOnly.
    presenter_ = std::make_unique<StatusItemPresenter>(
        controller, view_.get(),
        [settings] { return settings ? settings().statusBarDisplayMode : StatusBarDisplayMode::iconOnly; },
        [tray = tray_](const StatusItemAppearance& appearance) { tray->setAppearance(appearance); });
    bindings_ = new ShellBindings(
        controller, builder_, presenter_.get(), clock, [tray = tray_] { tray->rebuildMenu(); }, this);
    connect(builder_, &MenuBarContentBuilder::rebuildRequested, tray_, &TrayIcon::rebuildMenu);
}

TrayShell::~TrayShell() {
    // Drops the callback holding raw tray and view pointers before members are destroyed.
    view_->setStatusItem({});
}

void TrayShell::start() {
    // Set before setup() so that anything drawn during it reaches the tray.
    view_->setStatusItem(
        [tray = tray_, view = view_.get()](const QImage&, int) { tray->setContent(view->slotContent()); });
    tray_->show();
    bindings_->setup();
}

} // namespace tarnwick::shell

#include "moc_TrayShell.cpp"
