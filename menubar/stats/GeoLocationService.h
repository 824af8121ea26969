#pragma once
// Completes the location rows: asks the address look-up service (GET "<base>/geoip/<address>")
// for coordinates, country code and city. One time-limited pass per start of the core: wait for
// the service and the first rows, locate the configured proxies' servers, then work through the
// rest in small throttled cycles, at most three requests per address and calendar day. An answer
// without coordinates is stored with its country and city and stands until the day changes.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "common/geoip/GeoAnswer.h"
#include "menubar/stats/TrafficDatabase.h"

#include <QHash>
#include <QNetworkAccessManager>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace tarnwick::stats {

using geoip::GeoIPResponseData;

struct GeoLocationOptions {
    // The look-up service; the user default "geoip.baseURL" in the app.
    QUrl baseUrl = geoip::defaultLookupBase();
    async::Clock* clock = &async::SystemClock::instance();
};

class GeoLocationService : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kQueryInterval{10000};
    static constexpr std::chrono::milliseconds kThrottleInterval{200};
    static constexpr int kBatchSize = 10;
    static constexpr int kMaxQueryPerIPPerDay = 3;
    static constexpr std::chrono::seconds kServiceDuration{900};
    static constexpr int kReachabilityTries = 30;
    static constexpr int kDataWaitTries = 10;
    static constexpr std::chrono::milliseconds kReachabilityTimeout{3000};
    static constexpr std::chrono::milliseconds kRequestTimeout{10000};
    // A larger answer is no answer.
    static constexpr qint64 kMaxAnswerBytes = 64 * 1024;

    explicit GeoLocationService(GeoLocationOptions options = {}, QObject* parent = nullptr);
    ~GeoLocationService() override;

    // Cancels a running pass (without waiting) and starts a new one over `database`.
    QCoro::Task<void> start(std::shared_ptr<TrafficDatabase> database);
    // Cancels the pass, drops the database and forgets today's request counts.
    QCoro::Task<void> stop();

    QCoro::Task<void> queryLocalProxyServers();
    QCoro::Task<void> queryNextBatch();
    void resetDailyCountsIfNeeded();
    // The answer for a sendable address; none without a request for any other, and none for a
    // failed request. Never throws.
    QCoro::Task<std::optional<GeoIPResponseData>> fetchGeoIP(QString address);

    int queriedToday(const QString& address) const { return queriedIPsToday_.value(address); }
    // The pass of the latest start has ended (time limit or cancellation).
    bool isPassFinished() const { return passFinished_; }

private:
    enum class RowKind { server, proxy };
    struct Row {
        QString key;
        std::optional<QString> address;
    };
    struct RowStepResult {
        int written = 0;
    };

    static QCoro::Task<void> runQueryLoop(QPointer<GeoLocationService> self,
                                          std::shared_ptr<TrafficDatabase> database,
                                          async::Clock::TimePoint startTime, async::CancellationToken token);
    QCoro::Task<bool> isReachable();
    // Throws the database's errors.
    QCoro::Task<int> rowStep(std::shared_ptr<TrafficDatabase> database, RowKind kind, std::vector<Row> rows,
                             bool logResolved, async::CancellationToken token);
    bool pastDeadline() const;
    // Whether the row step would write or ask for any of `rows`: false when every address is past
    // today's limit.
    bool hasWorkIn(RowKind kind, const std::vector<Row>& rows) const;
    // Logs, once a pass and day, that a cycle's servers all wait for the next day.
    void noteDailyLimit(std::size_t rows);
    // The start of today on the service's clock: rows answered without a place since then are
    // not asked again.
    std::int64_t answeredSince() const;

    GeoLocationOptions options_;
    QNetworkAccessManager network_;
    std::shared_ptr<TrafficDatabase> database_;
    async::CancellationToken token_;
    bool hasTask_ = false;
    bool passFinished_ = true;
    async::Clock::TimePoint deadline_{};
    QHash<QString, int> queriedIPsToday_;
    bool dailyLimitNoted_ = false;
    // The answers of this pass by address: rows of one address (proxies on one server) take the
    // answer already given instead of asking again.
    QHash<QString, GeoIPResponseData> passAnswers_;
    async::Clock::TimePoint lastResetDate_;
};

} // namespace tarnwick::stats
