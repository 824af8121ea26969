#pragma once
// What the controller uses of the traffic statistics and location services: start them once the
// core is connected, stop them with the core.

#include "menubar/api/TrayOperations.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace tarnwick::controller {

class StatisticsServices {
public:
    virtual ~StatisticsServices() = default;
    // Opens the statistics database and starts sampling over `apiClient`.
    virtual QCoro::Task<void> startTrafficStatistics(std::shared_ptr<api::ClashAPIClient> apiClient) = 0;
    // The statistics database is open (after startTrafficStatistics).
    virtual bool hasStatisticsDatabase() const = 0;
    // Starts the location lookups over the statistics database.
    virtual QCoro::Task<void> startGeoLocation() = 0;
    virtual QCoro::Task<void> stopGeoLocation() = 0;
    virtual QCoro::Task<void> stopTrafficStatistics() = 0;
    // The connection count and totals of the sampler's latest "/connections" reply while it is
    // recent, read as api::countConnections reads them: while the sampler reads the list every
    // second, nobody else needs to ask for the megabytes again. None without a running sampler.
    virtual std::optional<api::ConnectionStats> recentConnectionStats() const { return std::nullopt; }
};

// No statistics: nothing is sampled and no database is open.
class NullStatisticsServices final : public StatisticsServices {
public:
    QCoro::Task<void> startTrafficStatistics(std::shared_ptr<api::ClashAPIClient>) override { co_return; }
    bool hasStatisticsDatabase() const override { return false; }
    QCoro::Task<void> startGeoLocation() override { co_return; }
    QCoro::Task<void> stopGeoLocation() override { co_return; }
    QCoro::Task<void> stopTrafficStatistics() override { co_return; }
};

} // namespace tarnwick::controller
