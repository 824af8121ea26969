#include "dashboard/pages/DashboardPages.h"

#include "dashboard/api/ClashAPIClient.h"
#include "dashboard/screens/connections/ConnectionsPage.h"
#include "dashboard/screens/logs/LogsPage.h"
#include "dashboard/screens/rules/RulesPage.h"
#include "dashboard/shell/state/DashboardState.h"
#include "dashboard/shell/state/ToolbarState.h"
#include "dashboard/traffic/view/TrafficStatisticsPage.h"

#include <QObject>
#include <QPointer>

namespace tarnwick::dashboard {

QWidget* DashboardPages::operator()(SidebarItem item, QWidget* parent) const {
    switch (item) {
    case SidebarItem::trafficStats:
        return trafficStatistics(parent);
    case SidebarItem::connections:
        return connections(parent);
    case SidebarItem::logs:
        return logs(parent);
    case SidebarItem::rules:
        return rules(parent);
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

namespace {

// The connection state's full client, once it has one.
std::function<std::shared_ptr<ClashAPIClient>()> clientOf(DashboardState& state) {
    QPointer<DashboardState> guarded(&state);
    return [guarded]() -> std::shared_ptr<ClashAPIClient> {
        if (!guarded)
            return nullptr;
        const std::shared_ptr<CoreControlClient> control = guarded->apiClient();
        return control ? control->clashClient() : nullptr;
    };
}

// The toolbar keeps the category as "all", "rule", "dns" or "others".
LogFilter logFilterOf(const QString& toolbarValue) {
    for (LogFilter filter : allLogFilters()) {
        if (rawValue(filter).compare(toolbarValue, Qt::CaseInsensitive) == 0)
            return filter;
    }
    return LogFilter::all;
}

} // namespace

QWidget* DashboardPages::connections(QWidget* parent) const {
    ToolbarState& toolbar = services_.toolbar;
    QPointer<DashboardState> state(&services_.dashboardState);
    auto* page = new ConnectionsPage(ConnectionsPageServices{clientOf(services_.dashboardState),
                                                             [state](qint64 count) {
                                                                 if (state)
                                                                     state->setActiveConnections(count);
                                                             },
                                                             services_.clock, services_.preferences,
                                                             services_.processIcons, services_.groupIcons},
                                     parent);
    page->setSearchText(toolbar.searchText);
    QObject::connect(&toolbar, &ToolbarState::searchTextChanged, page,
                     [page, &toolbar] { page->setSearchText(toolbar.searchText); });
    QObject::connect(&toolbar, &ToolbarState::closeAllConnectionsRequested, page,
                     &ConnectionsPage::closeAllConnections);
    return page;
}

QWidget* DashboardPages::logs(QWidget* parent) const {
    ToolbarState& toolbar = services_.toolbar;
    auto* page = new LogsPage(
        LogsPageServices{clientOf(services_.dashboardState), services_.logStorage, services_.clock},
        toolbar.logLevel, logFilterOf(toolbar.logFilter), parent);
    page->setSearchText(toolbar.searchText);
    QObject::connect(&toolbar, &ToolbarState::searchTextChanged, page,
                     [page, &toolbar] { page->setSearchText(toolbar.searchText); });
    QObject::connect(&toolbar, &ToolbarState::logFilterChanged, page,
                     [page, &toolbar] { page->setCategory(logFilterOf(toolbar.logFilter)); });
    QObject::connect(&toolbar, &ToolbarState::logLevelChanged, page,
                     [page, &toolbar] { page->setLevel(toolbar.logLevel); });
    return page;
}

QWidget* DashboardPages::rules(QWidget* parent) const {
    ToolbarState& toolbar = services_.toolbar;
    auto* page = new RulesPage(RulesPageServices{clientOf(services_.dashboardState),
                                                 services_.trafficReader,
                                                 services_.preferences,
                                                 {},
                                                 services_.processIcons,
                                                 services_.groupIcons},
                               parent);
    page->setSearchText(toolbar.searchText);
    toolbar.setLoadingRules(page->isLoading());
    QObject::connect(&toolbar, &ToolbarState::searchTextChanged, page,
                     [page, &toolbar] { page->setSearchText(toolbar.searchText); });
    QObject::connect(page, &RulesPage::loadingChanged, &toolbar,
                     [&toolbar](bool loading) { toolbar.setLoadingRules(loading); });
    QObject::connect(&toolbar, &ToolbarState::resetRuleUsageRequested, page, &RulesPage::requestResetUsage);
    return page;
}

} // namespace tarnwick::dashboard
