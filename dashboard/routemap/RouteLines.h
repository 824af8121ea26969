#pragma once
// The route lines of the map: a curve from the local node to every proxy node, and along every
// proxy chain, fanned apart where lines share a place, coloured by the country at their end.

#include "dashboard/routemap/MapProjection.h"
#include "dashboard/routemap/RouteMapRecords.h"
#include "dashboard/routemap/ThemeColor.h"

#include <QList>
#include <QPainterPath>

class QPainter;

namespace tarnwick::routemap {

// At most this many lines share one place; the rest are dropped.
inline constexpr int kMaxLinesPerPlace = 20;

// The blended curve from `a` to `b`: the great circle's longitude, latitude 70 % straight and 30 %
// great circle, bent by sin(πt)·fan·8 degrees; `segments` + 1 points.
QList<GeoCoordinate> blendedCurve(const GeoCoordinate& a, const GeoCoordinate& b, double fan, int segments);

// Projects consecutive points into a path, starting a new subpath where they cross the seam.
QPainterPath projectedPolyline(const QList<GeoCoordinate>& points, const MapTransform& transform);

// The 31-point route curve, projected.
QPainterPath routeCurve(const GeoCoordinate& a, const GeoCoordinate& b, double fan,
                        const MapTransform& transform);

// The fan of line `index` among `drawn` lines sharing a place.
inline double fanValue(int index, int drawn) {
    return (index - (drawn - 1) / 2.0) * 0.04;
}

struct RouteLine {
    QPainterPath path;
    ThemeColorSet color;
    double fan = 0;
};

struct TransitDot {
    QPointF centre;
    ThemeColorSet color;
};

struct RouteLinePlan {
    QList<RouteLine> direct;
    QList<RouteLine> transit;
    QList<TransitDot> dots;
};

// What one render draws; empty without a local node.
RouteLinePlan planRouteLines(const RouteMapData& data, const MapTransform& transform);
// Lines at 0.7 opacity and 0.6 points, then the transit dots of 6 points.
void drawRouteLines(QPainter& painter, const RouteLinePlan& plan, bool darkAppearance);

} // namespace tarnwick::routemap
