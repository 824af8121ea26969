#pragma once
// The route map's one projection: Mercator centred on 150° E and 25° N, 360 projected degrees
// across and down, and the screen transform every map layer shares.

#include "dashboard/routemap/RouteMapRecords.h"

#include <QPointF>
#include <QSizeF>
#include <QString>

namespace tarnwick::routemap {

inline constexpr double kMaxLatitude = 85.0511287798066;
inline constexpr double kCentreLatitudeOffset = 25.833253492801703; // mercatorY(25)

// Longitude − 150, wrapped into [−180, 180].
double shiftedLongitude(double longitude);
// ln(tan(π/4 + φ/2)) in degrees, latitude clamped to ±kMaxLatitude.
double mercatorY(double latitude);

// A point of the map plane: x = shifted longitude, y = mercatorY − kCentreLatitudeOffset (north up).
QPointF mapPlanePoint(double latitude, double longitude);

// Where the seam lies between two consecutive shifted longitudes: one above 90, the other below
// −90. A line there starts a new subpath instead of crossing the whole map.
inline bool crossesSeam(double previousShiftedX, double shiftedX) {
    return (previousShiftedX > 90 && shiftedX < -90) || (previousShiftedX < -90 && shiftedX > 90);
}

// The screen transform for a view of `size` (origin top left, y down) at `zoom` and `offset`.
struct MapTransform {
    QSizeF size;
    double zoom = 1;
    QPointF offset;

    double scale() const { return size.width() / 360.0 * zoom; }
    QPointF toScreen(QPointF planePoint) const {
        const double s = scale();
        return {size.width() / 2 + planePoint.x() * s + offset.x(),
                size.height() / 2 - planePoint.y() * s + offset.y()};
    }
    QPointF project(double latitude, double longitude) const {
        return toScreen(mapPlanePoint(latitude, longitude));
    }
    QPointF project(const GeoCoordinate& c) const { return project(c.latitude, c.longitude); }
};

// "%.2f,%.2f" of latitude and longitude: coordinates with equal keys are one place. Always with a
// full stop, whatever the locale.
QString placeKey(const GeoCoordinate& coordinate);

} // namespace tarnwick::routemap
