#pragma once
// The pages' toolbar choices, kept while their pages are built anew: the search text, each page's
// filters and tabs, the flags a page raises for its toolbar block, and the one-shot requests a block
// hands its page. One instance for the process, made by the composition root. Main thread only.

#include "dashboard/shell/state/SharedEnums.h"
#include "dashboard/shell/state/ToolbarTypes.h"

#include <QObject>
#include <QString>

namespace tarnwick::dashboard {

class PageFilters : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Every value is set through its setter, so the page and its block hear the change.
    // The search field's text, for the pages that filter by text.
    QString searchText;
    void setSearchText(const QString& text);
    SidebarItem currentPage = SidebarItem::overview;
    // The logs page's filter and stream level, as their raw texts.
    QString logFilter = QStringLiteral("all");
    QString logLevel = QStringLiteral("info");
    void setLogFilter(const QString& filter);
    void setLogLevel(const QString& level);
    // The rules page is loading: its usage reset is not offered meanwhile.
    bool isLoadingRules = true;
    void setLoadingRules(bool loading);
    ProxiesCategory proxiesCategory = ProxiesCategory::groups;
    bool proxiesExpandAll = false;
    void setProxiesCategory(ProxiesCategory category);
    void setProxiesExpandAll(bool expand);
    ProvidersCategory providersCategory = ProvidersCategory::rule;
    void setProvidersCategory(ProvidersCategory category);
    bool isRefreshingProviders = false;
    // The providers page sets it around a refresh of all its providers.
    void setRefreshingProviders(bool refreshing);
    TrafficCategory trafficCategory = TrafficCategory::proxy;
    void setTrafficCategory(TrafficCategory category);
    RouteMapTimeRange routeMapTimeRange = RouteMapTimeRange::live;
    void setRouteMapTimeRange(RouteMapTimeRange range);

Q_SIGNALS:
    // A page flag a block shows changed (isLoadingRules, isRefreshingProviders).
    void pageFlagsChanged();
    void searchTextChanged();
    void trafficCategoryChanged();
    void proxiesCategoryChanged();
    void proxiesExpandAllChanged();
    void providersCategoryChanged();
    void routeMapTimeRangeChanged();
    void logFilterChanged();
    void logLevelChanged();
    // The blocks' one-shot requests to their pages.
    void closeAllConnectionsRequested();
    void refreshAllProvidersRequested();
    void refreshTrafficRequested();
    void resetRuleUsageRequested();
};

} // namespace tarnwick::dashboard
