/*
 * Checks the layer of moving airplanes over the map: its frame timer, the flights it plans from
 * the route data, and the tint and image of the glyph. A flight's position is worked out from the
 * overlay's clock, so the plan can be rebuilt without the airplanes jumping. The manual clock
 * makes frame counts and positions repeatable.
 */
#include "dashboard/routemap/view/AirplaneOverlay.h"
#include "dashboard/routemap/CountryColors.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::routemap;
using namespace std::chrono_literals;

namespace {

// One local node and one proxy are the least that gives a flight. The tests read it as the second
// item of the plan.
RouteMapData sample() {
    RouteMapData data;
    GeoNode local;
    local.isLocal = true;
    local.coordinate = {31.23, 121.47};
    data.localNode = local;
    GeoNode tokyo;
    tokyo.coordinate = {35.68, 139.77};
    tokyo.country = "JP";
    tokyo.connectionCount = 3;
    data.proxyNodes = {tokyo};
    return data;
}

} // namespace

TEST(AirplaneOverlay, AsksForThirtyFramesASecondWhileAnimating) {
    async::ManualClock clock;
    AirplaneOverlay overlay(clock);
    QSignalSpy frames(&overlay, &AirplaneOverlay::frameDue);
    overlay.setAnimating(true);
    EXPECT_TRUE(overlay.isAnimating());
    clock.advance(1000ms);
    EXPECT_EQ(frames.count(), 30);
    overlay.setAnimating(false);
    EXPECT_EQ(clock.sleeperCount(), 0u) << "stopping ends the frame loop at once";
    clock.advance(1000ms);
    EXPECT_EQ(frames.count(), 30);
    EXPECT_FALSE(overlay.isAnimating());
    overlay.setAnimating(true);
    clock.advance(100ms);
    // At 30 frames a second, 100 ms hold three, so 30 + 3 = 33. The second spent stopped is not
    // made up for.
    EXPECT_EQ(frames.count(), 33);
}

TEST(AirplaneOverlay, RebuildKeepsAirplanesWhereTheyWereAtOneClockTime) {
    async::ManualClock clock;
    AirplaneOverlay overlay(clock);
    overlay.rebuild(sample(), {1200, 800}, 1, {});
    // The flight is copied out because the next rebuild replaces the plan. std::get throws if the
    // item at this place is of another kind.
    const Flight before = std::get<Flight>(overlay.plan().items[1]);
    clock.advance(7300ms);
    // The old flight is evaluated at the time of the rebuild, so both positions belong to the same
    // instant and any difference would be a jump on screen.
    const QPointF expected = positionAt(before, overlay.clockSeconds()).point;
    overlay.rebuild(sample(), {1200, 800}, 1, {});
    const Flight after = std::get<Flight>(overlay.plan().items[1]);
    EXPECT_EQ(positionAt(after, overlay.clockSeconds()).point, expected);
    overlay.rebuild(RouteMapData{}, {1200, 800}, 1, {});
    EXPECT_TRUE(overlay.plan().isEmpty());
}

TEST(AirplaneOverlay, TintIsGreyWithLightsInTheDarkAndDarkenedInTheLight) {
    const ThemeColorSet japan = countryColor(QString("JP"));
    const QColor light = airplaneTint(japan, false);
    EXPECT_NEAR(light.redF(), japan.light.redF() * 0.9, 0.01);
    EXPECT_NEAR(light.blueF(), japan.light.blueF() * 0.9, 0.01);
    // In the dark the country's colour plays no part.
    EXPECT_EQ(airplaneTint(japan, true), themeColor(SystemColor::lightGray).light);

    const QImage day = airplaneImage(light, 24, false, 1);
    const QImage night = airplaneImage(airplaneTint(japan, true), 24, true, 1);
    EXPECT_EQ(day.size(), QSize(24, 24));
    // The tail light sits left of the glyph only at night.
    const QPoint tail(int(12 - 0.45 * 24), 12);
    EXPECT_EQ(qAlpha(day.pixel(tail)), 0);
    EXPECT_GT(qAlpha(night.pixel(tail)), 0);
    // The nose points east: the right half carries the fuselage's tip.
    EXPECT_GT(qAlpha(day.pixel(21, 12)), 0);
    // The top centre is clear, as it would not be if the nose pointed north.
    EXPECT_EQ(qAlpha(day.pixel(12, 1)), 0);
}
