#pragma once
// Builds the whole status-item menu anew from the controller's state and the menu visibility
// switches, knows whether the menu is open, and is the target of every menu action.
// Main thread only.

#include "common/async/Clock.h"
#include "common/bus/NotificationBus.h"
#include "menubar/foundation/AppSettings.h"
#include "menubar/shell/ControllerFacade.h"
#include "menubar/shell/MenuActions.h"
#include "menubar/shell/MenuModel.h"

#include <QMenu>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

namespace tarnwick::shell {

class MenuBarContentBuilder : public QObject {
    Q_OBJECT
public:
    // The settings are read once per build (the store serves them from its cache).
    using SettingsSource = std::function<AppSettings()>;

    MenuBarContentBuilder(ControllerFacade* controller, bus::NotificationBus* bus, SettingsSource settings,
                          MenuActionHooks hooks, async::Clock& clock, QObject* parent = nullptr);

    // A complete new menu; never fails (a controller that is gone gives the fallback items).
    std::shared_ptr<MenuModel> buildMenu();

    bool isMenuOpen() const { return isMenuOpen_; }
    // The top-level menu opened: marks it open and refreshes the mode and the groups from the
    // core (the open menu follows through the notifications; later builds show the groups).
    void menuWillOpen();
    void menuDidClose();

    ControllerFacade* controller() const { return controller_.data(); }
    bus::NotificationBus* bus() const { return bus_.data(); }

    // Runs an item's action.
    void perform(const MenuItem& item) { actions_->perform(item); }
    // The web dashboard item as the core's folder is now: its files can come or go (the core
    // fetches them) while a built menu stays.
    MenuItem webDashboardItem() const { return createDashboardItem(); }
    MenuActions& actions() { return *actions_; }

Q_SIGNALS:
    // An action wants a new menu installed now.
    void rebuildRequested();
    // The top-level menu closed.
    void menuClosed();

private:
    MenuItem createHeaderItem() const;
    MenuItem createStatisticsItem() const;
    MenuItem createProxyStatusItem() const;
    QList<MenuItem> createCopyProxyCommandItems() const;
    MenuItem createProxyModeItem() const;
    MenuItem createAddRuleItem() const;
    MenuItem createConfigSwitchItem() const;
    MenuItem createNativeDashboardItem() const;
    MenuItem createDashboardItem() const;
    MenuItem createKernelManagementItem() const;
    MenuItem createDirectoriesItem() const;
    MenuItem createCheckUpdateItem() const;
    MenuItem createSettingsItem() const;
    MenuItem createQuitItem() const;

    QPointer<ControllerFacade> controller_;
    QPointer<bus::NotificationBus> bus_;
    SettingsSource settings_;
    MenuActions* actions_;
    // The names' drawn widths, shared by the menus built from here.
    std::shared_ptr<NameWidths> nameWidths_;
    bool isMenuOpen_ = false;
};

// Brings the web dashboard entry of a menu about to open up to date (enabled, tooltip).
void refreshWebDashboardEntry(QMenu* menu, const MenuBarContentBuilder& builder);

} // namespace tarnwick::shell
