// The core's live figures while it is connected: the traffic stream, the first refreshes after a
// connection, the monitoring loop and the throttled memory and connection refreshes.
#include "menubar/controller/ClashController.h"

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

void ClashController::cancelTrafficTask() {
    trafficTask_.cancel();
    // Ends the stream at once, so the cancelled task leaves its loop without waiting for a sample.
    if (const std::shared_ptr<api::TrafficStream> stream = trafficStream_.lock())
        stream->cancel();
    trafficStream_.reset();
}

void ClashController::cancelMonitoringTask() {
    monitoringTask_.cancel();
}

void ClashController::cancelBackgroundTask() {
    if (backgroundTask_)
        backgroundTask_->cancel();
    backgroundTask_.reset();
}

void ClashController::startTrafficTask() {
    cancelTrafficTask();
    const std::shared_ptr<api::ClashSSEClient> client = sseClient_;
    if (!client)
        return;
    auto stream = std::make_shared<api::TrafficStream>();
    trafficStream_ = stream;
    const QPointer<ClashController> self(this);
    trafficTask_.replace([self, client, stream](async::CancellationToken token) {
        return trafficLoop(self, client, stream, token);
    });
}

QCoro::Task<void> ClashController::trafficLoop(QPointer<ClashController> self,
                                               std::shared_ptr<api::ClashSSEClient> client,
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

void ClashController::publishTrafficSample(const api::TrafficInfo& sample) {
    const qint64 up = sample.up / kBytesPerKiB;
    const qint64 down = sample.down / kBytesPerKiB;
    publish(traffic_,
            std::optional<api::TrafficInfo>(api::TrafficInfo{up, down, sample.upTotal, sample.downTotal}),
            &ClashController::trafficChanged);
    trafficHistory_.append(up, down);
    Q_EMIT trafficHistoryChanged();
    if (sample.upTotal)
        publish(uploadTotal_, *sample.upTotal, &ClashController::uploadTotalChanged);
    if (sample.downTotal)
        publish(downloadTotal_, *sample.downTotal, &ClashController::downloadTotalChanged);
}

QCoro::Task<void> ClashController::sampleTrafficOnce() {
    const QPointer<ClashController> self(this);
    const std::shared_ptr<api::ClashAPIClient> client = apiClient_;
    if (!client)
        co_return;
    try {
        co_await client->getTraffic();
    } catch (const std::exception&) {
        co_return;
    }
    // The first and only poll of a traffic task: no earlier sample to take a speed from.
    if (self)
        publish(traffic_, std::optional<api::TrafficInfo>(api::TrafficInfo{0, 0, std::nullopt, std::nullopt}),
                &ClashController::trafficChanged);
}

QCoro::Task<void> ClashController::refreshMemory() {
    const QPointer<ClashController> self(this);
    const async::Clock::TimePoint now = clock_.now();
    if (lastMemoryUpdateTime_ && now - *lastMemoryUpdateTime_ < kRefreshInterval)
        co_return;
    const std::shared_ptr<api::ClashAPIClient> client = apiClient_;
    if (!client)
        co_return;
    MemoryInfo memory;
    try {
        memory = co_await client->getMemory();
    } catch (const std::exception&) {
        co_return;
    }
    if (!self)
        co_return;
    publish(memory_, std::optional<MemoryInfo>(memory), &ClashController::memoryChanged);
    lastMemoryUpdateTime_ = now;
}

QCoro::Task<void> ClashController::refreshConnections() {
    const QPointer<ClashController> self(this);
    const async::Clock::TimePoint now = clock_.now();
    if (lastConnectionsUpdateTime_ && now - *lastConnectionsUpdateTime_ < kRefreshInterval)
        co_return;
    const std::shared_ptr<api::ClashAPIClient> client = apiClient_;
    if (!client)
        co_return;
    // The statistics sampler reads the same list every second: its figures, instead of a second
    // transfer of megabytes.
    if (const std::optional<api::ConnectionStats> sampled = statistics().recentConnectionStats()) {
        publishConnectionStats(*sampled);
        lastConnectionsUpdateTime_ = now;
        co_return;
    }
    api::ConnectionStats stats;
    try {
        stats = co_await client->getConnectionStats();
    } catch (const std::exception&) {
        co_return;
    }
    if (!self)
        co_return;
    publishConnectionStats(stats);
    lastConnectionsUpdateTime_ = now;
}

void ClashController::publishConnectionStats(const api::ConnectionStats& stats) {
    publish(connectionCount_, stats.count, &ClashController::connectionCountChanged);
    publish(downloadTotal_, stats.downloadTotal, &ClashController::downloadTotalChanged);
    publish(uploadTotal_, stats.uploadTotal, &ClashController::uploadTotalChanged);
}

void ClashController::startBackgroundTask() {
    // A new task takes the handle; the one before runs on.
    async::CancellationToken token;
    backgroundTask_ = token;
    const quint64 generation = ++backgroundTaskGeneration_;
    detach(backgroundTaskBody(QPointer<ClashController>(this), token, generation));
}

QCoro::Task<void> ClashController::backgroundTaskBody(QPointer<ClashController> self,
                                                      async::CancellationToken token, quint64 generation) {
    // The five first refreshes run side by side.
    QCoro::Task<void> mode =
        isConnected(self->connectionStatus_) ? self->applyProxyModeToCore(self->proxyMode_) : noLiveRefresh();
    QCoro::Task<void> memory = self->refreshMemory();
    QCoro::Task<void> connections = self->refreshConnections();
    QCoro::Task<void> proxies = self->refreshProxies();
    QCoro::Task<void> groups = self->loadProxyGroups(true);
    self->startTrafficTask();
    co_await self->applyDNSHijackIfNeeded();
    co_await mode;
    co_await memory;
    co_await connections;
    co_await proxies;
    co_await groups;
    // A core stopped meanwhile cancelled this task: nothing more is started for it.
    if (!self || token.isCancelled())
        co_return;
    co_await self->refreshNodeDelaysIfNeeded();
    if (!self || token.isCancelled())
        co_return;
    self->startMonitoringTask();
    if (self->backgroundTaskGeneration_ == generation)
        self->backgroundTask_.reset();
}

void ClashController::startMonitoringTask() {
    const QPointer<ClashController> self(this);
    async::Clock* clock = &clock_;
    monitoringTask_.replace(
        [self, clock](async::CancellationToken token) { return monitoringLoop(self, clock, token); });
}

QCoro::Task<void> ClashController::monitoringLoop(QPointer<ClashController> self, async::Clock* clock,
                                                  async::CancellationToken token) {
    for (;;) {
        if (token.isCancelled() || !self)
            co_return;
        if (isConnected(self->connectionStatus_)) {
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
