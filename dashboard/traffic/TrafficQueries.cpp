/*
 * Builds and runs the SQL behind the dashboard's figures over tables of three grains: raw rows,
 * 5-minute sums and hourly sums. For windows that span grains, newestStamp finds how far the
 * roll-ups have come, planWindow splits the span so that no second is read from two tables, and
 * planRowsSql with bindPlan turn the split into one statement. Simpler reads pick a single table
 * and take their bounds from spanCondition. The functions hold no state of their own, and apart
 * from clearRuleStats they read through the connection they are given; a caller that needs several
 * reads to agree wraps them in ReadSnapshot.
 */
#include "dashboard/traffic/TrafficQueries.h"

#include "common/error/Error.h"
#include "common/log/ReportSink.h"
#include "common/trafficdb/TrafficDbConnection.h"

#include <SQLiteCpp/Column.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>

#include <algorithm>

namespace tarnwick::dashboard::traffic {

using trafficdb::kFiveMinuteSeconds;
using trafficdb::tableName;
using trafficdb::TrafficTable;

// todayStart uses the system's time zone, as Span::of does, so both agree on where a day begins.
Moment Moment::at(std::int64_t now) {
    return {now, localDayStart(now)};
}

// The end is empty for windows that run up to the present; lastMonth is the one that has it.
Span Span::of(TimeWindow window, std::int64_t now) {
    return {startTimestamp(window, now), endTimestamp(window, now)};
}

namespace {

// Values bound in statement order.
using Bindings = std::vector<std::int64_t>;

bool isMinuteWindow(TimeWindow w) {
    return w == TimeWindow::minutes5 || w == TimeWindow::minutes15 || w == TimeWindow::minutes30;
}

// The newest stamp of `table` (for `category` when given) at or below `limit` when given.
std::optional<std::int64_t> newestStamp(SQLite::Database& db, TrafficTable table, const std::string* category,
                                        std::optional<std::int64_t> limit) {
    std::string sql = std::string("SELECT MAX(timestamp) FROM ") + tableName(table);
    if (category || limit)
        sql += " WHERE ";
    if (category)
        sql += "category = ?";
    if (category && limit)
        sql += " AND ";
    if (limit)
        sql += "timestamp <= ?";
    // The placeholders appear as category, then limit. The binds below use the same two tests in
    // the same order, so a lone limit gets index 1.
    SQLite::Statement q(db, sql);
    int i = 1;
    if (category)
        q.bind(i++, *category);
    if (limit)
        q.bind(i++, static_cast<int64_t>(*limit));
    // MAX over no rows still returns one row holding NULL, so an empty table shows up in the
    // isNull test and not as a missing row.
    if (!q.executeStep() || q.getColumn(0).isNull())
        return std::nullopt;
    return q.getColumn(0).getInt64();
}

// The rows a window sum reads from each table, as (lower, upper) stamp bounds.
struct Plan {
    // Hourly rows lower < H <= upper.
    std::optional<std::pair<std::int64_t, std::int64_t>> hourly;
    // 5-minute rows lower < T <= upper.
    std::optional<std::pair<std::int64_t, std::int64_t>> fiveMinute;
    // Raw rows lower <= t, and t < end when the window has one.
    std::optional<std::int64_t> rawFrom;
    // Set together with rawFrom, and empty when the window runs up to the present.
    std::optional<std::int64_t> rawBefore;
};

// S: the last hourly stamp used; B: the newest 5-minute stamp.
Plan planWindow(const Span& span, std::optional<std::int64_t> S, std::optional<std::int64_t> B) {
    // An hourly row stamped H holds seconds up to H - 300, a 5-minute row stamped T those up to T.
    // With start 0, no end, S = 7500 and B = 9000, the hourly part is 300 < H <= 7500, the
    // 5-minute part 7200 < T <= 9000 and the raw part t >= 9000: the parts meet at 7200 and 9000
    // without gap or overlap.
    Plan plan;
    const std::int64_t a = span.start;
    // An S at or below start + 300 holds nothing but seconds before the window, so the hourly part
    // is left out.
    if (S && *S > a + kFiveMinuteSeconds)
        plan.hourly = std::pair{a + kFiveMinuteSeconds, *S};
    // The hourly rows end at S - 300, and the 5-minute rows take over there. max keeps an old S
    // from pulling the lower bound in front of the window.
    const std::int64_t fiveFrom = S ? std::max(a, *S - kFiveMinuteSeconds) : a;
    if (B) {
        // Rows past the window's end must not count. When B lies beyond the end, the 5-minute rows
        // fill the rest of the window and the raw part below drops out.
        const std::int64_t fiveTo = span.end ? std::min(*span.end, *B) : *B;
        if (fiveTo > fiveFrom)
            plan.fiveMinute = std::pair{fiveFrom, fiveTo};
    }
    // Without any 5-minute row the raw rows take over directly from the hourly ones. With one they
    // start at B, but not before fiveFrom, since the hourly rows may already reach further than B.
    std::int64_t rawFrom = fiveFrom;
    if (B)
        rawFrom = std::max(rawFrom, *B);
    if (!span.end || rawFrom < *span.end) {
        plan.rawFrom = rawFrom;
        plan.rawBefore = span.end;
    }
    return plan;
}

// Finds columns by name, so the statement must call them name, upload and download; the grouped
// queries alias their sums for this. A NULL sum reads as 0.
std::vector<WindowRow> readWindowRows(SQLite::Statement& q) {
    std::vector<WindowRow> rows;
    while (q.executeStep()) {
        WindowRow row;
        row.name = QString::fromStdString(q.getColumn("name").getString());
        row.upload = q.getColumn("upload").getInt64();
        row.download = q.getColumn("download").getInt64();
        rows.push_back(std::move(row));
    }
    return rows;
}

// The rows of `plan`, one SELECT of name, upload and download per table joined by UNION ALL;
// empty when the plan reads nothing.
std::string planRowsSql(const Plan& plan) {
    // The order hourly, 5-minute, raw is shared with bindPlan, which numbers its values by it. A
    // part or condition changed here has to change there too.
    std::vector<std::string> parts;
    if (plan.hourly) {
        parts.push_back("SELECT name, upload, download FROM traffic_hourly\n"
                        "    WHERE category = ? AND timestamp > ? AND timestamp <= ?");
    }
    if (plan.fiveMinute) {
        parts.push_back("SELECT name, upload, download FROM traffic_5min\n"
                        "    WHERE category = ? AND timestamp > ? AND timestamp <= ?");
    }
    if (plan.rawFrom) {
        parts.push_back(plan.rawBefore ? "SELECT name, upload, download FROM traffic_records\n"
                                         "    WHERE category = ? AND timestamp >= ? AND timestamp < ?"
                                       : "SELECT name, upload, download FROM traffic_records\n"
                                         "    WHERE category = ? AND timestamp >= ?");
    }
    std::string sql;
    // UNION ALL keeps equal rows. A plain UNION would merge two rows of name A with 5 up and 5
    // down into one, and the sum would be 5 instead of 10.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            sql += "\n    UNION ALL\n    ";
        sql += parts[i];
    }
    return sql;
}

// Binds the values of planRowsSql(plan) in its order.
void bindPlan(SQLite::Statement& q, const Plan& plan, const std::string& category) {
    // Runs through the whole statement, because a part that is absent shifts the numbers of those
    // after it. With hourly missing, the 5-minute category is parameter 1.
    int i = 1;
    if (plan.hourly) {
        q.bind(i++, category);
        q.bind(i++, static_cast<int64_t>(plan.hourly->first));
        q.bind(i++, static_cast<int64_t>(plan.hourly->second));
    }
    if (plan.fiveMinute) {
        q.bind(i++, category);
        q.bind(i++, static_cast<int64_t>(plan.fiveMinute->first));
        q.bind(i++, static_cast<int64_t>(plan.fiveMinute->second));
    }
    if (plan.rawFrom) {
        q.bind(i++, category);
        q.bind(i++, static_cast<int64_t>(*plan.rawFrom));
        if (plan.rawBefore)
            q.bind(i++, static_cast<int64_t>(*plan.rawBefore));
    }
}

} // namespace

ReadSnapshot::ReadSnapshot(SQLite::Database& db)
    : db_(db) {
    // DEFERRED takes no lock yet; the snapshot begins with the first SELECT that follows, and
    // later ones see the same state.
    db_.exec("BEGIN DEFERRED");
}

ReadSnapshot::~ReadSnapshot() {
    // Only after a failed read, which has thrown already: nothing was written to keep.
    if (open_)
        db_.tryExec("ROLLBACK");
}

void ReadSnapshot::end() {
    // open_ is cleared after the COMMIT, so if that throws the destructor still rolls back.
    db_.exec("COMMIT");
    open_ = false;
}

// Looks for the three traffic tables alone. Rule and location tables are not required, so a
// database without them still counts as ready.
bool hasTrafficTables(SQLite::Database& db) {
    SQLite::Statement q(db, "SELECT name FROM sqlite_master WHERE type='table'");
    bool raw = false, five = false, hourly = false;
    while (q.executeStep()) {
        const std::string name = q.getColumn(0).getString();
        raw = raw || name == tableName(TrafficTable::trafficRaw);
        five = five || name == tableName(TrafficTable::traffic5min);
        hourly = hourly || name == tableName(TrafficTable::trafficHourly);
    }
    return raw && five && hourly;
}

// Sums upload and download by name for one category. Minute windows read raw rows directly; the
// others combine tables through a plan, so that traffic not rolled up yet is included.
std::vector<WindowRow> fetchWindowTraffic(SQLite::Database& db, TimeWindow window, TrafficCategory category,
                                          const Span& span, const Moment& moment) {
    const std::string cat(trafficdb::rawText(category));
    // These windows run up to the present, so the start is the one bound needed. Raw rows are used
    // because a 5-minute sum could straddle the start of so short a span.
    if (isMinuteWindow(window)) {
        SQLite::Statement q(db, "SELECT name, SUM(upload) AS upload, SUM(download) AS download\n"
                                "FROM traffic_records\n"
                                "WHERE category = ? AND timestamp >= ?\n"
                                "GROUP BY name");
        q.bind(1, cat);
        q.bind(2, static_cast<int64_t>(span.start));
        return readWindowRows(q);
    }
    // Left empty, it makes planWindow skip the hourly part and begin with 5-minute rows at the
    // window's start.
    std::optional<std::int64_t> S;
    switch (window) {
    case TimeWindow::thisMonth:
        // The latest stamp allowed holds the hour that ends at midnight: for a todayStart of
        // 864000 that is 864300. Today itself then comes from the finer tables.
        S = newestStamp(db, TrafficTable::trafficHourly, &cat, moment.todayStart + kFiveMinuteSeconds);
        break;
    case TimeWindow::lastMonth:
        // Same shift at the month's end. Once the hourly table reaches end + 300, the plan needs
        // no 5-minute or raw rows at all.
        S = newestStamp(db, TrafficTable::trafficHourly, &cat,
                        (span.end ? *span.end : moment.todayStart) + kFiveMinuteSeconds);
        break;
    case TimeWindow::total:
        S = newestStamp(db, TrafficTable::trafficHourly, &cat, std::nullopt);
        break;
    default:
        break; // today and the hour windows lie inside the 5-minute table's week
    }
    // Not limited by the window, since planWindow clips it to the end. It is taken for this
    // category, because another category's newer stamp would hide raw rows that are not rolled up
    // yet.
    const std::optional<std::int64_t> B = newestStamp(db, TrafficTable::traffic5min, &cat, std::nullopt);
    const Plan plan = planWindow(span, S, B);
    const std::string rows = planRowsSql(plan);
    // A span whose end does not lie after its start can leave nothing to read, and an empty
    // subquery would be a syntax error.
    if (rows.empty())
        return {};
    SQLite::Statement q(db, "SELECT name, SUM(upload) AS upload, SUM(download) AS download\nFROM (\n    " +
                                rows + "\n)\nGROUP BY name");
    bindPlan(q, plan, cat);
    return readWindowRows(q);
}

namespace {

// The one table a single-table read of the window uses.
TrafficTable singleTableOf(TimeWindow window, bool rules) {
    // The switch has no default, so the three long windows leave it by break and get the hourly
    // table below.
    switch (window) {
    case TimeWindow::today:
    case TimeWindow::hours6:
    case TimeWindow::hours12:
    case TimeWindow::hours24:
        return rules ? TrafficTable::rule5min : TrafficTable::traffic5min;
    case TimeWindow::minutes5:
    case TimeWindow::minutes15:
    case TimeWindow::minutes30:
        return rules ? TrafficTable::ruleRaw : TrafficTable::trafficRaw;
    case TimeWindow::total:
    case TimeWindow::thisMonth:
    case TimeWindow::lastMonth:
        break;
    }
    return rules ? TrafficTable::ruleHourly : TrafficTable::trafficHourly;
}

bool isRaw(TrafficTable t) {
    return t == TrafficTable::trafficRaw || t == TrafficTable::ruleRaw;
}
bool isHourly(TrafficTable t) {
    return t == TrafficTable::trafficHourly || t == TrafficTable::ruleHourly;
}

// The stamp condition that selects the rows of `table` holding the seconds [start, end):
// raw start <= t < end, 5-minute start < T <= end, hourly start+300 < H <= end+300.
struct SpanCondition {
    std::string text;
    // One value for each "?" in text, in the same order; callers append their own conditions
    // without parameters.
    Bindings values;
};

// Without an end the condition is a lower bound alone.
SpanCondition spanCondition(TrafficTable table, const Span& span) {
    SpanCondition c;
    if (isRaw(table)) {
        c.text = "timestamp >= ?";
        c.values.push_back(span.start);
        if (span.end) {
            c.text += " AND timestamp < ?";
            c.values.push_back(*span.end);
        }
        return c;
    }
    // For start 1000000 and end 2000000 the hourly condition is H > 1000300 and H <= 2000300,
    // while the 5-minute one uses the two bounds unshifted.
    const std::int64_t shift = isHourly(table) ? kFiveMinuteSeconds : 0;
    c.text = "timestamp > ?";
    c.values.push_back(span.start + shift);
    if (span.end) {
        c.text += " AND timestamp <= ?";
        c.values.push_back(*span.end + shift);
    }
    return c;
}

// Reads one table and adds nothing from finer ones, so traffic that has not been rolled up into it
// is not part of the result. COALESCE turns the NULL sum of no rows into 0.
std::int64_t proxyTotalOver(SQLite::Database& db, TrafficTable table, const Span& span) {
    const SpanCondition c = spanCondition(table, span);
    SQLite::Statement q(db, std::string("SELECT COALESCE(SUM(upload + download), 0) AS total\nFROM ") +
                                tableName(table) + "\nWHERE " + c.text + "\n  AND category = 'proxy'");
    for (std::size_t i = 0; i < c.values.size(); ++i)
        q.bind(static_cast<int>(i + 1), static_cast<int64_t>(c.values[i]));
    if (!q.executeStep())
        return 0;
    return q.getColumn(0).getInt64();
}

// Adds each row's count to its key; a NULL count leaves the key alone.
void addRuleCounts(SQLite::Statement& q, RuleStats& stats) {
    while (q.executeStep()) {
        const QString key = QString::fromStdString(q.getColumn("ruleKey").getString());
        SQLite::Column count = q.getColumn("count");
        if (count.isNull())
            continue;
        // Creates the entry at zero when the key is new. Adding instead of assigning lets
        // fetchTotalRuleStats pass several tables through the same map.
        std::int64_t& entry = stats[key];
        entry = saturatingAdd(entry, count.getInt64());
    }
}

} // namespace

// Covers the proxy category. Because it reads a single table, it can be lower than the sum of
// fetchWindowTraffic for the same window while newer rows wait for their roll-up.
std::int64_t fetchTotalTraffic(SQLite::Database& db, TimeWindow window, const Span& span) {
    return proxyTotalOver(db, singleTableOf(window, false), span);
}

// Returns one total per span in the order given, with 0 for a day without rows; the caller matches
// them by index.
std::vector<std::int64_t> fetchDayTotals(SQLite::Database& db, const std::vector<Span>& days,
                                         const Moment& moment) {
    const std::string cat(trafficdb::rawText(TrafficCategory::proxy));
    // Read once for all days: it depends on the category, not on the day.
    const std::optional<std::int64_t> B = newestStamp(db, TrafficTable::traffic5min, &cat, std::nullopt);
    std::vector<std::int64_t> totals;
    totals.reserve(days.size());
    for (const Span& day : days) {
        // Today starts at midnight, as the summary's today: 5-minute rows and the raw rows not
        // rolled up yet. An earlier day is the seconds its hourly rows hold, five minutes before
        // its midnight to five minutes before the next, so that days never overlap; where the
        // hourly roll-up has not reached yet, its 5-minute and raw rows stand in.
        const bool today = day.start >= moment.todayStart;
        const std::int64_t end = day.end.value_or(moment.now);
        // For a day from 86400 to 172800 this gives the seconds 86100 to 172500. planWindow adds
        // the five minutes back for hourly stamps, so the day's hourly rows are those with 86400 <
        // H <= 172800.
        const Span seconds = today ? day : Span{day.start - kFiveMinuteSeconds, end - kFiveMinuteSeconds};
        // For today the cap at midnight keeps S at or below the start, so no hourly row is used.
        // For an earlier day with S at its end the hourly rows cover everything; with S an hour
        // short, finer rows fill that last hour.
        const std::optional<std::int64_t> S =
            newestStamp(db, TrafficTable::trafficHourly, &cat, today ? moment.todayStart : end);
        const Plan plan = planWindow(seconds, S, B);
        const std::string rows = planRowsSql(plan);
        if (rows.empty()) {
            totals.push_back(0);
            continue;
        }
        SQLite::Statement q(db, "SELECT COALESCE(SUM(upload + download), 0) AS total\nFROM (\n    " + rows +
                                    "\n)");
        bindPlan(q, plan, cat);
        totals.push_back(q.executeStep() ? q.getColumn(0).getInt64() : 0);
    }
    return totals;
}

// Windows other than total read one table chosen by their length, and total combines all three. A
// rule with no counted row in the window is absent from the map instead of listed with zero.
RuleStats fetchRuleStats(SQLite::Database& db, TimeWindow window, const Span& span) {
    if (window == TimeWindow::total)
        return fetchTotalRuleStats(db);
    const TrafficTable table = singleTableOf(window, true);
    const SpanCondition c = spanCondition(table, span);
    SQLite::Statement q(db, std::string("SELECT ruleKey, SUM(count) AS count\nFROM ") + tableName(table) +
                                "\nWHERE " + c.text + "\nGROUP BY ruleKey");
    for (std::size_t i = 0; i < c.values.size(); ++i)
        q.bind(static_cast<int>(i + 1), static_cast<int64_t>(c.values[i]));
    RuleStats stats;
    addRuleCounts(q, stats);
    return stats;
}

// Joins the three rule tables at S - 300 and at B in the way planWindow splits traffic, but runs
// one SELECT per table and adds the results in the map.
RuleStats fetchTotalRuleStats(SQLite::Database& db) {
    const std::optional<std::int64_t> S = newestStamp(db, TrafficTable::ruleHourly, nullptr, std::nullopt);
    const std::optional<std::int64_t> B = newestStamp(db, TrafficTable::rule5min, nullptr, std::nullopt);
    // Start 0 without an end means a raw part is planned in every case; with S = 7500 and B = 9000
    // the 5-minute rows begin after 7200 and the raw rows at 9000.
    const Plan plan = planWindow(Span{0, std::nullopt}, S, B);
    RuleStats stats;
    if (S) {
        // Every hourly row: the window starts before any of them.
        SQLite::Statement q(db, "SELECT ruleKey, SUM(count) AS count\nFROM rule_stats_hourly\n"
                                "WHERE timestamp <= ?\nGROUP BY ruleKey");
        q.bind(1, static_cast<int64_t>(*S));
        addRuleCounts(q, stats);
    }
    if (plan.fiveMinute) {
        SQLite::Statement q(db, "SELECT ruleKey, SUM(count) AS count\nFROM rule_stats_5min\n"
                                "WHERE timestamp > ? AND timestamp <= ?\nGROUP BY ruleKey");
        q.bind(1, static_cast<int64_t>(plan.fiveMinute->first));
        q.bind(2, static_cast<int64_t>(plan.fiveMinute->second));
        addRuleCounts(q, stats);
    }
    if (plan.rawFrom) {
        SQLite::Statement q(db, "SELECT ruleKey, SUM(count) AS count\nFROM rule_stats\n"
                                "WHERE timestamp >= ?\nGROUP BY ruleKey");
        q.bind(1, static_cast<int64_t>(*plan.rawFrom));
        addRuleCounts(q, stats);
    }
    return stats;
}

namespace {

// Keeps NULL apart from an empty text, which getString alone would not do.
std::optional<QString> optionalText(SQLite::Statement& q, const char* name) {
    SQLite::Column c = q.getColumn(name);
    if (c.isNull())
        return std::nullopt;
    return QString::fromStdString(c.getString());
}

// SQLite reads NULL as 0.0, and 0.0 is a real latitude or longitude, so the NULL test has to come
// first.
std::optional<double> optionalDouble(SQLite::Statement& q, const char* name) {
    SQLite::Column c = q.getColumn(name);
    if (c.isNull())
        return std::nullopt;
    return c.getDouble();
}

// Shared by the location queries, which must all supply these six column names, by alias where the
// value is computed.
QList<ProxyLocationRecord> readLocations(SQLite::Statement& q) {
    QList<ProxyLocationRecord> list;
    while (q.executeStep()) {
        ProxyLocationRecord r;
        r.name = QString::fromStdString(q.getColumn("name").getString());
        r.remoteIP = QString::fromStdString(q.getColumn("remoteIP").getString());
        r.latitude = optionalDouble(q, "latitude");
        r.longitude = optionalDouble(q, "longitude");
        r.country = optionalText(q, "country");
        r.city = optionalText(q, "city");
        list.append(std::move(r));
    }
    return list;
}

// For a query that yields one number: false for no row, NULL or 0, true for any other value.
bool tableFlag(SQLite::Database& db, const char* sql) {
    SQLite::Statement q(db, sql);
    return q.executeStep() && !q.getColumn(0).isNull() && q.getColumn(0).getInt() != 0;
}

} // namespace

// Lists located proxies whose name has proxy traffic in the window. A subquery collects the active
// names and the join drops every location without one; which tables it looks in depends on the
// window.
QList<ProxyLocationRecord> fetchProxyLocations(SQLite::Database& db, TimeWindow window, const Span& span,
                                               const Moment& moment) {
    {
        SQLite::Statement count(db,
                                "    SELECT COUNT(*) FROM sqlite_master \n"
                                "    WHERE type='table' AND name IN ('proxy_locations', 'traffic_hourly', "
                                "'traffic_5min', 'traffic_records')");
        if (!count.executeStep() || count.getColumn(0).getInt64() < 2)
            return {};
    }
    // Integer division rounds down to a multiple of five minutes: 1000 becomes 900. From this
    // stamp on, today and thisMonth look in the raw rows.
    const std::int64_t boundary = moment.now / kFiveMinuteSeconds * kFiveMinuteSeconds;
    std::string active;
    Bindings values;
    if (window == TimeWindow::lastMonth) {
        active =
            "    SELECT DISTINCT name FROM traffic_hourly WHERE category = 'proxy' AND timestamp >= ? AND "
            "timestamp < ?\n    UNION\n    SELECT DISTINCT name FROM traffic_5min WHERE category = "
            "'proxy' AND timestamp >= ? AND timestamp < ?";
        const std::int64_t end = span.end ? *span.end : moment.todayStart;
        // The bounds appear twice because both halves of the UNION have their own pair of
        // placeholders.
        values = {span.start, end, span.start, end};
    } else if (window == TimeWindow::thisMonth) {
        active =
            "    SELECT DISTINCT name FROM traffic_hourly WHERE category = 'proxy' AND timestamp >= ? AND "
            "timestamp < ?\n    UNION\n    SELECT DISTINCT name FROM traffic_5min WHERE category = "
            "'proxy' AND timestamp >= ? AND timestamp <= ?\n    UNION\n    SELECT DISTINCT name FROM "
            "traffic_records WHERE category = 'proxy' AND timestamp >= ?";
        // Hourly rows serve the days before today, 5-minute rows today up to the boundary, raw
        // rows the rest. A name found in several tables appears once, since UNION removes
        // duplicates.
        values = {span.start, moment.todayStart, moment.todayStart, boundary, boundary};
    } else if (window == TimeWindow::today) {
        active = "    SELECT DISTINCT name FROM traffic_5min WHERE category = 'proxy' AND timestamp >= ? AND "
                 "timestamp <= ?\n    UNION\n    SELECT DISTINCT name FROM traffic_records WHERE category = "
                 "'proxy' AND timestamp >= ?";
        values = {moment.todayStart, boundary, boundary};
    } else {
        active = "    SELECT DISTINCT name FROM traffic_hourly WHERE category = 'proxy' AND timestamp >= ?";
        values = {span.start};
    }
    // The text of `active` comes first among the placeholders and brings all of them, so its
    // values bind from index 1. Any parameter added in front of the join would shift them.
    SQLite::Statement q(db,
                        "    SELECT DISTINCT pl.name, pl.remoteIP, pl.latitude, pl.longitude, pl.country, "
                        "pl.city\n    FROM proxy_locations pl\n    INNER JOIN (" +
                            active +
                            ") active ON pl.name = active.name\n    WHERE pl.latitude IS NOT NULL AND "
                            "pl.longitude IS NOT NULL\n    ORDER BY pl.name");
    for (std::size_t i = 0; i < values.size(); ++i)
        q.bind(static_cast<int>(i + 1), static_cast<int64_t>(values[i]));
    return readLocations(q);
}

// Takes no window: proxies without traffic are listed too. A database without proxy_locations
// gives an empty list instead of a failed query.
QList<ProxyLocationRecord> fetchAllProxyLocations(SQLite::Database& db) {
    if (!tableFlag(db, "    SELECT COUNT(*) > 0 FROM sqlite_master \n    WHERE type='table' AND "
                       "name='proxy_locations'"))
        return {};
    // Tested before the join, because a statement that names a missing table fails when it is
    // prepared.
    if (tableFlag(db, "    SELECT COUNT(*) > 0 FROM sqlite_master \n    WHERE type='table' AND "
                      "name='server_locations'")) {
        // A value from server_locations wins and the proxy's own fills in, column by column. The
        // LEFT JOIN keeps proxies whose server has no row there, and the filter looks at the
        // merged coordinates, so a proxy without its own still appears when its server has them.
        SQLite::Statement q(db, "    SELECT \n        pl.name,\n        pl.remoteIP,\n"
                                "        COALESCE(sl.latitude, pl.latitude) as latitude,\n"
                                "        COALESCE(sl.longitude, pl.longitude) as longitude,\n"
                                "        COALESCE(sl.country, pl.country) as country,\n"
                                "        COALESCE(sl.city, pl.city) as city\n"
                                "    FROM proxy_locations pl\n"
                                "    LEFT JOIN server_locations sl ON pl.server = sl.server\n"
                                "    WHERE COALESCE(sl.latitude, pl.latitude) IS NOT NULL \n"
                                "      AND COALESCE(sl.longitude, pl.longitude) IS NOT NULL\n"
                                "    ORDER BY pl.name");
        return readLocations(q);
    }
    SQLite::Statement q(db, "    SELECT name, remoteIP, latitude, longitude, country, city\n"
                            "    FROM proxy_locations\n"
                            "    WHERE latitude IS NOT NULL AND longitude IS NOT NULL\n"
                            "    ORDER BY name");
    return readLocations(q);
}

// Empties the three rule tables together and leaves traffic untouched. Every failure ends as false
// with a log line; no standard exception leaves the function.
bool clearRuleStats(const std::string& path) {
    try {
        // Writable but never created: a missing file stays missing.
        SQLite::Database db(path, SQLite::OPEN_READWRITE | SQLite::OPEN_NOFOLLOW,
                            static_cast<int>(trafficdb::kReaderBusyTimeout.count()));
        // IMMEDIATE asks for the write lock now, so a busy database fails after the timeout before
        // anything is deleted. If a later step throws, the transaction's destructor rolls back and
        // all three tables keep their rows.
        SQLite::Transaction transaction(db, SQLite::TransactionBehavior::IMMEDIATE);
        for (TrafficTable t : {TrafficTable::ruleRaw, TrafficTable::rule5min, TrafficTable::ruleHourly})
            db.exec(std::string("DELETE FROM ") + tableName(t));
        transaction.commit();
        return true;
    } catch (const std::exception& error) {
        // The rules page says the reset failed; the log says why (busy, read-only, missing).
        log::report(log::Level::Warning, "TrafficDB", "Clearing rule usage failed: " + logTextOf(error));
        return false;
    }
}

} // namespace tarnwick::dashboard::traffic
