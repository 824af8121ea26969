#include "dashboard/routemap/MapProjection.h"
#include "dashboard/routemap/MapViewportState.h"

#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

using namespace tarnwick::routemap;

namespace {

GeoNode at(double lat, double lon) {
    GeoNode n;
    n.coordinate = {lat, lon};
    return n;
}

} // namespace

TEST(MapProjection, SeamLiesAtThirtyDegreesWestAndTheCentreAt150East) {
    struct Case {
        double longitude;
        double x;
    };
    const Case cases[] = {{-29, -179}, {-31, 179}, {150, 0}, {-30, -180}, {330, 180}, {-210, 0}};
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(shiftedLongitude(c.longitude), c.x) << c.longitude;

    const MapTransform t{QSizeF(720, 400), 1, {}};
    EXPECT_NEAR(t.project(0, -29).x(), 720.0 / 2 - 179 * 2, 1e-9);
    EXPECT_NEAR(t.project(0, -31).x(), 720.0 / 2 + 179 * 2, 1e-9);
    // A huge longitude from outside wraps instead of looping.
    const double huge = shiftedLongitude(1e12);
    EXPECT_TRUE(huge >= -180 && huge <= 180) << huge;
}

TEST(MapProjection, LatitudeTwentyFiveIsMidHeightAndThePolesAreClamped) {
    const MapTransform t{QSizeF(720, 500), 1, {}};
    EXPECT_NEAR(t.project(25, 150).y(), 250, 1e-9);
    EXPECT_DOUBLE_EQ(mercatorY(90), mercatorY(kMaxLatitude));
    EXPECT_NEAR(mercatorY(kMaxLatitude), 180, 1e-9);
    EXPECT_NEAR(mercatorY(-90), -180, 1e-9);
    EXPECT_NEAR(mapPlanePoint(90, 0).y(), 180 - kCentreLatitudeOffset, 1e-9);
    EXPECT_NEAR(mercatorY(25), kCentreLatitudeOffset, 1e-12);
}

TEST(MapProjection, PlaceKeyRoundsToTwoDecimalsInEveryLocale) {
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The C library's number format too, where the locale is installed.
    const std::string cNumeric = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(placeKey({35.681, 139.767}), "35.68,139.77");
    EXPECT_EQ(placeKey({35.681, 0}), placeKey({35.684, 0}));
    EXPECT_NE(placeKey({35.684, 0}), placeKey({35.686, 0}));
    EXPECT_EQ(placeKey({-0.001, -12.5}), "-0.00,-12.50");
    std::setlocale(LC_NUMERIC, cNumeric.c_str());
    QLocale::setDefault(before);
}

TEST(MapViewport, ZoomStaysWithinItsBoundsAndKeepsTheCursorPointFixed) {
    const QSizeF size(800, 600);
    MapViewportState v;
    v.setZoomLevel(11);
    const QPointF cursor(600, 200);
    // The map point under the cursor before the zoom, in plane units.
    const MapTransform before = v.transform(size);
    const double planeX = (cursor.x() - 400 - before.offset.x()) / before.scale();
    const double planeY = (300 + before.offset.y() - cursor.y()) / before.scale();
    v.zoom(1.2, cursor, size);
    EXPECT_DOUBLE_EQ(v.zoomLevel(), 12);
    const QPointF after = v.transform(size).toScreen({planeX, planeY});
    EXPECT_NEAR(after.x(), cursor.x(), 1e-9);
    EXPECT_NEAR(after.y(), cursor.y(), 1e-9);

    // At the limits nothing moves, the offset included.
    const QPointF offsetAtMax = v.offset();
    v.zoom(1.5, {10, 10}, size);
    EXPECT_EQ(v.offset(), offsetAtMax);
    v.reset();
    v.zoom(0.5, {10, 10}, size);
    EXPECT_DOUBLE_EQ(v.zoomLevel(), 1);
    EXPECT_EQ(v.offset(), QPointF(0, 0));
}

TEST(MapViewport, ZoomingAboutTheCentreAndBackOutLeavesNoOffset) {
    const QSizeF size(800, 600);
    MapViewportState v;
    v.zoom(2, {400, 300}, size);
    EXPECT_EQ(v.offset(), QPointF(0, 0));
    v.zoom(3, {700, 100}, size);
    EXPECT_NE(v.offset(), QPointF(0, 0));
    v.zoom(0, {100, 500}, size); // a pinch of −1 asks for factor 0
    EXPECT_DOUBLE_EQ(v.zoomLevel(), 1);
    EXPECT_EQ(v.offset().x(), 0);
    EXPECT_EQ(v.offset().y(), 0);
}

TEST(MapViewport, OffsetIsClampedToTheZoomedOverhang) {
    const QSizeF size(800, 600);
    MapViewportState v;
    v.setZoomLevel(2);
    v.setOffset({1000, -1000});
    v.clampOffset(size);
    EXPECT_EQ(v.offset(), QPointF(400, -300));
    v.setOffset({-5000, 5000});
    v.clampOffset(size);
    EXPECT_EQ(v.offset(), QPointF(-400, 300));
    v.setZoomLevel(1);
    v.setOffset({10, -10});
    v.clampOffset(size);
    EXPECT_EQ(v.offset(), QPointF(0, 0));
}

TEST(MapViewport, FitToNodes) {
    const QSizeF size(800, 600);
    MapViewportState v;
    v.setZoomLevel(3);
    v.setOffset({50, 50});

    // One node, local or not, resets.
    v.fitToNodes(at(35, 139), {}, size);
    EXPECT_DOUBLE_EQ(v.zoomLevel(), 1);
    EXPECT_EQ(v.offset(), QPointF(0, 0));
    v.setZoomLevel(3);
    v.fitToNodes(std::nullopt, {at(35, 139)}, size);
    EXPECT_DOUBLE_EQ(v.zoomLevel(), 1);
    EXPECT_EQ(v.offset(), QPointF(0, 0));

    // Two nodes at one place: a 160 × 120 box, zoom limited to 2.5, the place in the centre.
    v.fitToNodes(at(35, 139), {at(35, 139)}, size);
    EXPECT_DOUBLE_EQ(v.zoomLevel(), 2.5);
    const QPointF p = MapTransform{size, 1, {}}.project(35, 139);
    EXPECT_NEAR(v.offset().x(), 2.5 * (400 - p.x()), 1e-9);
    EXPECT_NEAR(v.offset().y(), 2.5 * (300 - p.y()), 1e-9);

    // A box wider than the view ends at zoom 1 with its centre on the view centre, unclamped.
    v.fitToNodes(at(60, -29), {at(-40, -31)}, size);
    EXPECT_DOUBLE_EQ(v.zoomLevel(), 1);
    EXPECT_NE(v.offset(), QPointF(0, 0));
    v.clampOffset(size);
    EXPECT_EQ(v.offset(), QPointF(0, 0));
}

TEST(MapViewport, FitMarginIsEightyPointsForNodesThreeHundredApart) {
    // 300 points apart at zoom 1 in a 720-wide view is 150 degrees of longitude.
    const QSizeF size(720, 600);
    MapViewportState v;
    v.fitToNodes(at(25, 0), {at(25, 150)}, size);
    // Box 300 + 2 × 80 = 460 wide, 120 high: z = min(720/460, 600/120) = 1.565…
    EXPECT_NEAR(v.zoomLevel(), 720.0 / 460.0, 1e-9);
}
