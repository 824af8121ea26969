#pragma once
// One snapshot of where the user's traffic goes, as the route map page hands it to the map, and
// the time ranges the route map can show.

#include <QList>
#include <QString>

#include <optional>

namespace tarnwick::routemap {

struct GeoCoordinate {
    double latitude = 0;
    double longitude = 0;

    // Floating-point comparison: 0 equals -0, a NaN component equals nothing.
    friend bool operator==(const GeoCoordinate& a, const GeoCoordinate& b) {
        return a.latitude == b.latitude && a.longitude == b.longitude;
    }
};

struct GeoNode {
    QString id;
    QString name;
    GeoCoordinate coordinate;
    std::optional<QString> country;
    std::optional<QString> city;
    bool isLocal = false;
    qint64 connectionCount = 0;

    // "Local" for the user's own node, else the city, else the country (even empty), else name.
    QString displayName() const;
};

struct TransitRoute {
    QString id;
    QList<GeoNode> transitNodes;
    GeoNode destinationNode;
    qint64 connectionCount = 0;
};

struct RouteMapData {
    std::optional<GeoNode> localNode;
    QList<GeoNode> proxyNodes;
    QList<TransitRoute> transitRoutes;
    std::optional<QString> activeProxyName;

    // At least one proxy node or transit route: what the map fits to and flies along.
    bool hasRoutes() const { return !proxyNodes.isEmpty() || !transitRoutes.isEmpty(); }
    // The nodes the map fits to: the proxy nodes, then each route's transit nodes and destination.
    QList<GeoNode> fitNodes() const;
};

enum class RouteMapTimeRange { live, today, thisMonth, lastMonth };

// The four ranges in picker order.
QList<RouteMapTimeRange> allTimeRanges();
// "live", "today", "month", "lastMonth".
QString rawValue(RouteMapTimeRange range);
// Exact, case-sensitive match of a raw value.
std::optional<RouteMapTimeRange> timeRangeFromRawValue(const QString& raw);
QString titleKey(RouteMapTimeRange range);
// The title in the current interface language.
QString displayName(RouteMapTimeRange range);

// The statistics window a stored-location range reads; `live` reads none. The names are those of
// the statistics reader's windows.
enum class StatisticsWindow { today, thisMonth, lastMonth };
std::optional<StatisticsWindow> statisticsWindow(RouteMapTimeRange range);

} // namespace tarnwick::routemap
