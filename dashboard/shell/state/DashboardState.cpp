#include "dashboard/shell/state/DashboardState.h"

#include "common/bus/DashboardNotifications.h"
#include "dashboard/shell/state/TrayMirror.h"

namespace tarnwick::dashboard {

namespace {

const QString kDisconnected = QStringLiteral("event.kernel.disconnected");
const QString kConnected = QStringLiteral("event.kernel.connected");

} // namespace

DashboardState::DashboardState(CoreClientFactory& clients, EventManager& events,
                               bus::DistributedNotifications& notifications, async::Clock& clock,
                               QObject* parent)
    : QObject(parent)
    , clients_(clients)
    , events_(events)
    , clock_(clock) {
    connect(&notifications, &bus::DistributedNotifications::received, this, &DashboardState::onNotification);
}

DashboardState::~DashboardState() = default;

// Here, where TrayMirror is complete: the pointer that watches it needs its type.
void DashboardState::setTrayMirror(TrayMirror* mirror) {
    mirror_ = mirror;
}

void DashboardState::onNotification(const QString& name, const std::optional<QVariantMap>&) {
    // Heard only between connect and disconnect, and once however often the window connects.
    if (!observing_)
        return;
    if (name == bus::dashboard::core::didStart)
        handleKernelDidStart();
    else if (name == bus::dashboard::core::willStop)
        handleKernelWillStop();
}

void DashboardState::setConnected(bool connected) {
    if (isConnected_ == connected)
        return;
    isConnected_ = connected;
    if (connected) {
        QPointer<DashboardState> self(this);
        startTimeTask_.replace([self](async::CancellationToken token) { return startTimeTask(self, token); });
    } else {
        startTimeTask_.cancel();
        clearLiveFigures();
    }
    Q_EMIT connectionChanged();
}

QCoro::Task<void> DashboardState::startTimeTask(QPointer<DashboardState> self,
                                                async::CancellationToken token) {
    const std::int64_t reached =
        std::chrono::duration_cast<std::chrono::seconds>(self->clock_.now().time_since_epoch()).count();
    std::optional<QDateTime> started;
    if (std::shared_ptr<CoreControlClient> client = self->apiClient_) {
        try {
            auto asking = client->startTime();
            started = co_await std::move(asking);
        } catch (const std::exception&) {
            // Read as not known: the moment it was reached stands in.
        }
    }
    if (!self || token.isCancelled() || !self->isConnected_)
        co_return;
    self->coreStartTime_ = started.value_or(QDateTime::fromSecsSinceEpoch(reached));
    Q_EMIT self->monitorChanged();
}

void DashboardState::clearLiveFigures() {
    // A core that is not running moves nothing: no speeds, connections or memory of the last one,
    // and no version (the next core may be another).
    kernelVersion_.clear();
    coreStartTime_.reset();
    trafficData_.uploadSpeed = 0;
    trafficData_.downloadSpeed = 0;
    // The charts drop to zero with the figures.
    trafficData_.history.uploadPoints.fill(0);
    trafficData_.history.downloadPoints.fill(0);
    activeConnections_ = 0;
    memory_.reset();
    Q_EMIT trafficDataChanged();
    Q_EMIT monitorChanged();
}

void DashboardState::record(EventLevel level, const QString& key) {
    events_.add(AppEvent::make(EventSource::core, level, key, QDateTime::currentDateTimeUtc()));
}

void DashboardState::setConnectionsPageCounting(bool counting) {
    pageCounts_ = counting;
    pageStats_.reset(); // until the page's next answer
}

void DashboardState::setActiveConnections(qint64 count) {
    if (activeConnections_ == count)
        return;
    activeConnections_ = count;
    Q_EMIT monitorChanged();
}

void DashboardState::connectToCore() {
    reconnectTask_.cancel();
    apiClient_ = clients_.makeControlClient();
    monitoringClient_ = clients_.makeMonitorClient();
    modeClient_ = clients_.makeControlClient();
    sseClient_ = clients_.makeTrafficClient();
    observing_ = true;
    QPointer<DashboardState> self(this);
    connectTask_.replace([self](async::CancellationToken token) { return connectTask(self, token); });
}

QCoro::Task<void> DashboardState::connectTask(QPointer<DashboardState> self, async::CancellationToken token) {
    auto checking = checkConnection(self);
    co_await std::move(checking);
    if (!self || token.isCancelled())
        co_return;
    self->startTrafficStream();
    self->startMonitoringTask();
    std::shared_ptr<CoreControlClient> client = self->apiClient_;
    if (!client)
        co_return;
    try {
        auto loading = client->proxyGroups();
        QList<GroupIconSource> groups = co_await std::move(loading);
        if (self && self->groupIcons_)
            self->groupIcons_(std::move(groups));
    } catch (const std::exception&) {
        // The icons come with the proxies page's next load.
    }
}

void DashboardState::disconnectFromCore() {
    trafficTask_.cancel();
    monitoringTask_.cancel();
    reconnectTask_.cancel();
    didStartTask_.cancel();
    observing_ = false;
}

void DashboardState::handleKernelDidStart() {
    reconnectTask_.cancel();
    sseClient_ = clients_.makeTrafficClient();
    QPointer<DashboardState> self(this);
    didStartTask_.replace([self](async::CancellationToken token) { return kernelDidStartTask(self, token); });
}

QCoro::Task<void> DashboardState::kernelDidStartTask(QPointer<DashboardState> self,
                                                     async::CancellationToken token) {
    auto trying = tryReconnect(self);
    const bool connected = co_await std::move(trying);
    if (!self || token.isCancelled())
        co_return;
    if (!connected)
        self->scheduleReconnect();
}

void DashboardState::handleKernelWillStop() {
    isExpectedDisconnect_ = true;
    reconnectTask_.cancel();
    setConnected(false);
}

QCoro::Task<void> DashboardState::checkConnection(QPointer<DashboardState> self) {
    if (!self || !self->apiClient_)
        co_return;
    std::shared_ptr<CoreControlClient> client = self->apiClient_;
    std::optional<QString> version;
    try {
        auto asking = client->version();
        version = co_await std::move(asking);
    } catch (const std::exception&) {
        // Logged by the client; no answer is shown as the core being disconnected.
    }
    if (!self)
        co_return;
    if (version) {
        self->isExpectedDisconnect_ = false;
        self->kernelVersion_ = *version;
        self->hasCheckedConnection_ = true;
        self->setConnected(true);
        self->readModeAgain();
        co_return;
    }
    // The first check after start-up never records a loss.
    if (!self->isExpectedDisconnect_ && self->hasCheckedConnection_)
        self->record(EventLevel::error, kDisconnected);
    self->kernelVersion_.clear();
    self->hasCheckedConnection_ = true;
    self->setConnected(false);
}

void DashboardState::startTrafficStream() {
    if (!sseClient_)
        return;
    QPointer<DashboardState> self(this);
    std::shared_ptr<CoreTrafficClient> client = sseClient_;
    trafficTask_.replace(
        [self, client](async::CancellationToken token) { return trafficTask(self, client, token); });
}

QCoro::Task<void> DashboardState::trafficTask(QPointer<DashboardState> self,
                                              std::shared_ptr<CoreTrafficClient> client,
                                              async::CancellationToken token) {
    // A cancelled slot (a disconnect, a new stream, the state going) ends the wait for the next
    // sample at once: a stream left waiting on a core that is gone would never resume. Ending it
    // may end this task, and free its frame, inside the callback; the callback's own reference
    // keeps the stream alive until cancel() has returned.
    std::shared_ptr<CoreTrafficStream> stream = client->trafficStream();
    const async::CancellationRegistration ending = token.onCancel([stream] { stream->cancel(); });
    for (;;) {
        auto reading = stream->next();
        const std::optional<TrafficSample> sample = co_await std::move(reading);
        if (!sample || !self || token.isCancelled())
            break;
        const async::Clock::TimePoint now = self->clock_.now();
        const bool gateOpen = !self->lastUIUpdate_ || now - *self->lastUIUpdate_ >= kSampleGate;
        // The speeds of a core that has announced its stop are not shown.
        if (gateOpen && !self->isExpectedDisconnect_) {
            TrafficData& data = self->trafficData_;
            data.uploadSpeed = sample->up;
            data.downloadSpeed = sample->down;
            if (sample->upTotal)
                data.totalUpload = *sample->upTotal;
            if (sample->downTotal)
                data.totalDownload = *sample->downTotal;
            if (sample->upTotal || sample->downTotal)
                self->streamHasTotals_ = true;
            data.history.append(sample->up / 1024, sample->down / 1024);
            self->lastUIUpdate_ = now;
            Q_EMIT self->trafficDataChanged();
        }
        // While a stop is announced, samples of the ending core neither clear the announcement
        // nor count as contact: only a version check or a reconnection does.
        if (!self->isConnected_ && !self->isExpectedDisconnect_)
            self->setConnected(true);
    }
    stream->cancel();
    if (!self || token.isCancelled())
        co_return;
    if (self->isConnected_ && !self->isExpectedDisconnect_)
        self->record(EventLevel::error, kDisconnected);
    self->setConnected(false);
    self->scheduleReconnect();
}

void DashboardState::scheduleReconnect() {
    QPointer<DashboardState> self(this);
    reconnectTask_.replace([self](async::CancellationToken token) { return reconnectTask(self, token); });
}

QCoro::Task<void> DashboardState::reconnectTask(QPointer<DashboardState> self,
                                                async::CancellationToken token) {
    // 1 s, then 2, 4, 8, 8, then every 10 s until a try succeeds or the schedule is cancelled.
    const std::chrono::seconds delays[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                           std::chrono::seconds(4), std::chrono::seconds(8),
                                           std::chrono::seconds(8)};
    for (int attempt = 0;; ++attempt) {
        if (!self || token.isCancelled())
            co_return;
        const std::chrono::seconds delay = attempt < 5 ? delays[attempt] : std::chrono::seconds(10);
        async::Clock* clock = &self->clock_;
        auto waiting = clock->sleepFor(delay, token);
        co_await std::move(waiting);
        if (!self || token.isCancelled())
            co_return;
        auto trying = tryReconnect(self);
        const bool connected = co_await std::move(trying);
        if (connected || !self || token.isCancelled())
            co_return;
    }
}

QCoro::Task<bool> DashboardState::tryReconnect(QPointer<DashboardState> self) {
    if (!self || !self->apiClient_)
        co_return false;
    std::shared_ptr<CoreControlClient> client = self->apiClient_;
    QString version;
    bool answered = false;
    try {
        auto asking = client->version();
        version = co_await std::move(asking);
        answered = true;
    } catch (const std::exception&) {
        // Logged by the client; the banner keeps saying disconnected and the next try follows.
    }
    if (!self)
        co_return false;
    const bool connected = answered && !version.isEmpty();
    if (connected) {
        self->kernelVersion_ = version;
        self->isExpectedDisconnect_ = false;
        self->setConnected(true);
        self->events_.clearKernelErrors();
        self->record(EventLevel::info, kConnected);
        self->readModeAgain();
        self->sseClient_ = self->clients_.makeTrafficClient();
        self->startTrafficStream();
        self->startMonitoringTask();
    }
    Q_EMIT self->reconnectTried(connected);
    co_return connected;
}

// A core reached anew may run another mode: restarted on its profile's, or changed meanwhile.
void DashboardState::readModeAgain() {
    if (mirror_)
        mirror_->reloadMode(modeClient_);
}

void DashboardState::startMonitoringTask() {
    QPointer<DashboardState> self(this);
    monitoringTask_.replace([self](async::CancellationToken token) { return monitoringTask(self, token); });
}

QCoro::Task<void> DashboardState::monitoringTask(QPointer<DashboardState> self,
                                                 async::CancellationToken token) {
    for (;;) {
        if (!self || token.isCancelled())
            co_return;
        std::shared_ptr<CoreControlClient> client = self->monitoringClient_;
        if (client && self->isConnected_) {
            try {
                // While the connections page polls, its latest answer (read there anyway) gives
                // the figures; before its first one, the previous figures stay.
                std::optional<api::ConnectionStats> stats = self->pageStats_;
                if (!self->pageCounts_) {
                    auto counting = client->connectionStats();
                    stats = co_await std::move(counting);
                    if (!self || token.isCancelled())
                        co_return;
                }
                if (stats) {
                    self->activeConnections_ = stats->count;
                    Q_EMIT self->monitorChanged();
                    // A core whose traffic feed carries no totals has them here.
                    if (!self->streamHasTotals_ &&
                        (self->trafficData_.totalUpload != stats->uploadTotal ||
                         self->trafficData_.totalDownload != stats->downloadTotal)) {
                        self->trafficData_.totalUpload = stats->uploadTotal;
                        self->trafficData_.totalDownload = stats->downloadTotal;
                        Q_EMIT self->trafficDataChanged();
                    }
                }
                auto measuring = client->memory();
                const MemoryInfo memory = co_await std::move(measuring);
                if (!self || token.isCancelled())
                    co_return;
                self->memory_ = memory;
                Q_EMIT self->monitorChanged();
            } catch (const std::exception&) {
                // The previous figures stay.
            }
        }
        if (!self || token.isCancelled())
            co_return;
        async::Clock* clock = &self->clock_;
        auto waiting = clock->sleepFor(kMonitorInterval, token);
        co_await std::move(waiting);
    }
}

} // namespace tarnwick::dashboard

#include "moc_DashboardState.cpp"
