// The statistics writer: raw rows, roll-ups at their window edges, retention, and the location rows.
#include "common/trafficdb/TrafficSchema.h"
#include "menubar/stats/TrafficStore.h"
#include "tests/menubar/stats/StatsTestKit.h"
#include "tests/support/LogCapture.h"

#include <QDateTime>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <limits>

using namespace tarnwick;
using namespace tarnwick::stats;
using tarnwick::test::runTask;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using trafficdb::TrafficCategory;

namespace {

// A start of the day that no answer reaches: every row without coordinates is listed.
constexpr std::int64_t kNoneAnswered = std::numeric_limits<std::int64_t>::max();

// The id stays empty so that the database hands one out. A test that wants to overwrite a row sets
// the id itself afterwards.
TrafficRecord traffic(std::int64_t ts, const std::string& name, std::int64_t up, std::int64_t down = 0,
                      TrafficCategory c = TrafficCategory::proxy) {
    return TrafficRecord{std::nullopt, ts, c, name, up, down};
}

// Download is fixed at 0, so the rule tests check sums through the count and the upload.
RuleMatchRecord rule(std::int64_t ts, const std::string& key, std::int64_t count, std::int64_t up = 0) {
    return RuleMatchRecord{std::nullopt, ts, key, count, up, 0};
}

// GoogleTest builds a new fixture object for each test, so each one starts on its own folder and
// an empty database; ids and row counts can be given as exact numbers.
class TrafficDatabaseTest : public ::testing::Test, public test::StatsDatabaseFixture {
protected:
    // The database has to be open before a test body runs: opening migrates the file, and the
    // tests insert through peek() into the tables that makes.
    void SetUp() override { open(); }

    // Each row becomes one string, "timestamp name upload". The ORDER BY gives the fixed order
    // that ElementsAre needs; category and download are left out of the comparison.
    std::vector<std::string> fiveMinuteRows() {
        return column(
            "SELECT timestamp || ' ' || name || ' ' || upload FROM traffic_5min ORDER BY timestamp, name");
    }
};

// The window holds its start and not its end. For 900 to 1200 the rows at 900 and 1199 count, 2 +
// 4 = 6, while those at 899 and 1200 stay out. The sum is stamped with the window's end, 1200.
TEST_F(TrafficDatabaseTest, FiveMinuteRollUpTakesItsWindowAndIsWrittenOnce) {
    runTask(db->insertTrafficRecords(
        {traffic(899, "a", 1), traffic(900, "a", 2), traffic(1199, "a", 4), traffic(1200, "a", 8)}));
    // The end of the window is the first argument and its start the second.
    runTask(db->aggregateFiveMinutes(1200, 900));
    EXPECT_THAT(fiveMinuteRows(), ElementsAre("1200 a 6"));

    // A late row for a name already rolled is dropped; a new name in the window is added.
    runTask(db->insertTrafficRecords({traffic(1000, "a", 100), traffic(1000, "b", 3)}));
    // Two runs in a row: the first adds b, the second must find nothing to add. Row a stays at 6
    // and does not become 106, because a name already stored for the window is left as it is.
    runTask(db->aggregateFiveMinutes(1200, 900));
    runTask(db->aggregateFiveMinutes(1200, 900));
    EXPECT_THAT(fiveMinuteRows(), ElementsAre("1200 a 6", "1200 b 3"));

    // An empty window writes nothing; the raw rows stay.
    runTask(db->aggregateFiveMinutes(3000, 2700));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_5min"), 2);
    // Four raw rows from the first insert and two from the second: a roll-up reads raw rows
    // without deleting them.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_records"), 6);
}

// The hour is chosen by the stamps of the 5-minute rows, start included and end excluded. From
// 3600 to 7200 that takes 2 + 4 = 6 for the traffic and 1 + 2 = 3 for the rule, and leaves the
// rows at 3300 and 7200 alone.
TEST_F(TrafficDatabaseTest, HourlyRollUpReadsTheFiveMinuteRowsOfItsHour) {
    // The 5-minute rows are put in directly, so the hourly step is checked without depending on
    // the 5-minute one. No raw rows exist here, which also shows that the hourly sums do not come
    // from them.
    peek().exec("INSERT INTO traffic_5min (timestamp, category, name, upload, download) VALUES "
                "(3300, 'proxy', 'a', 1, 0), (3600, 'proxy', 'a', 2, 0), (6900, 'proxy', 'a', 4, 0), "
                "(7200, 'proxy', 'a', 8, 0)");
    peek().exec("INSERT INTO rule_stats_5min (timestamp, ruleKey, count, upload, download) VALUES "
                "(3600, 'MATCH', 1, 1, 0), (6900, 'MATCH', 2, 2, 0), (7200, 'MATCH', 4, 4, 0)");
    runTask(db->aggregateHourly(7200, 3600));
    runTask(db->aggregateRuleHourly(7200, 3600));
    EXPECT_THAT(column("SELECT timestamp || ' ' || upload FROM traffic_hourly"), ElementsAre("7200 6"));
    EXPECT_THAT(column("SELECT timestamp || ' ' || count || ' ' || upload FROM rule_stats_hourly"),
                ElementsAre("7200 3 3"));
}

// Count and upload are summed separately for each key: MATCH gets 2 + 3 = 5 matches and 10 + 5 =
// 15 bytes. Its row at 1200 belongs to the next window and adds nothing.
TEST_F(TrafficDatabaseTest, RuleRollUpSumsCountsPerKey) {
    runTask(
        db->insertRuleRecords({rule(900, "MATCH", 2, 10), rule(1000, "MATCH", 3, 5),
                               rule(1100, "DOMAIN-SUFFIX::google.com", 1, 1), rule(1200, "MATCH", 9, 9)}));
    runTask(db->aggregateRuleFiveMinutes(1200, 900));
    EXPECT_THAT(
        column("SELECT timestamp || ' ' || ruleKey || ' ' || count || ' ' || upload FROM rule_stats_5min "
               "ORDER BY ruleKey"),
        ElementsAre("1200 DOMAIN-SUFFIX::google.com 1 1", "1200 MATCH 5 15"));
}

TEST_F(TrafficDatabaseTest, MissedWindowsAreRolledUpOnceEach) {
    // Windows ending 600 (rolled before a sleep), 900, 1500 (raw rows), 1200 (none), 1800 (current).
    runTask(db->insertTrafficRecords({traffic(350, "a", 1), traffic(650, "a", 2), traffic(1250, "a", 4),
                                      traffic(1260, "b", 8), traffic(1550, "a", 16)}));
    runTask(db->aggregateFiveMinutes(600, 300));
    // The result is the number of windows that were written, not of rows. Those ending at 900 and
    // 1500 make 2, though 1500 yields two rows; 600 is already rolled, 1200 has no raw rows, and
    // 1800 lies past the last end asked for.
    EXPECT_EQ(runTask(db->rollUpMissedWindows(RollUp::trafficFiveMinutes, 1500, 0)), 2);
    EXPECT_THAT(fiveMinuteRows(), ElementsAre("600 a 1", "900 a 2", "1500 a 4", "1500 b 8"));
    // Nothing is left to do the second time, and nothing before the oldest bound is touched.
    EXPECT_EQ(runTask(db->rollUpMissedWindows(RollUp::trafficFiveMinutes, 1500, 0)), 0);
    // The window ending at 1800 has a single raw row, at 1550, which lies below the bound of 1600,
    // so nothing is rolled. The next call lowers the bound to 0 and the same window is written.
    EXPECT_EQ(runTask(db->rollUpMissedWindows(RollUp::trafficFiveMinutes, 1800, 1600)), 0);
    EXPECT_EQ(runTask(db->rollUpMissedWindows(RollUp::trafficFiveMinutes, 1800, 0)), 1);
    // Rows are ordered by timestamp, so the newest window is the last element.
    EXPECT_THAT(fiveMinuteRows().back(), "1800 a 16");
}

// The cut-off itself is kept: a cleanup at 3600 leaves the row stamped 3600, and one at 14400
// removes the three rows below it.
TEST_F(TrafficDatabaseTest, RetentionDeletesBelowTheCutOffAndLogsWhatWent) {
    peek().exec("INSERT INTO traffic_hourly (timestamp, category, name, upload, download) VALUES "
                "(3600, 'proxy', 'a', 1, 1), (7200, 'proxy', 'a', 1, 1), (10800, 'proxy', 'b', 1, 1), "
                "(14400, 'proxy', 'a', 1, 1)");
    {
        // A cleanup that deletes nothing must not log. The block ends this capture before the
        // second one starts, so each sees the lines of its own cleanup.
        test::LogCapture log;
        runTask(db->cleanupHourlyRecords(3600));
        EXPECT_TRUE(log.matching("Cleaned up").isEmpty());
    }
    test::LogCapture log;
    runTask(db->cleanupHourlyRecords(14400));
    EXPECT_THAT(column("SELECT timestamp FROM traffic_hourly"), ElementsAre("14400"));
    EXPECT_THAT(log.matching("Cleaned up"), ElementsAre("<DEBUG> [TrafficDB] Cleaned up 3 hourly records"));
}

TEST_F(TrafficDatabaseTest, AFailingRowLeavesNoneOfItsCallsRows) {
    // A trigger is stored in the database file, so one created through the test's own connection
    // also fires for the writer's inserts. This is how the tests here make a chosen write fail.
    peek().exec("CREATE TRIGGER refuse BEFORE INSERT ON rule_stats WHEN NEW.ruleKey = 'bad' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The refused row stands between two good ones. A count of 0 means that the row before it was
    // undone and that the call did not go on to the row after it.
    EXPECT_THROW(runTask(db->insertRuleRecords({rule(1, "good", 1), rule(1, "bad", 1), rule(1, "also", 1)})),
                 SQLite::Exception);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_stats"), 0);
}

// Many rows go in by statements of several rows at a time: every row arrives once with its own
// values, in list order, rows with an id overwriting theirs in between; one sample's two kinds
// are written together or not at all.
TEST_F(TrafficDatabaseTest, SampleRowsArriveEachOnceAndBothKindsOrNeither) {
    // Each value follows from i, so a lost, doubled or mixed-up row shows in the totals: row i is
    // stamped 10 + i and carries i up and 2i down, 3i together.
    std::vector<TrafficRecord> many;
    for (int i = 0; i < 150; ++i)
        many.push_back(traffic(10 + i, "p" + std::to_string(i), i, 2 * i,
                               i % 2 ? TrafficCategory::hostname : TrafficCategory::proxy));
    // In an empty table the first row, p0, gets id 1, so p70 replaces it and 149 of the 150 rows
    // remain. If the list were not written in order, p0 could meet the id already taken.
    many[70].id = 1; // overwrites the first row, written just before it
    std::vector<RuleMatchRecord> rules;
    for (int i = 0; i < 130; ++i)
        rules.push_back(rule(10 + i, "r" + std::to_string(i), i + 1, i));
    runTask(db->insertSampleRows(std::make_shared<const std::vector<TrafficRecord>>(many),
                                 std::make_shared<const std::vector<RuleMatchRecord>>(rules)));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_records"), 149);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_stats"), 130);
    EXPECT_THAT(
        column("SELECT name || ' ' || timestamp || ' ' || category FROM traffic_records WHERE id = 1"),
        ElementsAre("p70 80 proxy"));
    // The sum of 0 to 149 is 11,175, and three times that is 33,525. The overwritten p0 carried
    // zeros, so its loss does not change the total.
    EXPECT_EQ(scalar("SELECT SUM(upload) + SUM(download) FROM traffic_records"), 3 * (149 * 150 / 2));
    // Counts run from 1 to 130, which sums to 8,515.
    EXPECT_EQ(scalar("SELECT SUM(count) FROM rule_stats"), 130 * 131 / 2);
    // Ids follow the list: p70 sits at id 1 in place of p0, then come p1 and p2. The row with an
    // id of its own must not disturb the order of those around it, so p149 still ends up last.
    EXPECT_THAT(column("SELECT name FROM traffic_records ORDER BY id LIMIT 3"),
                ElementsAre("p70", "p1", "p2"));
    EXPECT_THAT(column("SELECT name FROM traffic_records ORDER BY id DESC LIMIT 1"), ElementsAre("p149"));

    peek().exec("CREATE TRIGGER refuse BEFORE INSERT ON rule_stats WHEN NEW.ruleKey = 'bad' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    // The traffic rows are all acceptable here and the failure comes from a rule row. Both counts
    // stay at 149 and 130, so the traffic rows of the failed sample were undone along with the
    // good rule row.
    EXPECT_THROW(runTask(db->insertSampleRows(
                     std::make_shared<const std::vector<TrafficRecord>>(many),
                     std::make_shared<const std::vector<RuleMatchRecord>>(
                         std::vector<RuleMatchRecord>{rule(1, "good", 1), rule(1, "bad", 1)}))),
                 SQLite::Exception);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM traffic_records"), 149);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM rule_stats"), 130);
}

// SQLite keeps a statement journal (the old content of each page a statement touches, spilled to
// a temporary file beyond 64 KiB) for a statement that may have to undo its own rows inside a
// transaction. A sample's inserts need none: the whole transaction is undone on a failure.
class StatementJournalWatch {
public:
    // Registering with 1 makes the copy SQLite's default file layer, so connections opened from
    // now on that name no other one go through it. It must therefore be built before the
    // connection to be watched.
    StatementJournalWatch() {
        real_ = sqlite3_vfs_find(nullptr);
        // Copying the whole structure keeps the real layer's other functions, its private data and
        // its file object size. SQLite allocates the file object by that size, and the real open
        // then fills it.
        watch_ = *real_;
        watch_.zName = "statement-journal-watch";
        watch_.xOpen = &StatementJournalWatch::open;
        sqlite3_vfs_register(&watch_, 1);
    }
    // Registering the real layer again with 1 makes it the default once more. Connections opened
    // through the copy must be closed before this runs, since they still point to it.
    ~StatementJournalWatch() {
        sqlite3_vfs_unregister(&watch_);
        sqlite3_vfs_register(real_, 1);
    }
    // SQLite keeps the address of watch_ while it is registered, so the object must be neither
    // copied nor moved.
    StatementJournalWatch(const StatementJournalWatch&) = delete;
    StatementJournalWatch& operator=(const StatementJournalWatch&) = delete;

    // The count belongs to the process and not to one watch; the constructor does not set it back
    // to 0.
    static int opened() { return opened_; }

private:
    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
        // SQLite marks the file of a statement journal with this flag when it opens it. Other
        // files, such as the database and its log, pass through uncounted.
        if ((flags & SQLITE_OPEN_SUBJOURNAL) != 0)
            ++opened_;
        // The real layer is handed its own structure in place of the copy that SQLite passed in,
        // and the result goes back unchanged, so the watch does not alter how files open.
        return real_->xOpen(real_, name, file, flags, outFlags);
    }

    // Static because SQLite calls open through a plain function pointer, with no object to reach.
    // One watch may live at a time: a second would take the first for the real layer, and open
    // would then call itself without end.
    static inline sqlite3_vfs* real_ = nullptr;
    static inline int opened_ = 0;
    sqlite3_vfs watch_{};
};

TEST(TrafficStoreTest, ASampleOfManyRowsIsWrittenWithoutAStatementJournal) {
    // Declared first so that it is destroyed last, after the store, the statement and the
    // connection that use it.
    StatementJournalWatch watch;
    test::TempDir dir;
    const std::unique_ptr<SQLite::Database> connection =
        trafficdb::openTrafficDbConnection(dir.filePath("traffic_stats.db").toStdString());
    trafficdb::migrateTrafficDatabase(*connection);
    std::vector<TrafficRecord> rows;
    std::vector<RuleMatchRecord> rules;
    // The timestamp of 0 is a placeholder; the loop below stamps the same rows anew for each
    // sample.
    for (int i = 0; i < 3000; ++i) {
        rows.push_back(
            traffic(0, "host-" + std::to_string(i) + ".example.com", i, i, TrafficCategory::hostname));
        rules.push_back(rule(0, "DomainSuffix::site-" + std::to_string(i) + ".example.org", 1, i));
    }
    // The store is driven directly on this connection, without the TrafficDatabase around it, so
    // the writes happen in the calling thread and no task has to be run.
    TrafficStore store(*connection);
    // The first sample goes into empty tables, where there is hardly any old page content to save.
    // The four after it meet pages that are already filled, which is where a statement journal
    // would have something to hold.
    for (std::int64_t ts = 1; ts <= 5; ++ts) {
        for (auto& r : rows)
            r.timestamp = ts;
        for (auto& r : rules)
            r.timestamp = ts;
        store.insertSampleRows(rows, rules);
    }
    EXPECT_EQ(StatementJournalWatch::opened(), 0);
    SQLite::Statement count(*connection, "SELECT COUNT(*) FROM traffic_records");
    ASSERT_TRUE(count.executeStep());
    // Five samples of 3,000 rows. Without this check a count of 0 journals could also mean that
    // nothing had been written.
    EXPECT_EQ(count.getColumn(0).getInt64(), 15000);
}

TEST_F(TrafficDatabaseTest, ProxyAddressesAreUpsertedOnlyWhenTheyChange) {
    runTask(db->upsertProxyLocations({{"hk-01", "203.0.113.7"}, {"jp-01", "198.51.100.2"}}, 100));
    // Fills the columns that an address update does not supply, so that the steps below can tell a
    // row left alone from one that was rewritten.
    peek().exec(
        "UPDATE proxy_locations SET latitude = 1, longitude = 2, country = 'HK', city = 'X', server = "
        "'hk.example' WHERE name = 'hk-01'");
    runTask(db->upsertProxyLocations({{"hk-01", "203.0.113.7"}}, 200));
    // The same address at time 200 leaves the row untouched: the time is still 100 and the country
    // is still there.
    EXPECT_THAT(column("SELECT updatedAt || ' ' || country FROM proxy_locations WHERE name = 'hk-01'"),
                ElementsAre("100 HK"));

    runTask(db->upsertProxyLocations({{"hk-01", "203.0.113.9"}}, 300));
    // A new address clears the place, which belonged to the old one, and keeps the server name.
    // IFNULL is needed because joining text with NULL in SQL gives NULL, which would swallow the
    // whole string.
    EXPECT_THAT(
        column("SELECT remoteIP || ' ' || IFNULL(latitude, 'NULL') || ' ' || IFNULL(country, 'NULL') || ' ' "
               "|| server || ' ' || updatedAt FROM proxy_locations WHERE name = 'hk-01'"),
        ElementsAre("203.0.113.9 NULL NULL hk.example 300"));
}

// Unchanged addresses are known from the last write; a write that failed taught nothing, so the
// same addresses are written when asked again.
TEST_F(TrafficDatabaseTest, AnUpsertThatFailedIsWrittenWhenAskedAgain) {
    runTask(db->upsertProxyLocations({{"hk-01", "203.0.113.7"}}, 100));
    // hk-01 already has a row and jp-01 has none. Refusing both updates and inserts makes the
    // write fail whichever of the two it tries.
    peek().exec(
        "CREATE TRIGGER refuse BEFORE UPDATE ON proxy_locations BEGIN SELECT RAISE(ABORT, 'full'); END");
    peek().exec(
        "CREATE TRIGGER refuseNew BEFORE INSERT ON proxy_locations BEGIN SELECT RAISE(ABORT, 'full'); "
        "END");
    EXPECT_THROW(
        runTask(db->upsertProxyLocations({{"hk-01", "203.0.113.9"}, {"jp-01", "198.51.100.2"}}, 200)),
        SQLite::Exception);
    peek().exec("DROP TRIGGER refuse");
    peek().exec("DROP TRIGGER refuseNew");
    // Had the failed call been remembered as written, both addresses would count as unchanged here
    // and be skipped, leaving hk-01 at time 100 and jp-01 without a row.
    runTask(db->upsertProxyLocations({{"hk-01", "203.0.113.9"}, {"jp-01", "198.51.100.2"}}, 300));
    EXPECT_THAT(
        column("SELECT name || ' ' || remoteIP || ' ' || updatedAt FROM proxy_locations ORDER BY name"),
        ElementsAre("hk-01 203.0.113.9 300", "jp-01 198.51.100.2 300"));
    // Back to the first address, which the file held before the failed write.
    runTask(db->upsertProxyLocations({{"hk-01", "203.0.113.7"}}, 400));
    // The remembered address must have moved on to the one written at 300. If the first address
    // were still remembered, this write would be taken for a repeat and skipped.
    EXPECT_THAT(column("SELECT remoteIP || ' ' || updatedAt FROM proxy_locations WHERE name = 'hk-01'"),
                ElementsAre("203.0.113.7 400"));
}

TEST_F(TrafficDatabaseTest, ProxyServersAndTheRowsLeftToLocate) {
    runTask(db->upsertProxyLocations({{"located", "203.0.113.1"}}, 1));
    runTask(db->updateProxyLocation("located", 10.0, 20.0, std::string("DE"), std::nullopt, 2));
    runTask(db->setProxyServer("located", "srv-a"));
    // The three writes each touch their own columns: the address survives the coordinates, and
    // both survive the server name.
    EXPECT_THAT(column("SELECT remoteIP || ' ' || latitude || ' ' || server FROM proxy_locations"),
                ElementsAre("203.0.113.1 10.0 srv-a"));

    // A proxy known only by its server has no address to locate.
    runTask(db->setProxyServer("config-only", "srv-a"));
    RemoteAddressMap many;
    for (int i = 0; i < 25; ++i)
        many.emplace_back("p" + std::to_string(i), "198.51.100." + std::to_string(i + 1));
    runTask(db->upsertProxyLocations(many, 5));
    // The limit caps the list at 10 of the 25 candidates. The later call with room for 100 returns
    // exactly 25, without "located", which has coordinates, and "config-only", which has no
    // address.
    const auto unlocated = runTask(db->fetchUnlocatedProxies(10, kNoneAnswered));
    EXPECT_EQ(unlocated.size(), 10u);
    for (const ProxyLocation& p : unlocated)
        EXPECT_NE(p.name, "config-only");
    EXPECT_EQ(runTask(db->fetchUnlocatedProxies(100, kNoneAnswered)).size(), 25u);

    // Servers: one named by three proxies comes once; those without an address never.
    EXPECT_FALSE(runTask(db->hasServersToLocate(kNoneAnswered)));
    for (const char* name : {"x1", "x2", "x3"})
        runTask(db->setProxyServer(name, "shared"));
    runTask(db->setProxyServer("y", "unresolved"));
    runTask(db->setProxyServer("z", "empty"));
    // Four servers, each testing one condition: "shared" has an address and proxies, "unresolved"
    // has no address, "empty" has an empty one, and "orphan" has an address but no proxy that
    // names it.
    runTask(db->saveServerLocation({"shared", std::string("203.0.113.50"), {}, {}, {}, {}, 7}));
    runTask(db->saveServerLocation({"unresolved", std::nullopt, {}, {}, {}, {}, 7}));
    runTask(db->saveServerLocation({"empty", std::string(""), {}, {}, {}, {}, 7}));
    runTask(db->saveServerLocation({"orphan", std::string("203.0.113.60"), {}, {}, {}, {}, 7}));
    const auto toLocate = runTask(db->fetchServersToLocate(kNoneAnswered));
    ASSERT_EQ(toLocate.size(), 1u);
    EXPECT_EQ(toLocate[0].server, "shared");
    EXPECT_TRUE(runTask(db->hasServersToLocate(kNoneAnswered)));
    // This read asks less than the one above: it takes server rows without coordinates whether or
    // not they have an address or a proxy, so all four come back.
    EXPECT_EQ(runTask(db->fetchUnlocatedServers(10, kNoneAnswered)).size(), 4u);

    // Saving by key overwrites every column; the coordinate update touches only its row.
    runTask(db->updateServerLocation("shared", 1.5, 2.5, std::nullopt, std::string("Paris"), 9));
    auto shared = runTask(db->fetchServerLocation("shared"));
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->latitude, 1.5);
    EXPECT_EQ(shared->city, "Paris");
    EXPECT_FALSE(shared->country);
    // Saving replaces the whole row, so the coordinates and the address that are not given become
    // empty and do not keep their former values.
    runTask(db->saveServerLocation({"shared", std::nullopt, {}, {}, {}, {}, 8}));
    shared = runTask(db->fetchServerLocation("shared"));
    EXPECT_FALSE(shared->latitude);
    EXPECT_FALSE(shared->resolvedIP);
    EXPECT_EQ(shared->updatedAt, 8);
    EXPECT_FALSE(runTask(db->fetchServerLocation("nowhere")));
}

// The forms for many rows that the location refresh and the GeoIP pass use: rows in the order
// asked, the last entry of a repeated proxy name standing, and the never-sent rows marked.
TEST_F(TrafficDatabaseTest, LocationRowsInBatches) {
    runTask(db->saveServerLocations({{"a.example", std::string("9.9.9.1"), {}, {}, {}, {}, 5},
                                     {"b.example", std::nullopt, {}, {}, {}, {}, 5},
                                     {"a.example", std::string("9.9.9.2"), {}, {}, {}, {}, 6}}));
    // The answer has one place for each name asked, in the order asked, and an empty one for a
    // name without a row. Callers can match results to names by position.
    const auto rows = runTask(db->fetchServerLocations({"b.example", "missing", "a.example"}));
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_TRUE(rows[0] && rows[2]);
    EXPECT_EQ(rows[0]->server, "b.example");
    EXPECT_FALSE(rows[0]->resolvedIP);
    EXPECT_FALSE(rows[1]);
    EXPECT_EQ(rows[2]->resolvedIP, "9.9.9.2");
    EXPECT_EQ(rows[2]->updatedAt, 6);

    runTask(db->upsertProxyLocations({{"seen", "9.9.9.9"}}, 1));
    runTask(db->setProxyServers({{"p1", "a.example"}, {"seen", "b.example"}, {"p1", "b.example"}}));
    // p1 had no row, so naming its server creates one with an empty address, which is why two
    // spaces follow it. The address is empty text and not NULL, or the joined string would be
    // NULL. The row "seen" keeps its address.
    EXPECT_THAT(column("SELECT name || ' ' || remoteIP || ' ' || server FROM proxy_locations ORDER BY name"),
                ElementsAre("p1  b.example", "seen 9.9.9.9 b.example"));

    runTask(db->markUnlocatable(TrafficDatabase::LocationRows::servers, {"a.example", "b.example"}, 40));
    runTask(db->markUnlocatable(TrafficDatabase::LocationRows::proxies, {"seen"}, 41));
    // Marking writes 0.0 for both coordinates and the given time, and leaves the country NULL.
    EXPECT_THAT(
        column("SELECT server || ' ' || latitude || ' ' || longitude || ' ' || IFNULL(country, 'NULL') "
               "|| ' ' || updatedAt FROM server_locations ORDER BY server"),
        ElementsAre("a.example 0.0 0.0 NULL 40", "b.example 0.0 0.0 NULL 40"));
    EXPECT_THAT(column("SELECT latitude || ' ' || updatedAt FROM proxy_locations WHERE name = 'seen'"),
                ElementsAre("0.0 41"));
}

// The writer keeps its statements between operations; none of them may keep a read open, or the
// write-ahead log could never be checkpointed back into the file and would grow without end.
TEST_F(TrafficDatabaseTest, KeptStatementsHoldNoReadBetweenOperations) {
    runTask(db->insertTrafficRecords({traffic(100, "a", 1), traffic(101, "b", 2)}));
    runTask(db->saveServerLocations({{"a.example", std::string("9.9.9.1"), {}, {}, {}, {}, 5},
                                     {"b.example", std::string("9.9.9.2"), {}, {}, {}, {}, 5}}));
    runTask(db->setProxyServers({{"p1", "a.example"}, {"p2", "b.example"}}));
    // Reads that stop early or return several rows, each twice (the second from the kept statement).
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(runTask(db->latestSampleTime()), 101);
        EXPECT_EQ(runTask(db->fetchUnlocatedServers(1, kNoneAnswered)).size(), 1u);
        EXPECT_EQ(runTask(db->fetchServersToLocate(kNoneAnswered)).size(), 2u);
        EXPECT_TRUE(runTask(db->hasServersToLocate(kNoneAnswered)));
        EXPECT_TRUE(runTask(db->fetchServerLocation("a.example")));
        EXPECT_EQ(runTask(db->fetchServerLocations({"a.example", "b.example"})).size(), 2u);
    }
    // A full checkpoint that truncates the log succeeds only when no connection reads.
    SQLite::Statement checkpoint(peek(), "PRAGMA wal_checkpoint(TRUNCATE)");
    ASSERT_TRUE(checkpoint.executeStep());
    EXPECT_EQ(checkpoint.getColumn(0).getInt(), 0) << "a read of the writer blocked the checkpoint";
    EXPECT_EQ(checkpoint.getColumn(1).getInt(), 0);
}

// An answer without coordinates stands for its day: the reads that pick rows to locate leave it
// out when it came at or after the start of the day they are given, and list it again after.
TEST_F(TrafficDatabaseTest, RowsAnsweredWithoutAPlaceWaitForTheNextDay) {
    constexpr std::int64_t kAnswered = 1000;
    // Two rows get an answer with part of a place, one gets an answer with nothing in it, and
    // "no-answer" is never updated.
    runTask(db->upsertProxyLocations({{"country-only", "203.0.113.1"},
                                      {"city-only", "203.0.113.2"},
                                      {"no-answer", "203.0.113.3"},
                                      {"empty-answer", "203.0.113.4"}},
                                     1));
    runTask(db->updateProxyLocation("country-only", std::nullopt, std::nullopt, std::string("DE"),
                                    std::nullopt, kAnswered));
    runTask(db->updateProxyLocation("city-only", std::nullopt, std::nullopt, std::nullopt,
                                    std::string("Paris"), kAnswered));
    runTask(db->updateProxyLocation("empty-answer", std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                    kAnswered));
    // A server is picked for locating only if a proxy names it, so without this row two of the
    // three server reads below would find nothing on any day.
    runTask(db->setProxyServer("p", "srv"));
    runTask(db->saveServerLocation({"srv", std::string("203.0.113.9"), {}, {}, {}, {}, 1}));
    runTask(db->updateServerLocation("srv", std::nullopt, std::nullopt, std::string("FR"), std::nullopt,
                                     kAnswered));

    // Sorted because the test makes no claim about the order of the read. The limit of 10 is above
    // the four rows, so it cuts nothing off.
    const auto proxyNames = [&](std::int64_t since) {
        std::vector<std::string> names;
        for (const ProxyLocation& p : runTask(db->fetchUnlocatedProxies(10, since)))
            names.push_back(p.name);
        std::sort(names.begin(), names.end());
        return names;
    };
    struct Case {
        const char* name;
        std::int64_t dayStart;
        std::vector<std::string> proxies;
        std::size_t servers;
    };
    // The answers came at 1000. Day starts of 1000 and 500 leave them out, as the bound is
    // inclusive, and 1001 lists them again. The row "empty-answer" is listed in all three cases:
    // an answer with neither country nor city does not make a row wait.
    const Case cases[] = {
        {"answered today", kAnswered, {"empty-answer", "no-answer"}, 0},
        {"answered at the start of today", kAnswered - 500, {"empty-answer", "no-answer"}, 0},
        {"answered yesterday", kAnswered + 1, {"city-only", "country-only", "empty-answer", "no-answer"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(proxyNames(c.dayStart), c.proxies);
        EXPECT_EQ(runTask(db->fetchUnlocatedServers(10, c.dayStart)).size(), c.servers);
        EXPECT_EQ(runTask(db->fetchServersToLocate(c.dayStart)).size(), c.servers);
        EXPECT_EQ(runTask(db->hasServersToLocate(c.dayStart)), c.servers > 0);
    }
    const auto srv = runTask(db->fetchServerLocation("srv"));
    ASSERT_TRUE(srv);
    // The function must follow the same rule as the reads above: an answer at 1000 stands for a
    // day that starts at 1000 and no longer for one that starts at 1001.
    EXPECT_TRUE(answeredWithoutPlace(*srv, kAnswered));
    EXPECT_FALSE(answeredWithoutPlace(*srv, kAnswered + 1));
}

TEST(LocalDay, StartsAtLocalMidnight) {
    // A QDateTime built without a time zone is in local time, so the expected values follow the
    // zone of the machine that runs the test.
    const QDateTime noon(QDate(2026, 3, 7), QTime(12, 30));
    const std::int64_t start = startOfLocalDay(noon.toSecsSinceEpoch());
    EXPECT_EQ(QDateTime::fromSecsSinceEpoch(start), QDateTime(QDate(2026, 3, 7), QTime(0, 0)));
    // Midnight belongs to the day it starts, so it maps to itself, and the second before it
    // belongs to 6 March.
    EXPECT_EQ(startOfLocalDay(start), start);
    EXPECT_EQ(startOfLocalDay(start - 1), QDateTime(QDate(2026, 3, 6), QTime(0, 0)).toSecsSinceEpoch());
}

TEST(TrafficDatabaseLifecycleTest, ClosedDatabaseDoesNothing) {
    test::TempDir dir;
    // Creating the object does not open the file; that takes a call to open(), which this test
    // leaves out on purpose.
    auto db = TrafficDatabase::create(dir.filePath("traffic_stats.db"));
    test::LogCapture log;
    runTask(db->close());
    EXPECT_TRUE(log.contains("<DEBUG> [TrafficDB] Traffic database closed"));
    EXPECT_FALSE(db->isOpen());
    // On a database that is not open, writes and roll-ups finish without an error, and reads give
    // an empty list or an empty optional.
    runTask(db->insertTrafficRecords({traffic(1, "a", 1)}));
    runTask(db->aggregateFiveMinutes(300, 0));
    EXPECT_TRUE(runTask(db->fetchUnlocatedServers(10, kNoneAnswered)).empty());
    EXPECT_FALSE(runTask(db->fetchServerLocation("x")));
    // None of the calls above may create the file as a side effect.
    EXPECT_FALSE(QFile::exists(dir.filePath("traffic_stats.db")));
}

TEST(TrafficDatabaseLifecycleTest, OpenLogsItsPathAndAFileThatIsNoDatabaseFails) {
    test::TempDir dir;
    {
        auto db = TrafficDatabase::create(dir.filePath("traffic_stats.db"));
        test::LogCapture log;
        runTask(db->open());
        EXPECT_TRUE(db->isOpen());
        EXPECT_TRUE(
            log.contains("<INFO> [TrafficDB] Traffic database opened: " + dir.filePath("traffic_stats.db")));
        runTask(db->close());
    }
    // 4,096 bytes without the header that SQLite expects at the start of a database file.
    test::TempDir::writeFile(dir.filePath("garbage.db"), QByteArray(4096, 'x'));
    auto bad = TrafficDatabase::create(dir.filePath("garbage.db"));
    test::LogCapture log;
    // SQLite does not read a file when it merely opens a connection to it. That the error comes
    // out of open() shows that the file's content is already read there, before any later
    // operation.
    EXPECT_THROW(runTask(bad->open()), SQLite::Exception);
    EXPECT_TRUE(log.matching("Traffic database opened").isEmpty());
    // The file must come out byte for byte as it was: a file that is no database is not replaced
    // by a new one.
    EXPECT_EQ(test::TempDir::readFile(dir.filePath("garbage.db")), QByteArray(4096, 'x'));
}

} // namespace
