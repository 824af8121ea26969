#pragma once
// The tray app's owner of "traffic_stats.db": one connection on the database's own worker thread,
// every operation one call there (so writes never run on the main thread). Every operation does
// nothing while the database is not open; errors of SQLite reach the caller unchanged.

#include "common/async/SerialWorker.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "menubar/stats/TrafficStore.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

namespace tarnwick::stats {

class TrafficDatabase : public std::enable_shared_from_this<TrafficDatabase> {
public:
    // `path`: the database file; the default is "traffic_stats.db" in the data folder.
    // `busyTimeout`: how long a statement waits for another program's lock.
    static std::shared_ptr<TrafficDatabase>
    create(QString path = defaultPath(), std::chrono::milliseconds busyTimeout = trafficdb::kBusyTimeout);
    ~TrafficDatabase();
    TrafficDatabase(const TrafficDatabase&) = delete;
    TrafficDatabase& operator=(const TrafficDatabase&) = delete;

    static QString defaultPath();
    const QString& path() const { return path_; }
    // Open, possibly short of the full schema when a migration failed.
    bool isOpen() const { return open_.load(std::memory_order_acquire); }

    // Opens the connection and migrates; logs "Traffic database opened: <path>". Throws when the
    // file cannot be opened (nothing is kept open) or a migration fails (the connection stays);
    // a file with a newer schema (trafficdb::NewerSchemaError) is closed again, never written.
    QCoro::Task<void> open();
    // Closes the connection; logs "Traffic database closed" also when none was open.
    QCoro::Task<void> close();
    QCoro::Task<void> migrate();

    // One transaction each. The shared forms leave the rows with the caller, to retry them when
    // the write fails.
    QCoro::Task<void> insertTrafficRecords(std::vector<TrafficRecord> records);
    QCoro::Task<void> insertTrafficRecords(std::shared_ptr<const std::vector<TrafficRecord>> records);
    QCoro::Task<void> insertRuleRecords(std::vector<RuleMatchRecord> records);
    QCoro::Task<void> insertRuleRecords(std::shared_ptr<const std::vector<RuleMatchRecord>> records);
    // Both kinds in one transaction: written all or not at all.
    QCoro::Task<void> insertSampleRows(std::shared_ptr<const std::vector<TrafficRecord>> traffic,
                                       std::shared_ptr<const std::vector<RuleMatchRecord>> rules);

    QCoro::Task<void> aggregateFiveMinutes(std::int64_t bucketEnd, std::int64_t windowStart);
    QCoro::Task<void> aggregateRuleFiveMinutes(std::int64_t bucketEnd, std::int64_t windowStart);
    QCoro::Task<void> aggregateHourly(std::int64_t bucketEnd, std::int64_t windowStart);
    QCoro::Task<void> aggregateRuleHourly(std::int64_t bucketEnd, std::int64_t windowStart);
    // Rolls up every window of `kind` ending after the last bucket already written (and after
    // `oldest`) and before `latestEnd` that has source rows: windows a sleep or a restart skipped.
    // Returns how many windows it rolled up.
    QCoro::Task<int> rollUpMissedWindows(RollUp kind, std::int64_t latestEnd, std::int64_t oldest);

    QCoro::Task<void> cleanupRawRecords(std::int64_t before);
    QCoro::Task<void> cleanupFiveMinuteRecords(std::int64_t before);
    QCoro::Task<void> cleanupHourlyRecords(std::int64_t before);
    QCoro::Task<void> cleanupRuleStats(std::int64_t before);
    QCoro::Task<void> cleanupRuleStatsFiveMinutes(std::int64_t before);
    QCoro::Task<void> cleanupRuleStatsHourly(std::int64_t before);

    // The newest raw sample time; none when there is none or the database is not open.
    QCoro::Task<std::optional<std::int64_t>> latestSampleTime();

    QCoro::Task<void> upsertProxyLocations(RemoteAddressMap remoteIPs, std::int64_t updatedAt);
    QCoro::Task<void> setProxyServer(std::string name, std::string server);
    QCoro::Task<std::optional<ServerLocation>> fetchServerLocation(std::string server);
    QCoro::Task<void> saveServerLocation(ServerLocation location);
    // The same for many rows in one call each: one read, or one transaction, for all of them
    // (a location refresh lists thousands of servers). The rows come in the order asked; none for
    // each while the database is not open.
    QCoro::Task<std::vector<std::optional<ServerLocation>>>
    fetchServerLocations(std::vector<std::string> servers);
    QCoro::Task<void> saveServerLocations(std::vector<ServerLocation> locations);
    // Each entry as setProxyServer, in order (the last of a repeated name stays).
    QCoro::Task<void> setProxyServers(ProxyServerList entries);
    // Rows whose addresses are never sent, all at once: latitude and longitude 0, no country and
    // no city, `updatedAt` as given.
    enum class LocationRows { servers, proxies };
    QCoro::Task<void> markUnlocatable(LocationRows rows, std::vector<std::string> keys,
                                      std::int64_t updatedAt);
    // Rows answered without a place at or after `answeredSince` are not listed (see TrafficStore).
    QCoro::Task<std::vector<ProxyLocation>> fetchUnlocatedProxies(int limit, std::int64_t answeredSince);
    QCoro::Task<std::vector<ServerLocation>> fetchUnlocatedServers(int limit, std::int64_t answeredSince);
    QCoro::Task<std::vector<ServerLocation>> fetchServersToLocate(std::int64_t answeredSince);
    // Whether fetchServersToLocate would list a row (false while the database is not open).
    QCoro::Task<bool> hasServersToLocate(std::int64_t answeredSince);
    // `updatedAt`: when the answer came, in seconds since 1970.
    QCoro::Task<void> updateProxyLocation(std::string name, std::optional<double> latitude,
                                          std::optional<double> longitude, std::optional<std::string> country,
                                          std::optional<std::string> city, std::int64_t updatedAt);
    QCoro::Task<void> updateServerLocation(std::string server, std::optional<double> latitude,
                                           std::optional<double> longitude,
                                           std::optional<std::string> country,
                                           std::optional<std::string> city, std::int64_t updatedAt);

    // The connection and its path; touched only on the worker thread.
    struct Connection;

private:
    TrafficDatabase(QString path, std::chrono::milliseconds busyTimeout);
    QCoro::Task<void> cleanup(const char* table, std::int64_t before, const char* logNoun);
    // One insert on the worker: traffic or rule rows, whichever `insert` writes.
    template <typename Record>
    QCoro::Task<void> insertRows(std::shared_ptr<const std::vector<Record>> records,
                                 void (TrafficStore::*insert)(const std::vector<Record>&));

    QString path_;
    std::shared_ptr<Connection> connection_;
    std::atomic<bool> open_{false};
    async::SerialWorker worker_{QStringLiteral("TrafficDB")};
};

// Whole seconds since 1970, the fraction cut off.
std::int64_t unixSeconds();

// The local midnight that begins the calendar day of `unixSeconds`, in seconds since 1970.
std::int64_t startOfLocalDay(std::int64_t unixSeconds);

// A row answered without a place (country or city, no coordinates) at or after `since`.
bool answeredWithoutPlace(const ServerLocation& row, std::int64_t since);

} // namespace tarnwick::stats
