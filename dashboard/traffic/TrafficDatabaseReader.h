#pragma once
// The dashboard's reader of "traffic_stats.db": one read-only connection (the "pool") with its
// own worker thread, opened on request and shared by every read that started on it, so dropping
// it while a read runs lets that read finish. Lives on the main thread.

#include "common/async/Clock.h"
#include "common/async/SerialWorker.h"
#include "dashboard/traffic/TrafficStatsReader.h"

#include <functional>
#include <memory>

namespace tarnwick::dashboard::traffic {

class TrafficDatabaseReader final : public TrafficStatsReader {
    Q_OBJECT
public:
    // `path`: the database file; `clock` gives "now" for every window.
    TrafficDatabaseReader(QString path, async::Clock& clock, QObject* parent = nullptr);
    ~TrafficDatabaseReader() override;

    // "traffic_stats.db" in the data folder.
    static QString defaultPath();
    const QString& path() const { return path_; }

    void openDatabase() override;
    bool isOpen() const override { return pool_ != nullptr; }
    void closeDatabase() override;

    QCoro::Task<void> refresh(TrafficCategory category) override;
    const QList<TrafficItem>& items() const override { return items_; }
    bool isLoading() const override { return isLoading_; }
    std::optional<QString> errorMessage() const override { return errorMessage_; }

    QCoro::Task<TrafficSummary> fetchTrafficSummary(TimeWindow window) override;
    QCoro::Task<QList<TopNode>> fetchTopNodes(TimeWindow window, TrafficCategory category,
                                              int limit) override;
    QCoro::Task<std::int64_t> fetchTotalTraffic(TimeWindow window) override;
    QCoro::Task<QList<DailyTraffic>> fetchDailyTraffic(int days) override;
    QCoro::Task<std::int64_t> fetchDailyAverage(int days) override;
    QCoro::Task<RuleStats> fetchRuleStats(TimeWindow window) override;
    QCoro::Task<bool> clearRuleStats() override;
    QCoro::Task<QList<ProxyLocationRecord>> fetchProxyLocations(TimeWindow window) override;
    QCoro::Task<QList<ProxyLocationRecord>> fetchAllProxyLocations() override;

    // The windows `refresh` reads, in order.
    static const QList<TimeWindow>& tableWindows();

    // Tests: runs on the worker before each window query of `refresh`; may throw or wait.
    using WindowProbe = std::function<void(TimeWindow, TrafficCategory)>;
    void setWindowProbe(WindowProbe probe);

    struct Connection;
    struct Pool;

private:
    void setError(const QString& message);
    std::int64_t nowSeconds() const;

    QString path_;
    async::Clock& clock_;
    QList<TrafficItem> items_;
    bool isLoading_ = false;
    std::optional<QString> errorMessage_;
    std::shared_ptr<Pool> pool_;
    std::shared_ptr<const WindowProbe> probe_;
    // The newest refresh; an older one that finishes later publishes nothing.
    quint64 refreshGeneration_ = 0;
};

} // namespace tarnwick::dashboard::traffic
