/*
 * Lets a test drive code that loads proxy locations without a real database. The test fills the
 * public fields, the code under test calls the overrides, and the test then checks the counters
 * and recorded windows. Both location reads note the call before they can wait or throw, so failed
 * reads are counted too. Neither read looks at whether the database is open.
 */
#pragma once
// A statistics reader that answers the two location reads from lists the test sets, counting
// them, and gives the neutral value for everything else.

#include "dashboard/traffic/TrafficStatsReader.h"

#include <QList>

#include <functional>
#include <stdexcept>

namespace tarnwick::routemap::fakes {

using dashboard::traffic::ProxyLocationRecord;
using dashboard::traffic::TimeWindow;

class FakeStatsReader final : public dashboard::traffic::TrafficStatsReader {
public:
    // When false, openDatabase() still counts the attempt but isOpen() stays false.
    bool canOpen = true;
    QList<ProxyLocationRecord> all;
    QList<ProxyLocationRecord> windowed;
    // Set: the reads throw this text.
    std::optional<QString> failure;
    // Set: the windowed read waits for this before answering (lets a test hold a load).
    std::function<QCoro::Task<void>()> gate;
    QList<TimeWindow> windowsAsked;
    int allReads = 0;
    int opens = 0;

    void openDatabase() override {
        ++opens;
        open_ = canOpen;
    }
    bool isOpen() const override { return open_; }
    void closeDatabase() override { open_ = false; }
    QCoro::Task<void> refresh(dashboard::traffic::TrafficCategory) override { co_return; }
    const QList<dashboard::traffic::TrafficItem>& items() const override { return items_; }
    bool isLoading() const override { return false; }
    std::optional<QString> errorMessage() const override { return std::nullopt; }
    QCoro::Task<dashboard::traffic::TrafficSummary> fetchTrafficSummary(TimeWindow) override { co_return {}; }
    QCoro::Task<QList<dashboard::traffic::TopNode>>
    fetchTopNodes(TimeWindow, dashboard::traffic::TrafficCategory, int) override {
        co_return {};
    }
    QCoro::Task<std::int64_t> fetchTotalTraffic(TimeWindow) override { co_return 0; }
    QCoro::Task<QList<dashboard::traffic::DailyTraffic>> fetchDailyTraffic(int) override { co_return {}; }
    QCoro::Task<std::int64_t> fetchDailyAverage(int) override { co_return 0; }
    QCoro::Task<dashboard::traffic::RuleStats> fetchRuleStats(TimeWindow) override { co_return {}; }
    QCoro::Task<bool> clearRuleStats() override { co_return false; }
    QCoro::Task<QList<ProxyLocationRecord>> fetchProxyLocations(TimeWindow window) override {
        windowsAsked.append(window);
        if (gate) {
            // The copy lives in this coroutine's frame, so the callable and its captures survive
            // the wait even if the test replaces or clears the gate meanwhile.
            std::function<QCoro::Task<void>()> wait = gate;
            co_await wait();
        }
        // Checked after the wait, so a test can hold a load, set the failure or change the list,
        // and then release it.
        if (failure)
            throw std::runtime_error(failure->toStdString());
        co_return QList<ProxyLocationRecord>(windowed);
    }
    QCoro::Task<QList<ProxyLocationRecord>> fetchAllProxyLocations() override {
        ++allReads;
        // This read ignores the gate; only the windowed one can be held.
        if (failure)
            throw std::runtime_error(failure->toStdString());
        // Answers with a copy, so the test's list stays filled for later reads.
        co_return QList<ProxyLocationRecord>(all);
    }

private:
    bool open_ = false;
    QList<dashboard::traffic::TrafficItem> items_;
};

// Builds one record for the lists above; unless told otherwise it has a country but no city.
inline ProxyLocationRecord location(QString name, double latitude, double longitude,
                                    QString ip = QStringLiteral("203.0.113.7"),
                                    std::optional<QString> country = QStringLiteral("JP"),
                                    std::optional<QString> city = std::nullopt) {
    ProxyLocationRecord r;
    r.name = std::move(name);
    r.remoteIP = std::move(ip);
    r.latitude = latitude;
    r.longitude = longitude;
    r.country = std::move(country);
    r.city = std::move(city);
    return r;
}

} // namespace tarnwick::routemap::fakes
