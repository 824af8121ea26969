#pragma once
// The country outlines of the route map: the resource "WorldCountries.geodata" (a GeoJSON feature
// collection in one gzip member) decoded strictly, cached for the process once it has loaded, and
// projected into paths, shapes and labels on request.

#include "dashboard/routemap/MapProjection.h"

#include <QByteArray>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QString>

#include <memory>
#include <optional>

namespace tarnwick::routemap {

struct GeoJSONProperties {
    std::optional<QString> continent; // "CONTINENT"
    std::optional<qint64> mapColor7;  // "MAPCOLOR7"
    std::optional<QString> isoA2;     // "ISO_A2"
    std::optional<QString> name;      // "NAME"
    std::optional<QString> nameZH;    // "NAME_ZH"
    std::optional<double> labelX;     // "LABEL_X"
    std::optional<double> labelY;     // "LABEL_Y"
    std::optional<qint64> labelRank;  // "LABELRANK"
};

// A ring's usable positions (longitude, latitude); positions with fewer than two numbers are left
// out when decoding, rings with fewer than two positions are dropped.
using GeoRing = QList<QPointF>;

struct GeoJSONGeometry {
    enum class Kind { polygon, multiPolygon, unknown };
    QString type;
    Kind kind = Kind::unknown;
    // One entry for a polygon, one per polygon for a multi-polygon, none for anything else.
    QList<QList<GeoRing>> polygons;
};

struct GeoJSONFeature {
    QString type;
    std::optional<GeoJSONProperties> properties;
    GeoJSONGeometry geometry;
};

struct GeoJSONFeatureCollection {
    QString type;
    QList<GeoJSONFeature> features;
};

struct GeoFeature {
    std::optional<QString> continent;
    std::optional<qint64> mapColor;
    std::optional<QString> countryCode;
    QPainterPath path;
};

struct CountryLabel {
    QString name;
    QString nameEN;
    std::optional<QString> nameZH;
    double longitude = 0;
    double latitude = 0;
    qint64 labelRank = 0;
    std::optional<QString> countryCode;
};

using WorldCountries = std::shared_ptr<const GeoJSONFeatureCollection>;

// The resource file is refused above this size before it is read.
inline constexpr qint64 kMaxGeodataFileSize = 32 * 1024 * 1024;

// Decodes the inflated JSON; any missing required key, wrong type, non-integral integer or
// non-number inside a position fails the whole document (none).
std::optional<GeoJSONFeatureCollection> decodeWorldCountries(const QByteArray& json);
// Unwraps and decodes the bytes of a resource file.
std::optional<GeoJSONFeatureCollection> readWorldCountries(QByteArrayView fileBytes);

// The first "WorldCountries.geodata" of the resource search folders; empty when none has it.
QString worldCountriesPath();
// The cached document, loaded on first use; null when it cannot be found, read, unwrapped or
// decoded (not cached, so the next call tries again; each kind of problem is logged once per
// process). Main thread.
WorldCountries loadWorldCountries();

enum class WorldCountriesProblem { missing, unreadable };
// Why the last load found no outlines; none once they are loaded (or before the first load).
std::optional<WorldCountriesProblem> worldCountriesProblem();
// What the map says instead of land: what is missing and how to get it; empty without a problem.
QString worldCountriesProblemText();
// Drops the loaded document and what was logged, as at start (tests).
void forgetWorldCountries();

// Appends one ring to `path` projected through `transform`, starting a new subpath at the seam.
void traceRing(const GeoRing& ring, const MapTransform& transform, QPainterPath& path);

// One path of every ring of every feature.
QPainterPath buildOutlinePath(const QList<GeoJSONFeature>& features, double width, double height, double zoom,
                              double offsetX, double offsetY);
// One shape per drawable feature, in document order.
QList<GeoFeature> buildGeoFeatures(const GeoJSONFeatureCollection& document, double width, double height,
                                   double zoom, double offsetX, double offsetY);
QList<GeoFeature> buildGeoFeatures(double width, double height, double zoom, double offsetX, double offsetY);
// Labels up to `maxRank`, sorted by rank (stable); Chinese names when `chinese` and present.
QList<CountryLabel> buildCountryLabels(const GeoJSONFeatureCollection& document, qint64 maxRank,
                                       bool chinese);
// The same over the loaded document in the current interface language.
QList<CountryLabel> buildCountryLabels(qint64 maxRank);

// Whether the interface language is Chinese (its code begins with "zh").
bool interfaceIsChinese();

} // namespace tarnwick::routemap
