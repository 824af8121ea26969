/*
 * Gives nodes their labels, collects the nodes the map is fitted to, and translates time ranges to
 * and from their text, title and statistics window. Raw values are the base: parsing compares
 * against them and title keys are built from them.
 */
#include "dashboard/routemap/RouteMapRecords.h"

#include "common/i18n/Localization.h"

namespace tarnwick::routemap {

QString GeoNode::displayName() const {
    if (isLocal)
        return QStringLiteral("Local");
    if (city && !city->isEmpty())
        return *city;
    if (country)
        return *country;
    return name;
}

QList<GeoNode> RouteMapData::fitNodes() const {
    // Appending detaches this copy, so the snapshot stays unchanged. Nodes shared by several
    // routes appear repeatedly, and the local node is not included.
    QList<GeoNode> nodes = proxyNodes;
    for (const TransitRoute& route : transitRoutes) {
        nodes += route.transitNodes;
        nodes.append(route.destinationNode);
    }
    return nodes;
}

QList<RouteMapTimeRange> allTimeRanges() {
    return {RouteMapTimeRange::live, RouteMapTimeRange::today, RouteMapTimeRange::thisMonth,
            RouteMapTimeRange::lastMonth};
}

QString rawValue(RouteMapTimeRange range) {
    switch (range) {
    case RouteMapTimeRange::live:
        return QStringLiteral("live");
    case RouteMapTimeRange::today:
        return QStringLiteral("today");
    case RouteMapTimeRange::thisMonth:
        // Differs from the enumerator's name, and also ends the title key:
        // "routeMap.timeRange.month".
        return QStringLiteral("month");
    case RouteMapTimeRange::lastMonth:
        return QStringLiteral("lastMonth");
    }
    return {};
}

std::optional<RouteMapTimeRange> timeRangeFromRawValue(const QString& raw) {
    // Inverts rawValue by search, so a new range must also be added to allTimeRanges to be
    // recognised.
    for (RouteMapTimeRange range : allTimeRanges()) {
        if (rawValue(range) == raw)
            return range;
    }
    return std::nullopt;
}

QString titleKey(RouteMapTimeRange range) {
    return QStringLiteral("routeMap.timeRange.") + rawValue(range);
}

QString displayName(RouteMapTimeRange range) {
    return i18n::localized(titleKey(range));
}

std::optional<StatisticsWindow> statisticsWindow(RouteMapTimeRange range) {
    switch (range) {
    case RouteMapTimeRange::live:
        return std::nullopt;
    case RouteMapTimeRange::today:
        return StatisticsWindow::today;
    case RouteMapTimeRange::thisMonth:
        return StatisticsWindow::thisMonth;
    case RouteMapTimeRange::lastMonth:
        return StatisticsWindow::lastMonth;
    }
    // Reached only by a value outside the enumeration; it reads no window, like live.
    return std::nullopt;
}

} // namespace tarnwick::routemap
