/*
 * Creates the traffic tables in SQLite and brings older files up to the current schema.
 * migrateTrafficDatabase first compares the identifiers stored in the file with the built-in list,
 * then hands that list to runMigrations, which applies what is not yet recorded. The steps build
 * on each other: v3 and v5 need the bucket tables of v1 and v2, v6 alters the table of v4, and v7
 * drops indexes of v1 and v2. The file's own record table is the sole state that links one run to
 * the next.
 */
#include "common/trafficdb/TrafficSchema.h"

#include <algorithm>

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

namespace tarnwick::trafficdb {

namespace {

// The counters default to 0 here, so a raw row may be inserted with just one of them given.
// AUTOINCREMENT keeps ids rising without reuse, so a smaller id means an earlier insert.
const char* const kRawTrafficColumns = "(\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
                                       "\"timestamp\" INTEGER NOT NULL, "
                                       "\"category\" TEXT NOT NULL, "
                                       "\"name\" TEXT NOT NULL, "
                                       "\"upload\" INTEGER NOT NULL DEFAULT 0, "
                                       "\"download\" INTEGER NOT NULL DEFAULT 0)";
// No defaults for the counters, unlike the raw table: an insert that leaves out upload or download
// fails instead of storing a bucket with a silent 0.
const char* const kBucketTrafficColumns = "(\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
                                          "\"timestamp\" INTEGER NOT NULL, "
                                          "\"category\" TEXT NOT NULL, "
                                          "\"name\" TEXT NOT NULL, "
                                          "\"upload\" INTEGER NOT NULL, "
                                          "\"download\" INTEGER NOT NULL)";
const char* const kRawRuleColumns = "(\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
                                    "\"timestamp\" INTEGER NOT NULL, "
                                    "\"ruleKey\" TEXT NOT NULL, "
                                    "\"count\" INTEGER NOT NULL DEFAULT 0, "
                                    "\"upload\" INTEGER NOT NULL DEFAULT 0, "
                                    "\"download\" INTEGER NOT NULL DEFAULT 0)";
const char* const kBucketRuleColumns = "(\"id\" INTEGER PRIMARY KEY AUTOINCREMENT, "
                                       "\"timestamp\" INTEGER NOT NULL, "
                                       "\"ruleKey\" TEXT NOT NULL, "
                                       "\"count\" INTEGER NOT NULL, "
                                       "\"upload\" INTEGER NOT NULL, "
                                       "\"download\" INTEGER NOT NULL)";

// There is no IF NOT EXISTS: a table that is already there makes exec throw, which undoes the
// running migration. Table names cannot be bound as parameters, so they are joined into the text;
// callers pass literals.
void createTable(SQLite::Database& db, const std::string& table, const char* columns) {
    db.exec("CREATE TABLE \"" + table + "\" " + columns);
}

// The index a column's index flag makes: table + "_on_" + column.
void createColumnIndex(SQLite::Database& db, const std::string& table, const std::string& column) {
    db.exec("CREATE INDEX \"" + table + "_on_" + column + "\" ON \"" + table + "\"(\"" + column + "\")");
}

// Both strings go unquoted into SQL; columns is a ready-made GROUP BY list.
struct KeyedTable {
    const char* table;
    const char* columns;
};

// The bucket tables and the columns that make a bucket row unique.
const KeyedTable kBucketKeys[] = {
    {"traffic_5min", "timestamp, category, name"},
    {"traffic_hourly", "timestamp, category, name"},
    {"rule_stats_5min", "timestamp, ruleKey"},
    {"rule_stats_hourly", "timestamp, ruleKey"},
};

// Of each group of rows with equal key columns only the one with the smallest id remains.
void removeDuplicateBuckets(SQLite::Database& db) {
    // If ids 3, 7 and 9 share timestamp, category and name, MIN(id) gives 3, so 7 and 9 are
    // deleted. Their counters are not added to row 3. A table without duplicates is left as it is.
    for (const KeyedTable& k : kBucketKeys) {
        const std::string table = k.table;
        db.exec("    DELETE FROM " + table + "\n    WHERE id NOT IN (\n        SELECT MIN(id) FROM " + table +
                "\n        GROUP BY " + k.columns + "\n    )");
    }
}

void v1(SQLite::Database& db) {
    createTable(db, "traffic_records", kRawTrafficColumns);
    // Makes traffic_records_on_timestamp, the index that time-range reads still have after v7.
    createColumnIndex(db, "traffic_records", "timestamp");
    createTable(db, "traffic_5min", kBucketTrafficColumns);
    createTable(db, "traffic_hourly", kBucketTrafficColumns);
    // With category first, these indexes serve a query for one category over a span of time.
    db.exec("CREATE INDEX idx_records_cat_ts ON traffic_records(category, timestamp)");
    db.exec("CREATE INDEX idx_5min_cat_ts ON traffic_5min(category, timestamp)");
    db.exec("CREATE INDEX idx_hourly_cat_ts ON traffic_hourly(category, timestamp)");
}

void v2(SQLite::Database& db) {
    createTable(db, "rule_stats", kRawRuleColumns);
    // Makes rule_stats_on_timestamp, which covers the same column as idx_rule_stats_ts below and
    // stays when v7 drops that one.
    createColumnIndex(db, "rule_stats", "timestamp");
    createTable(db, "rule_stats_5min", kBucketRuleColumns);
    createTable(db, "rule_stats_hourly", kBucketRuleColumns);
    db.exec("CREATE INDEX idx_rule_stats_ts ON rule_stats(timestamp)");
    db.exec("CREATE INDEX idx_rule_stats_5min_ts ON rule_stats_5min(timestamp)");
    db.exec("CREATE INDEX idx_rule_stats_hourly_ts ON rule_stats_hourly(timestamp)");
}

void v3(SQLite::Database& db) {
    // This has to come first: SQLite refuses to create a unique index over rows that already break
    // it, and the whole migration would roll back.
    removeDuplicateBuckets(db);
    db.exec("CREATE UNIQUE INDEX idx_5min_unique ON traffic_5min(timestamp, category, name)");
    db.exec("CREATE UNIQUE INDEX idx_hourly_unique ON traffic_hourly(timestamp, category, name)");
    db.exec("CREATE UNIQUE INDEX idx_rule_5min_unique ON rule_stats_5min(timestamp, ruleKey)");
    db.exec("CREATE UNIQUE INDEX idx_rule_hourly_unique ON rule_stats_hourly(timestamp, ruleKey)");
}

// One row per name. The place columns may be null, so an address can be stored without a known
// location.
void v4(SQLite::Database& db) {
    createTable(db, "proxy_locations",
                "(\"name\" TEXT PRIMARY KEY, "
                "\"remoteIP\" TEXT NOT NULL, "
                "\"latitude\" DOUBLE, "
                "\"longitude\" DOUBLE, "
                "\"country\" TEXT, "
                "\"city\" TEXT, "
                "\"updatedAt\" INTEGER NOT NULL)");
}

// Does the work of v3 again, but tolerates indexes that exist. Where all four are in place there
// can be no duplicates, and nothing changes; where one is missing, its table is cleaned before the
// index is made. IF NOT EXISTS compares just the index name, not its columns.
void v5(SQLite::Database& db) {
    removeDuplicateBuckets(db);
    db.exec("    CREATE UNIQUE INDEX IF NOT EXISTS idx_5min_unique \n    ON traffic_5min(timestamp, "
            "category, name)");
    db.exec("    CREATE UNIQUE INDEX IF NOT EXISTS idx_hourly_unique \n    ON traffic_hourly(timestamp, "
            "category, name)");
    db.exec("    CREATE UNIQUE INDEX IF NOT EXISTS idx_rule_5min_unique \n    ON rule_stats_5min(timestamp, "
            "ruleKey)");
    db.exec("    CREATE UNIQUE INDEX IF NOT EXISTS idx_rule_hourly_unique \n    ON "
            "rule_stats_hourly(timestamp, ruleKey)");
}

void v6(SQLite::Database& db) {
    createTable(db, "server_locations",
                "(\"server\" TEXT PRIMARY KEY, "
                "\"resolvedIP\" TEXT, "
                "\"latitude\" DOUBLE, "
                "\"longitude\" DOUBLE, "
                "\"country\" TEXT, "
                "\"city\" TEXT, "
                "\"updatedAt\" INTEGER NOT NULL)");
    // Existing rows get NULL in the new column. SQLite has no IF NOT EXISTS for ADD COLUMN, so a
    // second run would fail; the recorded identifier prevents that.
    db.exec("    ALTER TABLE proxy_locations ADD COLUMN server TEXT");
}

// Two indexes of the raw tables that no statement needs, about 40 % of a raw row's bytes: the
// second index of rule_stats on timestamp alone, and traffic_records(category, timestamp). Every
// read of the raw rows is of the latest minutes, which the timestamp index finds as fast; the
// roll-ups, deletes and the newest time need that one. Nothing stored is lost.
void v7(SQLite::Database& db) {
    db.exec("DROP INDEX IF EXISTS idx_rule_stats_ts");
    db.exec("DROP INDEX IF EXISTS idx_records_cat_ts");
}

} // namespace

const std::vector<Migration>& trafficMigrations() {
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid. The identifiers are stored in users' files: renaming one would make existing files
    // fail the check in migrateTrafficDatabase. New steps belong at the end.
    static const std::vector<Migration> migrations = {
        {"v1", v1}, {"v2", v2}, {"v3", v3}, {"v4", v4}, {"v5", v5}, {"v6", v6}, {"v7", v7},
    };
    return migrations;
}

std::vector<std::string> appliedMigrations(SQLite::Database& db) {
    std::vector<std::string> ids;
    // Selecting from a missing table would throw, and a new file has none yet.
    if (!db.tableExists(kMigrationTable))
        return ids;
    // The text primary key is no alias of rowid, so rowid still follows the order of insertion.
    // Sorting by identifier would put a "v10" before "v2".
    SQLite::Statement q(db, std::string("SELECT identifier FROM ") + kMigrationTable + " ORDER BY rowid");
    while (q.executeStep())
        ids.push_back(q.getColumn(0).getString());
    return ids;
}

std::vector<std::string> runMigrations(SQLite::Database& db, const std::vector<Migration>& migrations) {
    {
        // Under the write lock from the start: a read that turns into a write fails at once when
        // another connection committed in between.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        db.exec(std::string("CREATE TABLE IF NOT EXISTS ") + kMigrationTable +
                " (identifier TEXT NOT NULL PRIMARY KEY)");
        transaction.commit();
    }
    std::vector<std::string> applied;
    for (const Migration& m : migrations) {
        // IMMEDIATE: take the write lock first and look at the record under it, so that two
        // connections opening the file at once never run one migration twice.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        // Declared after the transaction, so it is finalised before the transaction's destructor
        // can roll back.
        SQLite::Statement recorded(db,
                                   std::string("SELECT 1 FROM ") + kMigrationTable + " WHERE identifier = ?");
        recorded.bind(1, m.identifier);
        if (recorded.executeStep())
            continue; // the transaction rolls back: nothing was written
        // Ends the read before the schema changes; SQLite refuses to drop an index while a query
        // is still running on the connection.
        recorded.reset();
        // Runs inside the open transaction, so a migration must not begin or commit one itself. If
        // it throws, the destructor undoes its table changes too, as SQLite's schema statements
        // are transactional.
        m.apply(db);
        SQLite::Statement record(db,
                                 std::string("INSERT INTO ") + kMigrationTable + " (identifier) VALUES (?)");
        record.bind(1, m.identifier);
        record.exec();
        transaction.commit();
        // Added after the commit, so the list names just what is durable. With v1 to v5 recorded,
        // the result is v6 and v7.
        applied.push_back(m.identifier);
    }
    return applied;
}

std::vector<std::string> migrateTrafficDatabase(SQLite::Database& db) {
    const std::vector<Migration>& known = trafficMigrations();
    // A new file yields an empty list and passes, and all seven steps then run. A file that also
    // records "v8" stops here.
    for (const std::string& id : appliedMigrations(db)) {
        if (std::none_of(known.begin(), known.end(), [&](const Migration& m) { return m.identifier == id; }))
            throw NewerSchemaError(id);
    }
    return runMigrations(db, known);
}

} // namespace tarnwick::trafficdb
