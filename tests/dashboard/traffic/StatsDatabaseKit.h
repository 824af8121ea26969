#pragma once
// Builds statistics databases for the reader's tests the way the tray app does: its migrator,
// its inserts, roll-ups and retention.

#include "common/trafficdb/TrafficRecords.h"

#include <QDateTime>
#include <QString>

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tarnwick::test {

// Local time of the test's zone (Europe/Berlin) as seconds since 1970: "2024-04-03 10:15:00".
std::int64_t berlinSeconds(const char* localTime);
// Makes the process's local zone Europe/Berlin (once, before any local time is computed).
void useBerlinTime();

class StatsDatabaseKit {
public:
    explicit StatsDatabaseKit(QString path);
    SQLite::Database& db() { return *db_; }
    const QString& path() const { return path_; }

    void addTraffic(std::int64_t t, trafficdb::TrafficCategory category, const std::string& name,
                    std::int64_t up, std::int64_t down);
    void addRule(std::int64_t t, const std::string& key, std::int64_t count);
    void commitPending();

    // The tray app's roll-ups: 5-minute windows ending up to `fiveMinuteEnd`, hourly windows ending
    // up to `hourlyEnd`, each kind only from the last bucket written on.
    void rollUp(std::int64_t fiveMinuteEnd, std::int64_t hourlyEnd);
    // The tray app's retention at `now`.
    void applyRetention(std::int64_t now);

private:
    QString path_;
    std::unique_ptr<SQLite::Database> db_;
    std::vector<trafficdb::TrafficRecord> traffic_;
    std::vector<trafficdb::RuleMatchRecord> rules_;
};

} // namespace tarnwick::test
