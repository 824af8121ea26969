/*
 * Builds the page widget for a sidebar item and wires it to the state the pages share. The call
 * operator picks one builder per item; a builder that needs optional services returns nullptr when
 * one of them is missing. Otherwise it constructs the page under the given parent, hands over the
 * current filter values and connects the page for later changes. Filter signals flow into the
 * pages, while the connection figures and the rules' loading flag flow back to the state and the
 * filters.
 */
#include "dashboard/pages/DashboardPages.h"

#include "common/paths/AppPaths.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/configs/AdvancedSettingsPage.h"
#include "dashboard/configs/ConfigsPage.h"
#include "dashboard/overview/OverviewPage.h"
#include "dashboard/routemap/page/RouteMapPage.h"
#include "dashboard/screens/connections/ConnectionsPage.h"
#include "dashboard/screens/logs/LogsPage.h"
#include "dashboard/screens/proxies/ProvidersPage.h"
#include "dashboard/screens/proxies/ProxiesPage.h"
#include "dashboard/screens/rules/RulesPage.h"
#include "dashboard/shell/state/ActionNotices.h"
#include "dashboard/shell/state/DashboardState.h"
#include "dashboard/shell/state/PageFilters.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "dashboard/topology/view/TopologyPage.h"
#include "dashboard/traffic/view/TrafficStatisticsPage.h"
#include "platform/opener/DesktopOpener.h"

#include <QObject>
#include <QPointer>

namespace tarnwick::dashboard {

// An item without a case falls to the default and yields nullptr, so a new sidebar item compiles
// without a page here.
QWidget* DashboardPages::operator()(SidebarItem item, QWidget* parent) const {
    switch (item) {
    case SidebarItem::trafficStats:
        return trafficStatistics(parent);
    case SidebarItem::overview:
        return overview(parent);
    case SidebarItem::topology:
        return topology(parent);
    case SidebarItem::proxies:
        return proxies(parent);
    case SidebarItem::providers:
        return providers(parent);
    case SidebarItem::routeMap:
        return routeMap(parent);
    case SidebarItem::connections:
        return connections(parent);
    case SidebarItem::logs:
        return logs(parent);
    case SidebarItem::rules:
        return rules(parent);
    case SidebarItem::configs:
        return configurations(parent);
    case SidebarItem::advanced:
        return advancedSettings(parent);
    default:
        return nullptr;
    }
}

// Works for a page class that declares an `actionFailed` signal `ActionNotices::report` can take;
// any other fails to compile. Returns the same pointer, so a builder can wrap its return value in
// the call.
template <typename Page> Page* DashboardPages::reportingFailures(Page* page) const {
    // Without a receiver the connect is skipped, as Qt would refuse a null one with a warning.
    if (services_.notices)
        QObject::connect(page, &Page::actionFailed, services_.notices, &ActionNotices::report);
    return page;
}

// Uses only services held by reference, so unlike the other builders it has nothing to check and
// always returns a page.
QWidget* DashboardPages::trafficStatistics(QWidget* parent) const {
    PageFilters& filters = services_.filters;
    auto* page = new traffic::TrafficStatisticsPage(services_.trafficReader, services_.clock,
                                                    services_.trafficIcons, services_.preferences, parent);
    // Set before the router shows it, so the first load already reads the chosen category.
    page->setCategory(filters.trafficCategory);
    // Text typed before this page existed sends no further signal, so the page starts from the
    // stored value.
    page->setSearchText(filters.searchText);
    // The page is the context: the connections go with it when the router drops it.
    QObject::connect(&filters, &PageFilters::trafficCategoryChanged, page,
                     [page, &filters] { page->setCategory(filters.trafficCategory); });
    // Capturing the local reference `filters` by reference binds to the shared object itself, not
    // to this function's variable, so the lambda stays valid after the return. It reads the text
    // when the signal arrives.
    QObject::connect(&filters, &PageFilters::searchTextChanged, page,
                     [page, &filters] { page->setSearchText(filters.searchText); });
    // A refresh is a one-time request with no stored value, so there is nothing to copy at the
    // start.
    QObject::connect(&filters, &PageFilters::refreshTrafficRequested, page,
                     &traffic::TrafficStatisticsPage::requestRefresh);
    return page;
}

QWidget* DashboardPages::overview(QWidget* parent) const {
    // These three are pointers dereferenced below; the other services the page gets are references
    // and are there from the start.
    if (!services_.state || !services_.privacy || !services_.networkMonitor)
        return nullptr;
    return new overview::OverviewPage(
        overview::OverviewServices{*services_.state, services_.mirror, *services_.networkMonitor,
                                   *services_.privacy, services_.trafficReader, services_.trafficIcons,
                                   services_.clock, overview::AnimationStateManager::shared()},
        parent);
}

QWidget* DashboardPages::topology(QWidget* parent) const {
    if (!services_.privacy)
        return nullptr;
    // The client goes in as a function, so the page can ask for it at the time of a request. It is
    // the separate topology client, not the one the state hands out.
    return new topology::TopologyPage(services_.topologyClient, *services_.privacy, services_.clock, parent);
}

namespace {

// The state's full client as the pages call it: none before the first connection attempt.
std::function<std::shared_ptr<api::ClashAPIClient>()> pageClientOf(DashboardState& state) {
    // The returned function is stored by a page and may be called after the state is gone; the
    // guarded pointer then reads as null instead of dangling.
    QPointer<DashboardState> guarded(&state);
    return [guarded]() -> std::shared_ptr<api::ClashAPIClient> {
        if (!guarded)
            return nullptr;
        // Asked anew on each call, so a page gets the client the state has at that moment. The
        // local shared pointer keeps the control client alive while its page client is fetched.
        const std::shared_ptr<CoreControlClient> control = guarded->apiClient();
        return control ? control->pageClient() : nullptr;
    };
}

// The page filters keep their own copy of the range type; both share the raw values.
routemap::RouteMapTimeRange routeMapRange(RouteMapTimeRange range) {
    // Converts through the raw value; one that the route map's own type doesn't know becomes
    // `live`.
    return routemap::timeRangeFromRawValue(rawValue(range)).value_or(routemap::RouteMapTimeRange::live);
}

// The page filters keep the log category as "all", "rule", "dns" or "others".
LogFilter logFilterOf(const QString& toolbarValue) {
    // Case is ignored: a toolbar value of "dns" matches a raw value written "dns" or "DNS".
    for (LogFilter filter : allLogFilters()) {
        if (rawValue(filter).compare(toolbarValue, Qt::CaseInsensitive) == 0)
            return filter;
    }
    // Text that matches no filter selects `all`.
    return LogFilter::all;
}

} // namespace

QWidget* DashboardPages::proxies(QWidget* parent) const {
    if (!services_.state || !services_.images || !services_.proxyIcons)
        return nullptr;
    auto* page = new proxies::ProxiesPage(
        proxies::ProxiesPageServices{pageClientOf(*services_.state), services_.filters, services_.mirror,
                                     services_.proxiesPreferences, *services_.images, services_.clock,
                                     services_.proxyIcons},
        parent);
    // The dashboard alone has no tray app to say the core stopped: the page says it over the
    // groups it last read.
    QPointer<DashboardState> state(services_.state);
    // The page is captured as a plain pointer because it is also the context of the connection
    // below, which ends with it. The state needs the guard.
    const auto follow = [state, page] {
        if (state)
            page->setCoreRunning(state->isConnected());
    };
    QObject::connect(services_.state, &DashboardState::connectionChanged, page, follow);
    // Run once by hand: the signal only tells of later changes, so a page opened while the core is
    // stopped would otherwise not learn of it until the next one.
    follow();
    return reportingFailures(page);
}

QWidget* DashboardPages::providers(QWidget* parent) const {
    if (!services_.state)
        return nullptr;
    // The client is looked up through the state per call, so the page can be built before the
    // first connection attempt.
    return reportingFailures(
        new proxies::ProvidersPage(pageClientOf(*services_.state), services_.filters, parent));
}

QWidget* DashboardPages::routeMap(QWidget* parent) const {
    if (!services_.routeMap)
        return nullptr;
    PageFilters& filters = services_.filters;
    // The starting range goes in through the constructor; only later changes use the setter.
    auto* page =
        new routemap::RouteMapPage(*services_.routeMap, routeMapRange(filters.routeMapTimeRange), parent);
    QObject::connect(&filters, &PageFilters::routeMapTimeRangeChanged, page,
                     [page, &filters] { page->setTimeRange(routeMapRange(filters.routeMapTimeRange)); });
    return page;
}

QWidget* DashboardPages::connections(QWidget* parent) const {
    if (!services_.state)
        return nullptr;
    PageFilters& filters = services_.filters;
    // The two callbacks below hold this guarded copy, so a count or statistics reported after the
    // state is gone are dropped.
    QPointer<DashboardState> state(services_.state);
    auto* page = new ConnectionsPage(ConnectionsPageServices{pageClientOf(*services_.state),
                                                             [state](qint64 count) {
                                                                 if (state)
                                                                     state->setActiveConnections(count);
                                                             },
                                                             services_.clock, services_.preferences,
                                                             services_.processIcons, services_.proxyIcons,
                                                             [state](const api::ConnectionStats& stats) {
                                                                 if (state)
                                                                     state->setPageConnectionStats(stats);
                                                             }},
                                     parent);
    reportingFailures(page);
    // While the page polls the list, the state takes its count from it.
    QObject::connect(page, &ConnectionsPage::pollingChanged, services_.state,
                     &DashboardState::setConnectionsPageCounting);
    // A page destroyed while polling may not report that polling ended, so the flag is cleared
    // here. Otherwise the state would go on relying on a page that no longer exists. The signal
    // comes from the QObject destructor, when the derived page is already torn down, so the lambda
    // touches only the state.
    QObject::connect(page, &QObject::destroyed, services_.state, [state] {
        if (state)
            state->setConnectionsPageCounting(false);
    });
    page->setSearchText(filters.searchText);
    QObject::connect(&filters, &PageFilters::searchTextChanged, page,
                     [page, &filters] { page->setSearchText(filters.searchText); });
    QObject::connect(&filters, &PageFilters::closeAllConnectionsRequested, page,
                     &ConnectionsPage::closeAllConnections);
    return page;
}

QWidget* DashboardPages::logs(QWidget* parent) const {
    if (!services_.state || !services_.logStorage)
        return nullptr;
    PageFilters& filters = services_.filters;
    // Level and category are constructor arguments, with the category converted from the toolbar's
    // text; the search text follows through its setter.
    auto* page =
        new LogsPage(LogsPageServices{pageClientOf(*services_.state), *services_.logStorage, services_.clock},
                     filters.logLevel, logFilterOf(filters.logFilter), parent);
    page->setSearchText(filters.searchText);
    QObject::connect(&filters, &PageFilters::searchTextChanged, page,
                     [page, &filters] { page->setSearchText(filters.searchText); });
    // The filter holds text, so each change goes through the same conversion as the starting
    // value.
    QObject::connect(&filters, &PageFilters::logFilterChanged, page,
                     [page, &filters] { page->setCategory(logFilterOf(filters.logFilter)); });
    QObject::connect(&filters, &PageFilters::logLevelChanged, page,
                     [page, &filters] { page->setLevel(filters.logLevel); });
    // A core that stopped or restarted ended the stream; the next connection opens it again.
    QPointer<DashboardState> state(services_.state);
    // Only a change that leaves the state connected reaches the page; losing the connection does
    // nothing here.
    QObject::connect(services_.state, &DashboardState::connectionChanged, page, [page, state] {
        if (state && state->isConnected())
            page->coreReconnected();
    });
    return page;
}

QWidget* DashboardPages::rules(QWidget* parent) const {
    if (!services_.state)
        return nullptr;
    PageFilters& filters = services_.filters;
    auto* page = new RulesPage(RulesPageServices{pageClientOf(*services_.state),
                                                 services_.trafficReader,
                                                 services_.preferences,
                                                 {},
                                                 services_.processIcons,
                                                 services_.proxyIcons},
                               parent);
    reportingFailures(page);
    page->setSearchText(filters.searchText);
    // A load started in the constructor would have sent its signal before the connection below
    // existed, so the flag is copied once first.
    filters.setLoadingRules(page->isLoading());
    QObject::connect(&filters, &PageFilters::searchTextChanged, page,
                     [page, &filters] { page->setSearchText(filters.searchText); });
    // The filters are the context here, since they are what the lambda changes.
    QObject::connect(page, &RulesPage::loadingChanged, &filters,
                     [&filters](bool loading) { filters.setLoadingRules(loading); });
    QObject::connect(&filters, &PageFilters::resetRuleUsageRequested, page, &RulesPage::requestResetUsage);
    return page;
}

QWidget* DashboardPages::configurations(QWidget* parent) const {
    if (!services_.bridge || !services_.configManager)
        return nullptr;
    // The values are matched to the fields by position, so their order must follow the struct's
    // declaration. The two callbacks are then set by name.
    configs::ConfigsPageServices services{
        services_.mirror, *services_.bridge, *services_.configManager, services_.clock, {}, {}, {}};
    services.isMainAppRunning = services_.isMainAppRunning;
    services.explainNeedsTrayApp = services_.explainNeedsTrayApp;
    return new configs::ConfigsPage(std::move(services), parent);
}

QWidget* DashboardPages::advancedSettings(QWidget* parent) const {
    if (!services_.bridge || !services_.advanceSettings)
        return nullptr;
    // Fixed when the page is built; the page keeps this path for its lifetime.
    const QString logPath = paths::logsDirectory() + QStringLiteral("/mihomo.log");
    return new configs::AdvancedSettingsPage(
        configs::AdvancedSettingsPageServices{
            configs::AdvancedSettingsServices{
                *services_.advanceSettings, services_.preferences, *services_.bridge,
                services_.isMainAppRunning,
                [](QUrl url) { return platform::openWithDesktopOrLog(std::move(url)); }, logPath},
            {},
            {},
            services_.explainNeedsTrayApp},
        parent);
}

} // namespace tarnwick::dashboard
