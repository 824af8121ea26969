#pragma once
// Where the map's names go: the ocean names, the country names (large countries at fixed anchors
// with fixed names) and the node names thinned to one per 30 points.

#include "dashboard/routemap/MapProjection.h"
#include "dashboard/routemap/RouteMapRecords.h"
#include "dashboard/routemap/WorldCountries.h"

#include <QList>
#include <QString>

namespace tarnwick::routemap {

struct PlacedName {
    QString text; // plain text, lines joined by "\n"
    QPointF centre;
    double fontSize = 10; // points, already grown by √zoom
    bool major = false;   // letter tracking 4
};

// The six oceans, each within 100 points across and 50 points up or down of the view.
QList<PlacedName> layoutOceanNames(const MapTransform& transform, bool chinese);

// Country labels within 50 points of the view; below zoom 1.5 only the large countries among the
// labels of rank 4 and above.
QList<PlacedName> layoutCountryNames(const QList<CountryLabel>& labels, const MapTransform& transform,
                                     bool chinese);

// The proxy nodes, then each route's destination, skipping any within 30 points of one placed
// before; each 10 points below its node, its name as names::shownName shows it.
QList<PlacedName> layoutNodeNames(const RouteMapData& data, const MapTransform& transform);

// "RU", "CA", "CN", "BR", "AU", "US".
bool isMajorCountry(const QString& code);

} // namespace tarnwick::routemap
