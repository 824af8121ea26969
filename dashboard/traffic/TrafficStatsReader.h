#pragma once
// What the dashboard's pages read from the statistics database. The traffic statistics page
// uses the published rows (`refresh`, `items`, `isLoading`, `errorMessage`); the overview, rules,
// identity and route map pages use the single reads. Every read needs `openDatabase` first and
// answers its neutral value without it; none of them changes the published state.

#include "dashboard/traffic/TrafficStatsRecords.h"

#include <QCoro/QCoroTask>
#include <QObject>

namespace tarnwick::dashboard::traffic {

class TrafficStatsReader : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TrafficStatsReader() override = default;

    // Opens the file once; problems go to errorMessage. Does nothing while open.
    virtual void openDatabase() = 0;
    virtual bool isOpen() const = 0;
    // Drops the reader's connection; reads already running finish on their own.
    virtual void closeDatabase() = 0;

    // Rebuilds items for the category over the nine windows of the table. Of overlapping
    // refreshes the newest started wins; older ones publish nothing.
    virtual QCoro::Task<void> refresh(TrafficCategory category) = 0;
    virtual const QList<TrafficItem>& items() const = 0;
    virtual bool isLoading() const = 0;
    virtual std::optional<QString> errorMessage() const = 0;

    // Failures of these give the neutral value (zeros, empty).
    virtual QCoro::Task<TrafficSummary> fetchTrafficSummary(TimeWindow window) = 0;
    virtual QCoro::Task<QList<TopNode>> fetchTopNodes(TimeWindow window, TrafficCategory category,
                                                      int limit) = 0;
    virtual QCoro::Task<std::int64_t> fetchTotalTraffic(TimeWindow window) = 0;
    // `days` entries, today first.
    virtual QCoro::Task<QList<DailyTraffic>> fetchDailyTraffic(int days) = 0;
    // The mean of the `days` complete days before today.
    virtual QCoro::Task<std::int64_t> fetchDailyAverage(int days) = 0;
    virtual QCoro::Task<RuleStats> fetchRuleStats(TimeWindow window) = 0;
    // Empties the rule tables; false when that failed or there is no file.
    virtual QCoro::Task<bool> clearRuleStats() = 0;
    // These two throw what failed to their caller.
    virtual QCoro::Task<QList<ProxyLocationRecord>> fetchProxyLocations(TimeWindow window) = 0;
    virtual QCoro::Task<QList<ProxyLocationRecord>> fetchAllProxyLocations() = 0;

signals:
    // items, isLoading or errorMessage changed.
    void stateChanged();
};

} // namespace tarnwick::dashboard::traffic
