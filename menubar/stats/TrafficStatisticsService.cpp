#include "menubar/stats/TrafficStatisticsService.h"

#include "common/async/DetachedTask.h"
#include "common/error/Error.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "menubar/foundation/Logger.h"
#include "menubar/stats/ProxyLocationService.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>

namespace tarnwick::stats {

namespace {

using trafficdb::kFiveMinuteRetentionSeconds;
using trafficdb::kFiveMinuteSeconds;
using trafficdb::kHourlyRetentionSeconds;
using trafficdb::kHourSeconds;
using trafficdb::kRawRetentionSeconds;

const QString kTrafficStatisticsServiceCategory = QStringLiteral("TrafficStats");

// What the client's worker hands back of one sample.
struct SampleResult {
    std::optional<SampleRows> rows;
    std::optional<api::ConnectionStats> stats; // set once a reply was read, also a refused one
    double tallyMs = 0;
    int connections = 0;
};

double elapsedMs(const QElapsedTimer& t) {
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

// The rows of a written sample, once the database's thread has let go of them.
template <typename Row> void takeSpentRows(std::shared_ptr<std::vector<Row>>& spent, std::vector<Row>& into) {
    if (spent && spent.use_count() == 1) {
        // Pairs with the release of the other holder's reference: its reads come before ours.
        std::atomic_thread_fence(std::memory_order_acquire);
        into = std::move(*spent);
    }
    spent.reset();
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

namespace {

// How an attempt to open the database ended: opened, or why not and whether another program's
// lock was the reason.
struct OpenOutcome {
    std::optional<QString> failure;
    bool locked = false;
};

QCoro::Task<OpenOutcome> tryOpen(std::shared_ptr<TrafficDatabase> database) {
    OpenOutcome outcome;
    try {
        co_await database->open();
    } catch (const std::exception& error) {
        outcome.failure = QString::fromStdString(logTextOf(error));
        outcome.locked = trafficdb::isLockedByAnother(error);
    }
    if (outcome.locked)
        co_await database->close(); // a migration that failed leaves the connection open
    co_return outcome;
}

void logOpenFailure(const QString& failure) {
    logError(kTrafficStatisticsServiceCategory,
             QStringLiteral("Failed to open traffic database: ") + failure);
}

} // namespace

QCoro::Task<void> TrafficStatisticsService::start(std::shared_ptr<api::ClashAPIClient> client) {
    const QPointer<TrafficStatisticsService> self(this);
    if (database_ || running_) {
        co_await stop();
        if (!self)
            co_return;
    }
    apiClient_ = client;
    auto database = TrafficDatabase::create(options_.databasePath.isEmpty() ? TrafficDatabase::defaultPath()
                                                                            : options_.databasePath,
                                            options_.busyTimeout);
    database_ = database;
    // Stopping the service (or starting it again) ends a wait for a locked file too.
    loops_ = async::CancellationToken();
    QCoro::Task<OpenOutcome> opening = tryOpen(database);
    const OpenOutcome outcome = co_await std::move(opening);
    if (!self || database_ != database)
        co_return;
    if (outcome.locked) {
        // Another program's lock (a backup, a second copy of the app) ends sooner or later; the
        // core's start does not wait for it.
        logWarning(
            kTrafficStatisticsServiceCategory,
            QStringLiteral("Traffic database held by another program, statistics start once it is free: ") +
                *outcome.failure);
        async::runDetached(openWhenFree(self, database, options_.clock, loops_),
                           kTrafficStatisticsServiceCategory, QStringLiteral("Traffic database open"));
        co_return;
    }
    if (outcome.failure) {
        logOpenFailure(*outcome.failure);
        co_return;
    }
    co_await beginSampling(database);
}

QCoro::Task<void> TrafficStatisticsService::openWhenFree(QPointer<TrafficStatisticsService> self,
                                                         std::shared_ptr<TrafficDatabase> database,
                                                         async::Clock* clock,
                                                         async::CancellationToken token) {
    for (std::chrono::milliseconds delay = kFirstOpenRetry;; delay = std::min(delay * 2, kLongestOpenRetry)) {
        co_await clock->sleepFor(delay, token);
        if (!self || token.isCancelled() || self->database_ != database)
            co_return;
        QCoro::Task<OpenOutcome> opening = tryOpen(database);
        const OpenOutcome outcome = co_await std::move(opening);
        if (!self || token.isCancelled() || self->database_ != database)
            co_return;
        if (!outcome.failure) {
            co_await self->beginSampling(database);
            co_return;
        }
        if (!outcome.locked) {
            logOpenFailure(*outcome.failure);
            co_return;
        }
    }
}

QCoro::Task<void> TrafficStatisticsService::beginSampling(std::shared_ptr<TrafficDatabase> database) {
    const QPointer<TrafficStatisticsService> self(this);
    std::optional<std::int64_t> latest;
    try {
        latest = co_await database->latestSampleTime();
    } catch (const std::exception& error) {
        // Sampling still starts; at worst connections that outlived the last run count twice.
        logWarning(kTrafficStatisticsServiceCategory, QStringLiteral("Latest sample time not read: ") +
                                                          QString::fromStdString(categorisedLogText(error)));
        latest.reset();
    }
    if (!self || database_ != database)
        co_return;
    baselineBefore_ = latest;
    tally_ = std::make_shared<ConnectionTally>();
    latestStats_.reset();
    dialers_ = {};
    unlistedProxies_.clear();
    storedToNote_.clear();
    running_ = true;
    samplingLoop(self, options_.clock, loops_);
    aggregationLoop(self, options_.clock, loops_);
    if (options_.locations && apiClient_) {
        DnsResolver resolver = options_.makeResolver ? options_.makeResolver(*apiClient_) : DnsResolver();
        // The sampler goes on without it; a failure only leaves the map without places until the
        // next start.
        async::runDetached(options_.locations->refreshServerLocations(database, std::move(resolver)),
                           kTrafficStatisticsServiceCategory, QStringLiteral("Server locations refresh"));
    }
    logInfo(kTrafficStatisticsServiceCategory, QStringLiteral("Traffic statistics service started"));
}

QCoro::Task<void> TrafficStatisticsService::stop() {
    const QPointer<TrafficStatisticsService> self(this);
    loops_.cancel();
    running_ = false;
    apiClient_.reset();
    tally_ = std::make_shared<ConnectionTally>();
    baselineBefore_.reset();
    latestStats_.reset();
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
    const std::int64_t ts = nowSeconds(); // the sample's time: when it is asked for
    // The reply is read and tallied where it arrives, on the client's worker, which keeps the
    // parsers for large replies; only the rows come back.
    const auto result = std::make_shared<SampleResult>();
    const std::optional<std::int64_t> baseline = baselineBefore_;
    const auto spent = std::make_shared<SampleRows>();
    takeSpentRows(spentTraffic_, spent->traffic);
    takeSpentRows(spentRules_, spent->rules);
    // Named, not a temporary of the co_await: the compiler destroys such captures twice.
    const std::shared_ptr<ConnectionTally> tally = tally_;
    std::function<void(const QByteArray&)> read =
        [tally, result, ts, baseline, spent,
         stored = std::exchange(storedToNote_, {})](const QByteArray& body) {
            tally->noteStoredAddresses(stored);
            result->stats.emplace();
            result->rows = tally->sample(body, ts, baseline, &*result->stats, spent.get());
            result->tallyMs = tally->lastTallyMs();
            result->connections = static_cast<int>(tally->lastConnectionCount());
        };
    QCoro::Task<void> reading = client->readConnections(std::move(read));
    bool readable = true;
    try {
        co_await std::move(reading);
    } catch (const std::exception&) {
        // The core did not answer, or not readably: the client logs the request and the menu
        // shows the core's state; the last reply stays the reference.
        readable = false;
    }
    // A reply the decoder refuses still has its count and totals, as the menu would read them.
    if (self && result->stats && apiClient_ == client) {
        latestStats_ = result->stats;
        latestStatsReadAt_ = options_.clock->now();
    }
    if (!readable || !self || !result->rows)
        co_return;
    timings.tallyMs = result->tallyMs;
    timings.fetchMs = elapsedMs(step) - result->tallyMs;
    timings.connections = result->connections;
    baselineBefore_.reset();
    SampleRows* rows = &*result->rows;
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
    RemoteAddressMap storing = rows->remoteAddresses;
    try {
        co_await database->upsertProxyLocations(std::move(rows->remoteAddresses), ts);
    } catch (const std::exception&) {
        // A sample writes no log line, and only the map's places wait for these: the next sample
        // that sees the proxies stores them.
        co_return;
    }
    if (!self || database_ != database || tally_ != tally)
        co_return;
    // Only the sampler writes a row's remote address: a proxy seen again at the address it stored
    // last needs neither the dialer list nor the update, which would leave its row as it is. The
    // tally leaves such proxies out from the next sample on.
    storedToNote_.insert(storedToNote_.end(), std::make_move_iterator(storing.begin()),
                         std::make_move_iterator(storing.end()));
}

std::optional<api::ConnectionStats> TrafficStatisticsService::recentConnectionStats() const {
    if (!latestStats_ || options_.clock->now() - latestStatsReadAt_ > kConnectionStatsMaxAge)
        return std::nullopt;
    return latestStats_;
}

QCoro::Task<std::shared_ptr<const api::ProxyDialers>>
TrafficStatisticsService::dialersFor(std::shared_ptr<api::ClashAPIClient> client, QSet<QString> proxyNames) {
    const QPointer<TrafficStatisticsService> self(this);
    // A read since the last one (a group load) is taken as it is.
    if (const api::ProxyDialersRead latest = api::lastProxyDialers(*client); latest.read != dialers_.read) {
        dialers_ = latest;
        unlistedProxies_.clear();
    }
    bool fresh = bool(dialers_.dialers);
    for (auto it = proxyNames.cbegin(); fresh && it != proxyNames.cend(); ++it)
        fresh = dialers_.dialers->names.contains(*it) || unlistedProxies_.contains(*it);
    if (fresh)
        co_return std::shared_ptr<const api::ProxyDialers>(dialers_.dialers); // a copy: co_return moves
    api::ProxyDialersRead read;
    try {
        read = co_await api::getProxyDialers(*client);
    } catch (const std::exception&) {
        // Logged by the client; without the list every address is stored, as before it came.
        if (self)
            dialers_.dialers.reset(); // read again next time
        co_return std::shared_ptr<const api::ProxyDialers>();
    }
    if (!self)
        co_return read.dialers;
    dialers_ = read;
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
    // Both kinds in one transaction; a batch that fails goes back to the front of its queue
    // (nothing else appends while a sample runs, so it is the whole queue again).
    step.start();
    if (!pendingTraffic_->empty() || !pendingRules_->empty()) {
        auto traffic = std::exchange(pendingTraffic_, std::make_shared<std::vector<TrafficRecord>>());
        auto rules = std::exchange(pendingRules_, std::make_shared<std::vector<RuleMatchRecord>>());
        try {
            co_await database->insertSampleRows(traffic, rules);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
            if (self) {
                pendingTraffic_ = std::move(traffic);
                pendingRules_ = std::move(rules);
            }
        }
        if (self && failure.isEmpty()) {
            spentTraffic_ = std::move(traffic);
            spentRules_ = std::move(rules);
        }
    }
    if (!self)
        co_return false;
    timings.writeMs = elapsedMs(step);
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
        // that the hourly roll-up below finds them; the latest window is the next statement's
        // (its sort of a heavy user's millions of raw rows is most of a run: once is enough).
        co_await database->rollUpMissedWindows(RollUp::trafficFiveMinutes, B - kFiveMinuteSeconds,
                                               now - kRawRetentionSeconds);
        co_await database->rollUpMissedWindows(RollUp::ruleFiveMinutes, B - kFiveMinuteSeconds,
                                               now - kRawRetentionSeconds);
        co_await database->aggregateFiveMinutes(B, B - kFiveMinuteSeconds);
        co_await database->aggregateRuleFiveMinutes(B, B - kFiveMinuteSeconds);
        if (!self)
            co_return;
        if (H != lastAggregatedHour_) {
            co_await database->rollUpMissedWindows(RollUp::trafficHourly, H - kHourSeconds,
                                                   now - kFiveMinuteRetentionSeconds);
            co_await database->rollUpMissedWindows(RollUp::ruleHourly, H - kHourSeconds,
                                                   now - kFiveMinuteRetentionSeconds);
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
