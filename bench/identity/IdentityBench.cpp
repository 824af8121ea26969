// The identity sheet's costs: a refresh of the identity service (read, HMAC, badge rules), the
// card's repaint over its cached background, the background with its prismatic layer (drawn once
// per hue), and the statistics task on a month of statistics.
//
// Statistics fixture, written once with a fixed seed into the build folder through the tray app's
// schema: 30 days of hourly rows with 2,000 names an hour (50 of them proxies), a day of 5-minute
// rows for the 50 proxies, and 5,000 located proxies in 400 cities.
#include "bench/support/BenchTasks.h"
#include "bench/support/ProcessCpu.h"
#include "bench/support/StatsFixture.h"
#include "common/async/Clock.h"
#include "common/coreapi/AllocatorSettings.h"
#include "common/identity/IdentityEnvelope.h"
#include "common/identity/IdentityKey.h"
#include "dashboard/identity/IdentityDataService.h"
#include "dashboard/identity/IdentityStatistics.h"
#include "dashboard/identity/view/IdentityCard.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/traffic/TrafficDatabaseReader.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <SQLiteCpp/Statement.h>

#include <random>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::identity;

namespace {

// Times statistics reads against a database on disk, and the identity service and card against a
// small signed settings file. The database rows are laid out backwards from this fixed moment, and
// the statistics benchmarks set their manual clock to it, so each run asks about the same rows
// whatever the real date. The refresh and repaint benchmarks build an IdentityFixture instead,
// with its own clock and temporary folder. The background benchmark needs neither and calls the
// drawing function directly.
constexpr std::int64_t kNow = 1716206400; // 2024-05-20 12:00 UTC
constexpr int kDays = 30;
constexpr int kNamesPerHour = 2000;
constexpr int kProxiesPerHour = 50;
constexpr int kLocatedProxies = 5000;
constexpr int kCities = 400;

// Prefix and number; built by appending (GCC 12 warns falsely about literal + to_string).
std::string numbered(const char* prefix, int n, const char* suffix = "") {
    std::string text(prefix);
    text.append(std::to_string(n));
    text.append(suffix);
    return text;
}

// The file outlives the run and is written once, so a change to fillFixture or its constants needs
// a new name here, or the old file deleted, to take effect.
QString fixturePath() {
    return QStringLiteral(TARNWICK_BENCH_FIXTURE_DIR "/identity_bench_v1.db");
}

// Fills three tables through prepared statements that are reused for every row. The order of the
// random draws is part of the fixture: adding or moving one changes all the byte counts after it.
void fillFixture(SQLite::Database& db) {
    std::mt19937 random(20240520);
    std::uniform_int_distribution<std::int64_t> bytes(1, 5'000'000);
    SQLite::Statement hourly(db, "INSERT INTO traffic_hourly (timestamp, category, name, upload, download) "
                                 "VALUES (?, ?, ?, ?, ?)");
    const std::int64_t newestHour = kNow / 3600 * 3600;
    // The extra 3600 leaves out the hour exactly 30 days back, giving 720 hours rather than 721,
    // or 1,440,000 rows. They run from 2024-04-20 13:00 to 2024-05-20 12:00 UTC, so they touch two
    // calendar months.
    for (std::int64_t t = newestHour - kDays * 86400 + 3600; t <= newestHour; t += 3600) {
        for (int i = 0; i < kNamesPerHour; ++i) {
            // The first 50 numbers are proxies, "proxy-0" to "proxy-49"; the other 1,950 are
            // hosts, "host-50.example.com" to "host-1999.example.com". The same names return each
            // hour, so sums by name have many rows to join.
            const bool proxy = i < kProxiesPerHour;
            hourly.bind(1, static_cast<int64_t>(t));
            hourly.bind(2, proxy ? "proxy" : "hostname");
            hourly.bind(3, proxy ? numbered("proxy-", i) : numbered("host-", i, ".example.com"));
            hourly.bind(4, static_cast<int64_t>(bytes(random)));
            hourly.bind(5, static_cast<int64_t>(bytes(random)));
            hourly.exec();
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            hourly.reset();
        }
    }
    SQLite::Statement five(db, "INSERT INTO traffic_5min (timestamp, category, name, upload, download) "
                               "VALUES (?, ?, ?, ?, ?)");
    const std::int64_t newest = kNow / 300 * 300;
    // One day in steps of 300 seconds: 288 steps with 50 proxies each, 14,400 rows.
    for (std::int64_t t = newest - 86400 + 300; t <= newest; t += 300) {
        for (int i = 0; i < kProxiesPerHour; ++i) {
            five.bind(1, static_cast<int64_t>(t));
            five.bind(2, "proxy");
            five.bind(3, numbered("proxy-", i));
            five.bind(4, static_cast<int64_t>(bytes(random)));
            five.bind(5, static_cast<int64_t>(bytes(random)));
            five.exec();
            five.reset();
        }
    }
    SQLite::Statement location(db,
                               "INSERT INTO proxy_locations (name, remoteIP, latitude, longitude, country, "
                               "city, updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?)");
    for (int i = 0; i < kLocatedProxies; ++i) {
        // These names share nothing with the "proxy-" names of the traffic rows, so the two sets
        // do not join by name.
        location.bind(1, numbered("node-", i));
        // Splitting by 250 keeps the last part in range and each address unique: number 4999
        // becomes 198.51.19.249.
        location.bind(2, numbered(numbered("198.51.", i / 250, ".").c_str(), i % 250));
        location.bind(3, static_cast<double>(i % 90));
        location.bind(4, static_cast<double>(i % 180));
        location.bind(5, numbered("C", i % 60));
        // Each city name is used by 12 or 13 proxies. Country and city cycle separately, so a city
        // name occurs in several countries: numbers 0 and 400 are both "City 0", in "C0" and
        // "C40".
        location.bind(6, numbered("City ", i % kCities));
        location.bind(7, static_cast<int64_t>(kNow));
        location.exec();
        location.reset();
    }
}

QString fixture() {
    return bench::statsFixture(fixturePath(), fillFixture);
}

// The four figures, from the open database (the first opening's table check included once).
void BM_StatisticsTask(benchmark::State& state) {
    async::ManualClock clock{async::Clock::TimePoint(std::chrono::seconds(kNow))};
    traffic::TrafficDatabaseReader reader(fixture(), clock);
    QObject receiver;
    IdentityFigures last;
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        bench::runToEnd(
            loadIdentityStatistics(&reader, &receiver, [&](const IdentityFigures& f) { last = f; }));
        // Checked after the task because the opening happens within it; without the check a
        // missing database would be timed as a very fast run.
        if (!reader.isOpen()) {
            state.SkipWithError("fixture did not open");
            return;
        }
    }
    state.counters["cities"] = last.proxyNodeCount;
}
BENCHMARK(BM_StatisticsTask)->Unit(benchmark::kMillisecond)->UseManualTime();

// The task's reads one by one, to see where its time goes.
void BM_StatisticsRead(benchmark::State& state) {
    async::ManualClock clock{async::Clock::TimePoint(std::chrono::seconds(kNow))};
    traffic::TrafficDatabaseReader reader(fixture(), clock);
    // Opened ahead of the loop, so that the opening does not count towards the single read being
    // measured.
    reader.openDatabase();
    const int which = static_cast<int>(state.range(0));
    for (auto _ : state) {
        bench::ProcessCpuIteration timed(state);
        // The reader and the number are parameters, not captures: a coroutine keeps its parameters
        // in its own frame, while captures live in the lambda object.
        auto read = [](traffic::TrafficDatabaseReader* r, int w) -> QCoro::Task<void> {
            if (w == 0) {
                const auto list = co_await r->fetchAllProxyLocations();
                benchmark::DoNotOptimize(list.size());
            } else if (w == 1) {
                const auto total = co_await r->fetchTotalTraffic(traffic::TimeWindow::thisMonth);
                benchmark::DoNotOptimize(total);
            } else if (w == 2) {
                const auto total = co_await r->fetchTotalTraffic(traffic::TimeWindow::lastMonth);
                benchmark::DoNotOptimize(total);
            } else {
                const auto average = co_await r->fetchDailyAverage(7);
                benchmark::DoNotOptimize(average);
            }
        };
        bench::runToEnd(read(&reader, which));
    }
    // In the order of the branches above. A wider DenseRange needs a name here too, or the index
    // runs past the end.
    static const char* const names[] = {"locations", "this month", "last month", "daily average"};
    state.SetLabel(names[which]);
}
BENCHMARK(BM_StatisticsRead)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseManualTime();

// A settings store over a temporary folder holding a machine id and a settings file signed for it.
// The clock stands at 2025-01-02 00:00 UTC, 367 days after the first launch written below.
struct IdentityFixture {
    QTemporaryDir dir;
    async::ManualClock clock{async::Clock::TimePoint(std::chrono::seconds(1735776000))};
    // Declared last, so the store is destroyed before the folder it points into.
    std::unique_ptr<IdentitySettingsStore> store;

    IdentityFixture() {
        // The signature below is made from this same text without the line break, so the two
        // literals must be changed together.
        QFile id(dir.filePath("machine-id"));
        id.open(QIODevice::WriteOnly);
        id.write("5d41402abc4b2a76b9719d911017c592\n");
        id.close();
        // One table serves both the store and the signing; with different ones the signature would
        // not verify.
        const QByteArray table = tarnwick::identity::defaultKeyTable();
        store = std::make_unique<IdentitySettingsStore>(
            IdentitySettingsStore::Options{dir.filePath("data"),
                                           {dir.filePath("machine-id")},
                                           table,
                                           true,
                                           IdentitySettingsStore::ReadPolicy::verifyOnly},
            nullptr);
        IdentitySettings r;
        r.firstLaunchTimestamp = 1704067200;
        r.launchCount = 420;
        r.totalRunTimeSeconds = 1'000'000;
        r.displayName = QStringLiteral("Ada Lovelace");
        r.identityCode = QStringLiteral("#TW-123456");
        // Everything already unlocked: a refresh writes nothing, as on most openings.
        r.unlockedBadges = {"endurance", "speedster", "anniversary", "earlyBird"};
        for (const QString& b : r.unlockedBadges)
            r.badgeUnlockTimes.insert(b, 1735000000);
        // QFile does not create missing folders, so this has to come before the open.
        QDir().mkpath(dir.filePath("data"));
        QFile file(dir.filePath("data/identity-settings.json"));
        file.open(QIODevice::WriteOnly);
        // The signature covers the record as it stands here, so every field must be set before
        // this call. The file is closed when the constructor ends, which flushes it before a
        // benchmark reads it.
        file.write(tarnwick::identity::encodeEnvelope(
            r, tarnwick::identity::identitySignature(
                   r, tarnwick::identity::signingKey("5d41402abc4b2a76b9719d911017c592", table))));
    }
};

void BM_IdentityRefresh(benchmark::State& state) {
    IdentityFixture fixture;
    IdentityDataService service(*fixture.store, fixture.clock, [] { return QString(); });
    // 420 is the count written by the fixture. Any other value means the file was not accepted,
    // and the loop would time a refresh of different data.
    if (service.launchCount() != 420) {
        state.SkipWithError("fixture did not verify");
        return;
    }
    for (auto _ : state) {
        service.loadData();
        benchmark::DoNotOptimize(service.unlockedBadges().size());
    }
}
BENCHMARK(BM_IdentityRefresh)->Unit(benchmark::kMicrosecond);

void BM_CardBackground(benchmark::State& state) {
    double hue = 0.1;
    for (auto _ : state) {
        QImage image =
            renderCardBackground(QSize(IdentityCard::kWidth, IdentityCard::kHeight), hue, state.range(0));
        benchmark::DoNotOptimize(image.constBits());
        // Changes the hue each time, so no two neighbouring iterations draw the same background.
        // It climbs from 0.1 in steps of 0.07 to about 0.94, then starts again: 13 hues.
        hue = hue > 0.9 ? 0.1 : hue + 0.07;
    }
}
BENCHMARK(BM_CardBackground)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_CardRepaint(benchmark::State& state) {
    IdentityFixture fixture;
    IdentityDataService service(*fixture.store, fixture.clock, [] { return QString(); });
    PrivacyManager privacy;
    IdentityCard card(service, privacy, 0.42);
    const double ratio = static_cast<double>(state.range(0));
    // The pixel size is scaled and the same ratio is set on the image, so the card still covers it
    // exactly in logical units.
    QImage target(QSize(IdentityCard::kWidth, IdentityCard::kHeight) * ratio,
                  QImage::Format_ARGB32_Premultiplied);
    target.setDevicePixelRatio(ratio);
    card.render(&target); // the background is drawn here, once
    for (auto _ : state) {
        target.fill(Qt::transparent);
        card.render(&target);
        benchmark::DoNotOptimize(target.constBits());
    }
    // A value above 1 would show that the timed repaints drew the background again.
    state.counters["backgrounds"] = card.backgroundRenderCount();
}
BENCHMARK(BM_CardRepaint)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    // Qt picks its platform while the application object is built, so this must come first. It
    // lets the card render without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
