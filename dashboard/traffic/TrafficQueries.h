#pragma once
// The statistics reads as blocking calls on one read-only connection; the reader runs them on its
// worker thread. Every value is bound; table names come from TrafficTable, never from text.
//
// A bucket row carries the end of its span: the 5-minute row T holds the raw seconds
// [T-300, T), the hourly row H the 5-minute rows T with H-3600 <= T < H, that is the raw seconds
// [H-3900, H-300). Window sums pick rows by the seconds they hold so that each raw second counts
// once: hourly rows up to S (the last one the window uses), 5-minute rows from where S stops up
// to the newest 5-minute row B, raw rows from B on. Edges read from hourly rows may move by up to
// five minutes.

#include "dashboard/traffic/TrafficStatsRecords.h"

#include <SQLiteCpp/Database.h>

#include <string>
#include <vector>

namespace tarnwick::dashboard::traffic {

// The times a read is evaluated at, taken once on the main thread.
struct Moment {
    std::int64_t now = 0;
    std::int64_t todayStart = 0;
    static Moment at(std::int64_t now);
};

// [start, end); no end: open towards the present.
struct Span {
    std::int64_t start = 0;
    std::optional<std::int64_t> end;
    static Span of(TimeWindow window, std::int64_t now);
};

// One read transaction over `db` while it lives: every read inside sees the file as it was at
// the first, whatever the tray app writes meanwhile. end() closes it (and throws as SQLite does);
// one not ended is rolled back.
class ReadSnapshot {
public:
    explicit ReadSnapshot(SQLite::Database& db);
    ~ReadSnapshot();
    ReadSnapshot(const ReadSnapshot&) = delete;
    ReadSnapshot& operator=(const ReadSnapshot&) = delete;
    void end();

private:
    SQLite::Database& db_;
    bool open_ = true;
};

// Whether "traffic_records", "traffic_5min" and "traffic_hourly" exist.
bool hasTrafficTables(SQLite::Database& db);

// One row per name with rows of `category` in the window; throws SQLite::Exception.
std::vector<WindowRow> fetchWindowTraffic(SQLite::Database& db, TimeWindow window, TrafficCategory category,
                                          const Span& span, const Moment& moment);

// upload + download of the "proxy" category in the window, from the window's one table.
std::int64_t fetchTotalTraffic(SQLite::Database& db, TimeWindow window, const Span& span);

// The "proxy" totals of the given local days, each read as a window sum (hourly rows, then the
// 5-minute rows after them, then the raw rows not rolled up yet). Today's total is the summary's
// today; an earlier day holds the seconds from five minutes before its midnight to five minutes
// before the next, as its hourly rows do.
std::vector<std::int64_t> fetchDayTotals(SQLite::Database& db, const std::vector<Span>& days,
                                         const Moment& moment);

RuleStats fetchRuleStats(SQLite::Database& db, TimeWindow window, const Span& span);
// Every rule hit still stored, each counted once.
RuleStats fetchTotalRuleStats(SQLite::Database& db);

// The located proxies that carried traffic in the window, by name.
QList<ProxyLocationRecord> fetchProxyLocations(SQLite::Database& db, TimeWindow window, const Span& span,
                                               const Moment& moment);
// Every located proxy, with its server's location where that is known, by name.
QList<ProxyLocationRecord> fetchAllProxyLocations(SQLite::Database& db);

// Empties the three rule tables in one transaction over a writable connection of its own, which
// never creates the file. False when the file is missing or any statement fails (nothing changes).
bool clearRuleStats(const std::string& path);

} // namespace tarnwick::dashboard::traffic
