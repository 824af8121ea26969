// The dashboard's statistics reader on a month of recorded traffic: a whole table refresh for
// "proxy" and for "hostname" (the reads run off the main thread; the time is the refresh's wall
// time), and the main thread's share: merging nine windows of 4,000 names and resetting the
// table's model.
//
// Fixture, written once with a fixed seed into the build folder through the tray app's schema:
// 30 days of 5-minute and hourly rows and 100,000 raw rows over the last day, 20 of 62 proxies
// and 150 of 4,000 host names active in each bucket.
#include "bench/support/BenchTasks.h"
#include "bench/support/ProcessCpu.h"
#include "bench/support/StatsFixture.h"
#include "common/async/Clock.h"
#include "common/coreapi/AllocatorSettings.h"
#include "dashboard/traffic/TrafficDatabaseReader.h"
#include "dashboard/traffic/view/TrafficTableModel.h"
#include "dashboard/traffic/widgets/TrafficIconSource.h"

#include <QGuiApplication>
#include <benchmark/benchmark.h>

#include <SQLiteCpp/Statement.h>

#include <random>

using namespace tarnwick;
using namespace tarnwick::dashboard::traffic;

namespace {

constexpr std::int64_t kNow = 1716206400; // 2024-05-20 12:00 UTC
constexpr int kDays = 30;
constexpr int kProxies = 62;
// Must not exceed kProxies, nor kActiveHosts exceed kHosts: the search for a free name in
// insertBucketRows would never end.
constexpr int kActiveProxies = 20;
constexpr int kHosts = 4000;
constexpr int kActiveHosts = 150;
constexpr int kRawRows = 100000;

// A file already at this path is used as it is, so a change to the rows or the seed takes effect
// only under a new name or once the old file is deleted.
QString fixturePath() {
    return QStringLiteral(TARNWICK_BENCH_FIXTURE_DIR "/traffic_bench_v1.db");
}

// Adds one bucket, 20 proxy rows and 150 host rows that all carry `stamp`. The caller's prepared
// statement and generator are used throughout, so the rows depend on every draw made before.
void insertBucketRows(SQLite::Statement& insert, std::mt19937& random, std::int64_t stamp,
                      const char* table) {
    (void)table;
    std::uniform_int_distribution<int> proxy(0, kProxies - 1);
    std::uniform_int_distribution<int> host(0, kHosts - 1);
    std::uniform_int_distribution<std::int64_t> bytes(1, 5'000'000);
    auto row = [&](const char* category, const std::string& name) {
        insert.bind(1, static_cast<int64_t>(stamp));
        insert.bind(2, category);
        insert.bind(3, name);
        insert.bind(4, static_cast<int64_t>(bytes(random)));
        insert.bind(5, static_cast<int64_t>(bytes(random)));
        insert.exec();
        // Makes the statement ready to be bound and run again for the next row.
        insert.reset();
    };
    // Distinct names per bucket, as the roll-up's unique index demands.
    std::vector<bool> used(kHosts);
    for (int i = 0; i < kActiveProxies; ++i) {
        int p = proxy(random);
        // A name already taken in this bucket moves on to the next free one, wrapping at the end:
        // with 61 taken, (61 + 1) % 62 tries 0.
        while (used[p])
            p = (p + 1) % kProxies;
        used[p] = true;
        row("proxy", "proxy-" + std::to_string(p));
    }
    // The proxies marked their numbers in the same flags; left set, they would bar the hosts with
    // those numbers.
    std::fill(used.begin(), used.end(), false);
    for (int i = 0; i < kActiveHosts; ++i) {
        int h = host(random);
        while (used[h])
            h = (h + 1) % kHosts;
        used[h] = true;
        row("hostname", "host-" + std::to_string(h) + ".example.com");
    }
}

// One generator feeds all three tables in turn, so one more or one fewer draw early on changes all
// the random values after it.
void fillFixture(SQLite::Database& db) {
    std::mt19937 random(20240520);
    SQLite::Statement five(db, "INSERT INTO traffic_5min (timestamp, category, name, upload, download) "
                               "VALUES (?, ?, ?, ?, ?)");
    const std::int64_t newest = kNow / 300 * 300;
    // Starts one step after the full 30 days so that both ends count once: 30 * 86400 / 300 =
    // 8,640 buckets of 170 rows, 1,468,800 rows in all.
    for (std::int64_t t = newest - kDays * 86400 + 300; t <= newest; t += 300)
        insertBucketRows(five, random, t, "traffic_5min");
    SQLite::Statement hourly(db, "INSERT INTO traffic_hourly (timestamp, category, name, upload, download) "
                                 "VALUES (?, ?, ?, ?, ?)");
    const std::int64_t newestHour = kNow / 3600 * 3600;
    // The same span in hours: 720 buckets, 122,400 rows.
    for (std::int64_t t = newestHour - kDays * 86400 + 3600; t <= newestHour; t += 3600)
        insertBucketRows(hourly, random, t, "traffic_hourly");
    SQLite::Statement raw(db, "INSERT INTO traffic_records (timestamp, category, name, upload, download) "
                              "VALUES (?, ?, ?, ?, ?)");
    // Both ends are included. Stamps are drawn independently, so rows go in out of time order, and
    // a stamp and name may occur more than once, unlike in the buckets.
    std::uniform_int_distribution<std::int64_t> when(kNow - 86400, kNow);
    std::uniform_int_distribution<int> proxy(0, kProxies - 1);
    std::uniform_int_distribution<int> host(0, kHosts - 1);
    for (int i = 0; i < kRawRows; ++i) {
        // Even rows are proxies and odd ones hosts, 50,000 of each.
        const bool isProxy = i % 2 == 0;
        raw.bind(1, static_cast<int64_t>(when(random)));
        raw.bind(2, isProxy ? "proxy" : "hostname");
        raw.bind(3, isProxy ? "proxy-" + std::to_string(proxy(random))
                            : "host-" + std::to_string(host(random)) + ".example.com");
        // Sizes come from the row number, not the generator: uploads run from 1 to 9,000 and start
        // over, downloads from 1 to 70,000.
        raw.bind(4, static_cast<int64_t>(i % 9000 + 1));
        raw.bind(5, static_cast<int64_t>(i % 70000 + 1));
        raw.exec();
        raw.reset();
    }
}

QString fixture() {
    return bench::statsFixture(fixturePath(), fillFixture);
}

void refreshBench(benchmark::State& state, TrafficCategory category) {
    // The clock stands at the end of the recorded rows, so the reader is given the same time in
    // each run, whatever the real date.
    async::ManualClock clock{async::Clock::TimePoint(std::chrono::seconds(kNow))};
    TrafficDatabaseReader reader(fixture(), clock);
    // Opened ahead of the loop, so that neither this nor a first build of the fixture is timed.
    reader.openDatabase();
    if (!reader.isOpen()) {
        state.SkipWithError("fixture did not open");
        return;
    }
    for (auto _ : state) {
        // Declared first in the body, so its destructor reports the time after the refresh, also
        // on the early return below.
        bench::ProcessCpuIteration timed(state);
        bench::runToEnd(reader.refresh(category));
        if (reader.errorMessage()) {
            // SkipWithError only marks the run as failed; the return is what leaves the loop.
            state.SkipWithError(reader.errorMessage()->toStdString().c_str());
            return;
        }
    }
    state.counters["rows"] = static_cast<double>(reader.items().size());
}

void BM_RefreshProxy(benchmark::State& state) {
    refreshBench(state, TrafficCategory::proxy);
}
// refreshBench reports its own times, which count as the benchmark's result only with
// UseManualTime.
BENCHMARK(BM_RefreshProxy)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_RefreshHostname(benchmark::State& state) {
    refreshBench(state, TrafficCategory::hostname);
}
BENCHMARK(BM_RefreshHostname)->Unit(benchmark::kMillisecond)->UseManualTime();

// What the main thread does with a refresh's nine answers of 4,000 names, then the table's reset.
void BM_MergeAndModelReset(benchmark::State& state) {
    // Each window holds all 4,000 names once, in an order of its own: 7 shares no factor with
    // 4,000, so (i * 7 + w) % 4000 never repeats. For w = 0, i = 571 gives 3997 and i = 572 gives
    // 4.
    std::vector<std::vector<WindowRow>> windows;
    for (int w = 0; w < 9; ++w) {
        std::vector<WindowRow> rows;
        for (int i = 0; i < kHosts; ++i)
            rows.push_back(
                WindowRow{QStringLiteral("host-%1.example.com").arg((i * 7 + w) % kHosts), i * 3LL, i * 5LL});
        windows.push_back(std::move(rows));
    }
    BadgeTrafficIcons icons;
    TrafficTableModel model(icons);
    for (auto _ : state) {
        state.PauseTiming();
        // Copied with the timer paused, so each merge gets fresh rows and the copying is not
        // counted; freeing them at the end of the body is.
        std::vector<std::vector<WindowRow>> copy = windows;
        state.ResumeTiming();
        TrafficItemMerge merge(TrafficCategory::hostname);
        for (int w = 0; w < 9; ++w)
            merge.add(TrafficDatabaseReader::tableWindows().at(w), copy[static_cast<std::size_t>(w)]);
        const QList<TrafficItem> items = merge.take();
        // The model outlives the loop, so each update after the first starts from the table the
        // one before it left.
        model.update(items, QString(), TrafficCategory::hostname);
        benchmark::DoNotOptimize(model.rowCount());
    }
}
BENCHMARK(BM_MergeAndModelReset)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    tarnwick::api::applyAllocatorSettings(); // as the apps run, before any thread
    // Must come before the application object, which chooses its platform plugin when constructed.
    // It replaces a value set outside, so no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Takes Qt's own options out of argv first; Google Benchmark then parses what remains.
    QGuiApplication app(argc, argv);
    ::benchmark::Initialize(&argc, argv);
    ::benchmark::RunSpecifiedBenchmarks();
    ::benchmark::Shutdown();
    return 0;
}
