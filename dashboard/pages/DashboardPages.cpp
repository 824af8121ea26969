#include "dashboard/pages/DashboardPages.h"

#include "dashboard/overview/OverviewPage.h"
#include "dashboard/routemap/page/RouteMapPage.h"
#include "dashboard/shell/state/ToolbarState.h"
#include "dashboard/traffic/view/TrafficStatisticsPage.h"

#include <QObject>

namespace tarnwick::dashboard {

QWidget* DashboardPages::operator()(SidebarItem item, QWidget* parent) const {
    switch (item) {
    case SidebarItem::trafficStats:
        return trafficStatistics(parent);
    case SidebarItem::overview:
        return overview(parent);
    case SidebarItem::routeMap:
        return routeMap(parent);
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

QWidget* DashboardPages::overview(QWidget* parent) const {
    if (!services_.state || !services_.privacy || !services_.networkMonitor)
        return nullptr;
    return new overview::OverviewPage(
        overview::OverviewServices{*services_.state, services_.toolbar, *services_.networkMonitor,
                                   *services_.privacy, services_.trafficReader, services_.trafficIcons,
                                   services_.clock, overview::AnimationStateManager::shared()},
        parent);
}

namespace {

// The toolbar keeps its own copy of the range type; both share the raw values.
routemap::RouteMapTimeRange routeMapRange(RouteMapTimeRange range) {
    return routemap::timeRangeFromRawValue(rawValue(range)).value_or(routemap::RouteMapTimeRange::live);
}

} // namespace

QWidget* DashboardPages::routeMap(QWidget* parent) const {
    if (!services_.routeMap)
        return nullptr;
    ToolbarState& toolbar = services_.toolbar;
    auto* page =
        new routemap::RouteMapPage(*services_.routeMap, routeMapRange(toolbar.routeMapTimeRange), parent);
    QObject::connect(&toolbar, &ToolbarState::routeMapTimeRangeChanged, page,
                     [page, &toolbar] { page->setTimeRange(routeMapRange(toolbar.routeMapTimeRange)); });
    return page;
}

} // namespace tarnwick::dashboard
