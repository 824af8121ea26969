#pragma once
// The tray app's traffic statistics and location services behind the controller's contract: the
// sampler with its database, the proxy location refresh and the address location pass.

#include "menubar/controller/StatisticsContract.h"
#include "menubar/stats/GeoLocationService.h"
#include "menubar/stats/ProxyLocationService.h"
#include "menubar/stats/TrafficStatisticsService.h"

namespace tarnwick::app {

class AppStatistics final : public controller::StatisticsServices {
public:
    // The look-up service's address: the user default "geoip.baseURL", else the built-in one.
    static QUrl geoLookupBaseUrl();

    // `geoLookupBase`: none for geoLookupBaseUrl().
    explicit AppStatistics(async::Clock& clock, std::optional<QUrl> geoLookupBase = std::nullopt);
    ~AppStatistics() override;

    // Creates "traffic_stats.db" with its schema when it is missing, off the main thread.
    QCoro::Task<void> createDatabase();

    QCoro::Task<void> startTrafficStatistics(std::shared_ptr<api::ClashAPIClient> apiClient) override;
    bool hasStatisticsDatabase() const override;
    QCoro::Task<void> startGeoLocation() override;
    QCoro::Task<void> stopGeoLocation() override;
    QCoro::Task<void> stopTrafficStatistics() override;
    std::optional<api::ConnectionStats> recentConnectionStats() const override;

private:
    stats::ProxyLocationService locations_;
    stats::TrafficStatisticsService sampler_;
    stats::GeoLocationService geo_;
};

} // namespace tarnwick::app
