#pragma once
// The core's live figures while it is connected: the traffic stream, the first refreshes after a
// connection, the monitoring loop and the throttled memory and connection refreshes. Main thread
// only.

#include "common/async/Cancellation.h"
#include "menubar/controller/ControllerEnvironment.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::controller {

class ProxyRouting;

class LiveData {
public:
    LiveData(ControllerEnvironment& env, ProxyRouting& routing)
        : env_(env)
        , routing_(routing) {}
    ~LiveData();
    LiveData(const LiveData&) = delete;

    // Work the first refreshes after a connection wait for (the enhanced mode's DNS), wired by
    // the composition; none while unset.
    std::function<QCoro::Task<void>()> beforeFirstRefreshes;

    LiveData& operator=(const LiveData&) = delete;

    void startTrafficTask();
    // The first refreshes after a connection, side by side, then the monitoring loop. A new task
    // takes the handle; the one before runs on.
    void startBackgroundTask();
    void startMonitoringTask();
    void cancelTrafficTask();
    void cancelMonitoringTask();
    void cancelBackgroundTask();
    bool isTrafficTaskActive() const { return trafficTask_.isActive(); }
    bool isMonitoringTaskActive() const { return monitoringTask_.isActive(); }
    bool isBackgroundTaskActive() const { return backgroundTask_.has_value(); }
    // A memory read is under way.
    bool isReadingMemory() const { return memoryReading_; }

    QCoro::Task<void> refreshMemory();
    // The count and totals of "/connections", at most once a second: the statistics sampler's
    // recent ones while it runs, else asked for.
    QCoro::Task<void> refreshConnections();
    // One poll after the traffic stream ended: zero speeds while the core still answers.
    QCoro::Task<void> sampleTrafficOnce();
    // No speeds, memory, connections or totals: the core is not running. The history stays.
    void clearFigures();

private:
    void publishTrafficSample(const api::TrafficInfo& sample);
    void publishConnectionStats(const api::ConnectionStats& stats);

    static QCoro::Task<void> trafficLoop(PartGuard<LiveData> self,
                                         std::shared_ptr<api::ClashSSEClient> client,
                                         std::shared_ptr<api::TrafficStream> stream,
                                         async::CancellationToken token);
    static QCoro::Task<void> backgroundTaskBody(PartGuard<LiveData> self, async::CancellationToken token,
                                                quint64 generation);
    static QCoro::Task<void> monitoringLoop(PartGuard<LiveData> self, async::Clock* clock,
                                            async::CancellationToken token);

    ControllerEnvironment& env_;
    ProxyRouting& routing_;
    StateWriter<LiveFigures> figures_{env_.state.claim<LiveFigures>()};
    async::TaskSlot trafficTask_;
    std::weak_ptr<api::TrafficStream> trafficStream_;
    std::optional<async::CancellationToken> backgroundTask_;
    quint64 backgroundTaskGeneration_ = 0;
    async::TaskSlot monitoringTask_;
    std::optional<async::Clock::TimePoint> lastMemoryUpdateTime_;
    std::optional<async::Clock::TimePoint> lastConnectionsUpdateTime_;
    bool memoryReading_ = false;
    bool connectionsReading_ = false;
};

} // namespace tarnwick::controller
