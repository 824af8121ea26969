// The file the dashboard reads: WAL, the tables, the migration rows, the named indexes, the
// upgrades of older files and the privacy of the file.
#include "common/trafficdb/TrafficSchema.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "tests/support/TempDir.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <future>

using namespace tarnwick::trafficdb;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

// Returns the first column of the rows as text. SQLite converts numbers on the way, which is why
// ids can be compared with "1".
std::vector<std::string> strings(SQLite::Database& db, const std::string& sql) {
    std::vector<std::string> out;
    SQLite::Statement q(db, sql);
    while (q.executeStep())
        out.push_back(q.getColumn(0).getString());
    return out;
}

long long count(SQLite::Database& db, const std::string& sql) {
    SQLite::Statement q(db, sql);
    q.executeStep();
    return q.getColumn(0).getInt64();
}

// A file as an older version left it: the first `n` migrations applied.
std::unique_ptr<SQLite::Database> fileAt(const std::string& path, std::size_t n) {
    // The connection stays open and goes to the caller, who adds rows of that older schema and
    // then migrates through it. `n` must not exceed the number of migrations.
    auto db = openTrafficDbConnection(path);
    const auto& all = trafficMigrations();
    runMigrations(*db, std::vector<Migration>(all.begin(), all.begin() + static_cast<long>(n)));
    return db;
}

std::string columnsOf(SQLite::Database& db, const std::string& table) {
    std::string out;
    SQLite::Statement q(db, "PRAGMA table_info(" + table + ")");
    while (q.executeStep()) {
        if (!out.empty())
            out += ", ";
        out += q.getColumn(1).getString() + " " + q.getColumn(2).getString();
        if (q.getColumn(3).getInt())
            out += " NOT NULL";
        // NULL here means that no default was declared; DEFAULT 0 arrives as the text "0" and has
        // to be shown.
        if (!q.getColumn(4).isNull())
            out += " DEFAULT " + q.getColumn(4).getString();
        if (q.getColumn(5).getInt())
            out += " PK";
    }
    return out;
}

// `path` is built from `dir` and so has to be declared after it. The file does not exist until a
// test opens it.
class TrafficSchemaTest : public ::testing::Test {
protected:
    tarnwick::test::TempDir dir;
    std::string path = dir.filePath("traffic_stats.db").toStdString();
};

TEST_F(TrafficSchemaTest, FreshFileHasTheWholeSchema) {
    auto db = openTrafficDbConnection(path);
    // These are the migrations that this call applied, in order; further down `appliedMigrations`
    // reads what the file itself records.
    EXPECT_THAT(migrateTrafficDatabase(*db), ElementsAre("v1", "v2", "v3", "v4", "v5", "v6", "v7"));

    EXPECT_EQ(strings(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    // WAL mode is stored in the file, but `synchronous` belongs to the connection, so it has to be
    // set again whenever the file is opened.
    EXPECT_EQ(count(*db, "PRAGMA synchronous"), 1); // NORMAL
    EXPECT_THAT(
        strings(*db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
                     "AND name != 'schema_migrations'"),
        UnorderedElementsAre("traffic_records", "traffic_5min", "traffic_hourly", "rule_stats",
                             "rule_stats_5min", "rule_stats_hourly", "proxy_locations", "server_locations"));
    EXPECT_THAT(appliedMigrations(*db), ElementsAre("v1", "v2", "v3", "v4", "v5", "v6", "v7"));
    // Names starting with "sqlite_" are left out because SQLite makes such indexes by itself, here
    // for the text primary keys of the two location tables.
    EXPECT_THAT(
        strings(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'"),
        UnorderedElementsAre("traffic_records_on_timestamp", "idx_5min_cat_ts", "idx_hourly_cat_ts",
                             "rule_stats_on_timestamp", "idx_rule_stats_5min_ts", "idx_rule_stats_hourly_ts",
                             "idx_5min_unique", "idx_hourly_unique", "idx_rule_5min_unique",
                             "idx_rule_hourly_unique"));
    // An automatic index has no SQL text in `sqlite_master`, so this finds just the indexes
    // declared UNIQUE.
    EXPECT_THAT(strings(*db, "SELECT name FROM sqlite_master WHERE type = 'index' AND sql LIKE '%UNIQUE%'"),
                UnorderedElementsAre("idx_5min_unique", "idx_hourly_unique", "idx_rule_5min_unique",
                                     "idx_rule_hourly_unique"));

    EXPECT_EQ(columnsOf(*db, "traffic_records"),
              "id INTEGER PK, timestamp INTEGER NOT NULL, category TEXT NOT NULL, name TEXT NOT NULL, "
              "upload INTEGER NOT NULL DEFAULT 0, download INTEGER NOT NULL DEFAULT 0");
    for (const char* t : {"traffic_5min", "traffic_hourly"})
        EXPECT_EQ(columnsOf(*db, t),
                  "id INTEGER PK, timestamp INTEGER NOT NULL, category TEXT NOT NULL, name TEXT "
                  "NOT NULL, upload INTEGER NOT NULL, download INTEGER NOT NULL")
            << t;
    EXPECT_EQ(
        columnsOf(*db, "rule_stats"),
        "id INTEGER PK, timestamp INTEGER NOT NULL, ruleKey TEXT NOT NULL, count INTEGER NOT NULL DEFAULT 0, "
        "upload INTEGER NOT NULL DEFAULT 0, download INTEGER NOT NULL DEFAULT 0");
    for (const char* t : {"rule_stats_5min", "rule_stats_hourly"})
        EXPECT_EQ(columnsOf(*db, t),
                  "id INTEGER PK, timestamp INTEGER NOT NULL, ruleKey TEXT NOT NULL, count "
                  "INTEGER NOT NULL, upload INTEGER NOT NULL, download INTEGER NOT NULL")
            << t;
    EXPECT_EQ(
        columnsOf(*db, "proxy_locations"),
        "name TEXT PK, remoteIP TEXT NOT NULL, latitude DOUBLE, longitude DOUBLE, country TEXT, city TEXT, "
        "updatedAt INTEGER NOT NULL, server TEXT");
    EXPECT_EQ(columnsOf(*db, "server_locations"),
              "server TEXT PK, resolvedIP TEXT, latitude DOUBLE, longitude DOUBLE, country TEXT, city TEXT, "
              "updatedAt INTEGER NOT NULL");

    // Raw rows default their byte counts; bucket rows must carry them.
    db->exec("INSERT INTO traffic_records (timestamp, category, name) VALUES (1, 'proxy', 'a')");
    EXPECT_EQ(count(*db, "SELECT upload + download FROM traffic_records"), 0);
    // Without a default, the missing byte counts become NULL and break NOT NULL. A bucket written
    // without its totals thus fails instead of counting as zero.
    EXPECT_THROW(db->exec("INSERT INTO traffic_5min (timestamp, category, name) VALUES (1, 'proxy', 'a')"),
                 SQLite::Exception);
}

// The page size is fixed when the first page is written, and a file in WAL mode keeps it: a new
// file gets the larger pages, a file an earlier version made with SQLite's 4 KiB keeps those and
// is read and written as before.
TEST_F(TrafficSchemaTest, ANewFileGetsLargerPagesAndAnEarlierFileKeepsItsOwn) {
    struct Case {
        const char* what;
        int earlierPageSize; // 0: no file; -1: an empty file left by a start that ended at once
        int expected;
    };
    const Case cases[] = {
        {"no file", 0, kNewFilePageSize},
        {"an empty file", -1, kNewFilePageSize},
        {"a file of 4 KiB pages", 4096, 4096},
        {"a file of 8 KiB pages", 8192, 8192},
    };
    // Numbers the files, so that no case opens a file that another one left.
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.filePath(QString("pages-%1.db").arg(++round)).toStdString();
        // A file of zero bytes has no first page yet, so its page size is still open and the new
        // size applies.
        if (c.earlierPageSize == -1) {
            tarnwick::test::TempDir::writeFile(QString::fromStdString(file), QByteArray());
        } else if (c.earlierPageSize > 0) {
            SQLite::Database earlier(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
            earlier.exec("PRAGMA page_size = " + std::to_string(c.earlierPageSize));
            earlier.exec("PRAGMA journal_mode = WAL");
            migrateTrafficDatabase(earlier);
            earlier.exec(
                "INSERT INTO traffic_records (timestamp, category, name) VALUES (1, 'proxy', 'old')");
        }
        {
            auto writer = openTrafficDbConnection(file);
            migrateTrafficDatabase(*writer);
            EXPECT_EQ(count(*writer, "PRAGMA page_size"), c.expected);
            auto reader = openTrafficDbConnection(file, Access::readOnly);
            // The inserts run outside a transaction, so each is a commit of its own, and the rows
            // fill many pages of either size. The reader was opened before them and still has to
            // see all 2000.
            for (int i = 0; i < 2000; ++i)
                writer->exec("INSERT INTO traffic_records (timestamp, category, name) VALUES (2, 'hostname', "
                             "'host-" +
                             std::to_string(i) + ".example.com')");
            EXPECT_EQ(count(*reader, "SELECT COUNT(*) FROM traffic_records WHERE timestamp = 2"), 2000);
            EXPECT_EQ(count(*reader, "SELECT COUNT(*) FROM traffic_records WHERE name = 'old'"),
                      c.earlierPageSize > 0 ? 1 : 0);
        }
        // Both connections are closed by now, so this one reads what really stayed in the file.
        auto db = openTrafficDbConnection(file);
        EXPECT_EQ(count(*db, "PRAGMA page_size"), c.expected);
        EXPECT_EQ(strings(*db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
        EXPECT_EQ(strings(*db, "PRAGMA journal_mode"), std::vector<std::string>{"wal"});
    }
}

TEST_F(TrafficSchemaTest, AFileAtTheLatestVersionIsLeftAlone) {
    {
        auto db = openTrafficDbConnection(path);
        migrateTrafficDatabase(*db);
        db->exec(
            "INSERT INTO traffic_5min (timestamp, category, name, upload, download) VALUES (300, 'proxy', "
            "'a', 1, 2)");
    }
    // Opened again after the block closed the first connection, so the versions come from the
    // file. An empty result means that no migration ran a second time.
    auto db = openTrafficDbConnection(path);
    EXPECT_TRUE(migrateTrafficDatabase(*db).empty());
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM traffic_5min"), 1);
}

TEST_F(TrafficSchemaTest, VersionTwoFileLosesDuplicateBucketsAndGainsUniqueIndexes) {
    // At version 2 the unique indexes do not exist yet, so the duplicate buckets below can be
    // inserted.
    auto db = fileAt(path, 2);
    db->exec("INSERT INTO traffic_5min (id, timestamp, category, name, upload, download) VALUES "
             "(7, 300, 'proxy', 'a', 1, 1), (3, 300, 'proxy', 'a', 2, 2), (9, 300, 'proxy', 'b', 5, 5), "
             "(4, 600, 'proxy', 'a', 6, 6)");
    db->exec("INSERT INTO rule_stats_hourly (id, timestamp, ruleKey, count, upload, download) VALUES "
             "(2, 3600, 'MATCH', 1, 1, 1), (1, 3600, 'MATCH', 2, 2, 2)");

    EXPECT_THAT(migrateTrafficDatabase(*db), ElementsAre("v3", "v4", "v5", "v6", "v7"));
    // Rows 7 and 3 share time, category and name, and the lower id stays with its own counts:
    // upload 2, not the sum 3. Row 4 has another time and row 9 another name, so both remain.
    EXPECT_THAT(strings(*db, "SELECT id || ':' || name || ':' || upload FROM traffic_5min ORDER BY id"),
                ElementsAre("3:a:2", "4:a:6", "9:b:5"));
    EXPECT_THAT(strings(*db, "SELECT id FROM rule_stats_hourly"), ElementsAre("1"));
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_5min_unique'"), 1);
    // The upgraded file now refuses a second row for the bucket 300, 'proxy', 'a'.
    EXPECT_THROW(db->exec("INSERT INTO traffic_5min (timestamp, category, name, upload, download) VALUES "
                          "(300, 'proxy', 'a', 1, 1)"),
                 SQLite::Exception);
}

TEST_F(TrafficSchemaTest, VersionFiveFileKeepsItsRowsAndGainsServers) {
    auto db = fileAt(path, 5);
    // The column `server` is not named because version 5 does not have it.
    db->exec("INSERT INTO proxy_locations (name, remoteIP, latitude, longitude, country, city, updatedAt) "
             "VALUES ('hk-01', '203.0.113.7', 22.3, 114.2, 'HK', 'Hong Kong', 1700000000)");
    db->exec("INSERT INTO traffic_records (timestamp, category, name, upload, download) VALUES (5, 'proxy', "
             "'a', 1, 2)");

    EXPECT_THAT(migrateTrafficDatabase(*db), ElementsAre("v6", "v7"));
    EXPECT_TRUE(db->tableExists("server_locations"));
    // The new column is NULL in rows from before the upgrade. IFNULL is needed because joining
    // NULL with `||` would turn the whole line into NULL.
    EXPECT_THAT(strings(*db, "SELECT name || '|' || remoteIP || '|' || country || '|' || city || '|' || "
                             "updatedAt || '|' || IFNULL(server, 'NULL') FROM proxy_locations"),
                ElementsAre("hk-01|203.0.113.7|HK|Hong Kong|1700000000|NULL"));
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM traffic_records"), 1);
}

TEST_F(TrafficSchemaTest, FailingMigrationStopsTheRunAndKeepsTheOnesBefore) {
    auto db = openTrafficDbConnection(path);
    // A copy, so replacing a step here does not change the list that other tests use.
    std::vector<Migration> migrations = trafficMigrations();
    // Index 2 is the third migration. Its first statement succeeds and its second fails, so there
    // is something to roll back.
    migrations[2].apply = [](SQLite::Database& d) {
        d.exec("CREATE TABLE half_done (x)");
        d.exec("THIS IS NOT SQL");
    };
    EXPECT_THROW(runMigrations(*db, migrations), SQLite::Exception);
    EXPECT_THAT(appliedMigrations(*db), ElementsAre("v1", "v2"));
    EXPECT_FALSE(db->tableExists("half_done")); // rolled back with its migration
    // This table comes from one of the two migrations before the failure, which keep their effect
    // because the failed one is undone alone.
    EXPECT_TRUE(db->tableExists("rule_stats"));
}

TEST_F(TrafficSchemaTest, FilesArePrivateToTheUser) {
    {
        auto db = openTrafficDbConnection(path);
        migrateTrafficDatabase(*db);
        // The write makes sure that the "-wal" and "-shm" files are there. SQLite removes them
        // when the last connection closes, so they are checked while `db` is still open.
        db->exec("INSERT INTO traffic_records (timestamp, category, name) VALUES (1, 'proxy', 'a')");
        for (const std::string& f : {path, path + "-wal", path + "-shm"}) {
            struct stat st {};
            ASSERT_EQ(::stat(f.c_str(), &st), 0) << f;
            // The mask drops the file type from the mode; 0600 is read and write for the owner and
            // nothing for others.
            EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
        }
    }
    // A file another program made world-readable is narrowed on the next open.
    ::chmod(path.c_str(), 0644);
    // Opening alone has to narrow the mode; no migration or write follows.
    auto db = openTrafficDbConnection(path);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(TrafficSchemaTest, ALinkInPlaceOfTheFileIsRefused) {
    const std::string target = dir.filePath("elsewhere.db").toStdString();
    // The target does not exist, so an open that followed the link would create it.
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
    EXPECT_THROW(openTrafficDbConnection(path), SQLite::Exception);
    struct stat st {};
    // `stat` failing shows that nothing was created at the far end of the link, not merely that
    // the open threw.
    EXPECT_NE(::stat(target.c_str(), &st), 0);
}

// The reader opens after the migration, because it may not create tables itself. It sees the row
// as soon as the writer's insert commits, and its own DELETE fails because of how it was opened.
TEST_F(TrafficSchemaTest, ReadersSeeTheWritersCommittedRows) {
    auto writer = openTrafficDbConnection(path);
    migrateTrafficDatabase(*writer);
    auto reader = openTrafficDbConnection(path, Access::readOnly);
    writer->exec("INSERT INTO traffic_records (timestamp, category, name) VALUES (1, 'proxy', 'a')");
    EXPECT_EQ(count(*reader, "SELECT COUNT(*) FROM traffic_records"), 1);
    EXPECT_THROW(reader->exec("DELETE FROM traffic_records"), SQLite::Exception);
}

} // namespace

namespace {

// A file of the previous version keeps every row and loses only the two raw-row indexes that no
// statement needs.
TEST_F(TrafficSchemaTest, VersionSixFileKeepsItsRowsAndDropsTheUnusedRawIndexes) {
    auto db = fileAt(path, 6);
    db->exec("INSERT INTO traffic_records (timestamp, category, name, upload, download) VALUES "
             "(5, 'proxy', 'a', 1, 2), (6, 'hostname', 'b.example', 3, 4)");
    db->exec(
        "INSERT INTO rule_stats (timestamp, ruleKey, count, upload, download) VALUES (5, 'MATCH', 1, 1, 1)");
    db->exec("INSERT INTO traffic_5min (timestamp, category, name, upload, download) VALUES "
             "(300, 'proxy', 'a', 1, 2)");
    // Both indexes have to exist before the upgrade, otherwise finding none afterwards would prove
    // nothing.
    ASSERT_EQ(count(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                         "('idx_records_cat_ts', 'idx_rule_stats_ts')"),
              2);

    EXPECT_THAT(migrateTrafficDatabase(*db), ElementsAre("v7"));
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                         "('idx_records_cat_ts', 'idx_rule_stats_ts')"),
              0);
    // The columns are joined without separators: 5, 'proxy', 'a', 1 and 2 give "5proxya12".
    EXPECT_THAT(strings(*db,
                        "SELECT timestamp || category || name || upload || download FROM traffic_records "
                        "ORDER BY id"),
                ElementsAre("5proxya12", "6hostnameb.example34"));
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM rule_stats"), 1);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM traffic_5min"), 1);
    // Lets SQLite check the whole file after the drop, including that the remaining indexes agree
    // with their tables.
    EXPECT_EQ(strings(*db, "PRAGMA integrity_check"), std::vector<std::string>{"ok"});
    EXPECT_TRUE(migrateTrafficDatabase(*db).empty());
}

TEST_F(TrafficSchemaTest, TwoConnectionsMigratingAtOnceApplyEachMigrationOnce) {
    // The app creates the file at launch while the sampler may already open it.
    for (int round = 0; round < 10; ++round) {
        // A new file per round, so both threads start from nothing. Ten rounds give the two runs
        // more chances to overlap.
        const std::string file = dir.filePath(QString("race-%1.db").arg(round)).toStdString();
        // Each call opens a connection of its own inside its thread. `file` is captured by
        // reference, which holds because both results are fetched before the round ends.
        auto migrate = [&file] {
            auto db = openTrafficDbConnection(file);
            return migrateTrafficDatabase(*db).size();
        };
        // Without `std::launch::async` the calls could be deferred to `get()` and run one after
        // the other, and the race would not be tested.
        auto a = std::async(std::launch::async, migrate);
        auto b = std::async(std::launch::async, migrate);
        // The split is left to chance, such as 7 + 0 or 3 + 4, but the sum must be 7: a migration
        // applied by both would raise it. `get()` also passes on an exception from the thread, so
        // a connection that fails on a locked file fails the test.
        EXPECT_EQ(a.get() + b.get(), 7u);
        auto db = openTrafficDbConnection(file);
        EXPECT_THAT(appliedMigrations(*db), ElementsAre("v1", "v2", "v3", "v4", "v5", "v6", "v7"));
    }
}

} // namespace
