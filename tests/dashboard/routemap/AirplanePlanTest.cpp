#include "dashboard/routemap/AirplanePlan.h"
#include "dashboard/routemap/CountryColors.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tarnwick::routemap;

namespace {

const QSizeF kSize(1200, 800);

GeoNode planNodeAt(double lat, double lon, std::optional<QString> country = std::nullopt,
                   qint64 connections = 0) {
    GeoNode n;
    n.coordinate = {lat, lon};
    n.country = std::move(country);
    n.connectionCount = connections;
    return n;
}

RouteMapData planDataWithLocal() {
    RouteMapData data;
    GeoNode local = planNodeAt(31.23, 121.47);
    local.isLocal = true;
    data.localNode = local;
    return data;
}

QList<Flight> flights(const AirplanePlan& plan) {
    QList<Flight> out;
    for (const auto& item : plan.items) {
        if (const auto* f = std::get_if<Flight>(&item))
            out.append(*f);
    }
    return out;
}

QList<PulseRing> rings(const AirplanePlan& plan) {
    QList<PulseRing> out;
    for (const auto& item : plan.items) {
        if (const auto* r = std::get_if<PulseRing>(&item))
            out.append(*r);
    }
    return out;
}

QList<double> durations(const AirplanePlan& plan) {
    QList<double> out;
    for (const Flight& f : flights(plan))
        out << f.durationSeconds;
    return out;
}

} // namespace

TEST(AirplanePlan, NoLocalNodeMeansAnEmptyOverlay) {
    RouteMapData data;
    data.proxyNodes = {planNodeAt(35, 139, "JP", 3)};
    EXPECT_TRUE(planAirplanes(data, kSize, 1, {}).isEmpty());

    // A local node alone: only its ring.
    const AirplanePlan alone = planAirplanes(planDataWithLocal(), kSize, 1, {});
    ASSERT_EQ(alone.items.size(), 1);
    EXPECT_EQ(rings(alone).front().radius, 15);
}

TEST(AirplanePlan, DurationsAndExtraPlanesFollowTheConnectionCount) {
    struct Case {
        qint64 connections;
        QList<double> expected;
    };
    const Case cases[] = {
        {0, {20, 20}}, {7, {20, 20}}, {8, {15, 15}}, {14, {15, 15}}, {15, {10, 10, 10, 10}}};
    for (const Case& c : cases) {
        RouteMapData data = planDataWithLocal();
        data.proxyNodes = {planNodeAt(48.85, 2.35, "FR", c.connections)};
        EXPECT_EQ(durations(planAirplanes(data, kSize, 1, {})), c.expected) << c.connections;
    }

    // Two nodes in one 0.01° cell share one pair of airplanes and add their counts (4 + 4 = 8).
    RouteMapData data = planDataWithLocal();
    data.proxyNodes = {planNodeAt(48.856, 2.352, "FR", 4), planNodeAt(48.864, 2.349, "DE", 4)};
    const AirplanePlan plan = planAirplanes(data, kSize, 1, {});
    EXPECT_EQ(durations(plan), (QList<double>{15, 15}));
    EXPECT_EQ(flights(plan).front().color, themeColor(SystemColor::blue)); // the first node's country
}

TEST(AirplanePlan, SizesGrowWithTheSquareRootOfZoom) {
    RouteMapData data = planDataWithLocal();
    data.transitRoutes = {
        TransitRoute{"r", {planNodeAt(22.32, 114.17, "HK")}, planNodeAt(37.77, -122.42, "US"), 1}};
    const AirplanePlan plan = planAirplanes(data, kSize, 4, {});
    EXPECT_EQ(plan.airplaneSize, 24);
    const QList<PulseRing> all = rings(plan);
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].radius, 30);
    EXPECT_EQ(all[0].color, themeColor(SystemColor::green));
    EXPECT_EQ(all[1].radius, 24);
    EXPECT_EQ(all[1].color, themeColor(SystemColor::purple));
    // Hub pair, then the destination pair.
    EXPECT_EQ(flights(plan).size(), 4);
}

TEST(AirplanePlan, HubsAtProxyPlacesAndDestinationGroupsWithoutHops) {
    RouteMapData data = planDataWithLocal();
    data.proxyNodes = {planNodeAt(22.321, 114.171, "HK", 1)};
    data.transitRoutes = {
        TransitRoute{"r", {planNodeAt(22.32, 114.17, "HK")}, planNodeAt(37.77, -122.42, "US"), 1}};
    // Proxy pair and destination pair; no hub airplanes or hub ring.
    AirplanePlan plan = planAirplanes(data, kSize, 1, {});
    EXPECT_EQ(flights(plan).size(), 4);
    EXPECT_EQ(rings(plan).size(), 1);

    // A destination group whose first route has no hops draws nothing, later hops or not.
    data.proxyNodes.clear();
    data.transitRoutes = {
        TransitRoute{"a", {}, planNodeAt(37.77, -122.42, "US"), 1},
        TransitRoute{"b", {planNodeAt(1.35, 103.82, "SG")}, planNodeAt(37.77, -122.42, "US"), 1}};
    plan = planAirplanes(data, kSize, 1, {});
    EXPECT_EQ(flights(plan).size(), 2); // the hub pair of route b only
    EXPECT_EQ(rings(plan).size(), 2);
}

TEST(AirplanePlan, FlightsAcrossTheSeamJumpInsteadOfCrossingTheMap) {
    const MapTransform t{kSize, 1, {}};
    const QList<QPolygonF> path = flightPath({48.86, 2.35}, {40.71, -74.01}, t);
    ASSERT_EQ(path.size(), 2);
    EXPECT_EQ(path[0].size() + path[1].size(), 71);

    Flight flight{path, themeColor(SystemColor::blue), 10, 0};
    // Sweep the cycle: no step between neighbouring samples spans the map.
    QPointF previous = positionAt(flight, 0).point;
    int jumps = 0;
    for (int i = 1; i <= 200; ++i) {
        const QPointF p = positionAt(flight, i * 0.05 + 0.0001).point;
        if (std::abs(p.x() - previous.x()) > 600)
            ++jumps;
        previous = p;
    }
    EXPECT_EQ(jumps, 2); // across the seam, and back to the start when the cycle ends

    // The same place at both ends: 71 equal points, the airplane stays put.
    const QList<QPolygonF> still = flightPath({10, 10}, {10, 10}, t);
    ASSERT_EQ(still.size(), 1);
    EXPECT_EQ(still[0].size(), 71);
    const Flight parked{still, themeColor(SystemColor::gray), 20, 0.3};
    EXPECT_EQ(positionAt(parked, 3).point, t.project(10, 10));
}

TEST(AirplanePlan, PositionsDependOnlyOnClockDurationAndPhase) {
    RouteMapData data = planDataWithLocal();
    data.proxyNodes = {planNodeAt(35.68, 139.77, "JP", 2), planNodeAt(-33.87, 151.21, "AU", 20)};
    const AirplanePlan first = planAirplanes(data, kSize, 1, {});
    const AirplanePlan second = planAirplanes(data, kSize, 1, {});
    const QList<Flight> a = flights(first), b = flights(second);
    ASSERT_EQ(a.size(), b.size());
    const double clock = 1.8e9 + 0.37;
    for (qsizetype i = 0; i < a.size(); ++i)
        EXPECT_EQ(positionAt(a[i], clock).point, positionAt(b[i], clock).point) << i;
    // Half a cycle later the outbound airplane is elsewhere.
    EXPECT_NE(positionAt(a[0], clock).point, positionAt(a[0], clock + a[0].durationSeconds / 2).point);
    // Paced: a quarter of the way along the path's length.
    Flight straight{
        {QPolygonF{QPointF(0, 0), QPointF(100, 0), QPointF(100, 300)}}, themeColor(SystemColor::gray), 4, 0};
    EXPECT_EQ(positionAt(straight, 1).point, QPointF(100, 0));
    EXPECT_NEAR(positionAt(straight, 1).angleDegrees, 0, 1e-9);
    EXPECT_NEAR(positionAt(straight, 2).angleDegrees, 90, 1e-9);
}

TEST(AirplanePlan, RingsPulseOverThreeSeconds) {
    EXPECT_DOUBLE_EQ(pulseAt(0).scale, 0.5);
    EXPECT_DOUBLE_EQ(pulseAt(0).opacity, 1);
    EXPECT_NEAR(pulseAt(2.999).opacity, 0, 0.01);
    EXPECT_DOUBLE_EQ(pulseAt(3).scale, 0.5); // restarts
    EXPECT_GT(pulseAt(1.5).scale, 0.75);     // eased out: past halfway at half time
}
