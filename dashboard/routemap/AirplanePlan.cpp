/*
 * Turns one snapshot of nodes and routes into a plan of rings and flights, then tells where each
 * of them stands at a given moment. planAirplanes groups nodes and routes by placeKey, projects
 * their paths to screen points and appends items in stacking order. The grouping tables keep
 * insertion order, so equal input gives an equal plan. positionAt and pulseAt are evaluated later,
 * per clock value, and change nothing in the plan. Paths hold screen coordinates, so another size,
 * zoom or offset needs a new plan.
 */
#include "dashboard/routemap/AirplanePlan.h"

#include "dashboard/routemap/CountryColors.h"
#include "dashboard/routemap/RouteLines.h"

#include <QEasingCurve>
#include <QHash>
#include <QLineF>

#include <cmath>

namespace tarnwick::routemap {

namespace {

constexpr int kFlightSegments = 70;

double frac(double x) {
    return x - std::floor(x);
}

// The insertion-ordered table of a rebuild.
template <typename T> struct PlaceTable {
    // Maps a key to its position in values. Callers iterate values to get insertion order, which a
    // QHash does not promise.
    QHash<QString, qsizetype> index;
    QList<QString> keys;
    QList<T> values;

    // Returns the value stored under key, adding initial first if the key is new; for a known key
    // initial is ignored. The reference holds until the next insertion, which may move the list's
    // storage.
    T& at(const QString& key, const T& initial) {
        auto found = index.constFind(key);
        if (found != index.constEnd())
            return values[*found];
        index.insert(key, values.size());
        keys.append(key);
        values.append(initial);
        return values.back();
    }
    bool contains(const QString& key) const { return index.contains(key); }
};

// Adds up lengths inside the pieces only. The gap between two pieces is not counted, so a jump
// over the seam takes no flying time.
double pathLength(const QList<QPolygonF>& path) {
    double total = 0;
    for (const QPolygonF& piece : path) {
        for (qsizetype i = 1; i < piece.size(); ++i)
            total += QLineF(piece[i - 1], piece[i]).length();
    }
    return total;
}

} // namespace

// The seam test runs on plane longitudes, in degrees, before the change to screen points.
// Neighbours at 170 and -175 start a new piece, while 170 and 175 stay in one.
QList<QPolygonF> flightPath(const GeoCoordinate& a, const GeoCoordinate& b, const MapTransform& transform) {
    QList<QPolygonF> pieces;
    double previousX = 0;
    const QList<GeoCoordinate> points = blendedCurve(a, b, 0, kFlightSegments);
    for (qsizetype i = 0; i < points.size(); ++i) {
        const QPointF plane = mapPlanePoint(points[i].latitude, points[i].longitude);
        // The first point opens a piece as well, so pieces.back() below has something to refer to.
        if (i == 0 || crossesSeam(previousX, plane.x()))
            pieces.append(QPolygonF());
        pieces.back().append(transform.toScreen(plane));
        previousX = plane.x();
    }
    return pieces;
}

// Busier places get faster airplanes: 7 gives 20 seconds, 8 and 14 give 15, and 15 gives 10.
double flightDuration(qint64 count) {
    if (count >= 15)
        return 10;
    if (count < 8)
        return 20;
    return 15;
}

AirplanePlan planAirplanes(const RouteMapData& data, QSizeF size, double zoom, QPointF offset) {
    AirplanePlan plan;
    // Set before the early return, so a plan without a local node has no items but still carries
    // the right size; zoom 4 gives 24.
    plan.airplaneSize = std::sqrt(zoom) * 12;
    if (!data.localNode)
        return plan;
    const MapTransform transform{size, zoom, offset};
    const GeoNode& local = *data.localNode;
    const double rootZoom = std::sqrt(zoom);
    // Leaves the flight's length at -1, which makes positionAt measure the path on each call until
    // a length is filled in.
    const auto fly = [&](const GeoNode& from, const GeoNode& to, const ThemeColorSet& colour, double duration,
                         double phase) {
        plan.items.append(
            Flight{flightPath(from.coordinate, to.coordinate, transform), colour, duration, phase});
    };
    // The seed rests on the coordinate alone, so a place keeps its phases when the plan is rebuilt
    // with other counts. Latitude 35 and longitude 139 give 3639.
    const auto seedOf = [](const GeoNode& n) { return n.coordinate.latitude * 100 + n.coordinate.longitude; };

    plan.items.append(
        PulseRing{transform.project(local.coordinate), rootZoom * 15, themeColor(SystemColor::green), 2});

    // Proxies whose coordinates agree to two decimals share one set of airplanes. The first one
    // supplies country and coordinate, and later ones only add their connection count.
    PlaceTable<GeoNode> proxyPlaces;
    for (const GeoNode& node : data.proxyNodes) {
        const QString key = placeKey(node.coordinate);
        if (proxyPlaces.contains(key))
            proxyPlaces.at(key, node).connectionCount += node.connectionCount;
        else
            proxyPlaces.at(key, node);
    }
    for (const GeoNode& place : proxyPlaces.values) {
        const ThemeColorSet colour = countryColor(place.country);
        const double seed = seedOf(place);
        // Both values lie between 0 and 1. The return flight's c + 0.5 may pass 1, which
        // positionAt takes care of with frac.
        const double s = std::abs(std::sin(seed * 2.3)), c = std::abs(std::cos(seed * 1.7));
        const qint64 n = place.connectionCount;
        const double duration = flightDuration(n);
        fly(local, place, colour, duration, s);
        fly(place, local, colour, duration, c + 0.5);
        // A second pair, half a cycle away from the first. The gap stays constant because
        // flightDuration also gives 10 seconds from 15 connections on.
        if (n >= 15) {
            fly(local, place, colour, 10, frac(s + 0.5));
            fly(place, local, colour, 10, c);
        }
    }

    // Groups routes by their first transit node. The pointers refer into data.transitRoutes and
    // are used only during this call.
    PlaceTable<QList<const TransitRoute*>> hubs;
    for (const TransitRoute& route : data.transitRoutes) {
        if (route.transitNodes.isEmpty())
            continue;
        const QString key = placeKey(route.transitNodes.front().coordinate);
        // Such a place already has its proxy airplanes from the loop above, and a hub pair would
        // fly the same arc again.
        if (proxyPlaces.contains(key))
            continue;
        hubs.at(key, {}).append(&route);
    }
    for (const QList<const TransitRoute*>& group : hubs.values) {
        const TransitRoute& first = *group.front();
        const GeoNode& hub = first.transitNodes.front();
        const ThemeColorSet colour = countryColor(hub.country);
        const double s = std::abs(std::sin(seedOf(hub) * 2.3));
        // Counts routes here, not connections as for the proxies.
        const qint64 n = group.size();
        const double duration = flightDuration(n);
        fly(local, hub, colour, duration, s);
        fly(hub, local, colour, duration, frac(s + 0.5));
        if (n >= 15)
            fly(local, hub, colour, 10, frac(s + 0.25));
        // Rings come from the group's first route alone, one for each of its transit nodes, the
        // hub included.
        for (const GeoNode& node : first.transitNodes)
            plan.items.append(PulseRing{transform.project(node.coordinate), rootZoom * 12,
                                        countryColor(node.country), 1.5});
    }

    PlaceTable<QList<const TransitRoute*>> destinations;
    for (const TransitRoute& route : data.transitRoutes)
        destinations.at(placeKey(route.destinationNode.coordinate), {}).append(&route);
    // The first route stands for its group: airplanes shuttle between its last transit node and
    // the destination. If it has no transit nodes, the group adds nothing.
    for (const QList<const TransitRoute*>& group : destinations.values) {
        const TransitRoute& first = *group.front();
        if (first.transitNodes.isEmpty())
            continue;
        const GeoNode& last = first.transitNodes.back();
        const GeoNode& end = first.destinationNode;
        const ThemeColorSet colour = countryColor(end.country);
        const double c = std::abs(std::cos(seedOf(end) * 1.7));
        const qint64 n = group.size();
        const double duration = flightDuration(n);
        fly(last, end, colour, duration, c);
        fly(end, last, colour, duration, frac(c + 0.5));
        if (n >= 15)
            fly(last, end, colour, 10, frac(c + 0.25));
    }
    return plan;
}

FlightPosition positionAt(const Flight& flight, double clockSeconds) {
    // A negative length means not measured yet.
    const double total = flight.length >= 0 ? flight.length : pathLength(flight.path);
    if (flight.path.isEmpty() || flight.path.front().isEmpty())
        return {};
    // At clock 25 with duration 20 and phase 0.5 the sum is 1.75, so the airplane is at 0.75 of
    // its path.
    const double progress = frac(clockSeconds / flight.durationSeconds + flight.phase);
    // Both ends may fall on one screen point; the airplane then rests there.
    if (total <= 0)
        return {flight.path.front().front(), 0};
    double remaining = progress * total;
    for (const QPolygonF& piece : flight.path) {
        for (qsizetype i = 1; i < piece.size(); ++i) {
            const QLineF segment(piece[i - 1], piece[i]);
            const double length = segment.length();
            // A segment without length has no direction and would divide by zero below.
            if (length <= 0)
                continue;
            if (remaining <= length) {
                // Screen y grows downward, so this angle runs clockwise: a segment going straight
                // down gives 90.
                const double angle = std::atan2(segment.dy(), segment.dx()) * 180 / 3.14159265358979323846;
                return {segment.pointAt(remaining / length), angle};
            }
            remaining -= length;
        }
    }
    // Reached when rounding leaves a small remainder after the last segment.
    const QPolygonF& last = flight.path.back();
    return {last.back(), 0};
}

PulseState pulseAt(double secondsSinceRebuild) {
    static const QEasingCurve easeOut = [] {
        QEasingCurve curve(QEasingCurve::BezierSpline);
        curve.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return curve;
    }();
    // Times before the rebuild count as 0. After 4.5 seconds the second pulse is halfway, and the
    // curve is read at 0.5.
    const double t = easeOut.valueForProgress(frac(std::max(0.0, secondsSinceRebuild) / 3));
    return {0.5 + 0.5 * t, 1 - t};
}

} // namespace tarnwick::routemap
