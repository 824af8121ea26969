/*
 * Builds the traffic statistics services on one shared clock and passes the controller's calls on
 * to them. The sampler gets the proxy location service when it is built, while the address
 * location pass takes the sampler's database when it starts, so it can start only once the sampler
 * has one. Creating the database stands apart: it opens a database object of its own and closes it
 * again, leaving nothing open for the sampler.
 */
#include "menubar/app/AppStatistics.h"

#include "common/error/Error.h"
#include "common/trafficdb/TrafficDbConnection.h"
#include "menubar/foundation/Logger.h"
#include "menubar/profiles/AppDefaults.h"

namespace tarnwick::app {

namespace {

stats::TrafficStatisticsOptions samplerOptions(async::Clock& clock, stats::ProxyLocationService* locations) {
    stats::TrafficStatisticsOptions options;
    options.clock = &clock;
    options.locations = locations;
    return options;
}

stats::GeoLocationOptions geoOptions(async::Clock& clock, const std::optional<QUrl>& base) {
    stats::GeoLocationOptions options;
    options.clock = &clock;
    // An address given by the caller wins; the user default is read only when there is none.
    options.baseUrl = base ? *base : AppStatistics::geoLookupBaseUrl();
    return options;
}

} // namespace

QUrl AppStatistics::geoLookupBaseUrl() {
    const QString stored = profiles::appDefaults().value(QStringLiteral("geoip.baseURL")).toString();
    if (stored.isEmpty())
        return geoip::defaultLookupBase();
    const std::optional<QUrl> url = geoip::lookupBaseFrom(stored);
    // A stored text that gives no usable address is logged and passed over, so a mistyped setting
    // leaves the look-ups on the built-in service.
    if (!url) {
        logWarning(QStringLiteral("GeoIP"), QStringLiteral("Ignoring geoip.baseURL: ") + stored);
        return geoip::defaultLookupBase();
    }
    return *url;
}

// locations_ is declared before sampler_, so it is built before the sampler uses it and destroyed
// after the sampler that was given its address.
AppStatistics::AppStatistics(async::Clock& clock, std::optional<QUrl> geoLookupBase)
    : sampler_(samplerOptions(clock, &locations_))
    , geo_(geoOptions(clock, geoLookupBase)) {}

AppStatistics::~AppStatistics() = default;

QCoro::Task<void> AppStatistics::createDatabase() {
    auto database = stats::TrafficDatabase::create();
    try {
        co_await database->open();
    } catch (const std::exception& error) {
        // A file another program holds is there already; the sampler's start waits for it and says so.
        const QString text =
            QStringLiteral("Failed to open traffic database: ") + QString::fromStdString(logTextOf(error));
        if (trafficdb::isLockedByAnother(error))
            logDebug(QStringLiteral("TrafficStats"), text);
        else
            logError(QStringLiteral("TrafficStats"), text);
    }
    // Stands after the catch block because a handler cannot await; it also runs when the open
    // failed.
    co_await database->close();
}

QCoro::Task<void> AppStatistics::startTrafficStatistics(std::shared_ptr<api::ClashAPIClient> apiClient) {
    co_await sampler_.start(std::move(apiClient));
}

bool AppStatistics::hasStatisticsDatabase() const {
    return sampler_.database() != nullptr;
}

QCoro::Task<void> AppStatistics::startGeoLocation() {
    // With no database this ends at once and starts nothing; hasStatisticsDatabase() tests the
    // same condition.
    if (auto database = sampler_.database())
        co_await geo_.start(std::move(database));
}

QCoro::Task<void> AppStatistics::stopGeoLocation() {
    co_await geo_.stop();
}

QCoro::Task<void> AppStatistics::stopTrafficStatistics() {
    co_await sampler_.stop();
}

std::optional<api::ConnectionStats> AppStatistics::recentConnectionStats() const {
    return sampler_.recentConnectionStats();
}

} // namespace tarnwick::app
