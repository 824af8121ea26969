#pragma once
// The tray app's shell assembled: menu builder, status item view and presenter, the tray icon
// and the bindings from the controller's state to them. Main thread only.

#include "common/async/Clock.h"
#include "common/bus/NotificationBus.h"
#include "menubar/shell/ControllerFacade.h"
#include "menubar/shell/MenuActions.h"
#include "menubar/shell/MenuBarContentBuilder.h"
#include "menubar/shell/ShellBindings.h"
#include "menubar/shell/StatusItemPresenter.h"
#include "menubar/shell/StatusItemView.h"
#include "menubar/shell/TrayIcon.h"

#include <QObject>

#include <functional>
#include <memory>

namespace tarnwick::shell {

class TrayShell : public QObject {
    Q_OBJECT
public:
    // Everything given must outlive the shell. `settings` is read for the display mode and the
    // menu switches (the settings store's cache in the app).
    TrayShell(ControllerFacade* controller, bus::NotificationBus* bus,
              MenuBarContentBuilder::SettingsSource settings, MenuActionHooks hooks, async::Clock& clock,
              ImageLoader* imageLoader, QObject* parent = nullptr);
    ~TrayShell() override;

    // Shows the status item (or waits for a tray) and starts the bindings.
    void start();
    // Refreshes the status item now (the dashboard's refresh command, a changed display mode).
    void updateStatusItem() { presenter_->updateStatusItem(); }
    // Builds and installs a new menu (changed menu switches, dashboard refresh).
    void rebuildMenu() { tray_->rebuildMenu(); }

    MenuBarContentBuilder& builder() { return *builder_; }
    StatusItemView& statusItemView() { return *view_; }
    TrayIcon& trayIcon() { return *tray_; }
    ShellBindings& bindings() { return *bindings_; }

private:
    MenuBarContentBuilder* builder_;
    std::unique_ptr<StatusItemView> view_;
    TrayIcon* tray_;
    std::unique_ptr<StatusItemPresenter> presenter_;
    ShellBindings* bindings_;
};

} // namespace tarnwick::shell
