/*
 * Turns a gzipped GeoJSON file of country outlines into painter paths, coloured shapes and labels.
 * Loading finds the file, inflates it and decodes it through helpers that throw JsonDecodeError;
 * decodeWorldCountries catches that, so a bad document yields no value instead of a partial one. A
 * document that loads is kept in a process-wide shared pointer, while a failed load records its
 * reason for worldCountriesProblemText. The builders walk the document's rings and project them
 * through a MapTransform, or pick the features that qualify for a label.
 */
#include "dashboard/routemap/WorldCountries.h"

#include "common/i18n/Localization.h"
#include "common/json/JsonDecodeError.h"
#include "common/json/JsonReader.h"
#include "common/log/ReportSink.h"
#include "common/paths/AppPaths.h"
#include "dashboard/routemap/GzipData.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>

namespace tarnwick::routemap {

namespace {

using json::JsonDecodeError;

// This check and the two after it also catch a missing key: QJsonObject::value gives an undefined
// value for it, which is no object, array or string. The path tells the exception where decoding
// failed.
QJsonObject objectAt(const QJsonValue& value, const QString& path) {
    if (!value.isObject())
        throw JsonDecodeError(path, QStringLiteral("expected an object"));
    return value.toObject();
}

QJsonArray arrayAt(const QJsonValue& value, const QString& path) {
    if (!value.isArray())
        throw JsonDecodeError(path, QStringLiteral("expected an array"));
    return value.toArray();
}

QString stringAt(const QJsonValue& value, const QString& path) {
    if (!value.isString())
        throw JsonDecodeError(path, QStringLiteral("expected a string"));
    return value.toString();
}

// Absent and null both give no value, but a value of the wrong type throws, so a field may be left
// out yet not be malformed.
template <typename T>
std::optional<T> optionalField(const QJsonObject& object, const char* key, const QString& base) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return json::decodeValue<T>(value, base + QLatin1Char('.') + QLatin1String(key));
}

GeoRing decodeRing(const QJsonValue& value, const QString& path, bool& keep) {
    const QJsonArray positions = arrayAt(value, path);
    // Judged by the positions listed, not by the points that survive: two positions of one number
    // each set keep to true and return an empty ring, which traceRing later skips.
    keep = positions.size() >= 2;
    GeoRing ring;
    ring.reserve(positions.size());
    for (qsizetype i = 0; i < positions.size(); ++i) {
        const QJsonArray numbers = arrayAt(positions[i], path);
        // Numbers after the first two are checked as well, although they are not stored; a string
        // among them fails the document.
        for (const QJsonValue& number : numbers) {
            if (!number.isDouble())
                throw JsonDecodeError(path, QStringLiteral("a position holds a non-number"));
        }
        if (numbers.size() >= 2)
            ring.append(QPointF(numbers[0].toDouble(), numbers[1].toDouble()));
    }
    return ring;
}

QList<GeoRing> decodePolygon(const QJsonValue& value, const QString& path) {
    QList<GeoRing> rings;
    for (const QJsonValue& ringValue : arrayAt(value, path)) {
        bool keep = false;
        GeoRing ring = decodeRing(ringValue, path, keep);
        if (keep)
            rings.append(std::move(ring));
    }
    return rings;
}

// A type other than the two handled here keeps kind unknown and no polygons, and its coordinates
// are not looked at. That does not fail the document, whereas a null geometry does, since an
// object is required.
GeoJSONGeometry decodeGeometry(const QJsonValue& value, const QString& path) {
    const QJsonObject object = objectAt(value, path);
    GeoJSONGeometry geometry;
    geometry.type = stringAt(object.value(QLatin1String("type")), path + QStringLiteral(".type"));
    const QString coordinatesPath = path + QStringLiteral(".coordinates");
    if (geometry.type == QLatin1String("Polygon")) {
        geometry.kind = GeoJSONGeometry::Kind::polygon;
        // Stored as a list of one polygon, so that forEachRing can treat both kinds alike.
        geometry.polygons.append(decodePolygon(object.value(QLatin1String("coordinates")), coordinatesPath));
    } else if (geometry.type == QLatin1String("MultiPolygon")) {
        geometry.kind = GeoJSONGeometry::Kind::multiPolygon;
        for (const QJsonValue& polygon : arrayAt(object.value(QLatin1String("coordinates")), coordinatesPath))
            geometry.polygons.append(decodePolygon(polygon, coordinatesPath));
    }
    return geometry;
}

GeoJSONProperties decodeProperties(const QJsonObject& object, const QString& path) {
    GeoJSONProperties p;
    p.continent = optionalField<QString>(object, "CONTINENT", path);
    p.mapColor7 = optionalField<qint64>(object, "MAPCOLOR7", path);
    p.isoA2 = optionalField<QString>(object, "ISO_A2", path);
    p.name = optionalField<QString>(object, "NAME", path);
    p.nameZH = optionalField<QString>(object, "NAME_ZH", path);
    p.labelX = optionalField<double>(object, "LABEL_X", path);
    p.labelY = optionalField<double>(object, "LABEL_Y", path);
    p.labelRank = optionalField<qint64>(object, "LABELRANK", path);
    return p;
}

// Both type strings must be present, but their text is not compared with anything. One bad feature
// throws out of the loop and loses the whole collection.
GeoJSONFeatureCollection decodeCollection(const QJsonObject& root) {
    GeoJSONFeatureCollection collection;
    collection.type = stringAt(root.value(QLatin1String("type")), QStringLiteral("type"));
    const QJsonArray features = arrayAt(root.value(QLatin1String("features")), QStringLiteral("features"));
    collection.features.reserve(features.size());
    for (qsizetype i = 0; i < features.size(); ++i) {
        const QString path = json::indexPath(QStringLiteral("features"), i);
        const QJsonObject object = objectAt(features[i], path);
        GeoJSONFeature feature;
        feature.type = stringAt(object.value(QLatin1String("type")), path + QStringLiteral(".type"));
        const QJsonValue properties = object.value(QLatin1String("properties"));
        if (!properties.isUndefined() && !properties.isNull())
            feature.properties = decodeProperties(objectAt(properties, path + QStringLiteral(".properties")),
                                                  path + QStringLiteral(".properties"));
        feature.geometry =
            decodeGeometry(object.value(QLatin1String("geometry")), path + QStringLiteral(".geometry"));
        collection.features.append(std::move(feature));
    }
    return collection;
}

bool isTaiwanCode(const std::optional<QString>& code) {
    return code && (*code == QLatin1String("TW") || *code == QLatin1String("CN-TW"));
}

template <typename Visit> void forEachRing(const GeoJSONGeometry& geometry, Visit visit) {
    for (const QList<GeoRing>& polygon : geometry.polygons) {
        for (const GeoRing& ring : polygon)
            visit(ring);
    }
}

// The process-wide document; written once, on the main thread.
WorldCountries& cachedDocument() {
    static WorldCountries document;
    return document;
}

// Why the last load found nothing, and the problems already logged (each once per process).
struct LoadProblem {
    std::optional<WorldCountriesProblem> last;
    QString path;
    QList<WorldCountriesProblem> logged;
};
LoadProblem& loadProblem() {
    static LoadProblem problem;
    return problem;
}

// The failing exits of loadWorldCountries all pass through here. The state is updated on each call
// but a problem is logged only the first time it occurs, because a failed load is tried again on
// every request and would otherwise repeat the same warning.
WorldCountries noOutlines(WorldCountriesProblem problem, const QString& path) {
    LoadProblem& state = loadProblem();
    state.last = problem;
    state.path = path;
    if (!state.logged.contains(problem)) {
        state.logged.append(problem);
        const std::string what =
            problem == WorldCountriesProblem::missing
                ? "WorldCountries.geodata is in none of " +
                      paths::resourceSearchFolders().join(QStringLiteral(", ")).toStdString()
                : path.toStdString() + " could not be read as country outlines";
        log::report(log::Level::Warning, "RouteMap",
                    what +
                        ": the route map draws no land (build TarnwickDashboard after scripts/install-deps, "
                        "or reinstall)");
    }
    return nullptr;
}

} // namespace

std::optional<GeoJSONFeatureCollection> decodeWorldCountries(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    try {
        return decodeCollection(document.object());
    } catch (const JsonDecodeError&) {
        return std::nullopt;
    }
}

std::optional<GeoJSONFeatureCollection> readWorldCountries(QByteArrayView fileBytes) {
    const std::optional<QByteArray> inflated = gunzipData(fileBytes);
    if (!inflated)
        return std::nullopt;
    return decodeWorldCountries(*inflated);
}

QString worldCountriesPath() {
    return paths::findResource(QStringLiteral("WorldCountries.geodata")).value_or(QString());
}

// Returns a copy of the shared pointer, so a caller's document stays valid even if
// forgetWorldCountries empties the cache meanwhile.
WorldCountries loadWorldCountries() {
    WorldCountries& cached = cachedDocument();
    if (cached)
        return cached;
    const QString path = worldCountriesPath();
    if (path.isEmpty())
        return noOutlines(WorldCountriesProblem::missing, path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxGeodataFileSize)
        return noOutlines(WorldCountriesProblem::unreadable, path);
    // The size check above avoids reading an oversized file at all. Asking for one byte beyond the
    // limit then exposes a file that grew in between, while one of exactly kMaxGeodataFileSize
    // bytes still passes.
    const QByteArray bytes = file.read(kMaxGeodataFileSize + 1);
    if (bytes.size() > kMaxGeodataFileSize)
        return noOutlines(WorldCountriesProblem::unreadable, path);
    std::optional<GeoJSONFeatureCollection> document = readWorldCountries(bytes);
    if (!document)
        return noOutlines(WorldCountriesProblem::unreadable, path);
    cached = std::make_shared<const GeoJSONFeatureCollection>(std::move(*document));
    loadProblem().last.reset();
    return cached;
}

std::optional<WorldCountriesProblem> worldCountriesProblem() {
    return cachedDocument() ? std::nullopt : loadProblem().last;
}

// Does not start a load itself, so before the first loadWorldCountries the text is empty.
QString worldCountriesProblemText() {
    const std::optional<WorldCountriesProblem> problem = worldCountriesProblem();
    if (!problem)
        return QString();
    if (*problem == WorldCountriesProblem::missing)
        return i18n::localized(QStringLiteral("routemap.outlines.missing"));
    return i18n::withArguments(i18n::localized(QStringLiteral("routemap.outlines.unreadable")),
                               {loadProblem().path});
}

void forgetWorldCountries() {
    cachedDocument().reset();
    loadProblem() = LoadProblem{};
}

// Breaks the line where two neighbouring positions lie across the seam; drawing on would put a
// stroke right across the map. For positions A, B, C with the seam between B and C, the path gets
// moveTo A, lineTo B, moveTo C. The ring is not closed here: its outline ends at the last
// position, which GeoJSON requires to repeat the first.
void traceRing(const GeoRing& ring, const MapTransform& transform, QPainterPath& path) {
    if (ring.size() < 2)
        return;
    double previousX = 0;
    bool first = true;
    for (const QPointF& position : ring) {
        // Positions are stored longitude first, while mapPlanePoint is given the latitude first,
        // hence y before x.
        const QPointF plane = mapPlanePoint(position.y(), position.x());
        const QPointF point = transform.toScreen(plane);
        // The seam test compares plane coordinates, not screen ones, so zoom and offset do not
        // affect it. The first point has no predecessor, and previousX means nothing until it is
        // set below.
        if (first || crossesSeam(previousX, plane.x()))
            path.moveTo(point);
        else
            path.lineTo(point);
        first = false;
        previousX = plane.x();
    }
}

QPainterPath buildOutlinePath(const QList<GeoJSONFeature>& features, double width, double height, double zoom,
                              double offsetX, double offsetY) {
    const MapTransform transform{QSizeF(width, height), zoom, QPointF(offsetX, offsetY)};
    QPainterPath path;
    for (const GeoJSONFeature& feature : features)
        forEachRing(feature.geometry, [&](const GeoRing& ring) { traceRing(ring, transform, path); });
    return path;
}

QList<GeoFeature> buildGeoFeatures(const GeoJSONFeatureCollection& document, double width, double height,
                                   double zoom, double offsetX, double offsetY) {
    const MapTransform transform{QSizeF(width, height), zoom, QPointF(offsetX, offsetY)};
    QList<GeoFeature> shapes;
    shapes.reserve(document.features.size());
    for (const GeoJSONFeature& feature : document.features) {
        if (feature.geometry.kind == GeoJSONGeometry::Kind::unknown)
            continue;
        GeoFeature shape;
        forEachRing(feature.geometry, [&](const GeoRing& ring) { traceRing(ring, transform, shape.path); });
        // A feature whose rings are too short to trace gives no shape, so indexes in the result
        // need not match those in the document.
        if (shape.path.isEmpty())
            continue;
        if (feature.properties) {
            shape.continent = feature.properties->continent;
            shape.countryCode = feature.properties->isoA2;
            // The codes TW and CN-TW get the fixed map colour 4 whatever MAPCOLOR7 holds, even
            // when it is absent; other features keep theirs, which may be none.
            shape.mapColor = isTaiwanCode(feature.properties->isoA2) ? std::optional<qint64>(4)
                                                                     : feature.properties->mapColor7;
        }
        shapes.append(std::move(shape));
    }
    return shapes;
}

QList<GeoFeature> buildGeoFeatures(double width, double height, double zoom, double offsetX, double offsetY) {
    const WorldCountries document = loadWorldCountries();
    if (!document)
        return {};
    return buildGeoFeatures(*document, width, height, zoom, offsetX, offsetY);
}

// A label needs a name, both label coordinates and a rank, so a feature lacking one of them is
// passed over. With maxRank 3, ranks 5, 3, 2, 3 leave 2, 3, 3, the equal ones in document order.
QList<CountryLabel> buildCountryLabels(const GeoJSONFeatureCollection& document, qint64 maxRank,
                                       bool chinese) {
    QList<CountryLabel> labels;
    for (const GeoJSONFeature& feature : document.features) {
        if (!feature.properties)
            continue;
        const GeoJSONProperties& p = *feature.properties;
        if (!p.name || !p.labelX || !p.labelY || !p.labelRank || *p.labelRank > maxRank)
            continue;
        if (isTaiwanCode(p.isoA2))
            continue;
        CountryLabel label;
        label.nameEN = p.name->toUpper();
        label.name = chinese && p.nameZH ? *p.nameZH : label.nameEN;
        label.nameZH = p.nameZH;
        label.longitude = *p.labelX;
        label.latitude = *p.labelY;
        label.labelRank = *p.labelRank;
        label.countryCode = p.isoA2;
        labels.append(std::move(label));
    }
    std::stable_sort(labels.begin(), labels.end(),
                     [](const CountryLabel& a, const CountryLabel& b) { return a.labelRank < b.labelRank; });
    return labels;
}

// The language is read at each call, so labels built earlier keep their old names after a language
// change.
QList<CountryLabel> buildCountryLabels(qint64 maxRank) {
    const WorldCountries document = loadWorldCountries();
    if (!document)
        return {};
    return buildCountryLabels(*document, maxRank, interfaceIsChinese());
}

bool interfaceIsChinese() {
    return i18n::currentLanguage().startsWith(QLatin1String("zh"));
}

} // namespace tarnwick::routemap
