#include "dashboard/routemap/view/AirplaneOverlay.h"
#include "dashboard/routemap/view/GeoMapCanvasView.h"

#include "common/i18n/Localization.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ShownTexts.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPainter>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace tarnwick;
using namespace tarnwick::routemap;

namespace {

GeoNode node(const char* id, double lat, double lon, const char* country, const char* city,
             qint64 connections = 1) {
    GeoNode n;
    n.id = id;
    n.name = id;
    n.coordinate = {lat, lon};
    n.country = QString(country);
    n.city = QString(city);
    n.connectionCount = connections;
    return n;
}

RouteMapData sampleData() {
    RouteMapData data;
    GeoNode local = node("local", 31.23, 121.47, "CN", "Shanghai");
    local.isLocal = true;
    data.localNode = local;
    data.proxyNodes = {node("HK-01-0", 22.32, 114.17, "HK", "Hong Kong", 9),
                       node("JP-01-1", 35.68, 139.77, "JP", "Tokyo", 16),
                       node("SG-01-2", 1.35, 103.82, "SG", "Singapore", 3),
                       node("US-01-3", 37.77, -122.42, "US", "San Francisco", 5),
                       node("DE-01-4", 50.11, 8.68, "DE", "Frankfurt", 2),
                       node("GB-01-5", 51.51, -0.13, "GB", "London", 1)};
    data.transitRoutes = {TransitRoute{"route-relay-0",
                                       {node("transit-relay", 37.57, 126.98, "KR", "Seoul")},
                                       node("dest-0", 40.71, -74.01, "US", "New York"),
                                       2},
                          TransitRoute{"route-relay-1",
                                       {node("transit-relay", 37.57, 126.98, "KR", "Seoul")},
                                       node("dest-1", -33.87, 151.21, "AU", "Sydney"),
                                       1}};
    return data;
}

// Places in the open Pacific, clear of land, names and routes, far enough apart that one airplane
// covers at most one of them.
const GeoCoordinate kOpenPacific[] = {{-10, -150}, {0, -165}, {-35, -150}, {5, -140}};

QPalette appearance(bool dark) {
    QPalette p;
    p.setColor(QPalette::Window, dark ? QColor(40, 40, 43) : QColor(246, 246, 246));
    p.setColor(QPalette::WindowText, dark ? QColor(235, 235, 235) : QColor(30, 30, 30));
    return p;
}

class GeoMapCanvasTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
#ifdef TARNWICK_WORLD_COUNTRIES_GEODATA
        qputenv("TARNWICK_RESOURCES_DIR",
                QFileInfo(QStringLiteral(TARNWICK_WORLD_COUNTRIES_GEODATA)).path().toUtf8());
#endif
    }

    test::TempDir dir;
    QSettings settings{dir.filePath("dashboard.conf"), QSettings::IniFormat};
    RouteMapThemeManager themes{settings};
    async::ManualClock clock;

    // An 800 × 600 map with one proxy node named `city`, or with none.
    QImage renderWithProxyCity(std::optional<QString> city) {
        GeoMapCanvasView canvas(themes, clock);
        canvas.resize(800, 600);
        // The same node with or without a name: only the name differs between the pictures (and
        // a notice over the map, when there is one, stands in each).
        RouteMapData data;
        GeoNode n = node("proxy", -40, -140, "", ""); // no country: without a city, no label
        n.city = city;
        data.proxyNodes = {n};
        canvas.setData(data);
        QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
        canvas.render(&image);
        return image;
    }
};

} // namespace

TEST_F(GeoMapCanvasTest, FitsOnFirstShowAndOnTimeRangeChangesOnly) {
    GeoMapCanvasView canvas(themes, clock);
    canvas.resize(1200, 800);
    canvas.setData(sampleData());
    EXPECT_FALSE(canvas.hasAppliedInitialFit());
    canvas.show();
    EXPECT_TRUE(canvas.hasAppliedInitialFit());
    const double fitted = canvas.viewport().zoomLevel();
    const QPointF fittedOffset = canvas.viewport().offset();

    // New data does not refit; a time-range change does.
    canvas.viewport().reset();
    RouteMapData later = sampleData();
    later.proxyNodes.resize(2);
    canvas.setData(later);
    canvas.hide();
    canvas.show();
    EXPECT_DOUBLE_EQ(canvas.viewport().zoomLevel(), 1);
    canvas.setData(sampleData());
    canvas.setTimeRange(RouteMapTimeRange::today);
    EXPECT_DOUBLE_EQ(canvas.viewport().zoomLevel(), fitted);
    EXPECT_EQ(canvas.viewport().offset(), fittedOffset);

    // With nothing to show, a time-range change leaves the view alone.
    canvas.setData(RouteMapData{});
    canvas.viewport().setZoomLevel(3);
    canvas.setTimeRange(RouteMapTimeRange::lastMonth);
    EXPECT_DOUBLE_EQ(canvas.viewport().zoomLevel(), 3);
}

TEST_F(GeoMapCanvasTest, OverlayOnlyInLiveModeWithRoutesAndAnimatesOnlyWhileVisible) {
    GeoMapCanvasView canvas(themes, clock);
    canvas.resize(800, 600);
    canvas.setData(sampleData());
    EXPECT_FALSE(canvas.showsOverlay());
    EXPECT_TRUE(canvas.overlay().plan().isEmpty());
    canvas.setLiveMode(true);
    EXPECT_TRUE(canvas.showsOverlay());
    EXPECT_FALSE(canvas.overlay().plan().isEmpty());
    EXPECT_FALSE(canvas.overlay().isAnimating()); // not shown yet
    canvas.show();
    EXPECT_TRUE(canvas.overlay().isAnimating());
    canvas.hide();
    EXPECT_FALSE(canvas.overlay().isAnimating());
    canvas.show();
    // A minimised window hides the map too, though its widgets still count as visible.
    canvas.setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(canvas.overlay().isAnimating());
    canvas.setWindowState(Qt::WindowNoState);
    EXPECT_TRUE(canvas.overlay().isAnimating());
    RouteMapData onlyLocal;
    onlyLocal.localNode = sampleData().localNode;
    canvas.setData(onlyLocal);
    EXPECT_FALSE(canvas.showsOverlay());
    EXPECT_FALSE(canvas.overlay().isAnimating());

    // Zoom moves the overlay with the map: it is rebuilt at the new zoom.
    canvas.setData(sampleData());
    canvas.viewport().setZoomLevel(4);
    EXPECT_EQ(canvas.overlay().plan().airplaneSize, 24);
}

TEST_F(GeoMapCanvasTest, LandIsRepaintedOnlyWhenItMustBe) {
    GeoMapCanvasView canvas(themes, clock);
    canvas.resize(800, 600);
    canvas.setData(sampleData());
    QImage frame(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    const auto render = [&] { canvas.render(&frame); };
    render();
    const int first = canvas.landRenderCount();
    EXPECT_EQ(first, 1);
    render();
    EXPECT_EQ(canvas.landRenderCount(), first);

    canvas.viewport().setZoomLevel(3);
    render();
    EXPECT_EQ(canvas.landRenderCount(), first + 1);
    canvas.viewport().setOffset({100, -50}); // within the cached margins
    render();
    EXPECT_EQ(canvas.landRenderCount(), first + 1);
    canvas.viewport().setOffset({-700, 500}); // beyond them
    render();
    EXPECT_EQ(canvas.landRenderCount(), first + 2);

    themes.setCurrentTheme(RouteMapTheme::morandi());
    render();
    EXPECT_EQ(canvas.landRenderCount(), first + 3);
    canvas.setPalette(appearance(true));
    render();
    EXPECT_EQ(canvas.landRenderCount(), first + 4);
}

TEST_F(GeoMapCanvasTest, EachThemeInLightAndDarkShowsItsOcean) {
    QList<RouteMapTheme> all{RouteMapTheme::system(), RouteMapTheme::morandi(), RouteMapTheme::champagne(),
                             RouteMapTheme::neon()};
    for (const RouteMapTheme& theme : all) {
        for (bool dark : {false, true}) {
            themes.setCurrentTheme(theme);
            GeoMapCanvasView canvas(themes, clock);
            canvas.setPalette(appearance(dark));
            canvas.resize(1200, 800);
            canvas.setData(sampleData());
            canvas.setLiveMode(true);
            canvas.show();
            canvas.viewport().reset();
            clock.advance(std::chrono::milliseconds(2500));
            QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
            canvas.render(&image);
            const QString name = QStringLiteral("routemap-%1-%2")
                                     .arg(theme.id, dark ? QStringLiteral("dark") : QStringLiteral("light"));
            EXPECT_TRUE(test::saveScreenshot(image, name + QStringLiteral(".png")));
            // The open Pacific shows the ocean colour, wherever no decorative airplane (placed at
            // random once per process) stands over it.
            const MapRoleColours colours = resolveRoleColours(theme, dark, appearance(dark));
            const MapTransform transform = canvas.viewport().transform(canvas.size());
            const auto underAirplane = [&](QPointF at) {
                return std::ranges::any_of(decorativeAirplanes(), [&](const DecorativeAirplane& a) {
                    const QPointF d = transform.project(a.coordinate) - at;
                    return std::hypot(d.x(), d.y()) < 16; // the glyph's half diagonal and some
                });
            };
            int sampled = 0;
            for (const GeoCoordinate& place : kOpenPacific) {
                const QPointF pacific = transform.project(place);
                if (underAirplane(pacific))
                    continue;
                ++sampled;
                const QColor sea = image.pixelColor(pacific.toPoint());
                EXPECT_LT(std::abs(sea.red() - colours.ocean.red()), 6)
                    << name.toStdString() << " at " << place.latitude << "," << place.longitude;
                EXPECT_LT(std::abs(sea.blue() - colours.ocean.blue()), 6)
                    << name.toStdString() << " at " << place.latitude << "," << place.longitude;
            }
            EXPECT_GT(sampled, 0); // three airplanes cover at most three places

            // Zoomed in on the local node, where airplanes and rings are large.
            const QPointF shanghai = canvas.viewport().transform(canvas.size()).project(31.23, 121.47);
            canvas.viewport().zoom(4, shanghai, canvas.size());
            clock.advance(std::chrono::milliseconds(700));
            const QImage whole = image.copy();
            canvas.render(&image);
            EXPECT_NE(image, whole) << name.toStdString();
            EXPECT_TRUE(test::saveScreenshot(image, name + QStringLiteral("-zoom4.png")));
        }
    }

    // Fitted, zoomed in, in Chinese.
    i18n::setLanguage(QStringLiteral("zh-Hans"));
    themes.setCurrentTheme(RouteMapTheme::morandi());
    GeoMapCanvasView canvas(themes, clock);
    canvas.setPalette(appearance(false));
    canvas.resize(1200, 800);
    canvas.setData(sampleData());
    canvas.setLiveMode(true);
    canvas.show();
    QImage image(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.render(&image);
    EXPECT_TRUE(test::showsSomething(image));
    EXPECT_TRUE(test::saveScreenshot(image, QStringLiteral("routemap-morandi-fitted-zh.png")));
    i18n::setLanguage(QStringLiteral("en"));
}

TEST_F(GeoMapCanvasTest, NodeNamesAreDrawnAsPlainText) {
    // Names come from subscriptions and an outside location service: markup in them is text.
    const QImage baseline = renderWithProxyCity(std::nullopt);
    const auto ink = [&](const QImage& image) {
        int changed = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x)
                changed += image.pixel(x, y) != baseline.pixel(x, y) ? 1 : 0;
        }
        return changed;
    };
    const int plain = ink(renderWithProxyCity(QStringLiteral("W")));
    const int markup = ink(renderWithProxyCity(QStringLiteral("<b>W</b>")));
    EXPECT_GT(plain, 0);
    EXPECT_GT(markup, 3 * plain); // the tags' seven characters are drawn too
}

// A line break or a right-to-left override in a name from the core must neither spill the label
// over a second line nor reverse it: the label is drawn on one line, its controls visible.
TEST_F(GeoMapCanvasTest, NodeNamesStayOnOneLine) {
    const QImage baseline = renderWithProxyCity(std::nullopt);
    // The rows the label's ink covers.
    const auto inkHeight = [&](const QImage& image) {
        int top = image.height(), bottom = -1;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != baseline.pixel(x, y)) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                }
            }
        }
        return bottom - top + 1;
    };
    const int oneLine = inkHeight(renderWithProxyCity(QStringLiteral("WW")));
    const QImage hostile = renderWithProxyCity(QString(QChar(0x202E)) + QStringLiteral("W\nW"));
    EXPECT_GT(oneLine, 0);
    EXPECT_LT(inkHeight(hostile), oneLine * 3 / 2);
    EXPECT_TRUE(test::saveScreenshot(hostile, QStringLiteral("routemap-node-name-controls.png")));
}

// A dashboard without its country outlines says so across the top of a map with routes, whole, in
// the interface language; over a map without routes, or with the outlines, nothing stands there.
TEST_F(GeoMapCanvasTest, WithoutCountryOutlinesTheMapSaysWhatIsMissingAndHowToGetIt) {
    const QByteArray resources = qgetenv("TARNWICK_RESOURCES_DIR");
    test::TempDir empty;
    qputenv("TARNWICK_RESOURCES_DIR", empty.path().toUtf8());
    forgetWorldCountries();
    {
        GeoMapCanvasView canvas(themes, clock);
        canvas.resize(1100, 640);
        canvas.show();
        EXPECT_FALSE(canvas.outlinesNotice()->isVisible()) << "no routes to draw";
        canvas.setData(sampleData());
        ASSERT_TRUE(canvas.outlinesNotice()->isVisible());
        EXPECT_EQ(canvas.outlinesNoticeText(), i18n::localized(QStringLiteral("routemap.outlines.missing")));
        EXPECT_TRUE(canvas.outlinesNoticeText().contains("WorldCountries.geodata"));
        EXPECT_TRUE(canvas.rect().contains(canvas.outlinesNotice()->geometry()));
        EXPECT_EQ(test::expectTextsShownWhole(*canvas.outlinesNotice()), 1);
        test::saveScreenshot(canvas.grab(), QStringLiteral("routemap-without-outlines.png"));
        canvas.setData({});
        EXPECT_FALSE(canvas.outlinesNotice()->isVisible()) << "the routes are gone";
    }
    qputenv("TARNWICK_RESOURCES_DIR", resources);
    forgetWorldCountries();
#ifdef TARNWICK_WORLD_COUNTRIES_GEODATA
    GeoMapCanvasView canvas(themes, clock);
    canvas.resize(1100, 640);
    canvas.show();
    EXPECT_FALSE(canvas.outlinesNotice()->isVisible());
    EXPECT_TRUE(canvas.outlinesNoticeText().isEmpty());
#endif
}
