/*
 * Decides which names the map shows, where they go and how large they are, without drawing
 * anything. The three layout functions each project their candidates through the shared
 * MapTransform, drop those that do not fit and return PlacedName entries. Oceans and countries are
 * dropped by distance from the view, nodes by distance from nodes already named. Font sizes grow
 * with the square root of the zoom, so names grow more slowly than the map.
 */
#include "dashboard/routemap/MapNames.h"

#include "common/names/ShownName.h"

#include <QHash>
#include <QLineF>
#include <QSet>

#include <cmath>

namespace tarnwick::routemap {

namespace {

// The texts are UTF-8 and may hold line breaks. Longitude comes first here, while
// MapTransform::project takes latitude first.
struct OceanName {
    const char* english;
    const char* chinese;
    double longitude;
    double latitude;
};

const OceanName kOceans[] = {
    {"North\nPacific\nOcean", "北\n太平洋", -175, 35},
    {"South\nPacific\nOcean", "南\n太平洋", -130, -25},
    {"North\nAtlantic\nOcean", "北\n大西洋", -40, 35},
    {"South\nAtlantic\nOcean", "南\n大西洋", -20, -25},
    {"Indian\nOcean", "印度洋", 75, -20},
    {"Arctic Ocean", "北冰洋", 0, 80},
};

// Keep these codes in step with the anchors below: this set decides size and the major flag, the
// anchors decide the place.
const QSet<QString>& majorCountries() {
    static const QSet<QString> codes{"RU", "CA", "CN", "BR", "AU", "US"};
    return codes;
}

const QHash<QString, QPointF>& majorCountryCoordinates() {
    // (longitude, latitude)
    static const QHash<QString, QPointF> anchors{{"RU", {100, 62}}, {"CA", {-115, 58}}, {"US", {-98, 40}},
                                                 {"CN", {103, 35}}, {"BR", {-53, -12}}, {"AU", {134, -25}}};
    return anchors;
}

// Holds just the names to replace; a code that is absent keeps the label's own name. The Chinese
// table works the same way.
const QHash<QString, QString>& majorCountryNamesEN() {
    static const QHash<QString, QString> names{{"US", "UNITED STATES"}};
    return names;
}

const QHash<QString, QString>& majorCountryNamesZH() {
    static const QHash<QString, QString> names{{"US", QStringLiteral("美国")},
                                               {"CN", QStringLiteral("中国")}};
    return names;
}

} // namespace

bool isMajorCountry(const QString& code) {
    return majorCountries().contains(code);
}

QList<PlacedName> layoutOceanNames(const MapTransform& transform, bool chinese) {
    const double w = transform.size.width(), h = transform.size.height();
    QList<PlacedName> names;
    for (const OceanName& ocean : kOceans) {
        const QPointF p = transform.project(ocean.latitude, ocean.longitude);
        // The test is on the name's centre, so the margin keeps names whose text still reaches
        // into the view.
        if (p.x() < -100 || p.x() > w + 100 || p.y() < -50 || p.y() > h + 50)
            continue;
        // Zoom 4 gives a size of 20.
        names.append({QString::fromUtf8(chinese ? ocean.chinese : ocean.english), p,
                      10 * std::sqrt(transform.zoom), false});
    }
    return names;
}

QList<PlacedName> layoutCountryNames(const QList<CountryLabel>& labels, const MapTransform& transform,
                                     bool chinese) {
    const double w = transform.size.width(), h = transform.size.height(), z = transform.zoom;
    QList<PlacedName> names;
    for (const CountryLabel& label : labels) {
        double longitude = label.longitude, latitude = label.latitude;
        // A label without a code keeps its own position and name and cannot count as major.
        if (label.countryCode) {
            const auto anchor = majorCountryCoordinates().constFind(*label.countryCode);
            if (anchor != majorCountryCoordinates().constEnd()) {
                longitude = anchor->x();
                latitude = anchor->y();
            }
        }
        // Projected after the anchor is applied, so a large country is kept or dropped by its
        // anchor and not by the label's position.
        const QPointF p = transform.project(latitude, longitude);
        if (p.x() < -50 || p.x() > w + 50 || p.y() < -50 || p.y() > h + 50)
            continue;
        const bool major = label.countryCode && isMajorCountry(*label.countryCode);
        double base = 0;
        // At zoom 1 a label of rank 5 is dropped unless it is major, which gets 16. At zoom 2 the
        // same label gets 6, one of rank 2 gets 8 and a major one 16, before the growth by zoom.
        if (z < 1.5 && label.labelRank >= 4) {
            if (!major)
                continue;
            base = 16;
        } else {
            base = major ? 16 : label.labelRank < 4 ? 8 : 6;
        }
        QString text = label.name;
        if (label.countryCode) {
            const auto& table = chinese ? majorCountryNamesZH() : majorCountryNamesEN();
            const auto fixed = table.constFind(*label.countryCode);
            if (fixed != table.constEnd())
                text = *fixed;
        }
        names.append({text, p, base * std::sqrt(z), major});
    }
    return names;
}

QList<PlacedName> layoutNodeNames(const RouteMapData& data, const MapTransform& transform) {
    // Points into data, which must stay unchanged during the call. The order is a priority:
    // proxies come first and so win the space over destinations close to them.
    QList<const GeoNode*> nodes;
    for (const GeoNode& node : data.proxyNodes)
        nodes.append(&node);
    for (const TransitRoute& route : data.transitRoutes)
        nodes.append(&route.destinationNode);
    QList<QPointF> placed;
    QList<PlacedName> names;
    const double size = 8 * std::sqrt(transform.zoom);
    for (const GeoNode* node : nodes) {
        const QPointF p = transform.project(node->coordinate);
        bool crowded = false;
        for (const QPointF& other : placed) {
            const double dx = other.x() - p.x(), dy = other.y() - p.y();
            // Compares squares to avoid a root; nodes exactly 30 apart both keep their names.
            // Distances are between nodes, not texts, which changes nothing as the names all shift
            // down by the same 10.
            if (dx * dx + dy * dy < 30 * 30) {
                crowded = true;
                break;
            }
        }
        if (crowded)
            continue;
        // Only named nodes claim space, so a skipped node does not push out the next one.
        placed.append(p);
        // Node names come from the core and the location service: shown isolated, on one line.
        names.append({names::shownName(node->displayName()), QPointF(p.x(), p.y() + 10), size, false});
    }
    return names;
}

} // namespace tarnwick::routemap
