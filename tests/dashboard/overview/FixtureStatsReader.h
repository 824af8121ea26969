/*
 * Hands out whatever statistics a test has put into its public members. The summary and top-node
 * reads count themselves as they start, then sleep on the manual clock for their window's delay
 * and look the answer up only after waking; the other reads finish at once. The clock is held by
 * reference, and both it and the reader must outlive a read that is still asleep.
 */
#pragma once
// A statistics reader with fixed answers; each answer can wait on the test's clock so loads
// finish in an order the test chooses.

#include "common/async/Clock.h"
#include "dashboard/traffic/TrafficStatsReader.h"

#include <QMap>

namespace tarnwick::test {

class FixtureStatsReader final : public dashboard::traffic::TrafficStatsReader {
public:
    using TimeWindow = dashboard::traffic::TimeWindow;
    using TrafficCategory = dashboard::traffic::TrafficCategory;
    using TopNode = dashboard::traffic::TopNode;

    explicit FixtureStatsReader(async::ManualClock& clock)
        : clock_(clock) {}

    // A window without an entry here or in the two maps below gives a default value: a
    // default-built summary, no nodes, a zero delay.
    QMap<TimeWindow, dashboard::traffic::TrafficSummary> summaries;
    QMap<QPair<TimeWindow, TrafficCategory>, QList<TopNode>> tops;
    // Per window: how long its reads take on the clock.
    QMap<TimeWindow, std::chrono::milliseconds> delays;
    QList<dashboard::traffic::DailyTraffic> days;
    std::int64_t average = 0;
    int opens = 0;
    int summaryReads = 0;
    int topReads = 0;

    void openDatabase() override { ++opens; }
    // Stays true after the first opening, since closing does nothing.
    bool isOpen() const override { return opens > 0; }
    void closeDatabase() override {}
    QCoro::Task<void> refresh(TrafficCategory) override { co_return; }
    const QList<dashboard::traffic::TrafficItem>& items() const override { return items_; }
    bool isLoading() const override { return false; }
    std::optional<QString> errorMessage() const override { return std::nullopt; }

    QCoro::Task<dashboard::traffic::TrafficSummary> fetchTrafficSummary(TimeWindow window) override {
        // Counted before the wait, so a test can see a load that has started but not finished.
        ++summaryReads;
        co_await clock_.sleepFor(delays.value(window));
        co_return dashboard::traffic::TrafficSummary(summaries.value(window));
    }
    QCoro::Task<QList<TopNode>> fetchTopNodes(TimeWindow window, TrafficCategory category,
                                              int limit) override {
        ++topReads;
        co_await clock_.sleepFor(delays.value(window));
        // The limit cuts the list from the front, so nodes must be stored in the order expected
        // back; a limit beyond the size gives the whole list.
        co_return QList<TopNode>(tops.value({window, category}).mid(0, limit));
    }
    QCoro::Task<std::int64_t> fetchTotalTraffic(TimeWindow) override { co_return 0; }
    QCoro::Task<QList<dashboard::traffic::DailyTraffic>> fetchDailyTraffic(int n) override {
        co_return QList<dashboard::traffic::DailyTraffic>(days.mid(0, n));
    }
    QCoro::Task<std::int64_t> fetchDailyAverage(int) override { co_return std::int64_t(average); }
    QCoro::Task<dashboard::traffic::RuleStats> fetchRuleStats(TimeWindow) override { co_return {}; }
    QCoro::Task<bool> clearRuleStats() override { co_return false; }
    QCoro::Task<QList<dashboard::traffic::ProxyLocationRecord>> fetchProxyLocations(TimeWindow) override {
        co_return {};
    }
    QCoro::Task<QList<dashboard::traffic::ProxyLocationRecord>> fetchAllProxyLocations() override {
        co_return {};
    }

private:
    async::ManualClock& clock_;
    QList<dashboard::traffic::TrafficItem> items_;
};

} // namespace tarnwick::test
