// Rule counts, their reset and the stored proxy locations, read by the dashboard.
#include "common/async/Clock.h"
#include "common/log/ReportSink.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "dashboard/traffic/TrafficDatabaseReader.h"
#include "menubar/stats/TrafficStore.h"
#include "tests/dashboard/traffic/StatsDatabaseKit.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QFileInfo>
#include <mutex>
#include <string>
#include <vector>

#include <SQLiteCpp/Statement.h>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard::traffic;
using tarnwick::test::berlinSeconds;
using tarnwick::test::runTask;
using tarnwick::test::StatsDatabaseKit;
using tarnwick::test::TempDir;
using trafficdb::TrafficCategory;

namespace {

// Sets the time at 14:02:00 in Berlin on 20 May 2024 for the reader's clock and the rows alike.
// Tests write rows at offsets from it, through StatsDatabaseKit or TrafficStore, and read them
// back through a TrafficDatabaseReader on the same file.
class RuleAndLocationTest : public ::testing::Test {
protected:
    // Windows such as today and lastMonth begin at local midnight, so the zone must be fixed
    // before a test runs.
    static void SetUpTestSuite() { test::useBerlinTime(); }
    QString dbPath() const { return dir.filePath(QStringLiteral("traffic_stats.db")); }
    // A table name can't be a bound parameter, so it is joined into the text. COUNT(*) yields one
    // row even for an empty table, so the single step is enough.
    std::int64_t count(SQLite::Database& db, const char* table) {
        SQLite::Statement q(db, std::string("SELECT COUNT(*) FROM ") + table);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }

    TempDir dir;
    // Must stay above clock, which is initialised from it; members are initialised in the order
    // they are declared.
    const std::int64_t now = berlinSeconds("2024-05-20 14:02:00");
    async::ManualClock clock{async::Clock::TimePoint(std::chrono::seconds(now))};
};

} // namespace

TEST_F(RuleAndLocationTest, RuleCountsOfAWindowAndOfAllTime) {
    StatsDatabaseKit kit(dbPath());
    // These two rows lie on either side of the Berlin month's end. In UTC the second falls on 30
    // April at 22:00:10, so a reader that cut months in UTC would report 12 for last month instead
    // of 4.
    kit.addRule(berlinSeconds("2024-04-30 23:50:00"), "MATCH", 4);
    kit.addRule(berlinSeconds("2024-05-01 00:00:10"), "MATCH", 8);
    kit.addRule(now - 7200, "DOMAIN,a.example", 2);
    kit.addRule(now - 30, "DOMAIN,a.example", 1); // not rolled up yet
    // The bounds come to 13:55:00 and 14:00:00. The row at 14:01:30 lies after both, so the total
    // has to add it to what was rolled up: 2 + 1 = 3.
    kit.rollUp(now / 300 * 300 - 300, now / 3600 * 3600);
    TrafficDatabaseReader reader(dbPath(), clock);
    // Before openDatabase a fetch gives an empty result instead of failing.
    EXPECT_TRUE(runTask(reader.fetchRuleStats(TimeWindow::total)).isEmpty());
    reader.openDatabase();
    const RuleStats last = runTask(reader.fetchRuleStats(TimeWindow::lastMonth));
    EXPECT_EQ(last, (RuleStats{{QStringLiteral("MATCH"), 4}}));
    const RuleStats total = runTask(reader.fetchRuleStats(TimeWindow::total));
    EXPECT_EQ(total, (RuleStats{{QStringLiteral("MATCH"), 12}, {QStringLiteral("DOMAIN,a.example"), 3}}));
    // The window reaches back to 13:57:00, so it holds the row of 14:01:30 and not the one of
    // 12:02:00.
    const RuleStats recent = runTask(reader.fetchRuleStats(TimeWindow::minutes5));
    EXPECT_EQ(recent, (RuleStats{{QStringLiteral("DOMAIN,a.example"), 1}}));
}

TEST_F(RuleAndLocationTest, ClearingEmptiesTheThreeTablesOrChangesNothing) {
    // Each failed clear leaves a line saying why (the clear runs on the reader's worker).
    std::mutex linesMutex;
    std::vector<std::string> lines;
    // Called from the reader's worker while the test thread reads the lines, hence the mutex on
    // both sides. The filter keeps other log lines out of the count.
    log::installReportSink([&](log::Level, std::string_view category, std::string_view message) {
        const std::lock_guard lock(linesMutex);
        if (category == "TrafficDB" && message.find("Clearing rule usage failed") != std::string_view::npos)
            lines.emplace_back(message);
    });
    const auto failureLines = [&] {
        const std::lock_guard lock(linesMutex);
        return lines.size();
    };
    {
        // No file: nothing is created.
        TrafficDatabaseReader reader(dbPath(), clock);
        EXPECT_FALSE(runTask(reader.clearRuleStats()));
        EXPECT_FALSE(QFileInfo::exists(dbPath()));
    }
    EXPECT_EQ(failureLines(), 1U);
    StatsDatabaseKit kit(dbPath());
    // Rows 200 seconds apart, from 12:02:00 to 13:38:40. They span two clock hours and end before
    // the 14:00:00 bound of the rollup below, so the clear meets rolled-up data too.
    for (int i = 0; i < 30; ++i)
        kit.addRule(now - 7200 + i * 200, "MATCH", 1);
    kit.rollUp(now / 300 * 300, now / 3600 * 3600);
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    // Without data here the empty results after the clear would prove nothing.
    ASSERT_FALSE(runTask(reader.fetchRuleStats(TimeWindow::total)).isEmpty());
    EXPECT_TRUE(runTask(reader.clearRuleStats()));
    // Counted through the kit's own connection, which sees the reader's deletes once they are
    // committed.
    for (const char* table : {"rule_stats", "rule_stats_5min", "rule_stats_hourly"})
        EXPECT_EQ(count(kit.db(), table), 0) << table;
    EXPECT_TRUE(runTask(reader.fetchRuleStats(TimeWindow::total)).isEmpty());

    kit.addRule(now - 10, "MATCH", 1);
    // No rollup follows this row, so it is committed by hand; the reader has its own connection
    // and can't see uncommitted rows.
    kit.commitPending();
    // With one of the three tables gone the clear has to fail as a whole: the row in rule_stats
    // must survive, not be deleted ahead of the error.
    kit.db().exec("DROP TABLE rule_stats_5min");
    EXPECT_FALSE(runTask(reader.clearRuleStats()));
    EXPECT_EQ(count(kit.db(), "rule_stats"), 1);
    // The sink refers to this test's local variables, so it is taken out before they go. The count
    // of two is the missing file and the dropped table; the clear that worked added no line.
    log::installReportSink({});
    EXPECT_EQ(failureLines(), 2U);
}

TEST_F(RuleAndLocationTest, LocationsOfTheProxiesActiveInAWindow) {
    StatsDatabaseKit kit(dbPath());
    stats::TrafficStore store(kit.db());
    // Three proxies are known, but just two get coordinates below. The third has traffic as well,
    // so its absence from the results comes from the missing location.
    store.upsertProxyLocations(
        {{"fresh", "198.51.100.1"}, {"hourly", "198.51.100.2"}, {"unlocated", "198.51.100.3"}}, now);
    store.updateProxyLocation("fresh", 52.5, 13.4, std::string("DE"), std::string("Berlin"), now);
    store.updateProxyLocation("hourly", 48.9, 2.35, std::string("FR"), std::nullopt, now);
    // This is 14:00:05, just past the rollup bound of 14:00:00, so it stays out of the rolled-up
    // tables. The two rows at 11:02:00 go into them.
    kit.addTraffic(now / 300 * 300 + 5, TrafficCategory::proxy, "fresh", 1, 1);
    kit.addTraffic(now - 3 * 3600, TrafficCategory::proxy, "hourly", 1, 1);
    kit.addTraffic(now - 3 * 3600, TrafficCategory::proxy, "unlocated", 1, 1);
    kit.rollUp(now / 300 * 300, now / 3600 * 3600);
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    const QList<ProxyLocationRecord> today = runTask(reader.fetchProxyLocations(TimeWindow::today));
    ASSERT_EQ(today.size(), 2);
    EXPECT_EQ(today[0].name, QStringLiteral("fresh"));
    EXPECT_EQ(today[0].city, QStringLiteral("Berlin"));
    EXPECT_EQ(today[1].name, QStringLiteral("hourly"));
    EXPECT_FALSE(today[1].city.has_value());
    // Traffic at 14:00:05 is within the last six hours, yet "fresh" isn't listed: this window
    // doesn't count a row that hasn't been rolled up. "hourly" qualifies through its row of
    // 11:02:00.
    const QList<ProxyLocationRecord> sixHours = runTask(reader.fetchProxyLocations(TimeWindow::hours6));
    ASSERT_EQ(sixHours.size(), 1);
    EXPECT_EQ(sixHours[0].name, QStringLiteral("hourly"));
}

TEST_F(RuleAndLocationTest, AMissingTrafficTableReachesTheCaller) {
    {
        // The file is made by hand with the traffic tables alone. The block closes this connection
        // before the reader opens the file.
        auto db = trafficdb::openTrafficDbConnection(dbPath().toStdString());
        db->exec("CREATE TABLE traffic_records (timestamp INTEGER NOT NULL, category TEXT NOT NULL, "
                 "name TEXT NOT NULL, upload INTEGER NOT NULL, download INTEGER NOT NULL)");
        db->exec("CREATE TABLE traffic_5min (timestamp INTEGER NOT NULL, category TEXT NOT NULL, "
                 "name TEXT NOT NULL, upload INTEGER NOT NULL, download INTEGER NOT NULL)");
        db->exec("CREATE TABLE traffic_hourly (timestamp INTEGER NOT NULL, category TEXT NOT NULL, "
                 "name TEXT NOT NULL, upload INTEGER NOT NULL, download INTEGER NOT NULL)");
    }
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    ASSERT_TRUE(reader.isOpen());
    // Three traffic tables pass the count, but proxy_locations is missing.
    EXPECT_THROW(runTask(reader.fetchProxyLocations(TimeWindow::today)), std::exception);
    // Unlike the windowed fetch, this one takes the missing table as no locations and doesn't
    // throw.
    EXPECT_TRUE(runTask(reader.fetchAllProxyLocations()).isEmpty());
}

TEST_F(RuleAndLocationTest, AllLocationsPreferTheServersAndNeedBothCoordinates) {
    StatsDatabaseKit kit(dbPath());
    stats::TrafficStore store(kit.db());
    store.upsertProxyLocations({{"own", "198.51.100.1"}, {"half", "198.51.100.2"}}, now);
    store.updateProxyLocation("own", 1.0, 2.0, std::string("SG"), std::string("Singapore"), now);
    // A latitude without a longitude can't be placed on a map, so "half" must not appear in the
    // results.
    store.updateProxyLocation("half", 3.0, std::nullopt, std::nullopt, std::nullopt, now);
    // "served" gets no coordinates of its own, just the name of a server. Its place comes from the
    // record saved below under that same name.
    store.setProxyServer("served", "edge.example", now);
    trafficdb::ServerLocation server;
    server.server = "edge.example";
    server.latitude = 35.7;
    server.longitude = 139.7;
    server.country = "JP";
    server.city = "Tokyo";
    server.updatedAt = now;
    store.saveServerLocation(server);
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    QList<ProxyLocationRecord> all = runTask(reader.fetchAllProxyLocations());
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].name, QStringLiteral("own"));
    EXPECT_EQ(all[1].name, QStringLiteral("served"));
    EXPECT_EQ(all[1].city, QStringLiteral("Tokyo"));
    EXPECT_EQ(all[1].latitude, 35.7);
    // The active-window form reads the proxies' own coordinates only.
    kit.addTraffic(now - 60, TrafficCategory::proxy, "served", 1, 1);
    kit.commitPending();
    EXPECT_TRUE(runTask(reader.fetchProxyLocations(TimeWindow::today)).isEmpty());

    kit.db().exec("DROP TABLE server_locations");
    // Reopened so that the reader meets the changed schema from the start. Without server
    // locations it still lists proxies by their own coordinates, which leaves "own" and drops
    // "served".
    reader.closeDatabase();
    reader.openDatabase();
    all = runTask(reader.fetchAllProxyLocations());
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].name, QStringLiteral("own"));
}
