/*
 * Checks the geometry and colours of the lines on the map. blendedCurve gives the points between
 * two places, routeCurve turns them into a path that breaks at the map's seam, and planRouteLines
 * decides which direct lines, transit segments and dots are drawn for a set of nodes. Lines start
 * from the local node, so most plans here are built on routeDataWithLocal. Nodes count as being at
 * one place when their coordinates agree after rounding to two decimals.
 */
#include "dashboard/routemap/RouteLines.h"
#include "dashboard/routemap/CountryColors.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick::routemap;

namespace {

const MapTransform kView{QSizeF(1200, 800), 1, {}};

// A node without a country is a case of its own: its line is drawn grey.
GeoNode routeNodeAt(double lat, double lon, std::optional<QString> country = std::nullopt, QString id = {}) {
    GeoNode n;
    n.id = id;
    n.coordinate = {lat, lon};
    n.country = std::move(country);
    return n;
}

RouteMapData routeDataWithLocal(double lat = 31.23, double lon = 121.47) {
    RouteMapData data;
    GeoNode local = routeNodeAt(lat, lon);
    local.isLocal = true;
    data.localNode = local;
    return data;
}

// Rounds to thousandths so that computed fans can be compared with plain decimals by equality.
QList<double> fans(const QList<RouteLine>& lines) {
    QList<double> out;
    for (const RouteLine& l : lines)
        out << std::round(l.fan * 1000) / 1000;
    return out;
}

// Each move-to starts a new piece, so their number is the number of separate strokes.
int subpaths(const QPainterPath& path) {
    int count = 0;
    for (int i = 0; i < path.elementCount(); ++i)
        count += path.elementAt(i).isMoveTo() ? 1 : 0;
    return count;
}

} // namespace

TEST(RouteCurve, FanBendsTheMiddleAndLeavesTheEnds) {
    const GeoCoordinate a{35.68, 139.77}, b{1.35, 103.82};
    const QList<GeoCoordinate> straight = blendedCurve(a, b, 0, 30);
    const QList<GeoCoordinate> bent = blendedCurve(a, b, 0.04, 30);
    ASSERT_EQ(straight.size(), 31);
    // Thirty steps give 31 points, with point 15 in the middle. There a fan of 0.04 shifts the
    // latitude by 0.32 degrees, eight times the fan, while both ends stay put.
    EXPECT_NEAR(bent[15].latitude - straight[15].latitude, 0.32, 1e-9);
    EXPECT_NEAR(bent[0].latitude, a.latitude, 1e-9);
    EXPECT_NEAR(bent[30].latitude, b.latitude, 1e-9);
    EXPECT_NEAR(bent[30].longitude, b.longitude, 1e-9);

    // Start and end at one place: 31 equal points.
    const QList<GeoCoordinate> still = blendedCurve(a, a, 0, 30);
    for (const GeoCoordinate& p : still) {
        EXPECT_NEAR(p.latitude, a.latitude, 1e-9);
        EXPECT_NEAR(p.longitude, a.longitude, 1e-9);
    }
}

TEST(RouteLines, NothingWithoutALocalNode) {
    RouteMapData data;
    data.proxyNodes = {routeNodeAt(35, 139)};
    const RouteLinePlan plan = planRouteLines(data, kView);
    EXPECT_TRUE(plan.direct.isEmpty());
    EXPECT_TRUE(plan.transit.isEmpty());
}

TEST(RouteLines, LinesSharingAPlaceFanApartUpToTwenty) {
    RouteMapData data = routeDataWithLocal();
    // "JP" and "jp" must get the same colour, so the case of the country code does not matter.
    data.proxyNodes = {routeNodeAt(35.681, 139.7, "JP"), routeNodeAt(35.684, 139.7, "jp"),
                       routeNodeAt(35.686, 139.7)};
    RouteLinePlan plan = planRouteLines(data, kView);
    // 35.681 and 35.684 are one place (35.68), 35.686 another (35.69).
    EXPECT_EQ(fans(plan.direct), (QList<double>{-0.02, 0.02, 0}));
    EXPECT_EQ(plan.direct[0].color, themeColor(SystemColor::pink));
    EXPECT_EQ(plan.direct[1].color, themeColor(SystemColor::pink));
    EXPECT_EQ(plan.direct[2].color, themeColor(SystemColor::gray));

    // The same under a locale that writes decimal commas.
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(planRouteLines(data, kView).direct.size(), 3);
    EXPECT_EQ(fans(planRouteLines(data, kView).direct), (QList<double>{-0.02, 0.02, 0}));
    // The default locale belongs to the whole process and would otherwise carry over into later
    // tests.
    QLocale::setDefault(before);

    // Fans are 0.04 apart and centred on zero: two lines get ∓0.02, three get -0.04, 0 and 0.04.
    data.proxyNodes = {routeNodeAt(48.85, 2.35), routeNodeAt(48.85, 2.35), routeNodeAt(48.85, 2.35)};
    EXPECT_EQ(fans(planRouteLines(data, kView).direct), (QList<double>{-0.04, 0, 0.04}));

    data.proxyNodes.clear();
    for (int i = 0; i < 25; ++i)
        data.proxyNodes.append(routeNodeAt(48.85, 2.35));
    plan = planRouteLines(data, kView);
    // Of 25 lines to one place 20 are kept. The outermost lie 9.5 steps from the middle, and 9.5 ×
    // 0.04 = 0.38.
    ASSERT_EQ(plan.direct.size(), 20);
    EXPECT_NEAR(plan.direct.front().fan, -0.38, 1e-12);
    EXPECT_NEAR(plan.direct.back().fan, 0.38, 1e-12);
}

TEST(RouteLines, ARouteAcrossThirtyWestBreaksAtTheSeam) {
    const QPainterPath parisToNewYork = routeCurve({48.86, 2.35}, {40.71, -74.01}, 0, kView);
    EXPECT_EQ(subpaths(parisToNewYork), 2);
    // The break adds no element: the 31 points stay 31, with one line-to turned into a move-to.
    EXPECT_EQ(parisToNewYork.elementCount(), 31);
    // Every drawn segment is short: none runs across the map.
    for (int i = 1; i < parisToNewYork.elementCount(); ++i) {
        // The move-to at the seam is left out, since that jump is the one that crosses the map.
        if (parisToNewYork.elementAt(i).isLineTo()) {
            EXPECT_LT(std::abs(parisToNewYork.elementAt(i).x - parisToNewYork.elementAt(i - 1).x), 100);
        }
    }
    EXPECT_EQ(subpaths(routeCurve({35.68, 139.77}, {1.35, 103.82}, 0, kView)), 1);
}

TEST(RouteLines, TransitChainsShareFirstHopsAndDots) {
    RouteMapData data = routeDataWithLocal();
    const GeoNode hongKong = routeNodeAt(22.32, 114.17, "HK");
    const GeoNode tokyo = routeNodeAt(35.68, 139.77, "JP");
    data.transitRoutes = {
        TransitRoute{"a", {hongKong}, routeNodeAt(37.77, -122.42, "US"), 1},
        TransitRoute{"b", {hongKong, tokyo}, routeNodeAt(51.51, -0.13, "GB"), 1},
        TransitRoute{"c", {}, routeNodeAt(1.35, 103.82, "SG"), 1},
    };
    RouteLinePlan plan = planRouteLines(data, kView);
    // Route a: local→HK, HK→US. Route b: HK→JP, JP→GB (its first hop already drawn). Route c: nothing.
    ASSERT_EQ(plan.transit.size(), 4);
    // A segment takes the colour of the place it leads to: purple for HK, orange for US, pink for
    // JP, teal for GB.
    EXPECT_EQ(plan.transit[0].color, themeColor(SystemColor::purple));
    EXPECT_EQ(plan.transit[1].color, themeColor(SystemColor::orange));
    EXPECT_EQ(plan.transit[2].color, themeColor(SystemColor::pink));
    EXPECT_EQ(plan.transit[3].color, themeColor(SystemColor::teal));
    // Hong Kong is a hop of both routes and gets one dot; Tokyo gets the other.
    ASSERT_EQ(plan.dots.size(), 2);
    EXPECT_EQ(plan.dots[0].centre, kView.project(hongKong.coordinate));

    // A first hop at a proxy's place is not drawn at all; later segments and dots still are.
    data.proxyNodes = {routeNodeAt(22.321, 114.171, "HK")};
    plan = planRouteLines(data, kView);
    // 22.321, 114.171 rounds to the same place as Hong Kong, so the direct line already covers
    // that stretch. HK→US, HK→JP and JP→GB remain.
    EXPECT_EQ(plan.transit.size(), 3);
    EXPECT_EQ(plan.dots.size(), 2);
    EXPECT_EQ(plan.direct.size(), 1);
}
