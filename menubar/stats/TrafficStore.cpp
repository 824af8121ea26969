/*
 * Runs the SQL behind the traffic statistics: raw sample rows go in, are summed into five-minute
 * and then hourly buckets, and are deleted by age; beside them it keeps addresses and coordinates
 * of proxies and servers. Statements are borrowed from a cache keyed by their text and handed
 * back, reset, when the StatementCache::Use ends. Writes open an IMMEDIATE transaction, bind, run
 * and commit, so an exception before the commit rolls the whole call back. Five-minute roll-ups
 * must run before the hourly ones that read them. Location fetches list rows whose latitude is
 * NULL, and the update and mark methods change that state.
 */
#include "menubar/stats/TrafficStore.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>
#include <bit>
#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tarnwick::stats {

using trafficdb::kFiveMinuteSeconds;
using trafficdb::kHourSeconds;

namespace {

// An absent value is bound as SQL NULL through the one-argument bind, so it overwrites whatever
// the column held. The string is copied by SQLite here, unlike with bindNoCopy.
void bindOptional(SQLite::Statement& s, int index, const std::optional<std::string>& value) {
    if (value)
        s.bind(index, *value);
    else
        s.bind(index);
}

void bindOptional(SQLite::Statement& s, int index, const std::optional<double>& value) {
    if (value)
        s.bind(index, *value);
    else
        s.bind(index);
}

// The table a roll-up reads, the table it fills, and the bucket width in seconds. The names must
// match those written out in rollUpStatement for the same kind, because pendingWindows searches
// these tables while rollUpWindows runs that text.
struct RollUpTables {
    const char* source;
    const char* bucket;
    std::int64_t width;
};

RollUpTables tablesOf(RollUp kind) {
    using trafficdb::tableName;
    using trafficdb::TrafficTable;
    switch (kind) {
    case RollUp::trafficFiveMinutes:
        return {tableName(TrafficTable::trafficRaw), tableName(TrafficTable::traffic5min),
                kFiveMinuteSeconds};
    case RollUp::ruleFiveMinutes:
        return {tableName(TrafficTable::ruleRaw), tableName(TrafficTable::rule5min), kFiveMinuteSeconds};
    // The hourly kinds read the five-minute buckets, not the raw rows, so raw rows reach an hourly
    // bucket only through a five-minute roll-up.
    case RollUp::trafficHourly:
        return {tableName(TrafficTable::traffic5min), tableName(TrafficTable::trafficHourly), kHourSeconds};
    case RollUp::ruleHourly:
        return {tableName(TrafficTable::rule5min), tableName(TrafficTable::ruleHourly), kHourSeconds};
    }
    return {tableName(TrafficTable::trafficRaw), tableName(TrafficTable::traffic5min), kFiveMinuteSeconds};
}

// Binds one window to a rollUpStatement text: the first parameter is the stamp of the new rows,
// the other two the half-open range to sum. With windowStart 600 and bucketEnd 900, rows from 600
// to 899 are summed and stamped 900, while a row at exactly 900 belongs to the next window.
void runRollUp(SQLite::Statement& s, std::int64_t bucketEnd, std::int64_t windowStart) {
    s.bind(1, static_cast<int64_t>(bucketEnd));
    s.bind(2, static_cast<int64_t>(windowStart));
    s.bind(3, static_cast<int64_t>(bucketEnd));
    s.exec();
    // SQLite refuses new bindings on a statement that has been stepped and not reset, so the next
    // window in rollUpWindows depends on this.
    s.reset();
}

// Steps to the end of the result and converts each row while it is current; the columns are gone
// after the next step or reset, so a Record must hold its own data.
template <typename Record> std::vector<Record> readAll(SQLite::Statement& q) {
    std::vector<Record> rows;
    while (q.executeStep())
        rows.push_back(Record::fromRow(q));
    return rows;
}

} // namespace

StatementCache::Use::~Use() {
    // tryReset returns the error code instead of throwing. A reset after a failed step reports
    // that failure again, and a throw from a destructor during unwinding would end the program.
    s_.tryReset();
    try {
        // Clearing also drops the pointers left by bindNoCopy, which refer to the caller's strings
        // and may dangle once the call returns.
        s_.clearBindings();
    } catch (...) {
        // Never fails in SQLite; a kept statement is rebound before each use either way.
    }
}

// The text alone is the key, so one cache must serve one connection. Two overlapping uses of the
// same text would share a statement, and the end of the inner one would reset the outer one's
// read.
StatementCache::Use StatementCache::use(SQLite::Database& db, const std::string& sql) {
    std::unique_ptr<SQLite::Statement>& kept = statements_[sql];
    // If preparing throws, the empty slot stays in the map and the next use of that text tries
    // again.
    if (!kept)
        kept = std::make_unique<SQLite::Statement>(db, sql);
    return Use(*kept);
}

// The GROUP BY makes an empty window insert no row at all, where a bare SUM would give one row of
// NULLs. OR IGNORE leaves a row that already holds the same unique key as it is, so a repeated
// roll-up neither replaces it nor adds to it.
const char* TrafficStore::rollUpStatement(RollUp kind) {
    switch (kind) {
    case RollUp::trafficFiveMinutes:
        return "    INSERT OR IGNORE INTO traffic_5min (timestamp, category, name, upload, download)\n"
               "    SELECT ?, category, name, SUM(upload), SUM(download)\n"
               "    FROM traffic_records\n"
               "    WHERE timestamp >= ? AND timestamp < ?\n"
               "    GROUP BY category, name";
    case RollUp::ruleFiveMinutes:
        return "    INSERT OR IGNORE INTO rule_stats_5min (timestamp, ruleKey, count, upload, download)\n"
               "    SELECT ?, ruleKey, SUM(count), SUM(upload), SUM(download)\n"
               "    FROM rule_stats\n"
               "    WHERE timestamp >= ? AND timestamp < ?\n"
               "    GROUP BY ruleKey";
    case RollUp::trafficHourly:
        return "    INSERT OR IGNORE INTO traffic_hourly (timestamp, category, name, upload, download)\n"
               "    SELECT ?, category, name, SUM(upload), SUM(download)\n"
               "    FROM traffic_5min\n"
               "    WHERE timestamp >= ? AND timestamp < ?\n"
               "    GROUP BY category, name";
    case RollUp::ruleHourly:
        return "    INSERT OR IGNORE INTO rule_stats_hourly (timestamp, ruleKey, count, upload, download)\n"
               "    SELECT ?, ruleKey, SUM(count), SUM(upload), SUM(download)\n"
               "    FROM rule_stats_5min\n"
               "    WHERE timestamp >= ? AND timestamp < ?\n"
               "    GROUP BY ruleKey";
    }
    return "";
}

namespace {

// Rows without an id go in by statements of up to this many rows: one step of one statement for
// them instead of one per row. A power of two.
constexpr std::size_t kStoreRowsPerInsert = 64;

// "<head> VALUES (?, …), (?, …), …" for `rows` rows of `columns` values.
std::string multiRowInsertText(const char* head, int columns, std::size_t rows) {
    // The first placeholder is written here and the loop adds the other columns - 1, so 5 columns
    // give "(?, ?, ?, ?, ?)", repeated with commas for each row.
    std::string one = "(?";
    for (int c = 1; c < columns; ++c)
        one += ", ?";
    one += ')';
    std::string sql = std::string(head) + " VALUES ";
    for (std::size_t r = 0; r < rows; ++r) {
        if (r > 0)
            sql += ", ";
        sql += one;
    }
    return sql;
}

// The same, made once per statement: a sample's rows take about 150 of them, and building and
// hashing a text of a kilobyte and a half each time cost more than binding the rows.
const std::string& multiRowInsert(const char* head, int columns, std::size_t rows) {
    struct Texts {
        const char* head;
        int columns;
        std::string byPower[8]; // 1, 2, 4, … kStoreRowsPerInsert rows
    };
    // Eight slots cover the exponents 0 to 7, that is up to 128 rows. Raising the batch size past
    // that needs a larger array.
    static_assert(kStoreRowsPerInsert <= 1u << 7);
    // Two heads in use; a thread's own list, so no lock (the statistics thread is the only writer).
    static thread_local std::vector<std::unique_ptr<Texts>> known;
    Texts* texts = nullptr;
    for (const auto& t : known) {
        // Heads are compared by address, not by text. That is enough while each caller passes one
        // fixed literal; an equal text at another address would merely get an entry of its own.
        if (t->head == head && t->columns == columns)
            texts = t.get();
    }
    if (!texts) {
        // Each entry is allocated separately, so a text reference returned earlier stays valid
        // when the vector grows.
        known.push_back(std::make_unique<Texts>(Texts{head, columns, {}}));
        texts = known.back().get();
    }
    // Only the power-of-two row counts storeRecords uses have a slot.
    assert(std::has_single_bit(rows) && rows <= kStoreRowsPerInsert);
    // For a power of two the number of trailing zero bits is its exponent: 1 row uses slot 0, 8
    // rows slot 3, 64 rows slot 6.
    std::string& sql = texts->byPower[std::countr_zero(rows)];
    if (sql.empty())
        sql = multiRowInsertText(head, columns, rows);
    return sql;
}

// Each record in list order: without id inserted (consecutive ones together), with id
// overwriting that row. `bind(statement, firstIndex, record)` binds a record's `columns` values.
template <typename Record, typename Bind>
void storeRecords(SQLite::Database& db, StatementCache& statements, const std::vector<Record>& records,
                  const char* insertHead, const char* saveSql, int columns, Bind bind) {
    // Pointers into `records`, not copies, so the list must stay unchanged until the last flush.
    std::vector<const Record*> batch;
    batch.reserve(std::min(records.size(), kStoreRowsPerInsert));
    // Rows go in by statements of a power of two rows (64, then 32, 16, … for the rest), so that
    // a few kept statements serve samples of any size.
    const auto flush = [&] {
        std::size_t done = 0;
        while (done < batch.size()) {
            // Takes the largest power of two that still fits. A batch of 45 goes in as 32, 8, 4
            // and 1; since at least one row is left in each pass, the halving stops at 1 at the
            // latest.
            std::size_t rows = kStoreRowsPerInsert;
            while (rows > batch.size() - done)
                rows /= 2;
            // The use ends with each pass, so the statement is reset and its borrowed pointers are
            // dropped before the next size is chosen.
            const StatementCache::Use s = statements.use(db, multiRowInsert(insertHead, columns, rows));
            // SQLite numbers parameters from 1 across the whole statement: with 5 columns the
            // third row of a batch starts at 11, and 64 rows bind 320 values.
            int index = 1;
            for (std::size_t i = done; i < done + rows; ++i) {
                bind(*s, index, *batch[i]);
                index += columns;
            }
            s->exec();
            done += rows;
        }
        batch.clear();
    };
    for (const Record& r : records) {
        if (!r.id) {
            batch.push_back(&r);
            if (batch.size() == kStoreRowsPerInsert)
                flush();
            continue;
        }
        // Waiting rows must go in before the overwrite to keep list order. For a row without id,
        // one with id 7 and another without, this gives insert, overwrite, insert. With nothing
        // waiting, flush does nothing.
        flush();
        const StatementCache::Use save = statements.use(db, saveSql);
        save->bind(1, static_cast<int64_t>(*r.id));
        // The id takes parameter 1, so the record's own columns start at 2; `saveSql` therefore
        // has one parameter more than `columns`.
        bind(*save, 2, r);
        save->exec();
    }
    // Writes the rows collected since the last full batch or overwrite.
    flush();
}

// Binds in the column order of both statements in storeTraffic, starting at `i`. The name is not
// copied, so the record must outlive the execution.
void bindTraffic(SQLite::Statement& s, int i, const TrafficRecord& r) {
    s.bind(i, static_cast<int64_t>(r.timestamp));
    // Only a pointer is passed, without a length or a copy: the text must end with a zero byte and
    // remain in memory until the statement has run.
    s.bindNoCopy(i + 1, trafficdb::rawText(r.category).data());
    s.bindNoCopy(i + 2, r.name);
    s.bind(i + 3, static_cast<int64_t>(r.upload));
    s.bind(i + 4, static_cast<int64_t>(r.download));
}

// The counterpart for rule rows, in the column order of the statements in storeRules; `ruleKey` is
// borrowed from the record until the statement has run.
void bindRule(SQLite::Statement& s, int i, const RuleMatchRecord& r) {
    s.bind(i, static_cast<int64_t>(r.timestamp));
    s.bindNoCopy(i + 1, r.ruleKey);
    s.bind(i + 2, static_cast<int64_t>(r.count));
    s.bind(i + 3, static_cast<int64_t>(r.upload));
    s.bind(i + 4, static_cast<int64_t>(r.download));
}

// OR FAIL: a row that fails ends the statement without undoing the rows it wrote before; the
// caller's transaction rolls them all back. A statement of many rows that could undo itself would
// make SQLite keep a statement journal, a temporary file written with the old content of every
// page the statement touched, for each statement of every sample.
void storeTraffic(SQLite::Database& db, StatementCache& statements,
                  const std::vector<TrafficRecord>& records) {
    // The head's column list, the count 5 and the order in bindTraffic must change together. OR
    // REPLACE removes a row with the same id and inserts the new one, so an id not yet in the
    // table simply gets a row.
    storeRecords(db, statements, records,
                 "INSERT OR FAIL INTO traffic_records (timestamp, category, name, upload, download)",
                 "INSERT OR REPLACE INTO traffic_records (id, timestamp, category, name, upload, download) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 5, &bindTraffic);
}

void storeRules(SQLite::Database& db, StatementCache& statements,
                const std::vector<RuleMatchRecord>& records) {
    storeRecords(db, statements, records,
                 "INSERT OR FAIL INTO rule_stats (timestamp, ruleKey, count, upload, download)",
                 "INSERT OR REPLACE INTO rule_stats (id, timestamp, ruleKey, count, upload, download) "
                 "VALUES (?, ?, ?, ?, ?, ?)",
                 5, &bindRule);
}

} // namespace

void TrafficStore::insertTrafficRecords(const std::vector<TrafficRecord>& records) {
    if (records.empty())
        return;
    // IMMEDIATE asks for the write lock at once, so a busy database is reported before any row is
    // written. If storing throws, the transaction's destructor rolls back.
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    storeTraffic(db_, *statements_, records);
    transaction.commit();
}

void TrafficStore::insertRuleRecords(const std::vector<RuleMatchRecord>& records) {
    if (records.empty())
        return;
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    storeRules(db_, *statements_, records);
    transaction.commit();
}

void TrafficStore::insertSampleRows(const std::vector<TrafficRecord>& traffic,
                                    const std::vector<RuleMatchRecord>& rules) {
    if (traffic.empty() && rules.empty())
        return;
    // Calls the two store helpers directly, because the public insert methods open their own
    // transactions and SQLite does not allow a BEGIN inside another.
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    storeTraffic(db_, *statements_, traffic);
    storeRules(db_, *statements_, rules);
    transaction.commit();
}

void TrafficStore::rollUp(RollUp kind, std::int64_t bucketEnd, std::int64_t windowStart) {
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    // The borrowed statement is a temporary that ends with this line, hence before the commit.
    runRollUp(*prepared(rollUpStatement(kind)), bucketEnd, windowStart);
    transaction.commit();
}

// Resumes from the newest bucket written. A bucket is stamped with its end, which is also the
// start of the next window, so the search needs no offset. `latestEnd` should be a multiple of the
// width: with width 300 and latestEnd 1400, a row at 1390 would list window 1500, which is not
// over yet.
std::vector<std::int64_t> TrafficStore::pendingWindows(RollUp kind, std::int64_t latestEnd,
                                                       std::int64_t oldest) {
    const RollUpTables t = tablesOf(kind);
    std::int64_t from = oldest;
    {
        const StatementCache::Use last = prepared(std::string("SELECT MAX(timestamp) FROM ") + t.bucket);
        // MAX over an empty table still returns one row, holding NULL; `oldest` then remains the
        // start.
        if (last->executeStep() && !last->getColumn(0).isNull())
            from = std::max(from, static_cast<std::int64_t>(last->getColumn(0).getInt64()));
    }
    std::vector<std::int64_t> ends;
    if (from >= latestEnd)
        return ends;
    const std::string width = std::to_string(t.width);
    // Integer division rounds each timestamp down to its window start, and adding the width gives
    // the end. With width 300, rows at 910 and 1190 both give 1200, and DISTINCT lists it once.
    // The width is part of the text, so each kind keeps a single statement whatever the bounds
    // are.
    const StatementCache::Use q =
        prepared("SELECT DISTINCT timestamp / " + width + " * " + width + " + " + width + " AS bucket FROM " +
                 t.source + " WHERE timestamp >= ? AND timestamp < ? ORDER BY bucket");
    q->bind(1, static_cast<int64_t>(from));
    q->bind(2, static_cast<int64_t>(latestEnd));
    while (q->executeStep())
        ends.push_back(q->getColumn(0).getInt64());
    return ends;
}

void TrafficStore::rollUpWindows(RollUp kind, const std::vector<std::int64_t>& bucketEnds) {
    if (bucketEnds.empty())
        return;
    // Window starts are derived as end minus width, so the ends must be those pendingWindows
    // returns for the same kind. A window that contains `oldest` is summed in full, including rows
    // before `oldest`.
    const std::int64_t width = tablesOf(kind).width;
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    const StatementCache::Use s = prepared(rollUpStatement(kind));
    for (std::int64_t end : bucketEnds)
        runRollUp(*s, end, end - width);
    transaction.commit();
}

int TrafficStore::deleteBefore(const char* table, std::int64_t before) {
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    int n = 0;
    {
        // A table name cannot be a bound parameter, so it becomes part of the text and must be one
        // of the program's own table names. The comparison is strict: a row stamped exactly
        // `before` stays.
        const StatementCache::Use s = prepared(std::string("DELETE FROM ") + table + " WHERE timestamp < ?");
        s->bind(1, static_cast<int64_t>(before));
        n = s->exec();
    }
    transaction.commit();
    return n;
}

std::optional<std::int64_t> TrafficStore::latestSampleTime() {
    const StatementCache::Use q = prepared("SELECT MAX(timestamp) FROM traffic_records");
    // An empty table yields a row with NULL rather than no row, so both cases are checked.
    if (!q->executeStep() || q->getColumn(0).isNull())
        return std::nullopt;
    return q->getColumn(0).getInt64();
}

// Compares each address with the stored one and writes only on a difference, so an unchanged proxy
// keeps its coordinates and its updatedAt. If a name occurs twice, the second pass sees what the
// first wrote and the later address wins.
void TrafficStore::upsertProxyLocations(const RemoteAddressMap& remoteIPs, std::int64_t updatedAt) {
    if (remoteIPs.empty())
        return;
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    {
        const StatementCache::Use read = prepared("SELECT remoteIP FROM proxy_locations WHERE name = ?");
        const StatementCache::Use insert =
            prepared("    INSERT INTO proxy_locations (name, remoteIP, updatedAt)\n    VALUES (?, ?, ?)");
        // The old coordinates, country and city belonged to the old address. Setting them to NULL
        // makes the row eligible for fetchUnlocatedProxies again, even after
        // markProxiesUnlocatable; the server column is not touched.
        const StatementCache::Use update =
            prepared("    UPDATE proxy_locations\n"
                     "    SET remoteIP = ?, latitude = NULL, longitude = NULL, "
                     "country = NULL, city = NULL, updatedAt = ?\n"
                     "    WHERE name = ?");
        for (const auto& [name, address] : remoteIPs) {
            read->bindNoCopy(1, name);
            std::optional<std::string> stored;
            if (read->executeStep())
                stored = read->getColumn(0).getString();
            // Ends the read before the same table is written and allows the next name to be bound.
            // `stored` is a copy, so it survives the reset.
            read->reset();
            if (!stored) {
                insert->bindNoCopy(1, name);
                insert->bindNoCopy(2, address);
                insert->bind(3, static_cast<int64_t>(updatedAt));
                insert->exec();
                insert->reset();
            } else if (*stored != address) {
                update->bindNoCopy(1, address);
                update->bind(2, static_cast<int64_t>(updatedAt));
                update->bindNoCopy(3, name);
                update->exec();
                update->reset();
            }
        }
    }
    transaction.commit();
}

namespace {

// On a known name just the server changes; address, coordinates and updatedAt stay. A new row
// starts with an empty address, which fetchUnlocatedProxies passes over.
const char* const kSetProxyServer = "    INSERT INTO proxy_locations (name, remoteIP, server, updatedAt)\n"
                                    "    VALUES (?, '', ?, ?)\n"
                                    "    ON CONFLICT(name) DO UPDATE SET server = excluded.server";
const char* const kFetchServerLocation = "SELECT * FROM server_locations WHERE server = ?";
// A conflict overwrites every column but the key, so a location saved without coordinates clears
// those stored before.
const char* const kSaveServerLocation =
    "INSERT INTO server_locations (server, resolvedIP, latitude, longitude, country, city, "
    "updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT(server) DO UPDATE SET "
    "resolvedIP = excluded.resolvedIP, latitude = excluded.latitude, "
    "longitude = excluded.longitude, country = excluded.country, city = excluded.city, "
    "updatedAt = excluded.updatedAt";
// Has the same parameter order as kUpdateServerLocation, with the key last, so that
// bindLocationUpdate serves both.
const char* const kUpdateProxyLocation =
    "    UPDATE proxy_locations\n"
    "    SET latitude = ?, longitude = ?, country = ?, city = ?, updatedAt = ?\n"
    "    WHERE name = ?";
const char* const kUpdateServerLocation =
    "    UPDATE server_locations\n"
    "    SET latitude = ?, longitude = ?, country = ?, city = ?, updatedAt = ?\n"
    "    WHERE server = ?";

void bindProxyServer(SQLite::Statement& s, const std::string& name, const std::string& server,
                     std::int64_t now) {
    s.bindNoCopy(1, name);
    s.bindNoCopy(2, server);
    s.bind(3, static_cast<int64_t>(now));
}

// The indexes follow the column list of kSaveServerLocation. The server text is borrowed from `l`,
// which must live until the statement has run.
void bindServerLocation(SQLite::Statement& s, const ServerLocation& l) {
    s.bindNoCopy(1, l.server);
    bindOptional(s, 2, l.resolvedIP);
    bindOptional(s, 3, l.latitude);
    bindOptional(s, 4, l.longitude);
    bindOptional(s, 5, l.country);
    bindOptional(s, 6, l.city);
    s.bind(7, static_cast<int64_t>(l.updatedAt));
}

// Always binds all four location values: an absent one erases what the row had instead of leaving
// it.
void bindLocationUpdate(SQLite::Statement& s, const std::string& key, std::optional<double> latitude,
                        std::optional<double> longitude, const std::optional<std::string>& country,
                        const std::optional<std::string>& city, std::int64_t now) {
    bindOptional(s, 1, latitude);
    bindOptional(s, 2, longitude);
    bindOptional(s, 3, country);
    bindOptional(s, 4, city);
    s.bind(5, static_cast<int64_t>(now));
    s.bindNoCopy(6, key);
}

} // namespace

void TrafficStore::setProxyServer(const std::string& name, const std::string& server, std::int64_t now) {
    // The temporary list lives until the call returns, which covers the pointers bound from it.
    setProxyServers({{name, server}}, now);
}

void TrafficStore::setProxyServers(const ProxyServerList& entries, std::int64_t now) {
    if (entries.empty())
        return;
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    {
        const StatementCache::Use s = prepared(kSetProxyServer);
        for (const auto& [name, server] : entries) {
            // A name listed twice ends up with its last server, since the second insert meets the
            // conflict clause.
            bindProxyServer(*s, name, server, now);
            s->exec();
            s->reset();
        }
    }
    transaction.commit();
}

// A lone SELECT needs no explicit transaction. The row is converted before `q` ends and resets the
// statement.
std::optional<ServerLocation> TrafficStore::fetchServerLocation(const std::string& server) {
    const StatementCache::Use q = prepared(kFetchServerLocation);
    q->bindNoCopy(1, server);
    if (!q->executeStep())
        return std::nullopt;
    return ServerLocation::fromRow(*q);
}

// The result runs parallel to `servers`: entry i answers servers[i], with nullopt where no row
// exists, and a repeated server gets a repeated answer.
std::vector<std::optional<ServerLocation>>
TrafficStore::fetchServerLocations(const std::vector<std::string>& servers) {
    std::vector<std::optional<ServerLocation>> rows;
    rows.reserve(servers.size());
    // One read transaction: one snapshot and one lock for all of them.
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::DEFERRED);
    {
        const StatementCache::Use q = prepared(kFetchServerLocation);
        for (const std::string& server : servers) {
            q->bindNoCopy(1, server);
            // The row must be converted before the reset below, which invalidates its columns.
            rows.push_back(q->executeStep() ? std::optional<ServerLocation>(ServerLocation::fromRow(*q))
                                            : std::nullopt);
            q->reset();
        }
    }
    transaction.commit();
    return rows;
}

void TrafficStore::saveServerLocation(const ServerLocation& l) {
    saveServerLocations({l});
}

void TrafficStore::saveServerLocations(const std::vector<ServerLocation>& locations) {
    if (locations.empty())
        return;
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    {
        // The inner scope hands the statement back before the commit; should a row fail, the rows
        // saved before it are rolled back too.
        const StatementCache::Use s = prepared(kSaveServerLocation);
        for (const ServerLocation& l : locations) {
            bindServerLocation(*s, l);
            s->exec();
            s->reset();
        }
    }
    transaction.commit();
}

// Least recently written first, so that rows the service just tried give way to the others.
std::vector<ProxyLocation> TrafficStore::fetchUnlocatedProxies(int limit, std::int64_t answeredSince) {
    // Proxies with a server are left out, as their place is looked up through server_locations.
    // With answeredSince 1000, a row that has a country but no latitude is skipped when updated at
    // 1200 and listed when updated at 900; one with neither country nor city is listed at either
    // time.
    const StatementCache::Use q =
        prepared("SELECT * FROM proxy_locations WHERE latitude IS NULL AND remoteIP IS NOT NULL AND "
                 "remoteIP != '' AND (server IS NULL OR server = '') AND NOT ((country IS NOT NULL OR "
                 "city IS NOT NULL) AND updatedAt >= ?) ORDER BY updatedAt LIMIT ?");
    q->bind(1, static_cast<int64_t>(answeredSince));
    // SQLite treats a negative LIMIT as no limit, and 0 returns no rows.
    q->bind(2, limit);
    return readAll<ProxyLocation>(*q);
}

// Applies the same rule on earlier answers, but does not ask for a resolved address, so servers
// still without one are listed too.
std::vector<ServerLocation> TrafficStore::fetchUnlocatedServers(int limit, std::int64_t answeredSince) {
    const StatementCache::Use q =
        prepared("SELECT * FROM server_locations WHERE latitude IS NULL AND NOT ((country IS NOT NULL "
                 "OR city IS NOT NULL) AND updatedAt >= ?) ORDER BY updatedAt LIMIT ?");
    q->bind(1, static_cast<int64_t>(answeredSince));
    q->bind(2, limit);
    return readAll<ServerLocation>(*q);
}

namespace {

// Shared by fetchServersToLocate and hasServersToLocate so that their conditions cannot drift
// apart. The join keeps only servers that some proxy row still names.
const char* const kServersToLocateFromWhere =
    "    FROM server_locations sl\n"
    "    INNER JOIN proxy_locations pl ON sl.server = pl.server\n"
    "    WHERE sl.latitude IS NULL AND sl.resolvedIP IS NOT NULL AND sl.resolvedIP != ''\n"
    "    AND NOT ((sl.country IS NOT NULL OR sl.city IS NOT NULL) AND sl.updatedAt >= ?)";

} // namespace

std::vector<ServerLocation> TrafficStore::fetchServersToLocate(std::int64_t answeredSince) {
    // Two proxies on one server make the join return that server twice; DISTINCT reduces it to one
    // row.
    const StatementCache::Use q =
        prepared(std::string("    SELECT DISTINCT sl.*\n") + kServersToLocateFromWhere);
    q->bind(1, static_cast<int64_t>(answeredSince));
    return readAll<ServerLocation>(*q);
}

bool TrafficStore::hasServersToLocate(std::int64_t answeredSince) {
    const StatementCache::Use q =
        prepared(std::string("    SELECT 1\n") + kServersToLocateFromWhere + " LIMIT 1");
    q->bind(1, static_cast<int64_t>(answeredSince));
    // True as soon as one row is found. The read is left unfinished here, and the end of `q`
    // resets it.
    return q->executeStep();
}

// An UPDATE alone: a name without a row changes nothing and raises no error. Writing a country or
// city without coordinates leaves latitude NULL, and fetchUnlocatedProxies then skips the row
// until `answeredSince` passes `now`.
void TrafficStore::updateProxyLocation(const std::string& name, std::optional<double> latitude,
                                       std::optional<double> longitude,
                                       const std::optional<std::string>& country,
                                       const std::optional<std::string>& city, std::int64_t now) {
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    {
        const StatementCache::Use s = prepared(kUpdateProxyLocation);
        bindLocationUpdate(*s, name, latitude, longitude, country, city, now);
        s->exec();
    }
    transaction.commit();
}

// Works as updateProxyLocation does, on server_locations; a server must have been saved before for
// this to have an effect.
void TrafficStore::updateServerLocation(const std::string& server, std::optional<double> latitude,
                                        std::optional<double> longitude,
                                        const std::optional<std::string>& country,
                                        const std::optional<std::string>& city, std::int64_t now) {
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    {
        const StatementCache::Use s = prepared(kUpdateServerLocation);
        bindLocationUpdate(*s, server, latitude, longitude, country, city, now);
        s->exec();
    }
    transaction.commit();
}

void TrafficStore::markProxiesUnlocatable(const std::vector<std::string>& names, std::int64_t now) {
    if (names.empty())
        return;
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    {
        const StatementCache::Use s = prepared(kUpdateProxyLocation);
        for (const std::string& name : names) {
            // Zero is a value, not NULL, so the `latitude IS NULL` test no longer matches and the
            // row leaves the lookup list. A changed address in upsertProxyLocations sets it back
            // to NULL.
            bindLocationUpdate(*s, name, 0.0, 0.0, std::nullopt, std::nullopt, now);
            s->exec();
            s->reset();
        }
    }
    transaction.commit();
}

void TrafficStore::markServersUnlocatable(const std::vector<std::string>& servers, std::int64_t now) {
    if (servers.empty())
        return;
    SQLite::Transaction transaction(db_, SQLite::TransactionBehavior::IMMEDIATE);
    {
        const StatementCache::Use s = prepared(kUpdateServerLocation);
        for (const std::string& server : servers) {
            // The zeros take the server out of both server lookups. They last until another write
            // replaces them, such as saveServerLocations with absent coordinates.
            bindLocationUpdate(*s, server, 0.0, 0.0, std::nullopt, std::nullopt, now);
            s->exec();
            s->reset();
        }
    }
    transaction.commit();
}

} // namespace tarnwick::stats
