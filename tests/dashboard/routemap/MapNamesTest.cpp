/*
 * Checks which names the map draws, where and how large: countries by rank and zoom, oceans by
 * what is in view, and nodes by city or name. Each test builds its input by hand, runs one of the
 * layout functions on a 1200 × 800 view and compares the placed names. Expected positions come
 * from the same MapTransform the layout is given, so the tests fix the anchors and not the
 * projection itself.
 */
#include "dashboard/routemap/MapNames.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick::routemap;

namespace {

// Takes longitude before latitude, the reverse of MapTransform::project, so the numbers swap
// places between a label and its expected centre.
CountryLabel label(const char* name, qint64 rank, std::optional<QString> code, double lon = 10,
                   double lat = 10) {
    CountryLabel l;
    l.name = QString::fromUtf8(name).toUpper();
    l.nameEN = l.name;
    l.labelRank = rank;
    l.countryCode = std::move(code);
    l.longitude = lon;
    l.latitude = lat;
    return l;
}

MapTransform view(double zoom) {
    return {QSizeF(1200, 800), zoom, {}};
}

} // namespace

TEST(MapNames, SmallCountriesShowFromZoomOnePointFive) {
    // 150 east, 25 north is the middle of the projection, so the label stays in view at both zooms
    // and rank alone decides whether it shows.
    const QList<CountryLabel> labels{label("Rankfive", 5, QString("R5"), 150, 25)};
    EXPECT_TRUE(layoutCountryNames(labels, view(1.2), false).isEmpty());
    const QList<PlacedName> shown = layoutCountryNames(labels, view(1.5), false);
    ASSERT_EQ(shown.size(), 1);
    // The size grows with the square root of the zoom: 6 × √1.5 is about 7.35.
    EXPECT_DOUBLE_EQ(shown[0].fontSize, 6 * std::sqrt(1.5));
    EXPECT_FALSE(shown[0].major);

    const QList<PlacedName> rankThree =
        layoutCountryNames({label("Three", 3, QString("T3"))}, view(1), false);
    ASSERT_EQ(rankThree.size(), 1);
    EXPECT_DOUBLE_EQ(rankThree[0].fontSize, 8);
}

TEST(MapNames, LargeCountriesHaveFixedAnchorsAndNames) {
    const QList<CountryLabel> labels{label("United States of America", 2, QString("US"), -99, 39),
                                     label("China", 2, QString("CN"), 102, 41),
                                     label("Nowhere", 2, std::nullopt)};
    const QList<PlacedName> english = layoutCountryNames(labels, view(1), false);
    ASSERT_EQ(english.size(), 3);
    EXPECT_EQ(english[0].text, "UNITED STATES");
    EXPECT_EQ(english[0].fontSize, 16);
    EXPECT_TRUE(english[0].major);
    // The label's own position, 39 north and 99 west, is replaced by the fixed anchor. "Nowhere"
    // has no country code, so it keeps its position and is not major.
    EXPECT_EQ(english[0].centre, view(1).project(40, -98));
    EXPECT_EQ(english[1].text, "CHINA");
    EXPECT_EQ(english[1].centre, view(1).project(35, 103));
    EXPECT_FALSE(english[2].major);
    EXPECT_EQ(english[2].centre, view(1).project(10, 10));

    const QList<PlacedName> chinese = layoutCountryNames(labels, view(1), true);
    EXPECT_EQ(chinese[0].text, QStringLiteral("美国"));
    EXPECT_EQ(chinese[1].text, QStringLiteral("中国"));

    // A major country's label of rank 4 or above still shows below zoom 1.5, at 16.
    const QList<PlacedName> canada = layoutCountryNames({label("Canada", 4, QString("CA"))}, view(1), false);
    ASSERT_EQ(canada.size(), 1);
    EXPECT_EQ(canada[0].fontSize, 16);
}

TEST(MapNames, OceansAndNodeNames) {
    const QList<PlacedName> oceans = layoutOceanNames(view(1), false);
    EXPECT_EQ(oceans.size(), 6);
    EXPECT_EQ(oceans.front().text, "North\nPacific\nOcean");
    EXPECT_EQ(layoutOceanNames(view(1), true).back().text, QStringLiteral("北冰洋"));
    // Zoomed in on East Asia, the Atlantic names are out of view.
    MapTransform zoomed = view(6);
    // With no offset the view stays centred on 150 east while it narrows.
    zoomed.offset = QPointF(0, 0);
    EXPECT_LT(layoutOceanNames(zoomed, false).size(), 6);

    RouteMapData data;
    GeoNode a, b, c;
    a.name = "a";
    a.city = QString("Tokyo");
    a.coordinate = {35.68, 139.77};
    b = a;
    b.name = "b";
    b.coordinate = {35.69, 139.70};
    c.name = "c";
    c.coordinate = {1.35, 103.82};
    // a and b lie slightly apart in one city and share a single label, placed at a. c has no city,
    // so its own name is used.
    data.proxyNodes = {a, b, c};
    const QList<PlacedName> names = layoutNodeNames(data, view(1));
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0].text, "Tokyo");
    EXPECT_EQ(names[1].text, "c");
    // Screen y grows downwards, so the name sits 10 below the node.
    EXPECT_EQ(names[0].centre, view(1).project(a.coordinate) + QPointF(0, 10));
    EXPECT_DOUBLE_EQ(names[0].fontSize, 8);
}

// A node's name comes from the core or the location service: a right-to-left override or a line
// break in it must neither reverse the label nor split it over two lines.
TEST(MapNames, NodeNamesAreShownIsolatedOnOneLine) {
    // U+2069 closes the isolate that U+2068 opens, which keeps the text direction inside a name
    // from reaching its surroundings. Control characters in the name are spelled out, as in
    // <U+202E>.
    const QString pdi = QString(QChar(0x2069));
    RouteMapData data;
    GeoNode proxy;
    proxy.name = QString(QChar(0x202E)) + "Proxy\nhk";
    proxy.coordinate = {22.3, 114.2};
    GeoNode city;
    city.name = "x";
    // U+2029, the paragraph separator, breaks a line just as a newline does.
    city.city = QString("Osaka") + QChar(0x2029) + "Kobe";
    city.coordinate = {34.69, 135.5};
    TransitRoute route;
    route.destinationNode = city;
    data.proxyNodes = {proxy};
    // The destination of a route is labelled too, after the proxy nodes.
    data.transitRoutes = {route};
    const QList<PlacedName> names = layoutNodeNames(data, view(1));
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0].text, QChar(0x2068) + QString("<U+202E>Proxy<U+000A>hk") + pdi);
    EXPECT_EQ(names[1].text, QChar(0x2068) + QString("Osaka<U+2029>Kobe") + pdi);
    for (const PlacedName& name : names)
        EXPECT_FALSE(name.text.contains('\n'));
}
