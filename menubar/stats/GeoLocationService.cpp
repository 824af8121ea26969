/*
 * Runs one cancellable coroutine pass per start that turns stored addresses into places. start()
 * launches runQueryLoop, which probes the service, waits for rows, calls queryLocalProxyServers
 * once and then queryNextBatch every ten seconds; both hand their rows to rowStep, which asks
 * through fetchGeoIP and writes to the database. The day's request counts, the pass's answers and
 * the deadline are members shared by these steps. A stop, restart or destruction can happen at any
 * co_await, so the tasks keep their own database pointer, token and guarded self, and check them
 * after resuming before they go on.
 */
#include "menubar/stats/GeoLocationService.h"

#include "common/error/Error.h"
#include "common/geoip/GeoAddress.h"
#include "common/net/ReplyWait.h"
#include "menubar/foundation/Logger.h"

#include <QDateTime>
#include <QNetworkReply>
#include <QPointer>

namespace tarnwick::stats {

namespace {

const QString kGeoLocationServiceCategory = QStringLiteral("GeoIP");

// The body is filled only when the reply ended without an error; an HTTP error status such as 404
// comes back with an empty body.
struct HttpAnswer {
    int status = 0; // 0: no HTTP answer
    QByteArray body;
};

// One request; a transport error, a time-out or an answer above the cap gives status 0.
QCoro::Task<HttpAnswer> send(QNetworkAccessManager* network, QByteArray method, QUrl url,
                             std::chrono::milliseconds timeout, bool acceptJson) {
    QNetworkRequest request(url);
    // Qt applies this limit to the time without transferred bytes, not to the whole request, so a
    // slow answer that keeps arriving is not cut off by it.
    request.setTransferTimeout(static_cast<int>(timeout.count()));
    if (acceptJson)
        request.setRawHeader("Accept", "application/json");
    const net::ReplyHolder reply(method == "HEAD" ? network->head(request) : network->get(request));
    QNetworkReply* raw = reply.get();
    // The flag tells an abort for size from other errors. The status attribute may already hold
    // 200 when the abort comes, so without the flag an oversized answer would be reported as a
    // success with an empty body.
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(raw, &QNetworkReply::readyRead, raw, [raw, tooLarge] {
        // Nothing is read before the end, so bytesAvailable() is the whole body received so far:
        // 65,536 bytes pass, one more aborts.
        if (raw->bytesAvailable() > GeoLocationService::kMaxAnswerBytes) {
            *tooLarge = true;
            raw->abort();
        }
    });
    HttpAnswer answer;
    // False means the reply was deleted during the wait, as the destructor does; raw then dangles
    // and must not be touched.
    const bool finished = co_await net::replyFinished(raw);
    if (!finished)
        co_return answer; // the service is going: no answer
    if (*tooLarge || raw->error() != QNetworkReply::NoError) {
        const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // An HTTP error status still counts as an HTTP answer (it is not 200 either way).
        answer.status = *tooLarge ? 0 : status.toInt();
        co_return answer;
    }
    answer.status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    answer.body = raw->readAll();
    co_return answer;
}

std::optional<std::string> utf8(const std::optional<QString>& s) {
    if (!s)
        return std::nullopt;
    return s->toStdString();
}

// Whole seconds since the epoch, the unit handed to the database for its time stamps; 1,999 ms
// becomes 1.
std::int64_t secondsOf(async::Clock::TimePoint t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

// The calendar day in the machine's time zone, so request counts turn over at local midnight and
// not at midnight UTC.
QDate localDate(async::Clock::TimePoint t) {
    using namespace std::chrono;
    return QDateTime::fromMSecsSinceEpoch(duration_cast<milliseconds>(t.time_since_epoch()).count()).date();
}

} // namespace

// The clock is read from options_, since the parameter has been moved from by then; this needs
// options_ declared before lastResetDate_.
GeoLocationService::GeoLocationService(GeoLocationOptions options, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , lastResetDate_(options_.clock->now()) {}

GeoLocationService::~GeoLocationService() {
    // Must come before the replies are deleted. A QPointer to this object is cleared only in
    // ~QObject, so tasks resumed from here still see a non-null self, and the token is what ends
    // them.
    token_.cancel();
    // End the requests in flight while the service is whole: their tasks resume, see the
    // cancellation and end (deleting a reply ends its wait).
    const QList<QNetworkReply*> inFlight = network_.findChildren<QNetworkReply*>();
    qDeleteAll(inFlight);
}

// Sets up all the state first and launches the loop last, because a QCoro task runs at once up to
// its first suspension and reads these members. The loop is not awaited: it goes on after start()
// returns. queriedIPsToday_ is kept on purpose of the daily limit, so a start without a stop()
// before it gives no address extra tries.
QCoro::Task<void> GeoLocationService::start(std::shared_ptr<TrafficDatabase> database) {
    database_ = database;
    // The old pass holds a copy of this token, so it has to be cancelled before the member is
    // replaced; afterwards nothing here could reach that pass.
    if (hasTask_)
        token_.cancel();
    token_ = async::CancellationToken();
    passAnswers_.clear();
    dailyLimitNoted_ = false;
    const async::Clock::TimePoint startTime = options_.clock->now();
    deadline_ = startTime + kServiceDuration;
    passFinished_ = false;
    hasTask_ = true;
    runQueryLoop(QPointer<GeoLocationService>(this), std::move(database), startTime, token_);
    logInfo(kGeoLocationServiceCategory,
            QStringLiteral("GeoLocation service started (will stop in %1 minutes)")
                .arg(std::chrono::duration_cast<std::chrono::minutes>(kServiceDuration).count()));
    co_return;
}

// Returns without waiting for the pass, which ends at its next check. Dropping database_ does not
// pull the database from under a call in flight, as the running tasks hold shared pointers of
// their own.
QCoro::Task<void> GeoLocationService::stop() {
    token_.cancel();
    hasTask_ = false;
    database_.reset();
    queriedIPsToday_.clear();
    passAnswers_.clear();
    dailyLimitNoted_ = false;
    logInfo(kGeoLocationServiceCategory, QStringLiteral("GeoLocation service stopped"));
    co_return;
}

std::int64_t GeoLocationService::answeredSince() const {
    return startOfLocalDay(secondsOf(options_.clock->now()));
}

// deadline_ starts as the epoch, so before the first start() rowStep sees the deadline as passed
// and writes nothing.
bool GeoLocationService::pastDeadline() const {
    return options_.clock->now() > deadline_;
}

QCoro::Task<bool> GeoLocationService::isReachable() {
    QUrl url = options_.baseUrl;
    QString path = url.path();
    // Trailing slashes go first so that the joined path has a single one: "/api/" gives
    // "/api/geoip", and "/" gives "/geoip".
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    url.setPath(path + QStringLiteral("/geoip"));
    const HttpAnswer answer = co_await send(&network_, "HEAD", url, kReachabilityTimeout, false);
    co_return answer.status == 200;
}

// Static, with a guarded pointer instead of this, because the coroutine can outlive the service.
// Both waits are bounded and only delay the work: when their tries run out the pass goes on
// anyway, and their time counts towards the service duration.
QCoro::Task<void> GeoLocationService::runQueryLoop(QPointer<GeoLocationService> self,
                                                   std::shared_ptr<TrafficDatabase> database,
                                                   async::Clock::TimePoint startTime,
                                                   async::CancellationToken token) {
    // Copied out so the sleeps below need no live service; the clock itself must outlive the pass.
    async::Clock* clock = self->options_.clock;
    // A cancelled pass ends at its next check: a new start has its own pass, a stop none.
    auto over = [&] { return !self || token.isCancelled(); };

    // With a 3 s time-out and a 1 s pause, thirty tries against a silent service take about two
    // minutes of the fifteen.
    for (int attempt = 0; attempt < kReachabilityTries; ++attempt) {
        const bool reachable = co_await self->isReachable();
        if (over())
            co_return;
        if (reachable)
            break;
        co_await clock->sleepFor(std::chrono::seconds(1), token);
        if (over())
            co_return;
    }
    for (int attempt = 0; attempt < kDataWaitTries; ++attempt) {
        // Only whether there is a row: the priority pass reads them all (20,000 rows at a heavy
        // start) right after.
        bool found = false;
        try {
            found = co_await database->hasServersToLocate(self->answeredSince());
        } catch (const std::exception& error) {
            // Counts as no data yet: the wait tries again, and the passes below report their own.
            logWarning(kGeoLocationServiceCategory, QStringLiteral("Servers to locate not read: ") +
                                                        QString::fromStdString(categorisedLogText(error)));
            found = false;
        }
        if (over())
            co_return;
        if (found)
            break;
        co_await clock->sleepFor(std::chrono::seconds(1), token);
        if (over())
            co_return;
    }
    co_await self->queryLocalProxyServers();
    for (;;) {
        if (over())
            co_return;
        if (clock->now() - startTime > kServiceDuration) {
            logInfo(kGeoLocationServiceCategory,
                    QStringLiteral("GeoLocation service stopped: time limit reached"));
            self->passFinished_ = true;
            co_return;
        }
        co_await self->queryNextBatch();
        if (over())
            co_return;
        // The pause starts when a cycle has ended, so cycles never overlap, and 900 s hold about
        // 90 of them at most.
        co_await clock->sleepFor(kQueryInterval, token);
    }
}

// Compares dates, not elapsed time: a count made at 23:59 is dropped at 00:01. Both query methods
// call it before they read rows, so a long row step that crosses midnight still uses the old
// counts until it ends.
void GeoLocationService::resetDailyCountsIfNeeded() {
    const async::Clock::TimePoint now = options_.clock->now();
    if (localDate(lastResetDate_) == localDate(now))
        return;
    queriedIPsToday_.clear();
    dailyLimitNoted_ = false;
    lastResetDate_ = now;
}

// Has to skip and accept rows by the same tests as rowStep, otherwise the log would announce
// cycles that do nothing.
bool GeoLocationService::hasWorkIn(RowKind kind, const std::vector<Row>& rows) const {
    for (const Row& row : rows) {
        if (kind == RowKind::server && (!row.address || row.address->isEmpty()))
            continue;
        const std::optional<QString> sendable = geoip::sendableAddress(row.address.value_or(QString()));
        // A private address is written without a request; the others while today's tries last.
        if (!sendable || queriedIPsToday_.value(*sendable) < kMaxQueryPerIPPerDay)
            return true;
    }
    return false;
}

// The flag is cleared by start(), stop() and the change of day, each of which can make the message
// true anew.
void GeoLocationService::noteDailyLimit(std::size_t rows) {
    if (dailyLimitNoted_)
        return;
    dailyLimitNoted_ = true;
    logInfo(kGeoLocationServiceCategory,
            QStringLiteral("GeoIP daily limit reached for %1 servers: each address was asked %2 times "
                           "today; they are asked again tomorrow or after the core restarts")
                .arg(rows)
                .arg(kMaxQueryPerIPPerDay));
}

QCoro::Task<std::optional<GeoIPResponseData>> GeoLocationService::fetchGeoIP(QString address) {
    const std::optional<QUrl> url = geoip::addressLookupUrl(options_.baseUrl, address);
    if (!url)
        co_return std::nullopt;
    const HttpAnswer answer = co_await send(&network_, "GET", *url, kRequestTimeout, true);
    // Status 0, a failed request, falls below 200 and gives none as well. Unlike the HEAD probe,
    // any 2xx status is accepted here.
    if (answer.status < 200 || answer.status > 299)
        co_return std::nullopt;
    co_return GeoIPResponseData::fromJson(answer.body);
}

// Splits the rows into those never sent, marked in one write, and those to ask, handled one by
// one. Returns how many rows got an answer written; the marked ones are not counted. With 200 ms
// after each request, at most about 4,500 requests fit into 900 s, so a start with 20,000 distinct
// addresses is cut by the deadline and the batches take up what is left.
QCoro::Task<int> GeoLocationService::rowStep(std::shared_ptr<TrafficDatabase> database, RowKind kind,
                                             std::vector<Row> rows, bool logResolved,
                                             async::CancellationToken token) {
    const QPointer<GeoLocationService> self(this);
    async::Clock* clock = options_.clock;
    int written = 0;
    if (token.isCancelled() || pastDeadline())
        co_return written;
    // Rows whose addresses are never sent are marked located where they stand, without a request
    // and all in one write: with thousands of proxies on such addresses, one write each was most
    // of the pass.
    std::vector<std::string> neverSent;
    // Holds pointers into rows, which therefore must not be changed or moved from until the loop
    // below is done.
    std::vector<std::pair<const Row*, QString>> toAsk;
    for (const Row& row : rows) {
        if (kind == RowKind::server && (!row.address || row.address->isEmpty()))
            continue;
        if (std::optional<QString> sendable = geoip::sendableAddress(row.address.value_or(QString())))
            toAsk.emplace_back(&row, std::move(*sendable));
        else
            neverSent.push_back(row.key.toStdString());
    }
    if (!neverSent.empty()) {
        co_await database->markUnlocatable(kind == RowKind::server ? TrafficDatabase::LocationRows::servers
                                                                   : TrafficDatabase::LocationRows::proxies,
                                           std::move(neverSent), secondsOf(clock->now()));
    }
    for (const auto& [rowAt, address] : toAsk) {
        const Row& row = *rowAt;
        const std::optional<QString> sendable = address;
        // Checked on each turn because the one before may have suspended; self comes first, since
        // the other tests and the counts need the live object.
        if (!self || token.isCancelled() || pastDeadline())
            break;
        // With four proxies on one address, the first asks, the second and third reuse its answer,
        // and the fourth finds a count of 3 and is left for another day.
        const int n = queriedIPsToday_.value(*sendable);
        if (n >= kMaxQueryPerIPPerDay)
            continue;
        // Counted as a request either way, so the rows of an address that go unanswered today
        // are the same whether its answer came again or was taken from this pass.
        queriedIPsToday_.insert(*sendable, n + 1);
        std::optional<GeoIPResponseData> answer;
        // The iterator is used only on the branch that does not suspend: during a fetch, start()
        // or stop() may clear the hash and make it invalid.
        const auto known = passAnswers_.constFind(*sendable);
        const bool asked = known == passAnswers_.constEnd();
        if (asked) {
            answer = co_await fetchGeoIP(*sendable);
            if (!self || token.isCancelled())
                co_return written;
            // Failures are not remembered, so the next row with this address sends a new request
            // until the daily count is used up.
            if (answer)
                passAnswers_.insert(*sendable, *answer);
        } else {
            answer = *known;
        }
        // Without an answer nothing is written, which leaves the row unlocated for a later cycle.
        if (answer) {
            // An answer without both coordinates is no position: country and city only, which
            // stand for the rest of the day (the reads leave such rows out until then).
            const bool placed = answer->latitude && answer->longitude;
            const std::int64_t now = secondsOf(clock->now());
            const std::optional<double> latitude = placed ? answer->latitude : std::nullopt;
            const std::optional<double> longitude = placed ? answer->longitude : std::nullopt;
            if (kind == RowKind::server)
                co_await database->updateServerLocation(row.key.toStdString(), latitude, longitude,
                                                        utf8(answer->country_code), utf8(answer->city), now);
            else
                co_await database->updateProxyLocation(row.key.toStdString(), latitude, longitude,
                                                       utf8(answer->country_code), utf8(answer->city), now);
            ++written;
            if (logResolved)
                logDebug(kGeoLocationServiceCategory,
                         QStringLiteral("GeoIP resolved: %1 → %2 %3")
                             .arg(row.key, answer->country_code.value_or(QStringLiteral("?")),
                                  answer->city.value_or(QString())));
        }
        // Only real requests are spaced out; rows served from passAnswers_ follow at once.
        if (asked)
            co_await clock->sleepFor(kThrottleInterval, token);
    }
    co_return written;
}

QCoro::Task<void> GeoLocationService::queryLocalProxyServers() {
    const QPointer<GeoLocationService> self(this);
    // The local copy keeps the database alive if stop() resets the member during an await.
    const std::shared_ptr<TrafficDatabase> database = database_;
    if (!database)
        co_return;
    resetDailyCountsIfNeeded();
    try {
        const std::vector<ServerLocation> found = co_await database->fetchServersToLocate(answeredSince());
        if (!self || found.empty())
            co_return;
        logInfo(kGeoLocationServiceCategory,
                QStringLiteral("Priority GeoIP for %1 local proxy servers").arg(found.size()));
        std::vector<Row> rows;
        for (const ServerLocation& s : found)
            rows.push_back({QString::fromStdString(s.server),
                            s.resolvedIP ? std::optional<QString>(QString::fromStdString(*s.resolvedIP))
                                         : std::nullopt});
        const async::CancellationToken token = token_;
        // Passing false leaves out the line per row; the summary below stands for them all.
        const int resolved = co_await rowStep(database, RowKind::server, std::move(rows), false, token);
        logInfo(kGeoLocationServiceCategory,
                QStringLiteral("Priority GeoIP completed: %1/%2").arg(resolved).arg(found.size()));
    } catch (const std::exception& error) {
        logWarning(kGeoLocationServiceCategory,
                   QStringLiteral("Local proxy GeoIP failed: ") + QString::fromStdString(logTextOf(error)));
    }
}

// Takes up to ten servers and then up to ten proxies, so a cycle sends at most 20 requests. An
// exception in the server half skips the proxies too; it is logged here and the loop tries again
// in the next cycle.
QCoro::Task<void> GeoLocationService::queryNextBatch() {
    const QPointer<GeoLocationService> self(this);
    const std::shared_ptr<TrafficDatabase> database = database_;
    if (!database)
        co_return;
    resetDailyCountsIfNeeded();
    // Copied before the first await, so a start() during the reads shows up here as a cancellation
    // instead of lending this cycle the new pass's token.
    const async::CancellationToken token = token_;
    try {
        const std::vector<ServerLocation> servers =
            co_await database->fetchUnlocatedServers(kBatchSize, answeredSince());
        if (!self)
            co_return;
        if (!servers.empty()) {
            std::vector<Row> rows;
            for (const ServerLocation& s : servers)
                rows.push_back({QString::fromStdString(s.server),
                                s.resolvedIP ? std::optional<QString>(QString::fromStdString(*s.resolvedIP))
                                             : std::nullopt});
            // Rows whose addresses used up today's tries come back every cycle unchanged: the
            // line is written for cycles that do something, and the limit said once.
            if (hasWorkIn(RowKind::server, rows))
                logInfo(kGeoLocationServiceCategory,
                        QStringLiteral("Querying GeoIP for %1 servers").arg(servers.size()));
            else
                noteDailyLimit(servers.size());
            co_await rowStep(database, RowKind::server, std::move(rows), true, token);
            if (!self || token.isCancelled())
                co_return;
        }
        const std::vector<ProxyLocation> proxies =
            co_await database->fetchUnlocatedProxies(kBatchSize, answeredSince());
        if (!self || token.isCancelled() || proxies.empty())
            co_return;
        std::vector<Row> rows;
        for (const ProxyLocation& p : proxies)
            rows.push_back({QString::fromStdString(p.name), QString::fromStdString(p.remoteIP)});
        if (hasWorkIn(RowKind::proxy, rows))
            logDebug(kGeoLocationServiceCategory,
                     QStringLiteral("Querying GeoIP for %1 collected locations").arg(proxies.size()));
        co_await rowStep(database, RowKind::proxy, std::move(rows), true, token);
    } catch (const std::exception& error) {
        logWarning(kGeoLocationServiceCategory,
                   QStringLiteral("GeoIP query failed: ") + QString::fromStdString(logTextOf(error)));
    }
}

} // namespace tarnwick::stats

#include "moc_GeoLocationService.cpp"
