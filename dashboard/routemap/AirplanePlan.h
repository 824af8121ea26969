#pragma once
// What the airplane overlay shows for one snapshot: pulsing rings at the local node and the hubs,
// and airplanes flying back and forth along flattened great-circle arcs. Positions depend only on
// the clock, a flight's duration and its phase, so a rebuilt plan shows every airplane where the
// old one was.

#include "dashboard/routemap/MapProjection.h"
#include "dashboard/routemap/RouteMapRecords.h"
#include "dashboard/routemap/ThemeColor.h"

#include <QList>
#include <QPolygonF>
#include <QSizeF>

#include <variant>

namespace tarnwick::routemap {

// The flight path from `a` to `b`: 71 points of the blended curve, projected, in pieces split at
// the seam (an airplane jumps across instead of flying over the whole map).
QList<QPolygonF> flightPath(const GeoCoordinate& a, const GeoCoordinate& b, const MapTransform& transform);

struct Flight {
    QList<QPolygonF> path;
    ThemeColorSet color;
    double durationSeconds = 20;
    double phase = 0;   // 0 ≤ phase < 1.5: where in its cycle the airplane is at clock time 0
    double length = -1; // the drawn length of `path`, once known
};

struct PulseRing {
    QPointF centre;
    double radius = 0;
    ThemeColorSet color; // stroked fully, filled at 0.3
    double lineWidth = 1.5;
};

struct FlightPosition {
    QPointF point;
    double angleDegrees = 0; // direction of travel, clockwise on screen from east
};

struct AirplanePlan {
    // In stacking order: the local ring, the proxy airplanes, hub airplanes and rings, the
    // destination airplanes.
    QList<std::variant<PulseRing, Flight>> items;
    double airplaneSize = 12; // √zoom × 12 points

    bool isEmpty() const { return items.isEmpty(); }
};

// Seconds for a place or group with `count` connections or routes: 10 from 15 on, 20 below 8,
// else 15.
double flightDuration(qint64 count);

AirplanePlan planAirplanes(const RouteMapData& data, QSizeF size, double zoom, QPointF offset);

// Where a flight's airplane is at `clockSeconds`: the fraction frac(t / duration + phase) of its
// path's drawn length, at even speed.
FlightPosition positionAt(const Flight& flight, double clockSeconds);

// How far a ring's 3-second pulse is `secondsSinceRebuild` after the rebuild: its scale (0.5 to 1)
// and opacity (1 to 0), eased out.
struct PulseState {
    double scale = 0.5;
    double opacity = 1;
};
PulseState pulseAt(double secondsSinceRebuild);

} // namespace tarnwick::routemap
