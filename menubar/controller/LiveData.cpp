// The core's live figures while it is connected: the traffic stream, the first refreshes after a
// connection, the monitoring loop and the throttled memory and connection refreshes.
#include "menubar/controller/LiveData.h"

#include "common/async/DetachedTask.h"
#include "menubar/controller/ErrorText.h"
#include "menubar/controller/ProxyRouting.h"

namespace tarnwick::controller {

namespace {

using namespace std::chrono_literals;

constexpr qint64 kBytesPerKiB = 1024;
constexpr auto kRefreshInterval = 1s;
constexpr auto kMonitoringPause = 3s;

QCoro::Task<void> noLiveRefresh() {
    co_return;
}

} // namespace

LiveData::~LiveData() {
    trafficTask_.cancel();
    monitoringTask_.cancel();
    cancelBackgroundTask();
}

void LiveData::cancelTrafficTask() {
    trafficTask_.cancel();
    // Ends the stream at once, so the cancelled task leaves its loop without waiting for a sample.
    if (const std::shared_ptr<api::TrafficStream> stream = trafficStream_.lock())
        stream->cancel();
    trafficStream_.reset();
}

void LiveData::cancelMonitoringTask() {
    monitoringTask_.cancel();
}

void LiveData::cancelBackgroundTask() {
    if (backgroundTask_)
        backgroundTask_->cancel();
    backgroundTask_.reset();
}

void LiveData::startTrafficTask() {
    cancelTrafficTask();
    const std::shared_ptr<api::ClashSSEClient> client = env_.sseClient();
    // Not while the core is being stopped: the next launch starts it again.
    if (!client || !env_.coreReads().isOpen())
        return;
    auto stream = std::make_shared<api::TrafficStream>();
    trafficStream_ = stream;
    const auto self = env_.guard(this);
    trafficTask_.replace([self, client, stream](async::CancellationToken token) {
        return trafficLoop(self, client, stream, token);
    });
}

QCoro::Task<void> LiveData::trafficLoop(PartGuard<LiveData> self, std::shared_ptr<api::ClashSSEClient> client,
                                        std::shared_ptr<api::TrafficStream> stream,
                                        async::CancellationToken token) {
    *stream = client->trafficStream();
    QCoro::Task<std::optional<api::TrafficInfo>> pending = stream->next();
    for (;;) {
        std::optional<api::TrafficInfo> sample = co_await pending;
        if (!sample || !self || token.isCancelled())
            break;
        // A consumer that fell behind (a modal alert held the main thread) shows only the
        // newest of the samples waiting, instead of replaying them all.
        bool ended = false;
        for (;;) {
            pending = stream->next();
            if (!pending.isReady())
                break;
            std::optional<api::TrafficInfo> newer = co_await pending;
            if (!newer) {
                ended = true;
                break;
            }
            sample = newer;
        }
        self->publishTrafficSample(*sample);
        if (ended)
            break;
    }
    stream->cancel();
    if (self)
        co_await self->sampleTrafficOnce();
}

void LiveData::clearFigures() {
    figures_.clearLiveFigures();
}

void LiveData::publishTrafficSample(const api::TrafficInfo& sample) {
    const qint64 up = sample.up / kBytesPerKiB;
    const qint64 down = sample.down / kBytesPerKiB;
    StateWriter<LiveFigures>& state = figures_;
    state.set(&LiveFigures::traffic,
              std::optional<api::TrafficInfo>(api::TrafficInfo{up, down, sample.upTotal, sample.downTotal}));
    state.appendTrafficSample(up, down);
    if (sample.upTotal)
        state.set(&LiveFigures::uploadTotal, *sample.upTotal);
    if (sample.downTotal)
        state.set(&LiveFigures::downloadTotal, *sample.downTotal);
}

QCoro::Task<void> LiveData::sampleTrafficOnce() {
    const auto self = env_.guard(this);
    const std::shared_ptr<api::ClashAPIClient> client = env_.readClient();
    if (!client || !env_.coreReads().isOpen())
        co_return;
    try {
        co_await api::getTraffic(*client);
    } catch (const std::exception&) {
        co_return;
    }
    // The first and only poll of a traffic task: no earlier sample to take a speed from.
    if (self)
        figures_.set(&LiveFigures::traffic,
                     std::optional<api::TrafficInfo>(api::TrafficInfo{0, 0, std::nullopt, std::nullopt}));
}

QCoro::Task<void> LiveData::refreshMemory() {
    const auto self = env_.guard(this);
    const async::Clock::TimePoint now = env_.clock().now();
    if (lastMemoryUpdateTime_ && now - *lastMemoryUpdateTime_ < kRefreshInterval)
        co_return;
    const std::shared_ptr<api::ClashAPIClient> client = env_.readClient();
    // One read at a time: a second one would only queue behind it (it takes a second or more).
    if (!client || !env_.coreReads().isOpen() || memoryReading_)
        co_return;
    memoryReading_ = true;
    MemoryInfo memory;
    bool failed = false;
    try {
        memory = co_await client->getMemory();
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    memoryReading_ = false;
    if (failed)
        co_return;
    figures_.set(&LiveFigures::memory, std::optional<MemoryInfo>(memory));
    lastMemoryUpdateTime_ = now;
}

QCoro::Task<void> LiveData::refreshConnections() {
    const auto self = env_.guard(this);
    const async::Clock::TimePoint now = env_.clock().now();
    if (lastConnectionsUpdateTime_ && now - *lastConnectionsUpdateTime_ < kRefreshInterval)
        co_return;
    const std::shared_ptr<api::ClashAPIClient> client = env_.readClient();
    if (!client || !env_.coreReads().isOpen() || connectionsReading_)
        co_return;
    // The statistics sampler reads the same list every second: its figures, instead of a second
    // transfer of megabytes.
    if (const std::optional<api::ConnectionStats> sampled = env_.statistics().recentConnectionStats()) {
        publishConnectionStats(*sampled);
        lastConnectionsUpdateTime_ = now;
        co_return;
    }
    api::ConnectionStats stats;
    connectionsReading_ = true;
    bool failed = false;
    try {
        stats = co_await client->getConnectionStats();
    } catch (const std::exception&) {
        failed = true;
    }
    if (!self)
        co_return;
    connectionsReading_ = false;
    if (failed)
        co_return;
    publishConnectionStats(stats);
    lastConnectionsUpdateTime_ = now;
}

void LiveData::publishConnectionStats(const api::ConnectionStats& stats) {
    StateWriter<LiveFigures>& state = figures_;
    state.set(&LiveFigures::connectionCount, stats.count);
    state.set(&LiveFigures::downloadTotal, stats.downloadTotal);
    state.set(&LiveFigures::uploadTotal, stats.uploadTotal);
}

void LiveData::startBackgroundTask() {
    // A new task takes the handle; the one before runs on.
    async::CancellationToken token;
    backgroundTask_ = token;
    const quint64 generation = ++backgroundTaskGeneration_;
    async::runDetached(backgroundTaskBody(env_.guard(this), token, generation), QStringLiteral("App"),
                       QStringLiteral("Background refresh"), controller::errorTextualForm);
}

QCoro::Task<void> LiveData::backgroundTaskBody(PartGuard<LiveData> self, async::CancellationToken token,
                                               quint64 generation) {
    // The first refreshes run side by side.
    const PublishedState& state = self->env_.state;
    ProxyRouting& routing = self->routing_;
    // The core's mode is taken, never the one shown sent: that may be one the core left (a
    // mode chosen before a reload, or saved by an earlier session).
    QCoro::Task<void> mode =
        isConnected(state.core().connectionStatus) ? routing.keepProxyModeFromCore() : noLiveRefresh();
    QCoro::Task<void> memory = self->refreshMemory();
    QCoro::Task<void> connections = self->refreshConnections();
    QCoro::Task<void> groups = routing.loadGroupsAndProxies(api::GroupsRead::cacheAllowed);
    self->startTrafficTask();
    if (self->beforeFirstRefreshes) {
        QCoro::Task<void> before = self->beforeFirstRefreshes();
        co_await std::move(before);
    }
    co_await mode;
    co_await memory;
    co_await connections;
    co_await groups;
    // A core stopped meanwhile cancelled this task: nothing more is started for it.
    if (!self || token.isCancelled())
        co_return;
    co_await self->routing_.refreshNodeDelaysIfNeeded();
    if (!self || token.isCancelled())
        co_return;
    self->startMonitoringTask();
    if (self->backgroundTaskGeneration_ == generation)
        self->backgroundTask_.reset();
}

void LiveData::startMonitoringTask() {
    const auto self = env_.guard(this);
    async::Clock* clock = &env_.clock();
    monitoringTask_.replace(
        [self, clock](async::CancellationToken token) { return monitoringLoop(self, clock, token); });
}

QCoro::Task<void> LiveData::monitoringLoop(PartGuard<LiveData> self, async::Clock* clock,
                                           async::CancellationToken token) {
    for (;;) {
        if (token.isCancelled() || !self)
            co_return;
        if (isConnected(self->env_.state.core().connectionStatus)) {
            QCoro::Task<void> memory = self->refreshMemory();
            QCoro::Task<void> connections = self->refreshConnections();
            co_await memory;
            co_await connections;
            // The controller and its clock may have gone during the requests.
            if (token.isCancelled() || !self)
                co_return;
        }
        auto pausing = clock->sleepFor(kMonitoringPause, token);
        co_await std::move(pausing);
    }
}

} // namespace tarnwick::controller
