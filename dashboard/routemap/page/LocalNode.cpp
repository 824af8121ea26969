/*
 * Places the user's own node by falling through ever coarser sources: the decoy city, the city
 * table, a country's label point, then Beijing. Whichever applies passes its coordinate, country
 * and city to one helper that fills the fields common to all.
 */
#include "dashboard/routemap/page/LocalNode.h"

#include "dashboard/routemap/WorldCountries.h"
#include "dashboard/shell/state/CityCoordinates.h"
#include "dashboard/shell/state/PrivacyManager.h"

namespace tarnwick::routemap {

namespace {

GeoNode localNode(GeoCoordinate coordinate, QString country, std::optional<QString> city) {
    GeoNode node;
    node.id = QStringLiteral("local");
    node.name = QStringLiteral("Local");
    node.coordinate = coordinate;
    node.country = std::move(country);
    node.city = std::move(city);
    node.isLocal = true;
    node.connectionCount = 1;
    return node;
}

} // namespace

// The first feature with the code and both label coordinates wins; a match that lacks either
// coordinate is passed over and the search goes on.
std::optional<GeoCoordinate> countryLabelPoint(const QString& countryCode) {
    if (countryCode.isEmpty())
        return std::nullopt;
    const WorldCountries document = loadWorldCountries();
    if (!document)
        return std::nullopt;
    for (const GeoJSONFeature& feature : document->features) {
        if (!feature.properties)
            continue;
        const GeoJSONProperties& p = *feature.properties;
        // GeoCoordinate takes latitude first, so labelY comes before labelX.
        if (p.isoA2 && p.isoA2->compare(countryCode, Qt::CaseInsensitive) == 0 && p.labelX && p.labelY)
            return GeoCoordinate{*p.labelY, *p.labelX};
    }
    return std::nullopt;
}

std::optional<GeoNode> buildLocalNode(const dashboard::PrivacyManager& privacy,
                                      const LocalLocation& location) {
    // Tested before the real location is looked at, so nothing of it reaches the node in privacy
    // mode.
    if (privacy.isEnabled()) {
        const dashboard::DecoyCity decoy = privacy.localCityCoordinate();
        return localNode(GeoCoordinate{decoy.latitude, decoy.longitude}, QStringLiteral("CN"), decoy.name);
    }
    if (location.city.isEmpty() && location.countryCode.isEmpty())
        return std::nullopt;
    if (const std::optional<dashboard::Coordinate> city = dashboard::cityCoordinate(location.city)) {
        const QString country = location.countryCode.isEmpty() ? QStringLiteral("CN") : location.countryCode;
        return localNode(GeoCoordinate{city->latitude, city->longitude}, country, location.city);
    }
    // The city table covers China: a Chinese city it lacks (or a city with no country, taken as
    // Chinese) is placed at Beijing. Elsewhere, somewhere in that country, not at a made-up city.
    const bool china = location.countryCode.isEmpty() ||
                       location.countryCode.compare(QLatin1String("CN"), Qt::CaseInsensitive) == 0;
    if (!china) {
        // With "FR" and a city the table lacks, the node sits at the label point and carries no
        // city, as the point is not where that city lies.
        if (const std::optional<GeoCoordinate> point = countryLabelPoint(location.countryCode))
            return localNode(*point, location.countryCode, std::nullopt);
        return std::nullopt;
    }
    // A city that was named keeps its name although it is drawn at Beijing's coordinates.
    return localNode(GeoCoordinate{39.9042, 116.4074}, QStringLiteral("CN"),
                     location.city.isEmpty() ? QStringLiteral("Beijing") : location.city);
}

} // namespace tarnwick::routemap
