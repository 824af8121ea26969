#pragma once
// The statistics database's operations as plain blocking calls on one connection: raw rows,
// roll-ups, retention and the location rows. Each write is one transaction; an SQLite error rolls
// it back and reaches the caller unchanged. TrafficDatabase runs these on its worker thread.

#include "common/trafficdb/TrafficRecords.h"

#include <SQLiteCpp/Database.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnwick::stats {

using trafficdb::ProxyLocation;
using trafficdb::RuleMatchRecord;
using trafficdb::ServerLocation;
using trafficdb::TrafficRecord;

// Which bucket tables a roll-up fills.
enum class RollUp { trafficFiveMinutes, ruleFiveMinutes, trafficHourly, ruleHourly };

// Proxy name → remote address, in the order the sample met them.
using RemoteAddressMap = std::vector<std::pair<std::string, std::string>>;

class TrafficStore {
public:
    explicit TrafficStore(SQLite::Database& db)
        : db_(db) {}

    // Saves each record in list order: without id inserted, with id overwriting that row.
    void insertTrafficRecords(const std::vector<TrafficRecord>& records);
    void insertRuleRecords(const std::vector<RuleMatchRecord>& records);
    // Both kinds of one or more samples in one transaction: all of them or none.
    void insertSampleRows(const std::vector<TrafficRecord>& traffic,
                          const std::vector<RuleMatchRecord>& rules);

    // INSERT OR IGNORE of the window [windowStart, bucketEnd) stamped bucketEnd.
    void rollUp(RollUp kind, std::int64_t bucketEnd, std::int64_t windowStart);
    // The windows of `kind` that hold source rows at or after max(last bucket written, oldest)
    // and before `latestEnd`, by their bucket end, oldest first.
    std::vector<std::int64_t> pendingWindows(RollUp kind, std::int64_t latestEnd, std::int64_t oldest);
    // Rolls up each window of `bucketEnds` in one transaction.
    void rollUpWindows(RollUp kind, const std::vector<std::int64_t>& bucketEnds);

    // DELETE … WHERE timestamp < before; the number of rows deleted.
    int deleteBefore(const char* table, std::int64_t before);

    // The newest raw sample time, if any.
    std::optional<std::int64_t> latestSampleTime();

    void upsertProxyLocations(const RemoteAddressMap& remoteIPs, std::int64_t updatedAt);
    void setProxyServer(const std::string& name, const std::string& server, std::int64_t now);
    std::optional<ServerLocation> fetchServerLocation(const std::string& server);
    void saveServerLocation(const ServerLocation& location);
    // Rows without coordinates, except those answered without a place (a country or a city
    // but no coordinates) at or after `answeredSince`: that answer stands for the day.
    std::vector<ProxyLocation> fetchUnlocatedProxies(int limit, std::int64_t answeredSince);
    std::vector<ServerLocation> fetchUnlocatedServers(int limit, std::int64_t answeredSince);
    std::vector<ServerLocation> fetchServersToLocate(std::int64_t answeredSince);
    // Absent coordinates are written as NULL.
    void updateProxyLocation(const std::string& name, std::optional<double> latitude,
                             std::optional<double> longitude, const std::optional<std::string>& country,
                             const std::optional<std::string>& city, std::int64_t now);
    void updateServerLocation(const std::string& server, std::optional<double> latitude,
                              std::optional<double> longitude, const std::optional<std::string>& country,
                              const std::optional<std::string>& city, std::int64_t now);

    // The exact roll-up statements.
    static const char* rollUpStatement(RollUp kind);

private:
    SQLite::Database& db_;
};

} // namespace tarnwick::stats
