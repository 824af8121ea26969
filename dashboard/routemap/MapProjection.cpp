#include "dashboard/routemap/MapProjection.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tarnwick::routemap {

double shiftedLongitude(double longitude) {
    double x = longitude - 150;
    if (!std::isfinite(x))
        return x;
    // Outside data can carry any number; fmod keeps a huge one from looping for ever.
    if (x > 540 || x < -540)
        x = std::fmod(x, 360.0);
    while (x > 180)
        x -= 360;
    while (x < -180)
        x += 360;
    return x;
}

double mercatorY(double latitude) {
    const double clamped = std::clamp(latitude, -kMaxLatitude, kMaxLatitude);
    return std::log(std::tan(std::numbers::pi / 4 + clamped * std::numbers::pi / 360)) * 180 /
           std::numbers::pi;
}

QPointF mapPlanePoint(double latitude, double longitude) {
    return {shiftedLongitude(longitude), mercatorY(latitude) - kCentreLatitudeOffset};
}

QString placeKey(const GeoCoordinate& coordinate) {
    // QString::number always formats in the C locale, unlike snprintf under LC_NUMERIC.
    return QString::number(coordinate.latitude, 'f', 2) + QLatin1Char(',') +
           QString::number(coordinate.longitude, 'f', 2);
}

} // namespace tarnwick::routemap
