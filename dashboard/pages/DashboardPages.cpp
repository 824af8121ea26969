#include "dashboard/pages/DashboardPages.h"

#include "common/paths/AppPaths.h"
#include "dashboard/configs/AdvancedSettingsPage.h"
#include "dashboard/configs/ConfigsPage.h"
#include "dashboard/configs/DesktopOpener.h"
#include "dashboard/shell/state/ToolbarState.h"
#include "dashboard/traffic/view/TrafficStatisticsPage.h"

#include <QObject>

namespace tarnwick::dashboard {

QWidget* DashboardPages::operator()(SidebarItem item, QWidget* parent) const {
    switch (item) {
    case SidebarItem::trafficStats:
        return trafficStatistics(parent);
    case SidebarItem::configs:
        return configurations(parent);
    case SidebarItem::advanced:
        return advancedSettings(parent);
    default:
        return nullptr;
    }
}

QWidget* DashboardPages::trafficStatistics(QWidget* parent) const {
    ToolbarState& toolbar = services_.toolbar;
    auto* page = new traffic::TrafficStatisticsPage(services_.trafficReader, services_.clock,
                                                    services_.trafficIcons, services_.preferences, parent);
    // Set before the router shows it, so the first load already reads the toolbar's category.
    page->setCategory(toolbar.trafficCategory);
    page->setSearchText(toolbar.searchText);
    // The page is the context: the connections go with it when the router drops it.
    QObject::connect(&toolbar, &ToolbarState::trafficCategoryChanged, page,
                     [page, &toolbar] { page->setCategory(toolbar.trafficCategory); });
    QObject::connect(&toolbar, &ToolbarState::searchTextChanged, page,
                     [page, &toolbar] { page->setSearchText(toolbar.searchText); });
    QObject::connect(&toolbar, &ToolbarState::refreshTrafficRequested, page,
                     &traffic::TrafficStatisticsPage::requestRefresh);
    return page;
}

QWidget* DashboardPages::configurations(QWidget* parent) const {
    if (!services_.bridge || !services_.configManager)
        return nullptr;
    return new configs::ConfigsPage(
        configs::ConfigsPageServices{
            services_.toolbar, *services_.bridge, *services_.configManager, services_.clock, {}, {}, {}},
        parent);
}

QWidget* DashboardPages::advancedSettings(QWidget* parent) const {
    if (!services_.bridge || !services_.advanceSettings)
        return nullptr;
    static configs::SystemDesktopOpener desktop;
    const QString logPath = paths::logsDirectory() + QStringLiteral("/mihomo.log");
    return new configs::AdvancedSettingsPage(
        configs::AdvancedSettingsPageServices{
            configs::AdvancedSettingsServices{*services_.advanceSettings, services_.preferences,
                                              *services_.bridge, services_.isMainAppRunning, desktop,
                                              logPath},
            {},
            {}},
        parent);
}

} // namespace tarnwick::dashboard
