// The route map's drawing costs at 1200 × 800: the land layer of each theme at zoom 1 (what the
// canvas caches), a whole frame over the cached land with 200 routes, their names, the local
// node and their airplanes, and the airplane layer alone. Run offscreen (QT_QPA_PLATFORM=offscreen)
// from the build folder, where WorldCountries.geodata sits beside the programs in bin/.
#include "common/coreapi/AllocatorSettings.h"
#include "dashboard/routemap/view/AirplaneOverlay.h"
#include "dashboard/routemap/view/GeoMapCanvasView.h"

#include <QApplication>
#include <QPainter>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <cmath>

namespace tarnwick::routemap {
namespace {

// Shared by the target images, the canvas and the transforms, so the map and the image it is
// painted on keep the same size.
const QSize kSize(1200, 800);

// Builds the same data on each call, with no random source, so timings from different runs compare
// like with like.
RouteMapData twoHundredRoutes() {
    RouteMapData data;
    GeoNode local;
    local.id = QStringLiteral("local");
    local.isLocal = true;
    local.coordinate = {31.23, 121.47};
    data.localNode = local;
    const char* countries[] = {"JP", "US", "DE", "SG", "HK", "GB", "FR", "BR", "AU", "IN"};
    for (int i = 0; i < 200; ++i) {
        GeoNode n;
        n.id = QStringLiteral("proxy-%1").arg(i);
        n.name = n.id;
        n.city = QStringLiteral("City %1").arg(i);
        n.country = QString::fromLatin1(countries[i % 10]);
        // The two steps scatter the nodes while the modulus keeps latitude in [-50, 60) and
        // longitude in [-180, 180): i = 3 gives 113.1 mod 110 = 3.1, so -46.9, and 213.9 - 180 =
        // 33.9.
        n.coordinate = {-50 + std::fmod(i * 37.7, 110.0), -180 + std::fmod(i * 71.3, 360.0)};
        // Runs from 0 to 19, so ten of the 200 nodes carry no connections.
        n.connectionCount = i % 20;
        data.proxyNodes.append(n);
    }
    return data;
}

QSettings& benchSettings() {
    static QTemporaryDir dir;
    // Declared after the directory, so it is destroyed first and can still write its file while
    // the directory exists.
    static QSettings settings(dir.filePath(QStringLiteral("bench.conf")), QSettings::IniFormat);
    return settings;
}

void BM_LandLayer(benchmark::State& state) {
    const QList<RouteMapTheme> themes{RouteMapTheme::system(), RouteMapTheme::morandi(),
                                      RouteMapTheme::champagne(), RouteMapTheme::neon()};
    // The benchmark argument is an index into the list above; DenseRange(0, 3) below has to change
    // along with the number of themes.
    const RouteMapTheme& theme = themes[state.range(0)];
    state.SetLabel(theme.id.toStdString());
    // Loaded ahead of the loop to keep the reading out of the timing. SkipWithError doesn't leave
    // the function, hence the return.
    if (!loadWorldCountries()) {
        state.SkipWithError("WorldCountries.geodata not found");
        return;
    }
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    const MapRoleColours colours = resolveRoleColours(theme, false, QPalette());
    const MapTransform transform{QSizeF(kSize), 1, {}};
    for (auto _ : state) {
        // A painter per pass, so its setup and its end are timed too; the image isn't cleared in
        // between.
        QPainter painter(&image);
        paintLand(painter, transform, theme, false, colours);
    }
}
BENCHMARK(BM_LandLayer)->DenseRange(0, 3)->Unit(benchmark::kMillisecond);

void BM_FrameOverCachedLand(benchmark::State& state) {
    RouteMapThemeManager themes(benchSettings());
    themes.setCurrentTheme(RouteMapTheme::morandi());
    async::ManualClock clock;
    GeoMapCanvasView canvas(themes, clock);
    canvas.resize(kSize);
    canvas.setData(twoHundredRoutes());
    canvas.setLiveMode(true);
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    canvas.render(&image); // fills the land cache
    for (auto _ : state) {
        // Moves the manual clock on by about one frame at 30 per second without waiting, so each
        // render sees a new time.
        clock.advance(std::chrono::milliseconds(33));
        canvas.render(&image);
    }
    // A plain total, not divided by the iterations.
    state.counters["landRenders"] = canvas.landRenderCount();
}
BENCHMARK(BM_FrameOverCachedLand)->Unit(benchmark::kMillisecond);

void BM_AirplaneLayer(benchmark::State& state) {
    async::ManualClock clock;
    AirplaneOverlay overlay(clock);
    // Done once outside the loop, which leaves only the painting to be timed.
    overlay.rebuild(twoHundredRoutes(), QSizeF(kSize), 1, {});
    QImage image(kSize, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        clock.advance(std::chrono::milliseconds(33));
        QPainter painter(&image);
        // Argument 0 paints the light variant and 1 the dark one, matching the label set below.
        overlay.paint(painter, state.range(0) != 0, 1);
    }
    state.SetLabel(state.range(0) ? "dark" : "light");
}
BENCHMARK(BM_AirplaneLayer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace tarnwick::routemap

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    // Has to precede QApplication, which picks its platform plugin on construction; a value set by
    // the caller wins.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qEnvironmentVariableIsEmpty("TARNWICK_RESOURCES_DIR"))
        qputenv("TARNWICK_RESOURCES_DIR", QByteArray(TARNWICK_BENCH_RESOURCES));
    // Must exist before any widget is created, and takes Qt's own options out of argv before the
    // benchmark library parses the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
