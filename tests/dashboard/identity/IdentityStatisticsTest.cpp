// The identity sheet's statistics figures from a statistics database the tray's writer built.
#include "dashboard/identity/IdentityStatistics.h"
#include "common/async/Clock.h"
#include "dashboard/traffic/TrafficDatabaseReader.h"
#include "menubar/stats/TrafficStore.h"
#include "tests/dashboard/traffic/StatsDatabaseKit.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard::identity;
using tarnwick::dashboard::traffic::ProxyLocationRecord;
using tarnwick::dashboard::traffic::TrafficDatabaseReader;
using tarnwick::test::berlinSeconds;
using tarnwick::test::runTask;
using tarnwick::test::StatsDatabaseKit;
using tarnwick::test::TempDir;
using trafficdb::TrafficCategory;

namespace {

class IdentityStatisticsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { test::useBerlinTime(); }
    QString dbPath() const { return dir.filePath(QStringLiteral("traffic_stats.db")); }

    // Runs one whole load and returns the figures published last. The callback receives a full set
    // each time, so the optional list shows how the set fills up step by step. The receiver lives
    // until the task has ended; were it gone earlier, publishing would stop.
    IdentityFigures load(TrafficDatabaseReader& reader, QList<IdentityFigures>* steps = nullptr) {
        QObject receiver;
        IdentityFigures last;
        runTask(loadIdentityStatistics(&reader, &receiver, [&](const IdentityFigures& figures) {
            last = figures;
            if (steps)
                steps->append(figures);
        }));
        return last;
    }

    TempDir dir;
    // Declared before the clock, which is initialised from it.
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    async::ManualClock clock{async::Clock::TimePoint(std::chrono::seconds(now))};
};

} // namespace

TEST(IdentityByteText, ZeroIsAPlainZero) {
    EXPECT_EQ(identityByteText(0), "0");
    // A negative amount is treated like zero and gets no unit either.
    EXPECT_EQ(identityByteText(-4), "0");
    EXPECT_EQ(identityByteText(1024), "1 KB");
    EXPECT_EQ(identityByteText(2048), "2 KB");
}

TEST(IdentityCities, DistinctExactTextsWithoutMissingOnes) {
    QList<ProxyLocationRecord> records;
    auto located = [](const char* name, std::optional<QString> city) {
        ProxyLocationRecord r;
        r.name = QString::fromLatin1(name);
        r.latitude = 1;
        r.longitude = 2;
        r.city = std::move(city);
        return r;
    };
    // Two nodes in the same city count once, and a node without a city not at all.
    records << located("a", QStringLiteral("Tokyo")) << located("b", QStringLiteral("Tokyo"))
            << located("c", std::nullopt);
    EXPECT_EQ(distinctCityCount(records), 1);
    // The comparison is exact, so "tokyo" is a second city. An empty text is still a value, unlike
    // nullopt, and makes the third.
    records << located("d", QStringLiteral("tokyo")) << located("e", QString());
    EXPECT_EQ(distinctCityCount(records), 3);
}

TEST_F(IdentityStatisticsTest, MonthsCountOnlyProxyBytesAndTheAverageSkipsToday) {
    StatsDatabaseKit kit(dbPath());
    const std::int64_t thisMonth = berlinSeconds("2024-05-10 10:30:00");
    // Bytes in both directions are added: 512 + 512 = 1024, shown as "1 KB".
    kit.addTraffic(thisMonth, TrafficCategory::proxy, "node", 512, 512);
    // The same amount under another category and in the same month. If it were counted too, this
    // month would read "2 KB".
    kit.addTraffic(thisMonth, TrafficCategory::process, "curl", 512, 512);
    // The month before gets 1024 + 1024 = 2048 bytes, so a mix-up of the two months would show.
    kit.addTraffic(berlinSeconds("2024-04-15 10:30:00"), TrafficCategory::proxy, "node", 1024, 1024);
    stats::TrafficStore store(kit.db());
    store.upsertProxyLocations({{"a", "198.51.100.1"}, {"b", "198.51.100.2"}, {"c", "198.51.100.3"}}, now);
    // Two nodes in Tokyo and one with a position but no city make the figure 1: it counts distinct
    // cities, not nodes.
    store.updateProxyLocation("a", 35.6, 139.7, std::string("JP"), std::string("Tokyo"), now);
    store.updateProxyLocation("b", 35.7, 139.8, std::string("JP"), std::string("Tokyo"), now);
    store.updateProxyLocation("c", 1.3, 103.8, std::string("SG"), std::nullopt, now);
    // The integer divisions round down to a full five minutes and a full hour. At 14:00:00 both
    // already hold, so both limits equal the present time.
    kit.rollUp(now / 300 * 300, now / 3600 * 3600);

    TrafficDatabaseReader reader(dbPath(), clock);
    QList<IdentityFigures> steps;
    const IdentityFigures figures = load(reader, &steps);
    EXPECT_EQ(figures.proxyNodeCount, 1);
    EXPECT_EQ(figures.thisMonthTraffic, "1 KB");
    EXPECT_EQ(figures.lastMonthTraffic, "2 KB");
    EXPECT_EQ(figures.dailyAverage, "0"); // nothing in the seven days before today
    // Each figure shows as soon as its read finished, the others still "-".
    ASSERT_EQ(steps.size(), 4);
    // The sets show the order of the reads: first the cities, then this month, last month and the
    // daily average. Each step checks that the next figure has not been filled in yet.
    EXPECT_EQ(steps[0].thisMonthTraffic, "-");
    EXPECT_EQ(steps[1].lastMonthTraffic, "-");
    EXPECT_EQ(steps[2].dailyAverage, "-");
}

TEST_F(IdentityStatisticsTest, TrafficOnlyTodayAveragesToZero) {
    StatsDatabaseKit kit(dbPath());
    // Half an hour before the clock's time, so 13:30 on the same day: it counts for the month
    // (4096 + 4096 is 8 KB) but not for the average.
    kit.addTraffic(now - 1800, TrafficCategory::proxy, "node", 4096, 4096);
    kit.rollUp(now / 300 * 300, now / 3600 * 3600);
    TrafficDatabaseReader reader(dbPath(), clock);
    const IdentityFigures figures = load(reader);
    EXPECT_EQ(figures.dailyAverage, "0");
    EXPECT_EQ(figures.thisMonthTraffic, "8 KB");
    // No locations were stored, and traffic by itself adds no city.
    EXPECT_EQ(figures.proxyNodeCount, 0);
}

TEST_F(IdentityStatisticsTest, WithoutADatabaseEveryTileShowsZero) {
    TrafficDatabaseReader reader(dbPath(), clock);
    const IdentityFigures figures = load(reader);
    EXPECT_EQ(figures.proxyNodeCount, 0);
    EXPECT_EQ(figures.thisMonthTraffic, "0");
    EXPECT_EQ(figures.lastMonthTraffic, "0");
    EXPECT_EQ(figures.dailyAverage, "0");
    // Reading must not create the file; building the database is left to the writer.
    EXPECT_FALSE(QFileInfo::exists(dbPath()));
}

TEST_F(IdentityStatisticsTest, AReceiverGoneMidReadStopsTheTaskQuietly) {
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now - 1800, TrafficCategory::proxy, "node", 1, 1);
    kit.rollUp(now / 300 * 300, now / 3600 * 3600);
    TrafficDatabaseReader reader(dbPath(), clock);
    // Owned by a pointer so that it can be destroyed while the task is still under way.
    auto receiver = std::make_unique<QObject>();
    int published = 0;
    auto task = loadIdentityStatistics(&reader, receiver.get(), [&](const IdentityFigures&) { ++published; });
    // The first read runs on the reader's worker; the sheet closes meanwhile.
    receiver.reset();
    // The task must still come to its end after the receiver has gone, and not one set of figures
    // may have been published, not even the first.
    runTask(std::move(task));
    EXPECT_EQ(published, 0);
}
