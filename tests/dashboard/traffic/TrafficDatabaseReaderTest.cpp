// The dashboard's statistics reader against databases the tray app's writer built.
#include "dashboard/traffic/TrafficDatabaseReader.h"
#include "common/async/Clock.h"
#include "common/i18n/Localization.h"
#include "common/log/ReportSink.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "dashboard/traffic/TrafficQueries.h"
#include "tests/dashboard/traffic/StatsDatabaseKit.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

using namespace tarnwick;
using namespace tarnwick::dashboard::traffic;
using tarnwick::test::berlinSeconds;
using tarnwick::test::runTask;
using tarnwick::test::StatsDatabaseKit;
using tarnwick::test::TempDir;
using trafficdb::TrafficCategory;

namespace {

async::Clock::TimePoint at(std::int64_t seconds) {
    return async::Clock::TimePoint(std::chrono::seconds(seconds));
}

// Expected messages come from the same translations the reader uses, so the tests name keys and
// don't break when a wording changes.
QString tr(const char* key) {
    return i18n::localized(QString::fromLatin1(key));
}

class ReaderTest : public ::testing::Test {
protected:
    // Runs before the suite's first test, because calls such as localDayStart(now) take no zone
    // and use the process's. RawTruthTest inherits it.
    static void SetUpTestSuite() { test::useBerlinTime(); }
    void SetUp() override { i18n::setLanguage(QStringLiteral("en")); }

    QString dbPath() const { return dir.filePath(QStringLiteral("traffic_stats.db")); }
    // A missing name is recorded as a failure and answered with an empty item, so the calling test
    // carries on and reports its other mismatches as well.
    TrafficItem itemNamed(const TrafficDatabaseReader& reader, const QString& name) {
        for (const TrafficItem& item : reader.items()) {
            if (item.name == name)
                return item;
        }
        ADD_FAILURE() << "no item " << name.toStdString();
        return {};
    }

    TempDir dir;
    // The same instant is used as `now` where rows are inserted, so a row's age is known exactly.
    // Tests that need another time pass a clock of their own.
    async::ManualClock clock{at(berlinSeconds("2024-05-20 14:00:00"))};
};

} // namespace

// Three states of the file must give three different messages: missing, valid but without all its
// tables, and not a database. In each the reader stays closed.
TEST_F(ReaderTest, OpeningReportsEachKindOfBadFileAndNeverCreatesOne) {
    {
        TrafficDatabaseReader reader(dbPath(), clock);
        reader.openDatabase();
        EXPECT_EQ(reader.errorMessage(), tr("traffic.error.databaseNotFound"));
        EXPECT_FALSE(reader.isOpen());
        // SQLite makes a new file when it opens a missing path with the create flag. A file left
        // here would turn "not found" into "not ready" at the next attempt.
        EXPECT_FALSE(QFileInfo::exists(dbPath()));
        // Refreshing without a connection replaces the earlier "not found" with "not connected",
        // and the loading flag must not stay set although nothing was read.
        runTask(reader.refresh(TrafficCategory::proxy));
        EXPECT_EQ(reader.errorMessage(), tr("traffic.error.notConnected"));
        EXPECT_FALSE(reader.isLoading());
        EXPECT_FALSE(QFileInfo::exists(dbPath()));
    }
    {
        // Only the raw table: the writer never finished its first migration.
        auto db = trafficdb::openTrafficDbConnection(dbPath().toStdString());
        db->exec("CREATE TABLE traffic_records (timestamp INTEGER NOT NULL, category TEXT NOT NULL, "
                 "name TEXT NOT NULL, upload INTEGER NOT NULL, download INTEGER NOT NULL)");
        // Closes this connection before the reader opens the file, so the reader meets only what
        // was left on disk.
        db.reset();
        TrafficDatabaseReader reader(dbPath(), clock);
        reader.openDatabase();
        EXPECT_EQ(reader.errorMessage(), tr("traffic.error.databaseNotReady"));
        EXPECT_FALSE(reader.isOpen());
    }
    {
        QFile::remove(dbPath());
        // The -wal and -shm files belong to the database just removed. Left in place, SQLite could
        // take them for part of the new file.
        QFile::remove(dbPath() + QStringLiteral("-wal"));
        QFile::remove(dbPath() + QStringLiteral("-shm"));
        QByteArray noise;
        // The bytes are fixed, so each run sees the same file. The first is 7, while an SQLite
        // file begins with the letter S of its header text, so it can't pass for a database.
        for (int i = 0; i < 4096; ++i)
            noise.append(static_cast<char>((i * 131 + 7) % 256));
        TempDir::writeFile(dbPath(), noise);
        TrafficDatabaseReader reader(dbPath(), clock);
        reader.openDatabase();
        ASSERT_TRUE(reader.errorMessage().has_value());
        const QString prefix = tr("traffic.error.openFailed") + QStringLiteral(": ");
        EXPECT_TRUE(reader.errorMessage()->startsWith(prefix)) << reader.errorMessage()->toStdString();
        // Something must follow the prefix, namely the reason the open failed.
        EXPECT_GT(reader.errorMessage()->size(), prefix.size());
        EXPECT_FALSE(reader.isOpen());
        // A file the reader can't open must be left byte for byte as it was.
        EXPECT_EQ(TempDir::readFile(dbPath()), noise);
    }
}

// One reader is used throughout: a failed open must not stick, so the page can recover once the
// writer has made its file. The kit's constructor creates and migrates it.
TEST_F(ReaderTest, AFileCreatedAfterNotFoundOpensOnTheNextOpenAndClearsTheMessage) {
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    ASSERT_TRUE(reader.errorMessage().has_value());
    StatsDatabaseKit kit(dbPath());
    reader.openDatabase();
    EXPECT_TRUE(reader.isOpen());
    EXPECT_FALSE(reader.errorMessage().has_value());
}

TEST_F(ReaderTest, ReadsAFileNoWriterHasOpen) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    {
        StatsDatabaseKit kit(dbPath());
        kit.addTraffic(now - 60, TrafficCategory::proxy, "A", 1, 2);
        kit.commitPending();
    }
    // The tray app is not running: its last connection removed the -wal and -shm files.
    ASSERT_FALSE(QFileInfo::exists(dbPath() + QStringLiteral("-wal")));
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    ASSERT_TRUE(reader.isOpen()) << reader.errorMessage().value_or(QString()).toStdString();
    runTask(reader.refresh(TrafficCategory::proxy));
    EXPECT_FALSE(reader.errorMessage().has_value());
    ASSERT_EQ(reader.items().size(), 1);
    // The row was committed but never rolled up, so today's figure has to come from the raw table.
    EXPECT_EQ(reader.items()[0].window(TimeWindow::today), (WindowTraffic{1, 2}));
}

// Files made before the writer took larger pages keep SQLite's 4 KiB; the tray app goes on
// writing them and the page reads both kinds alike.
TEST_F(ReaderTest, ReadsFilesOfEitherPageSize) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    for (const bool earlier : {true, false}) {
        SCOPED_TRACE(earlier ? "a file of 4 KiB pages" : "a file the writer made");
        const QString path = dir.filePath(earlier ? QStringLiteral("earlier.db") : QStringLiteral("new.db"));
        if (earlier) {
            // SQLite fixes the page size with the first write to a file, and a file in WAL mode
            // keeps the size it has. Setting 4096 first and then switching to WAL settles it
            // before the kit opens the file, and the block closes this connection by then.
            SQLite::Database made(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            made.exec("PRAGMA page_size = 4096");
            made.exec("PRAGMA journal_mode = WAL");
        }
        StatsDatabaseKit kit(path);
        // Thousands of distinct names spread the rows over many pages, so the reader has to walk
        // the file's structure and not just one page. The name inserted last gets its own figures,
        // 100 and 200, to be told apart from the rest.
        for (int i = 0; i < 3000; ++i)
            kit.addTraffic(now - 60, TrafficCategory::hostname, "host-" + std::to_string(i) + ".example.com",
                           1, 2);
        kit.addTraffic(now - 60, TrafficCategory::hostname, "last.example.com", 100, 200);
        kit.commitPending();
        // Confirms that the file really has the page size this round is about; otherwise both
        // rounds could test the same kind.
        EXPECT_EQ(kit.db().execAndGet("PRAGMA page_size").getInt(),
                  earlier ? 4096 : trafficdb::kNewFilePageSize);
        TrafficDatabaseReader reader(path, clock);
        reader.openDatabase();
        ASSERT_TRUE(reader.isOpen()) << reader.errorMessage().value_or(QString()).toStdString();
        runTask(reader.refresh(TrafficCategory::hostname));
        EXPECT_FALSE(reader.errorMessage().has_value());
        EXPECT_EQ(reader.items().size(), 3001);
        EXPECT_EQ(itemNamed(reader, QStringLiteral("last.example.com")).window(TimeWindow::today),
                  (WindowTraffic{100, 200}));
    }
}

TEST_F(ReaderTest, RefreshOrdersByTodayAndKeepsOnlyTheWindowsANameHasRows) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    StatsDatabaseKit kit(dbPath());
    // Ten minutes old, so inside the 15-minute window and outside the 5-minute one; the checks on
    // A below rest on that.
    kit.addTraffic(now - 600, TrafficCategory::proxy, "A", 100, 200);
    // In April, seen from 20 May: too old for each window but last month's. Its 10000 bytes also
    // exceed A's 300, so an order by overall size would put B first.
    kit.addTraffic(berlinSeconds("2024-04-10 12:00:00"), TrafficCategory::proxy, "B", 5000, 5000);
    // A row of another category, which must not show up among the proxies.
    kit.addTraffic(now - 600, TrafficCategory::process, "curl", 1, 1);
    kit.rollUp(now, now);
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    ASSERT_TRUE(reader.isOpen());
    runTask(reader.refresh(TrafficCategory::proxy));
    EXPECT_FALSE(reader.errorMessage().has_value());
    EXPECT_FALSE(reader.isLoading());
    ASSERT_EQ(reader.items().size(), 2);
    EXPECT_EQ(reader.items()[0].id(), QStringLiteral("proxy:A"));
    EXPECT_EQ(reader.items()[1].id(), QStringLiteral("proxy:B"));
    const TrafficItem b = reader.items()[1];
    // A window without rows has to be absent, not a pair of zeros, so has_value() is compared for
    // each window.
    for (TimeWindow w : kAllTimeWindows)
        EXPECT_EQ(b.window(w).has_value(), w == TimeWindow::lastMonth) << rawValue(w).toStdString();
    EXPECT_EQ(b.window(TimeWindow::lastMonth), (WindowTraffic{5000, 5000}));
    const TrafficItem a = reader.items()[0];
    EXPECT_EQ(a.window(TimeWindow::today), (WindowTraffic{100, 200}));
    EXPECT_EQ(a.window(TimeWindow::minutes15), (WindowTraffic{100, 200}));
    EXPECT_FALSE(a.window(TimeWindow::minutes5).has_value());
    // A refresh is expected to leave the total window unset, although both names have rows in the
    // database.
    for (const TrafficItem& item : reader.items())
        EXPECT_FALSE(item.window(TimeWindow::total).has_value());
}

TEST_F(ReaderTest, AFailingFourthWindowEmptiesTheRowsAndReportsTheQuery) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now - 60, TrafficCategory::proxy, "A", 1, 1);
    kit.commitPending();
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    // The first refresh succeeds so that there is a row to lose when the second one fails.
    runTask(reader.refresh(TrafficCategory::proxy));
    ASSERT_EQ(reader.items().size(), 1);
    int windowsRead = 0;
    // The probe is called once for each window a refresh reads, so an exception on the fourth call
    // leaves three windows read. Its text has to reach the error message.
    reader.setWindowProbe([&windowsRead](TimeWindow, TrafficCategory) {
        if (++windowsRead == 4)
            throw std::runtime_error("disk I/O error");
    });
    runTask(reader.refresh(TrafficCategory::proxy));
    // Neither the rows of the earlier refresh nor the three windows already read may remain; a
    // half-filled table would look like real figures.
    EXPECT_TRUE(reader.items().isEmpty());
    EXPECT_FALSE(reader.isLoading());
    EXPECT_EQ(reader.errorMessage(), tr("traffic.error.queryFailed") + QStringLiteral(": disk I/O error"));
    // An open pool stays open; opening again keeps the message.
    reader.openDatabase();
    EXPECT_TRUE(reader.errorMessage().has_value());
}

// The overview's and identity page's figures answer zero when their query fails, as before, but
// never without a line saying which read failed and why; the statistics page's state is untouched.
TEST_F(ReaderTest, FiguresWhoseQueryFailsAnswerNothingAndAreLogged) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now - 60, TrafficCategory::proxy, "A", 1, 1);
    kit.addRule(now - 60, "MATCH", 1);
    kit.commitPending();
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    // Shows that the reader finds the row while the tables exist, so the zeros further down come
    // from the failing queries and not from an empty database.
    ASSERT_NE(runTask(reader.fetchTrafficSummary(TimeWindow::today)), TrafficSummary{});
    // Dropped through the kit's connection while the reader stays open: its next queries are the
    // first to notice, and fail inside SQLite rather than at opening.
    for (const char* table : {"traffic_records", "traffic_5min", "traffic_hourly", "rule_stats",
                              "rule_stats_5min", "rule_stats_hourly"})
        kit.db().exec(std::string("DROP TABLE ") + table);

    std::mutex linesMutex;
    std::vector<std::string> lines;
    // The sink keeps only warnings of the TrafficDB category. It can be called from another thread
    // than the test's, so `lines` is touched only under the mutex.
    log::installReportSink([&](log::Level level, std::string_view category, std::string_view message) {
        const std::lock_guard lock(linesMutex);
        if (level == log::Level::Warning && category == "TrafficDB")
            lines.emplace_back(message);
    });
    struct Case {
        const char* name;
        std::function<bool()> answersNothing;
        const char* line;
    };
    // Each figure is paired with the start of its own log line, so a message logged for the wrong
    // query fails the test.
    const Case cases[] = {
        {"summary",
         [&] { return runTask(reader.fetchTrafficSummary(TimeWindow::today)) == TrafficSummary{}; },
         "Traffic summary not read: "},
        {"top nodes",
         [&] {
             return runTask(reader.fetchTopNodes(TimeWindow::today, TrafficCategory::proxy, 7)).isEmpty();
         },
         "Top nodes not read: "},
        {"total", [&] { return runTask(reader.fetchTotalTraffic(TimeWindow::thisMonth)) == 0; },
         "Window total not read: "},
        {"days", [&] { return runTask(reader.fetchDailyTraffic(7)).isEmpty(); }, "Daily traffic not read: "},
        {"rules", [&] { return runTask(reader.fetchRuleStats(TimeWindow::total)).isEmpty(); },
         "Rule statistics not read: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            // This lock ends with the block, before the query runs. The sink takes the same mutex,
            // so holding it across the query would block the logging.
            const std::lock_guard lock(linesMutex);
            lines.clear();
        }
        EXPECT_TRUE(c.answersNothing());
        const std::lock_guard lock(linesMutex);
        // Exactly one line: a failure must be neither silent nor reported twice.
        ASSERT_EQ(lines.size(), 1U);
        EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
        // SQLite's own words must be in the line, so that the log tells the cause and not only
        // which figure is missing.
        EXPECT_NE(lines[0].find("no such table"), std::string::npos) << lines[0];
        EXPECT_TRUE(lines[0].ends_with(")")) << lines[0];
    }
    // The sink refers to local variables of this test, so it is taken out before they go.
    log::installReportSink({});
    EXPECT_FALSE(reader.errorMessage().has_value());
}

TEST_F(ReaderTest, TheNewestOfOverlappingRefreshesDecidesWhatIsShown) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now - 60, TrafficCategory::proxy, "node", 1, 1);
    kit.addTraffic(now - 60, TrafficCategory::process, "curl", 1, 1);
    kit.commitPending();
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    std::atomic<bool> release{false};
    // Only proxy reads wait for `release`; process reads pass straight through. This holds the
    // older refresh in its first window while the newer one is started. The flag is atomic because
    // the probe runs on another thread.
    reader.setWindowProbe([&release](TimeWindow, TrafficCategory category) {
        while (category == TrafficCategory::proxy && !release.load())
            std::this_thread::yield();
    });
    auto slow = reader.refresh(TrafficCategory::proxy);
    // From here on no row of the old category may be published, not even for a moment.
    bool oldRowsPublished = false;
    // Checks the rows at each state change, since a brief flash of proxy rows would be gone by the
    // time the final state is compared.
    QObject::connect(&reader, &TrafficStatsReader::stateChanged, [&] {
        for (const TrafficItem& item : reader.items())
            oldRowsPublished = oldRowsPublished || item.category == TrafficCategory::proxy;
    });
    auto fresh = reader.refresh(TrafficCategory::process);
    // Both refreshes can now finish, in either order. If the proxy one comes last, its rows have
    // to be dropped because a newer refresh was started after it.
    release = true;
    runTask(std::move(fresh));
    runTask(std::move(slow));
    ASSERT_EQ(reader.items().size(), 1);
    EXPECT_EQ(reader.items()[0].id(), QStringLiteral("process:curl"));
    EXPECT_FALSE(oldRowsPublished);
    // A superseded refresh must not leave the loading flag set.
    EXPECT_FALSE(reader.isLoading());
}

TEST_F(ReaderTest, ClosingDuringARefreshLetsTheRefreshFinish) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now - 60, TrafficCategory::proxy, "node", 1, 1);
    kit.commitPending();
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    std::atomic<bool> release{false};
    // Holds the refresh in its first window until the test has closed the database.
    reader.setWindowProbe([&release](TimeWindow, TrafficCategory) {
        while (!release.load())
            std::this_thread::yield();
    });
    auto running = reader.refresh(TrafficCategory::proxy);
    // Closing must not wait for the running refresh: `release` is set only after this call, so
    // waiting here would hang the test.
    reader.closeDatabase();
    EXPECT_FALSE(reader.isOpen());
    release = true;
    runTask(std::move(running));
    // The refresh held on to what it needed when it began, so it still publishes its row without
    // an error although the reader is closed.
    EXPECT_EQ(reader.items().size(), 1);
    EXPECT_FALSE(reader.errorMessage().has_value());
}

TEST_F(ReaderTest, SummarySplitsDirectAndRejectFromProxiesCaseSensitively) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now - 60, TrafficCategory::proxy, "DIRECT", 10, 20);
    kit.addTraffic(now - 60, TrafficCategory::proxy, "REJECT", 1, 1);
    kit.addTraffic(now - 60, TrafficCategory::proxy, "direct", 5, 5);
    kit.commitPending();
    TrafficDatabaseReader reader(dbPath(), clock);
    // Before the database is opened the answer is an empty summary, not a failure.
    EXPECT_EQ(runTask(reader.fetchTrafficSummary(TimeWindow::today)), TrafficSummary{});
    reader.openDatabase();
    // 32 is DIRECT (10 + 20) plus REJECT (1 + 1). The lower-case "direct" is an ordinary proxy
    // name and gives the 10. Uploads are 10 + 1 + 5 = 16 and downloads 20 + 1 + 5 = 26, over all
    // three names.
    EXPECT_EQ(runTask(reader.fetchTrafficSummary(TimeWindow::today)), (TrafficSummary{32, 10, 16, 26}));
}

TEST_F(ReaderTest, TopNodesAreStableLargestFirstAndLimited) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    StatsDatabaseKit kit(dbPath());
    // The totals are 10, 50 and 10: one clear winner, and a tie between a.example and c.example
    // although their uploads and downloads differ.
    kit.addTraffic(now - 60, TrafficCategory::hostname, "a.example", 5, 5);
    kit.addTraffic(now - 60, TrafficCategory::hostname, "b.example", 50, 0);
    kit.addTraffic(now - 60, TrafficCategory::hostname, "c.example", 0, 10);
    kit.commitPending();
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    const QList<TopNode> all =
        runTask(reader.fetchTopNodes(TimeWindow::today, TrafficCategory::hostname, 10));
    ASSERT_EQ(all.size(), 3);
    EXPECT_EQ(all[0], (TopNode{QStringLiteral("b.example"), 50}));
    // Equal totals keep the order the query gave (names in the order SQLite grouped them).
    EXPECT_EQ(all[1].name, QStringLiteral("a.example"));
    EXPECT_EQ(all[2].name, QStringLiteral("c.example"));
    EXPECT_EQ(runTask(reader.fetchTopNodes(TimeWindow::today, TrafficCategory::hostname, 1)).size(), 1);
    // A limit of 0 means no nodes; it isn't read as "no limit".
    EXPECT_TRUE(runTask(reader.fetchTopNodes(TimeWindow::today, TrafficCategory::hostname, 0)).isEmpty());
}

TEST_F(ReaderTest, DailySeriesIsTodayFirstOnLocalMidnightsAndTheAverageSkipsToday) {
    const std::int64_t now = berlinSeconds("2024-04-02 12:00:00");
    async::ManualClock atNow(at(now));
    StatsDatabaseKit kit(dbPath());
    // 100 bytes on each of the eight days up to today, late in the morning.
    for (int d = 0; d < 8; ++d)
        kit.addTraffic(now - d * 86400 - 1800, TrafficCategory::proxy, "n", 40 + d, 60 - d);
    // Hourly rows end at 10:00, so today's row from 11:30 is in the 5-minute table but not in the
    // hourly one, while the earlier days are in both.
    kit.rollUp(now, now - 3600 * 2);
    TrafficDatabaseReader reader(dbPath(), atNow);
    EXPECT_TRUE(runTask(reader.fetchDailyTraffic(7)).isEmpty());
    reader.openDatabase();
    const QList<DailyTraffic> days = runTask(reader.fetchDailyTraffic(7));
    ASSERT_EQ(days.size(), 7);
    EXPECT_EQ(days[0].date, QDate(2024, 4, 2));
    EXPECT_EQ(days[2].date, QDate(2024, 3, 31));
    EXPECT_EQ(days[2].start, berlinSeconds("2024-03-31 00:00:00"));
    EXPECT_EQ(days[1].start - days[2].start, 23 * 3600); // the day the clocks went forward
    for (const DailyTraffic& day : days)
        EXPECT_EQ(day.total, 100) << day.date.toString().toStdString();
    // The seven days before today hold 100 bytes each, so 700 / 7 = 100. This is why eight days
    // were filled.
    EXPECT_EQ(runTask(reader.fetchDailyAverage(7)), 100);
    // An average over zero days is 0 and must not divide by the number of days.
    EXPECT_EQ(runTask(reader.fetchDailyAverage(0)), 0);
    EXPECT_TRUE(runTask(reader.fetchDailyTraffic(0)).isEmpty());
}

TEST_F(ReaderTest, DailyTrafficCountsTheRowsNotRolledUpYetAsTheSummaryDoes) {
    // Twenty minutes after midnight: the last hour of yesterday is in 5-minute rows only, and
    // the newest minutes of today in raw rows only.
    const std::int64_t now = berlinSeconds("2024-05-20 00:20:00");
    async::ManualClock atNow(at(now));
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(berlinSeconds("2024-05-19 12:00:00"), TrafficCategory::proxy, "A", 400, 600);
    kit.addTraffic(berlinSeconds("2024-05-19 23:20:00"), TrafficCategory::proxy, "A", 50, 150);
    kit.addTraffic(berlinSeconds("2024-05-20 00:07:00"), TrafficCategory::proxy, "A", 10, 20);
    kit.addTraffic(berlinSeconds("2024-05-20 00:16:00"), TrafficCategory::proxy, "DIRECT", 3, 4);
    // Leaves each row at a different stage: 12:00 is in hourly rows, 23:20 and 00:07 only in
    // 5-minute and raw ones, and 00:16 in raw rows alone. A query that reads a single table would
    // miss some of them.
    kit.rollUp(berlinSeconds("2024-05-20 00:15:00"), berlinSeconds("2024-05-19 23:00:00"));
    TrafficDatabaseReader reader(dbPath(), atNow);
    reader.openDatabase();
    const TrafficSummary today = runTask(reader.fetchTrafficSummary(TimeWindow::today));
    // 10 + 20 from A and 3 + 4 from DIRECT make 37; the last 7 exist only as a raw row.
    EXPECT_EQ(today.proxy + today.direct, 37);
    const QList<DailyTraffic> days = runTask(reader.fetchDailyTraffic(7));
    ASSERT_EQ(days.size(), 7);
    EXPECT_EQ(days[0].total, today.proxy + today.direct);
    // 400 + 600 from noon and 50 + 150 from 23:20, the latter not in an hourly row yet.
    EXPECT_EQ(days[1].total, 1200);
    // Yesterday is the only one of the seven days with traffic, and the division drops the
    // remainder: 171.
    EXPECT_EQ(runTask(reader.fetchDailyAverage(7)), 1200 / 7);
}

TEST_F(ReaderTest, OneRefreshReadsEveryWindowFromOneSnapshot) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    StatsDatabaseKit kit(dbPath());
    kit.addTraffic(now - 60, TrafficCategory::proxy, "A", 100, 100);
    kit.commitPending();
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    // The tray app writes while the refresh reads its second window.
    int windowsRead = 0;
    // The write is committed in the middle of a refresh, between the first window and the rest.
    // The counter isn't reset, so it passes 2 only once and the later refresh adds no further row.
    reader.setWindowProbe([&](TimeWindow, TrafficCategory) {
        if (++windowsRead == 2) {
            kit.addTraffic(now - 10, TrafficCategory::proxy, "A", 1000, 1000);
            kit.commitPending();
        }
    });
    runTask(reader.refresh(TrafficCategory::proxy));
    ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
    const TrafficItem before = itemNamed(reader, QStringLiteral("A"));
    for (TimeWindow w : TrafficDatabaseReader::tableWindows()) {
        // Both rows are from the last minute, so last month has no entry for A and is left out of
        // the comparison.
        if (w != TimeWindow::lastMonth) {
            // If each window were read in a transaction of its own, the later ones would show 1100
            // here, and the columns of one table row would contradict each other.
            EXPECT_EQ(before.window(w), (WindowTraffic{100, 100})) << rawValue(w).toStdString();
        }
    }
    // The next refresh sees the write in every window.
    runTask(reader.refresh(TrafficCategory::proxy));
    const TrafficItem after = itemNamed(reader, QStringLiteral("A"));
    for (TimeWindow w : TrafficDatabaseReader::tableWindows()) {
        if (w != TimeWindow::lastMonth) {
            EXPECT_EQ(after.window(w), (WindowTraffic{1100, 1100})) << rawValue(w).toStdString();
        }
    }
}

// ---- Each raw second counts once --------------------------------------------------------------

namespace {

// A copy of each inserted proxy row, kept outside the database so that the expected sums owe
// nothing to the SQL under test.
struct Sample {
    std::int64_t t;
    std::string name;
    std::int64_t up;
    std::int64_t down;
};

struct RawTruthCase {
    const char* label;
    const char* now;
    // 5-minute windows not rolled up yet at `now` (the roll-up runs a little after each boundary).
    int fiveMinuteLag;
};

class RawTruthTest : public ReaderTest, public ::testing::WithParamInterface<RawTruthCase> {};

// Counts from `from` up to but not including `to`, so two spans that share a boundary count a
// sample there once. Names without a sample in the span are absent from the map.
std::map<std::string, std::pair<std::int64_t, std::int64_t>> rawSums(const std::vector<Sample>& samples,
                                                                     std::int64_t from, std::int64_t to) {
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> sums;
    for (const Sample& s : samples) {
        if (s.t >= from && s.t < to) {
            sums[s.name].first += s.up;
            sums[s.name].second += s.down;
        }
    }
    return sums;
}

std::int64_t rawTotal(const std::vector<Sample>& samples, std::int64_t from, std::int64_t to) {
    std::int64_t total = 0;
    for (const auto& [name, sums] : rawSums(samples, from, to))
        total += sums.first + sums.second;
    return total;
}

} // namespace

// Fills a database with two months of samples, rolls them up and deletes old rows as at the case's
// `now`, then compares each figure with sums made directly from the samples. A row read from two
// tables, or from none, shows up as a difference.
TEST_P(RawTruthTest, WindowsSummariesDaysAndRuleTotalsEqualTheRawSums) {
    const RawTruthCase c = GetParam();
    const std::int64_t now = berlinSeconds(c.now);
    async::ManualClock atNow(at(now));
    // Stands for an open end: no sample's time reaches it.
    constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

    StatsDatabaseKit kit(dbPath());
    std::vector<Sample> samples;
    std::int64_t ruleCounts = 0;
    const char* const names[] = {"A", "B", "DIRECT"};
    int i = 0;
    // 62 days reach past the start of last month in each case; on 31 March at 22:00, 1 February is
    // just under 60 days back. A step of 97 seconds doesn't divide 300, so the samples fall at
    // shifting places within the 5-minute windows, about three in each.
    for (std::int64_t t = now - 62 * 86400; t <= now; t += 97, ++i) {
        // In 64 bits: i * 104729 passes the int range after about 20,000 samples.
        const std::int64_t n = i;
        // The + 1 keeps both figures above zero. For i = 1 they are 7919 % 1000 + 1 = 920 and
        // 104729 % 5000 + 1 = 4730, so uploads and downloads can't be swapped unnoticed.
        Sample s{t, names[i % 3], (n * 7919) % 1000 + 1, (n * 104729) % 5000 + 1};
        kit.addTraffic(s.t, TrafficCategory::proxy, s.name, s.up, s.down);
        // Same second, other category: these bytes must not appear in any proxy figure.
        kit.addTraffic(s.t, TrafficCategory::process, "curl", 3, 3);
        kit.addRule(s.t, i % 2 ? "MATCH" : "DOMAIN-SUFFIX,example.com", i % 5 + 1);
        ruleCounts += i % 5 + 1;
        samples.push_back(std::move(s));
    }
    // Rounds now down to a 5-minute boundary and goes back by the lag. At 14:05 with a lag of 1
    // the 5-minute rows end at 14:00, which leaves the last minutes in raw rows only.
    const std::int64_t B = (now / 300 - c.fiveMinuteLag) * 300;
    // The hourly roll-up runs with the first 5-minute roll-up of an hour.
    const std::int64_t H = B / 3600 * 3600;
    kit.rollUp(B, H);
    // Only after the roll-up: from here on the oldest samples exist in aggregated rows alone, and
    // the reader has to change tables at the right second.
    kit.applyRetention(now);

    TrafficDatabaseReader reader(dbPath(), atNow);
    reader.openDatabase();
    ASSERT_TRUE(reader.isOpen());
    runTask(reader.refresh(TrafficCategory::proxy));
    ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();

    const std::int64_t todayStart = localDayStart(now);
    // A start inside a 5-minute bucket takes in the whole bucket, as its row can't be split: 1000
    // becomes 900.
    auto floor300 = [](std::int64_t t) { return t / 300 * 300; };
    // The seconds each window's rows hold: a start read from hourly rows reaches 5 minutes back,
    // an end read from hourly rows stops 5 minutes early once the 5-minute row is gone.
    auto expectedSpan = [&](TimeWindow w) -> std::pair<std::int64_t, std::int64_t> {
        const Span span = Span::of(w, now);
        switch (w) {
        case TimeWindow::total:
            return {0, kNever};
        case TimeWindow::minutes5:
        case TimeWindow::minutes15:
        case TimeWindow::minutes30:
            return {span.start, kNever};
        case TimeWindow::today:
        case TimeWindow::hours6:
        case TimeWindow::hours12:
        case TimeWindow::hours24:
            return {floor300(span.start), kNever};
        case TimeWindow::thisMonth:
            // On the first day of a month the month starts with today, so its start isn't moved
            // back. The 1 April case takes this branch; the others with an earlier month start go
            // 300 seconds back.
            return {span.start < todayStart ? span.start - 300 : span.start, kNever};
        case TimeWindow::lastMonth: {
            // Whether the month's last five minutes still count depends on how long ago the month
            // ended, compared with the age at which 5-minute rows are deleted.
            const bool lastFiveMinutesKept = *span.end > now - trafficdb::kFiveMinuteRetentionSeconds;
            return {span.start - 300, lastFiveMinutesKept ? *span.end : *span.end - 300};
        }
        }
        return {0, 0};
    };

    for (TimeWindow w : TrafficDatabaseReader::tableWindows()) {
        const auto [from, to] = expectedSpan(w);
        const auto expected = rawSums(samples, from, to);
        for (const auto& [name, sums] : expected) {
            const TrafficItem item = itemNamed(reader, QString::fromStdString(name));
            // An absent window also fails here, because an empty optional isn't equal to a pair of
            // sums.
            EXPECT_EQ(item.window(w), (WindowTraffic{sums.first, sums.second}))
                << c.label << " " << rawValue(w).toStdString() << " " << name;
        }
    }
    {
        const auto [from, to] = expectedSpan(TimeWindow::thisMonth);
        const auto sums = rawSums(samples, from, to);
        const TrafficSummary summary = runTask(reader.fetchTrafficSummary(TimeWindow::thisMonth));
        EXPECT_EQ(summary.direct, sums.at("DIRECT").first + sums.at("DIRECT").second) << c.label;
        // A and B together are the proxy part; DIRECT is counted on its own side.
        EXPECT_EQ(summary.proxy,
                  sums.at("A").first + sums.at("A").second + sums.at("B").first + sums.at("B").second)
            << c.label;
        const auto [tFrom, tTo] = expectedSpan(TimeWindow::total);
        const auto all = rawSums(samples, tFrom, tTo);
        const TrafficSummary total = runTask(reader.fetchTrafficSummary(TimeWindow::total));
        // Covers the full 62 days, including the samples whose raw rows retention has already
        // removed.
        EXPECT_EQ(total.upload, all.at("A").first + all.at("B").first + all.at("DIRECT").first) << c.label;
    }
    const QList<DailyTraffic> days = runTask(reader.fetchDailyTraffic(10));
    ASSERT_EQ(days.size(), 10);
    // Today is the summary's today: the raw rows not rolled up yet included.
    EXPECT_EQ(days[0].total, rawTotal(samples, todayStart, kNever)) << c.label << " today";
    const TrafficSummary today = runTask(reader.fetchTrafficSummary(TimeWindow::today));
    EXPECT_EQ(days[0].total, today.proxy + today.direct) << c.label << " today";
    for (qsizetype d = 1; d < days.size(); ++d) {
        // The list runs from the newest day to the oldest, so a day ends where the entry before it
        // starts. This also gives the 23-hour day its right length.
        const std::int64_t end = days[d - 1].start;
        // Both bounds move back by 300 seconds, so 19 May runs from 23:55 on the 18th to 23:55 on
        // the 19th, and neighbouring past days meet without overlapping.
        EXPECT_EQ(days[d].total, rawTotal(samples, days[d].start - 300, end - 300))
            << c.label << " " << days[d].date.toString(Qt::ISODate).toStdString();
    }
    const RuleStats rules = runTask(reader.fetchRuleStats(TimeWindow::total));
    std::int64_t counted = 0;
    for (std::int64_t n : rules)
        counted += n;
    // Each sample added between 1 and 5 to one of two rule keys, so the sum over the keys has to
    // match whichever table a count is read from.
    EXPECT_EQ(counted, ruleCounts) << c.label;
}

// The tests are named by index, because GoogleTest allows only letters, digits and underscores in
// these names and the labels contain spaces. The labels appear in the failure messages instead.
INSTANTIATE_TEST_SUITE_P(Cases, RawTruthTest,
                         ::testing::Values(RawTruthCase{"first week of a month", "2024-05-03 10:15:00", 0},
                                           RawTruthCase{"the hour before today", "2024-05-20 00:40:00", 0},
                                           RawTruthCase{"roll-up not yet run", "2024-05-20 14:05:00", 1},
                                           RawTruthCase{"the 23-hour day", "2024-03-31 22:00:00", 0},
                                           RawTruthCase{"the day after it", "2024-04-01 09:30:00", 1}),
                         [](const auto& test) { return std::to_string(test.index); });

TEST_F(ReaderTest, ReadsDuringTheWritersCommitsNeverFail) {
    const std::int64_t now = berlinSeconds("2024-05-20 14:00:00");
    {
        // Creates the tables and one row before the reader opens the file, so the test doesn't
        // depend on how soon the writer thread starts.
        StatsDatabaseKit kit(dbPath());
        kit.addTraffic(now - 60, TrafficCategory::proxy, "seed", 1, 1);
        kit.commitPending();
    }
    TrafficDatabaseReader reader(dbPath(), clock);
    reader.openDatabase();
    ASSERT_TRUE(reader.isOpen());
    std::atomic<bool> stop{false};
    std::atomic<int> commits{0};
    // The writer has a kit, and so a connection, of its own, as the tray app does in its own
    // process.
    std::thread writer([&] {
        StatsDatabaseKit kit(dbPath());
        std::int64_t t = now - 3000;
        while (!stop.load()) {
            for (int j = 0; j < 50; ++j)
                kit.addTraffic(t++, TrafficCategory::proxy, "w" + std::to_string(j % 7), 10, 10);
            // rollUp() also inserts the 50 queued rows, so each pass commits new raw rows. They
            // advance the time by 50 seconds, which makes a new 5-minute window due about every
            // sixth pass.
            kit.rollUp(t / 300 * 300, t / 3600 * 3600);
            ++commits;
        }
    });
    // At least 15 rounds, and on until the writer has committed a few times: on a loaded machine
    // its thread may get going only after the reader's first rounds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int rounds = 0;
    int readDuringCommits = 0;
    while ((rounds < 15 || readDuringCommits < 3) && std::chrono::steady_clock::now() < deadline) {
        const int before = commits.load();
        runTask(reader.refresh(TrafficCategory::proxy));
        // A read that ran into the writer's lock would show up here as an error message.
        ASSERT_FALSE(reader.errorMessage().has_value()) << reader.errorMessage()->toStdString();
        EXPECT_GE(runTask(reader.fetchTotalTraffic(TimeWindow::today)), 0);
        // The counter rises at the end of a writer pass, so a change means that a pass was
        // completed while this round was reading.
        if (commits.load() != before)
            ++readDuringCommits;
        ++rounds;
    }
    // The flag comes first: the writer loops until it sees it, and join() would wait forever
    // without it.
    stop = true;
    writer.join();
    // The loop can also end at the 60-second deadline; then this tells a run in which reads and
    // commits hardly met from one that proved something.
    EXPECT_GE(readDuringCommits, 3);
}
