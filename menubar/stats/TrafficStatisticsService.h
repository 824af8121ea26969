#pragma once
// Samples the core's connections once a second into the statistics database and rolls the rows
// up into 5-minute and hourly buckets, deleting rows past their age. The request, its reading
// against the previous reply and the tally run on the API client's worker, the writes on the
// database's, so a sample costs the main thread only its hand-overs.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/stats/ConnectionSampling.h"
#include "menubar/stats/ConnectionTally.h"
#include "menubar/stats/CoreDnsResolver.h"
#include "menubar/stats/TrafficDatabase.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

namespace tarnwick::stats {

class ProxyLocationService;

struct TrafficStatisticsOptions {
    async::Clock* clock = &async::SystemClock::instance();
    // Empty: "traffic_stats.db" in the data folder.
    QString databasePath;
    // How long one of the database's statements waits for another program's lock.
    std::chrono::milliseconds busyTimeout = trafficdb::kBusyTimeout;
    // Refreshed once per start when set.
    ProxyLocationService* locations = nullptr;
    // The DNS the location refresh uses, made from the sampler's client.
    std::function<DnsResolver(const api::ClashAPIClient&)> makeResolver = &coreDnsResolver;
};

// Where one sample spent its time, for the benchmark.
struct SampleTimings {
    double fetchMs = 0; // request and reading (client worker)
    double tallyMs = 0; // deltas and sums (same worker)
    double writeMs = 0; // one transaction for both kinds of rows
    int connections = 0;
    int trafficRows = 0;
    int ruleRows = 0;
};

class TrafficStatisticsService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPollingInterval{1000};
    static constexpr std::chrono::milliseconds kAggregationInterval{300000};
    static constexpr std::chrono::milliseconds kFirstAggregationDelay{60000};
    // A database another program holds locked at the start is opened again after these waits,
    // doubling from the first to the longest.
    static constexpr std::chrono::milliseconds kFirstOpenRetry{2000};
    static constexpr std::chrono::milliseconds kLongestOpenRetry{60000};
    // Rows of each kind kept while the database does not take them (a lock, a full disk): at a
    // few hundred rows a sample, many minutes of samples, a few tens of megabytes at most.
    static constexpr std::size_t kMaxPendingRows = 200000;
    // Which proxies dial through another one is kept from one "/proxies" read (the sampler's own
    // or any other of the client's, a group load's) to the next, and read again only when a
    // sample names a proxy the list does not know. The list changes only with the configuration,
    // and every change of it loads the groups, which reads "/proxies"; the reply is megabytes for
    // a large profile, and reading it again by the clock left its parse buffers paged in.
    // The count and totals of a sample's reply are offered to others (the menu's figures) for
    // this long after its answer: a sample a second, with room for a busy core that takes a
    // while to answer (with twenty thousand connections a sample comes every 2 s or so). Counted
    // from the request, a slow answer left the menu without figures for part of each sample, and
    // it read the whole list again on its own (an index of four bytes per byte of it).
    static constexpr std::chrono::milliseconds kConnectionStatsMaxAge{3 * kPollingInterval};

    explicit TrafficStatisticsService(TrafficStatisticsOptions options = {}, QObject* parent = nullptr);
    ~TrafficStatisticsService() override;

    // Opens a new database and starts sampling over `client`; on a failure to open only logs. A
    // database another program holds locked is opened again in the background after a wait,
    // longer each time, until it opens (sampling starts then) or the service stops; said once in
    // the log. A running service is stopped first.
    QCoro::Task<void> start(std::shared_ptr<api::ClashAPIClient> client);
    // Ends both loops (without waiting for them), forgets the last sample and closes the database.
    QCoro::Task<void> stop();

    // One sample; never throws. Its rows, and those of earlier samples the database did not take,
    // are written with their own times; rows that cannot be written wait for the next sample
    // (the first failure of a run of them is logged, and the recovery).
    QCoro::Task<void> pollConnections();
    // One roll-up and retention run; never throws.
    QCoro::Task<void> aggregate();

    // The database of the current run (also one whose opening failed); none when stopped.
    std::shared_ptr<TrafficDatabase> database() const { return database_; }
    bool isRunning() const { return running_; }
    // The connection count and totals of the latest sample's reply, as api::countConnections gives
    // them, while it is at most kConnectionStatsMaxAge old; none when stopped or when no sample
    // read a reply in that time.
    std::optional<api::ConnectionStats> recentConnectionStats() const;
    const SampleTimings& lastSampleTimings() const { return timings_; }

private:
    static QCoro::Task<void> samplingLoop(QPointer<TrafficStatisticsService> self, async::Clock* clock,
                                          async::CancellationToken token);
    static QCoro::Task<void> aggregationLoop(QPointer<TrafficStatisticsService> self, async::Clock* clock,
                                             async::CancellationToken token);
    // Tries the locked `database` again after each wait until it opens, fails otherwise, or the
    // service stops or starts anew.
    static QCoro::Task<void> openWhenFree(QPointer<TrafficStatisticsService> self,
                                          std::shared_ptr<TrafficDatabase> database, async::Clock* clock,
                                          async::CancellationToken token);
    // The rest of a start, once `database` is open.
    QCoro::Task<void> beginSampling(std::shared_ptr<TrafficDatabase> database);
    std::int64_t nowSeconds() const;
    // The dialers for a sample's remote addresses; none when "/proxies" cannot be read.
    QCoro::Task<std::shared_ptr<const api::ProxyDialers>>
    dialersFor(std::shared_ptr<api::ClashAPIClient> client, QSet<QString> proxyNames);
    void keepForWriting(std::vector<TrafficRecord> traffic, std::vector<RuleMatchRecord> rules);
    // Whether every kept row is written now.
    QCoro::Task<bool> writePendingRows(std::shared_ptr<TrafficDatabase> database, SampleTimings& timings);

    TrafficStatisticsOptions options_;
    std::shared_ptr<TrafficDatabase> database_;
    std::shared_ptr<api::ClashAPIClient> apiClient_;
    async::CancellationToken loops_;
    bool running_ = false;
    bool sampling_ = false;
    // Each reply is read and tallied against the one before; used on the client's worker only,
    // one sample at a time.
    std::shared_ptr<ConnectionTally> tally_ = std::make_shared<ConnectionTally>();
    // Connections that started before this were counted by an earlier run (first sample only).
    std::optional<std::int64_t> baselineBefore_;
    std::int64_t lastAggregatedHour_ = 0;
    SampleTimings timings_;
    std::optional<api::ConnectionStats> latestStats_;
    async::Clock::TimePoint latestStatsReadAt_{};
    api::ProxyDialersRead dialers_;
    QSet<QString> unlistedProxies_; // named by samples, missing from the list when it was read
    // Remote addresses stored in this run's database since the last sample was asked for, for the
    // tally to note on the next one.
    RemoteAddressMap storedToNote_;
    // Rows not yet written, oldest first; they outlive a stop so a restart writes them.
    std::shared_ptr<std::vector<TrafficRecord>> pendingTraffic_ =
        std::make_shared<std::vector<TrafficRecord>>();
    std::shared_ptr<std::vector<RuleMatchRecord>> pendingRules_ =
        std::make_shared<std::vector<RuleMatchRecord>>();
    // The rows last written, handed to the next sample to be made in again (once nothing else
    // holds them).
    std::shared_ptr<std::vector<TrafficRecord>> spentTraffic_;
    std::shared_ptr<std::vector<RuleMatchRecord>> spentRules_;
    bool writeFailing_ = false;
    bool droppedLogged_ = false;
};

} // namespace tarnwick::stats
