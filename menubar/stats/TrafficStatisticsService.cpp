#include "menubar/stats/TrafficStatisticsService.h"

#include "common/error/Error.h"
#include "menubar/services/Logger.h"
#include "menubar/stats/ProxyLocationService.h"

#include <QElapsedTimer>

namespace tarnwick::stats {

namespace {

using trafficdb::kFiveMinuteRetentionSeconds;
using trafficdb::kFiveMinuteSeconds;
using trafficdb::kHourlyRetentionSeconds;
using trafficdb::kHourSeconds;
using trafficdb::kRawRetentionSeconds;

const QString kTrafficStatisticsServiceCategory = QStringLiteral("TrafficStats");

QCoro::Task<void> runDetached(QCoro::Task<void> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        // The location refresh reports nothing to the sampler.
    }
}

struct TallyResult {
    std::shared_ptr<SampleRows> rows;
    double ms = 0;
    double releaseMs = 0;
};

// On the service's worker. The reply and the previous snapshot are released here too, so that
// freeing ten thousand records does not land on the main thread.
TallyResult tallyOnWorker(std::shared_ptr<api::ConnectionsResponse>& response,
                          std::shared_ptr<const SnapshotMap>& last, std::int64_t timestamp,
                          std::optional<std::int64_t> baselineBefore) {
    QElapsedTimer timer;
    timer.start();
    TallyResult result;
    result.rows =
        std::make_shared<SampleRows>(tallySample(*response->connections, *last, timestamp, baselineBefore));
    result.ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    timer.restart();
    response.reset();
    last.reset();
    result.releaseMs = static_cast<double>(timer.nsecsElapsed()) / 1e6;
    return result;
}

double elapsedMs(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

} // namespace

TrafficStatisticsService::TrafficStatisticsService(TrafficStatisticsOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options)) {}

TrafficStatisticsService::~TrafficStatisticsService() {
    loops_.cancel();
}

std::int64_t TrafficStatisticsService::nowSeconds() const {
    using namespace std::chrono;
    return duration_cast<seconds>(options_.clock->now().time_since_epoch()).count();
}

QCoro::Task<void> TrafficStatisticsService::start(std::shared_ptr<api::ClashAPIClient> client) {
    const QPointer<TrafficStatisticsService> self(this);
    if (database_ || running_) {
        co_await stop();
        if (!self)
            co_return;
    }
    apiClient_ = client;
    auto database = TrafficDatabase::create(options_.databasePath.isEmpty() ? TrafficDatabase::defaultPath()
                                                                            : options_.databasePath);
    database_ = database;
    try {
        co_await database->open();
    } catch (const std::exception& error) {
        logError(kTrafficStatisticsServiceCategory, QStringLiteral("Failed to open traffic database: ") +
                                                        QString::fromStdString(logTextOf(error)));
        co_return;
    }
    std::optional<std::int64_t> latest;
    try {
        latest = co_await database->latestSampleTime();
    } catch (const std::exception&) {
        latest.reset();
    }
    if (!self || database_ != database)
        co_return;
    baselineBefore_ = latest;
    lastSnapshot_ = std::make_shared<SnapshotMap>();
    dialers_ = {};
    unlistedProxies_.clear();
    loops_ = async::CancellationToken();
    running_ = true;
    samplingLoop(self, options_.clock, loops_);
    aggregationLoop(self, options_.clock, loops_);
    if (options_.locations && client) {
        DnsResolver resolver = options_.makeResolver ? options_.makeResolver(*client) : DnsResolver();
        runDetached(options_.locations->refreshServerLocations(database, std::move(resolver)));
    }
    logInfo(kTrafficStatisticsServiceCategory, QStringLiteral("Traffic statistics service started"));
}

QCoro::Task<void> TrafficStatisticsService::stop() {
    const QPointer<TrafficStatisticsService> self(this);
    loops_.cancel();
    running_ = false;
    apiClient_.reset();
    lastSnapshot_ = std::make_shared<SnapshotMap>();
    baselineBefore_.reset();
    if (auto database = std::exchange(database_, nullptr))
        co_await database->close();
    if (self)
        logInfo(kTrafficStatisticsServiceCategory, QStringLiteral("Traffic statistics service stopped"));
}

QCoro::Task<void> TrafficStatisticsService::samplingLoop(QPointer<TrafficStatisticsService> self,
                                                         async::Clock* clock,
                                                         async::CancellationToken token) {
    while (self && !token.isCancelled()) {
        co_await self->pollConnections();
        if (!self || token.isCancelled())
            break;
        co_await clock->sleepFor(kPollingInterval, token);
    }
}

QCoro::Task<void> TrafficStatisticsService::aggregationLoop(QPointer<TrafficStatisticsService> self,
                                                            async::Clock* clock,
                                                            async::CancellationToken token) {
    co_await clock->sleepFor(kFirstAggregationDelay, token);
    while (self && !token.isCancelled()) {
        co_await self->aggregate();
        if (!self || token.isCancelled())
            break;
        co_await clock->sleepFor(kAggregationInterval, token);
    }
}

QCoro::Task<void> TrafficStatisticsService::pollConnections() {
    const QPointer<TrafficStatisticsService> self(this);
    const std::shared_ptr<api::ClashAPIClient> client = apiClient_;
    const std::shared_ptr<TrafficDatabase> database = database_;
    if (!client || !database || sampling_)
        co_return; // one sample at a time: two would share one snapshot and count deltas twice
    sampling_ = true;
    struct InFlight {
        QPointer<TrafficStatisticsService> service;
        ~InFlight() {
            if (service)
                service->sampling_ = false;
        }
    };
    const InFlight inFlight{self};
    SampleTimings timings;
    QElapsedTimer step;
    step.start();
    std::shared_ptr<api::ConnectionsResponse> response;
    try {
        response = std::make_shared<api::ConnectionsResponse>(co_await client->getConnections());
    } catch (const std::exception&) {
        co_return; // the core did not answer: the snapshot stays
    }
    timings.fetchMs = elapsedMs(step);
    if (!self)
        co_return;
    const std::int64_t ts = nowSeconds();
    if (!response->connections)
        co_return;
    timings.connections = static_cast<int>(response->connections->size());
    const std::optional<std::int64_t> baseline = std::exchange(baselineBefore_, std::nullopt);
    std::shared_ptr<const SnapshotMap> last = std::exchange(lastSnapshot_, std::make_shared<SnapshotMap>());
    const TallyResult tally =
        co_await worker_.run(&tallyOnWorker, std::move(response), std::move(last), ts, baseline);
    if (!self)
        co_return;
    timings.tallyMs = tally.ms;
    timings.releaseMs = tally.releaseMs;
    std::shared_ptr<SampleRows> rows = tally.rows;
    lastSnapshot_ = std::shared_ptr<const SnapshotMap>(rows, &rows->snapshot);
    timings.trafficRows = static_cast<int>(rows->traffic.size());
    timings.ruleRows = static_cast<int>(rows->rules.size());

    // The rows wait until they are written: a locked or full database only delays the counting.
    keepForWriting(std::move(rows->traffic), std::move(rows->rules));
    const bool written = co_await writePendingRows(database, timings);
    if (!self)
        co_return;
    timings_ = timings;
    if (!written || rows->remoteAddresses.empty())
        co_return;

    // Proxies reached through a dialer proxy show the dialer's address, not their own. Without
    // the list every address is stored.
    QSet<QString> named;
    for (const auto& [name, address] : rows->remoteAddresses)
        named.insert(QString::fromStdString(name));
    const std::shared_ptr<const api::ProxyDialers> dialers = co_await dialersFor(client, std::move(named));
    if (!self)
        co_return;
    if (dialers) {
        std::erase_if(rows->remoteAddresses, [&](const auto& pair) {
            return dialers->dialed.contains(QString::fromStdString(pair.first));
        });
    }
    if (rows->remoteAddresses.empty())
        co_return;
    try {
        co_await database->upsertProxyLocations(std::move(rows->remoteAddresses), ts);
    } catch (const std::exception&) {
        // Dropped.
    }
}

QCoro::Task<std::shared_ptr<const api::ProxyDialers>>
TrafficStatisticsService::dialersFor(std::shared_ptr<api::ClashAPIClient> client, QSet<QString> proxyNames) {
    const QPointer<TrafficStatisticsService> self(this);
    const async::Clock::TimePoint now = options_.clock->now();
    // A read since the last one (a group load) is taken as it is.
    if (const api::ProxyDialersRead latest = client->lastProxyDialers(); latest.read != dialers_.read) {
        dialers_ = latest;
        dialersTakenAt_ = now;
        unlistedProxies_.clear();
    }
    bool fresh = dialers_.dialers && now - dialersTakenAt_ < kDialerListMaxAge;
    for (auto it = proxyNames.cbegin(); fresh && it != proxyNames.cend(); ++it)
        fresh = dialers_.dialers->names.contains(*it) || unlistedProxies_.contains(*it);
    if (fresh)
        co_return std::shared_ptr<const api::ProxyDialers>(dialers_.dialers); // a copy: co_return moves
    api::ProxyDialersRead read;
    try {
        read = co_await client->getProxyDialers();
    } catch (const std::exception&) {
        if (self)
            dialers_.dialers.reset(); // read again next time
        co_return std::shared_ptr<const api::ProxyDialers>();
    }
    if (!self)
        co_return read.dialers;
    dialers_ = read;
    dialersTakenAt_ = now;
    unlistedProxies_.clear();
    for (const QString& name : std::as_const(proxyNames)) {
        if (!read.dialers->names.contains(name))
            unlistedProxies_.insert(name); // not read again for it until the list changes
    }
    co_return read.dialers;
}

namespace {

// Appends `rows` to `pending`, dropping the oldest rows beyond `limit`; returns how many it dropped.
template <typename Row>
std::size_t appendBounded(std::vector<Row>& pending, std::vector<Row>&& rows, std::size_t limit) {
    if (pending.empty())
        pending = std::move(rows);
    else
        pending.insert(pending.end(), std::make_move_iterator(rows.begin()),
                       std::make_move_iterator(rows.end()));
    if (pending.size() <= limit)
        return 0;
    const std::size_t dropped = pending.size() - limit;
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(dropped));
    return dropped;
}

} // namespace

void TrafficStatisticsService::keepForWriting(std::vector<TrafficRecord> traffic,
                                              std::vector<RuleMatchRecord> rules) {
    const std::size_t dropped = appendBounded(*pendingTraffic_, std::move(traffic), kMaxPendingRows) +
                                appendBounded(*pendingRules_, std::move(rules), kMaxPendingRows);
    if (dropped > 0 && !droppedLogged_) {
        droppedLogged_ = true;
        logError(kTrafficStatisticsServiceCategory,
                 QStringLiteral("Traffic samples dropped: the database has not taken them for too long"));
    }
}

QCoro::Task<bool> TrafficStatisticsService::writePendingRows(std::shared_ptr<TrafficDatabase> database,
                                                             SampleTimings& timings) {
    const QPointer<TrafficStatisticsService> self(this);
    QElapsedTimer step;
    QString failure;
    // Each kind in one transaction; a batch that fails goes back to the front of its queue
    // (nothing else appends while a sample runs, so it is the whole queue again).
    step.start();
    if (!pendingTraffic_->empty()) {
        auto batch = std::exchange(pendingTraffic_, std::make_shared<std::vector<TrafficRecord>>());
        try {
            co_await database->insertTrafficRecords(batch);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
            if (self)
                pendingTraffic_ = std::move(batch);
        }
    }
    if (!self)
        co_return false;
    timings.trafficWriteMs = elapsedMs(step);
    step.restart();
    if (failure.isEmpty() && !pendingRules_->empty()) {
        auto batch = std::exchange(pendingRules_, std::make_shared<std::vector<RuleMatchRecord>>());
        try {
            co_await database->insertRuleRecords(batch);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
            if (self)
                pendingRules_ = std::move(batch);
        }
    }
    if (!self)
        co_return false;
    timings.ruleWriteMs = elapsedMs(step);
    if (!failure.isEmpty()) {
        // Once per episode: a locked database fails every second until it is free again.
        if (!writeFailing_)
            logError(kTrafficStatisticsServiceCategory,
                     QStringLiteral("Traffic samples not written, kept to retry: ") + failure);
        writeFailing_ = true;
        co_return false;
    }
    if (writeFailing_)
        logInfo(kTrafficStatisticsServiceCategory, QStringLiteral("Traffic samples written again"));
    writeFailing_ = false;
    droppedLogged_ = false;
    co_return true;
}

QCoro::Task<void> TrafficStatisticsService::aggregate() {
    const QPointer<TrafficStatisticsService> self(this);
    const std::shared_ptr<TrafficDatabase> database = database_;
    if (!database)
        co_return;
    const std::int64_t now = nowSeconds();
    const std::int64_t B = now / kFiveMinuteSeconds * kFiveMinuteSeconds;
    const std::int64_t H = now / kHourSeconds * kHourSeconds;
    try {
        // Windows skipped while the machine slept or the app was not running come first, so
        // that the hourly roll-up below finds them.
        co_await database->rollUpMissedWindows(RollUp::trafficFiveMinutes, B, now - kRawRetentionSeconds);
        co_await database->rollUpMissedWindows(RollUp::ruleFiveMinutes, B, now - kRawRetentionSeconds);
        co_await database->aggregateFiveMinutes(B, B - kFiveMinuteSeconds);
        co_await database->aggregateRuleFiveMinutes(B, B - kFiveMinuteSeconds);
        if (!self)
            co_return;
        if (H != lastAggregatedHour_) {
            co_await database->rollUpMissedWindows(RollUp::trafficHourly, H,
                                                   now - kFiveMinuteRetentionSeconds);
            co_await database->rollUpMissedWindows(RollUp::ruleHourly, H, now - kFiveMinuteRetentionSeconds);
            co_await database->aggregateHourly(H, H - kHourSeconds);
            co_await database->aggregateRuleHourly(H, H - kHourSeconds);
            if (!self)
                co_return;
            lastAggregatedHour_ = H;
        }
        co_await database->cleanupRawRecords(now - kRawRetentionSeconds);
        co_await database->cleanupRuleStats(now - kRawRetentionSeconds);
        co_await database->cleanupFiveMinuteRecords(now - kFiveMinuteRetentionSeconds);
        co_await database->cleanupRuleStatsFiveMinutes(now - kFiveMinuteRetentionSeconds);
        co_await database->cleanupHourlyRecords(now - kHourlyRetentionSeconds);
        co_await database->cleanupRuleStatsHourly(now - kHourlyRetentionSeconds);
    } catch (const std::exception& error) {
        logWarning(kTrafficStatisticsServiceCategory,
                   QStringLiteral("Traffic aggregation failed: ") + QString::fromStdString(logTextOf(error)));
        co_return;
    }
    logDebug(kTrafficStatisticsServiceCategory, QStringLiteral("Traffic aggregation completed"));
}

} // namespace tarnwick::stats

#include "moc_TrafficStatisticsService.cpp"
