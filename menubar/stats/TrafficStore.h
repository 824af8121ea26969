#pragma once
// The statistics database's operations as plain blocking calls on one connection: raw rows,
// roll-ups, retention and the location rows. Each write is one transaction; an SQLite error rolls
// it back and reaches the caller unchanged. TrafficDatabase runs these on its worker thread.

#include "common/trafficdb/TrafficRecords.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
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

// Statements of one connection prepared once and kept, by their text: the statistics thread runs
// the same few statements thousands of times, and parsing one costs more than running it. Each
// use ends with a reset (StatementCache::Use), so no kept statement holds a read open. Cleared
// before its connection closes.
class StatementCache {
public:
    class Use {
    public:
        explicit Use(SQLite::Statement& s)
            : s_(s) {}
        ~Use();
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        SQLite::Statement* operator->() const { return &s_; }
        SQLite::Statement& operator*() const { return s_; }

    private:
        SQLite::Statement& s_;
    };

    Use use(SQLite::Database& db, const std::string& sql);
    void clear() { statements_.clear(); }
    std::size_t size() const { return statements_.size(); }

private:
    std::unordered_map<std::string, std::unique_ptr<SQLite::Statement>> statements_;
};

// Proxy name and its configured server.
using ProxyServerList = std::vector<std::pair<std::string, std::string>>;

class TrafficStore {
public:
    // Without `statements`, the store keeps its own for its lifetime.
    explicit TrafficStore(SQLite::Database& db, StatementCache* statements = nullptr)
        : db_(db)
        , statements_(statements ? statements : &own_) {}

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
    // The same for many rows: one read, or one transaction, for all of them.
    std::vector<std::optional<ServerLocation>> fetchServerLocations(const std::vector<std::string>& servers);
    void saveServerLocations(const std::vector<ServerLocation>& locations);
    void setProxyServers(const ProxyServerList& entries, std::int64_t now);
    // Rows without coordinates, except those answered without a place (a country or a city
    // but no coordinates) at or after `answeredSince`: that answer stands for the day.
    std::vector<ProxyLocation> fetchUnlocatedProxies(int limit, std::int64_t answeredSince);
    std::vector<ServerLocation> fetchUnlocatedServers(int limit, std::int64_t answeredSince);
    std::vector<ServerLocation> fetchServersToLocate(std::int64_t answeredSince);
    // Whether fetchServersToLocate would list a row, without reading them all.
    bool hasServersToLocate(std::int64_t answeredSince);
    // Absent coordinates are written as NULL.
    void updateProxyLocation(const std::string& name, std::optional<double> latitude,
                             std::optional<double> longitude, const std::optional<std::string>& country,
                             const std::optional<std::string>& city, std::int64_t now);
    void updateServerLocation(const std::string& server, std::optional<double> latitude,
                              std::optional<double> longitude, const std::optional<std::string>& country,
                              const std::optional<std::string>& city, std::int64_t now);
    // Rows whose addresses are never sent: latitude and longitude 0, no country, no city, in one
    // transaction.
    void markProxiesUnlocatable(const std::vector<std::string>& names, std::int64_t now);
    void markServersUnlocatable(const std::vector<std::string>& servers, std::int64_t now);

    // The exact roll-up statements.
    static const char* rollUpStatement(RollUp kind);

private:
    StatementCache::Use prepared(const std::string& sql) { return statements_->use(db_, sql); }

    SQLite::Database& db_;
    StatementCache own_;
    StatementCache* statements_;
};

} // namespace tarnwick::stats
