/*
 * Turns a route map snapshot into screen-space curves and dots, then paints them. Planning groups
 * proxy nodes and proxy chains by the place they end at, gives the lines of a group different
 * fans, samples a curve for each leg and projects it into a path. The plan holds projected points,
 * so it fits only the transform it was made with and has to be planned again after a zoom, pan or
 * resize. Drawing needs nothing but the plan, the painter and the appearance.
 */
#include "dashboard/routemap/RouteLines.h"

#include "dashboard/routemap/CountryColors.h"

#include <QHash>
#include <QPainter>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnwick::routemap {

namespace {

constexpr double kDegrees = 180 / std::numbers::pi;
constexpr double kRadians = std::numbers::pi / 180;
constexpr int kRouteSegments = 30;

// Groups items by a key, keeping the order of first appearance and, inside a group, item order.
template <typename T, typename KeyOf>
QList<QList<const T*>> groupedByPlace(const QList<T>& items, KeyOf keyOf) {
    // Holds each key's position in groups, because the hash itself has no order. The result points
    // into items, which must outlive it and stay unmodified.
    QHash<QString, qsizetype> index;
    QList<QList<const T*>> groups;
    for (const T& item : items) {
        const QString key = keyOf(item);
        auto found = index.constFind(key);
        if (found == index.constEnd()) {
            index.insert(key, groups.size());
            groups.append({&item});
        } else {
            groups[*found].append(&item);
        }
    }
    return groups;
}

} // namespace

// Interpolates along the great circle through unit vectors, then flattens the latitude towards the
// straight line. Segments must be at least 1, as t divides by it.
QList<GeoCoordinate> blendedCurve(const GeoCoordinate& a, const GeoCoordinate& b, double fan, int segments) {
    const double pa = a.latitude * kRadians, la = a.longitude * kRadians;
    const double pb = b.latitude * kRadians, lb = b.longitude * kRadians;
    const double cosine = std::sin(pa) * std::sin(pb) + std::cos(pa) * std::cos(pb) * std::cos(lb - la);
    // Rounding can push the cosine just past 1 for equal points, and acos would then give NaN.
    const double d = std::acos(std::clamp(cosine, -1.0, 1.0));
    QList<GeoCoordinate> points;
    points.reserve(segments + 1);
    for (int j = 0; j <= segments; ++j) {
        const double t = double(j) / segments;
        double phi = 0, lambda = 0;
        // Below 0.0001 radians sin(d) is too close to zero to divide by, so coordinates are
        // interpolated linearly.
        if (d < 0.0001) {
            phi = pa + t * (pb - pa);
            lambda = la + t * (lb - la);
        } else {
            const double wa = std::sin((1 - t) * d) / std::sin(d);
            const double wb = std::sin(t * d) / std::sin(d);
            const double x = wa * std::cos(pa) * std::cos(la) + wb * std::cos(pb) * std::cos(lb);
            const double y = wa * std::cos(pa) * std::sin(la) + wb * std::cos(pb) * std::sin(lb);
            const double z = wa * std::sin(pa) + wb * std::sin(pb);
            phi = std::atan2(z, std::sqrt(x * x + y * y));
            lambda = std::atan2(y, x);
        }
        // With both ends at latitude 50 and the great circle at 60 halfway, the result is 0.7 * 50
        // + 0.3 * 60 = 53.
        double latitude = 0.7 * (a.latitude + t * (b.latitude - a.latitude)) + 0.3 * phi * kDegrees;
        // The sine is zero at both ends, so fanned lines still meet there and spread most in the
        // middle: a fan of 0.04 adds 0.32 degrees at t = 0.5.
        if (fan != 0)
            latitude += std::sin(std::numbers::pi * t) * fan * 8;
        points.append({latitude, lambda * kDegrees});
    }
    return points;
}

QPainterPath projectedPolyline(const QList<GeoCoordinate>& points, const MapTransform& transform) {
    QPainterPath path;
    double previousX = 0;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QPointF plane = mapPlanePoint(points[i].latitude, points[i].longitude);
        const QPointF point = transform.toScreen(plane);
        // The seam test compares map plane positions, not screen ones, so zoom and pan don't
        // affect it. Without the break, a line would run across the whole map.
        if (i == 0 || crossesSeam(previousX, plane.x()))
            path.moveTo(point);
        else
            path.lineTo(point);
        previousX = plane.x();
    }
    return path;
}

QPainterPath routeCurve(const GeoCoordinate& a, const GeoCoordinate& b, double fan,
                        const MapTransform& transform) {
    return projectedPolyline(blendedCurve(a, b, fan, kRouteSegments), transform);
}

RouteLinePlan planRouteLines(const RouteMapData& data, const MapTransform& transform) {
    RouteLinePlan plan;
    if (!data.localNode)
        return plan;
    const GeoCoordinate local = data.localNode->coordinate;

    for (const QList<const GeoNode*>& group :
         groupedByPlace(data.proxyNodes, [](const GeoNode& n) { return placeKey(n.coordinate); })) {
        // The fan is spread over the lines drawn, not over the whole group, so it stays symmetric:
        // of 25 nodes at one place 20 are drawn, with fans from -0.38 to 0.38.
        const int drawn = int(std::min<qsizetype>(group.size(), kMaxLinesPerPlace));
        for (int i = 0; i < drawn; ++i) {
            const double fan = fanValue(i, drawn);
            plan.direct.append({routeCurve(local, group[i]->coordinate, fan, transform),
                                countryColor(group[i]->country), fan});
        }
    }

    // Gathered before any chain is planned, so that a first hop ending at a proxy node's place
    // isn't drawn on top of its direct line.
    QSet<QString> proxyPlaces;
    for (const GeoNode& node : data.proxyNodes)
        proxyPlaces.insert(placeKey(node.coordinate));
    QSet<QString> drawnFirstHops, dottedPlaces;
    for (const QList<const TransitRoute*>& group :
         groupedByPlace(data.transitRoutes,
                        [](const TransitRoute& r) { return placeKey(r.destinationNode.coordinate); })) {
        const int drawn = int(std::min<qsizetype>(group.size(), kMaxLinesPerPlace));
        for (int k = 0; k < drawn; ++k) {
            const TransitRoute& route = *group[k];
            // A route without transit nodes draws nothing here but still uses up its slot in the
            // fan.
            if (route.transitNodes.isEmpty())
                continue;
            const double fan = fanValue(k, drawn);
            const qsizetype hops = route.transitNodes.size();
            // A chain has one leg more than it has transit nodes: with two, the legs are local to
            // first, first to second, and second to destination.
            for (qsizetype l = 0; l <= hops; ++l) {
                const GeoNode& end = l < hops ? route.transitNodes[l] : route.destinationNode;
                if (l == 0) {
                    const QString firstPlace = placeKey(end.coordinate);
                    // Skips only this first leg; the later legs of the chain are still drawn.
                    if (proxyPlaces.contains(firstPlace) || drawnFirstHops.contains(firstPlace))
                        continue;
                    drawnFirstHops.insert(firstPlace);
                }
                const GeoCoordinate start = l == 0 ? local : route.transitNodes[l - 1].coordinate;
                plan.transit.append(
                    {routeCurve(start, end.coordinate, fan, transform), countryColor(end.country), fan});
            }
            // One dot per place across all routes, coloured by the first hop seen there.
            for (const GeoNode& hop : route.transitNodes) {
                const QString place = placeKey(hop.coordinate);
                if (dottedPlaces.contains(place))
                    continue;
                dottedPlaces.insert(place);
                plan.dots.append({transform.project(hop.coordinate), countryColor(hop.country)});
            }
        }
    }
    return plan;
}

void drawRouteLines(QPainter& painter, const RouteLinePlan& plan, bool darkAppearance) {
    painter.save();
    painter.setBrush(Qt::NoBrush);
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Transit lines go over direct ones, and the dots come last so that no line covers them.
    for (const QList<RouteLine>* lines : {&plan.direct, &plan.transit}) {
        for (const RouteLine& line : *lines) {
            QColor colour = line.color.color(darkAppearance);
            // Multiplies rather than sets the alpha, so a translucent country colour stays
            // translucent.
            colour.setAlphaF(colour.alphaF() * 0.7f);
            // 0.6 points at every zoom: a cosmetic pen (in device pixels, up to one) is that, and
            // skips the general stroker.
            QPen pen(colour, std::min(0.6 * ratio, 1.0), Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
            pen.setMiterLimit(10);
            pen.setCosmetic(true);
            painter.setPen(pen);
            painter.drawPath(line.path);
        }
    }
    painter.setPen(Qt::NoPen);
    for (const TransitDot& dot : plan.dots) {
        painter.setBrush(dot.color.color(darkAppearance));
        painter.drawEllipse(dot.centre, 3, 3);
    }
    painter.restore();
}

} // namespace tarnwick::routemap
