/*
 * Fills a statistics database with chosen records so that tests can read it back in any stage of
 * aggregation. Records are queued in memory, inserted through TrafficStore on a commit, then
 * condensed by a roll-up and thinned out by retention. A roll-up commits the queue itself, while
 * retention works only on what is already in the database, so it belongs after the roll-up. The
 * time helpers give the tests fixed Berlin times.
 */
#include "tests/dashboard/traffic/StatsDatabaseKit.h"

#include "common/trafficdb/TrafficDbConnection.h"
#include "common/trafficdb/TrafficSchema.h"
#include "menubar/stats/TrafficStore.h"

#include <QTimeZone>

#include <cstdlib>
#include <ctime>

namespace tarnwick::test {

using stats::RollUp;
using stats::TrafficStore;

// The 1 makes setenv replace a TZ that is already set, and tzset makes the C library read the new
// value.
void useBerlinTime() {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
}

std::int64_t berlinSeconds(const char* localTime) {
    const QDateTime t =
        QDateTime::fromString(QString::fromLatin1(localTime), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Only the date and time of the parsed value are kept and the zone is given by name, so the
    // result doesn't hang on the process's zone: "2024-04-03 10:15:00" is 08:15 UTC.
    QDateTime zoned(t.date(), t.time(), QTimeZone("Europe/Berlin"));
    return zoned.toSecsSinceEpoch();
}

StatsDatabaseKit::StatsDatabaseKit(QString path)
    : path_(std::move(path)) {
    db_ = trafficdb::openTrafficDbConnection(path_.toStdString());
    trafficdb::migrateTrafficDatabase(*db_);
}

void StatsDatabaseKit::addTraffic(std::int64_t t, trafficdb::TrafficCategory category,
                                  const std::string& name, std::int64_t up, std::int64_t down) {
    trafficdb::TrafficRecord r;
    r.timestamp = t;
    r.category = category;
    r.name = name;
    r.upload = up;
    r.download = down;
    traffic_.push_back(std::move(r));
}

void StatsDatabaseKit::addRule(std::int64_t t, const std::string& key, std::int64_t count) {
    trafficdb::RuleMatchRecord r;
    r.timestamp = t;
    r.ruleKey = key;
    r.count = count;
    rules_.push_back(std::move(r));
}

// The queues are emptied after the inserts, so a second commit doesn't write the same records
// again.
void StatsDatabaseKit::commitPending() {
    TrafficStore store(*db_);
    store.insertTrafficRecords(traffic_);
    store.insertRuleRecords(rules_);
    traffic_.clear();
    rules_.clear();
}

void StatsDatabaseKit::rollUp(std::int64_t fiveMinuteEnd, std::int64_t hourlyEnd) {
    commitPending();
    TrafficStore store(*db_);
    for (RollUp kind : {RollUp::trafficFiveMinutes, RollUp::ruleFiveMinutes})
        store.rollUpWindows(kind, store.pendingWindows(kind, fiveMinuteEnd, 0));
    for (RollUp kind : {RollUp::trafficHourly, RollUp::ruleHourly})
        store.rollUpWindows(kind, store.pendingWindows(kind, hourlyEnd, 0));
}

// Raw, 5-minute and hourly rows each have their own maximum age, applied alike to traffic and
// rules. Running this before rollUp() could delete raw rows that no aggregate holds yet.
void StatsDatabaseKit::applyRetention(std::int64_t now) {
    TrafficStore store(*db_);
    store.deleteBefore("traffic_records", now - trafficdb::kRawRetentionSeconds);
    store.deleteBefore("rule_stats", now - trafficdb::kRawRetentionSeconds);
    store.deleteBefore("traffic_5min", now - trafficdb::kFiveMinuteRetentionSeconds);
    store.deleteBefore("rule_stats_5min", now - trafficdb::kFiveMinuteRetentionSeconds);
    store.deleteBefore("traffic_hourly", now - trafficdb::kHourlyRetentionSeconds);
    store.deleteBefore("rule_stats_hourly", now - trafficdb::kHourlyRetentionSeconds);
}

} // namespace tarnwick::test
