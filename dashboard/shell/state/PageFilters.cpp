/*
 * Stores the pages' toolbar choices in public fields and announces them by signal. Each setter
 * writes the field before it signals, so a slot that reads the field back gets the new value. Most
 * setters return early on an equal value, while the proxies category, expand-all and providers
 * category signal on every call.
 */
#include "dashboard/shell/state/PageFilters.h"

namespace tarnwick::dashboard {

void PageFilters::setSearchText(const QString& text) {
    if (searchText == text)
        return;
    searchText = text;
    Q_EMIT searchTextChanged();
}

void PageFilters::setLogFilter(const QString& filter) {
    if (logFilter == filter)
        return;
    logFilter = filter;
    Q_EMIT logFilterChanged();
}

void PageFilters::setLogLevel(const QString& level) {
    if (logLevel == level)
        return;
    logLevel = level;
    Q_EMIT logLevelChanged();
}

// Shares pageFlagsChanged with setRefreshingProviders. The signal doesn't say which flag moved, so
// a listener has to read both.
void PageFilters::setLoadingRules(bool loading) {
    if (isLoadingRules == loading)
        return;
    isLoadingRules = loading;
    Q_EMIT pageFlagsChanged();
}

void PageFilters::setProxiesCategory(ProxiesCategory category) {
    proxiesCategory = category;
    Q_EMIT proxiesCategoryChanged();
}

// A repeated value is signalled too, so asking for the same expansion twice reaches the page
// twice.
void PageFilters::setProxiesExpandAll(bool expand) {
    proxiesExpandAll = expand;
    Q_EMIT proxiesExpandAllChanged();
}

void PageFilters::setProvidersCategory(ProvidersCategory category) {
    providersCategory = category;
    Q_EMIT providersCategoryChanged();
}

void PageFilters::setRefreshingProviders(bool refreshing) {
    if (isRefreshingProviders == refreshing)
        return;
    isRefreshingProviders = refreshing;
    Q_EMIT pageFlagsChanged();
}

void PageFilters::setTrafficCategory(TrafficCategory category) {
    if (trafficCategory == category)
        return;
    trafficCategory = category;
    Q_EMIT trafficCategoryChanged();
}

void PageFilters::setRouteMapTimeRange(RouteMapTimeRange range) {
    if (routeMapTimeRange == range)
        return;
    routeMapTimeRange = range;
    Q_EMIT routeMapTimeRangeChanged();
}

} // namespace tarnwick::dashboard

#include "moc_PageFilters.cpp"
