#pragma once
// Keeps the dashboard attached to the core: the version check, the live traffic with a short
// speed history (every sample, whatever the system proxy; zero while the core is not running), the
// core's start time while it runs, the connection count, totals and memory every 3 seconds
// (the count and totals from the connections page's answers while it polls), reconnection with a growing
// delay, and the tray app's announcements of the core's start and stop. Records losing and
// regaining the core in the event log. Main thread only; timings on the injected Clock.

#include "common/async/Cancellation.h"
#include "common/async/Clock.h"
#include "common/bus/DistributedNotifications.h"
#include "dashboard/shell/state/CoreClient.h"
#include "dashboard/shell/state/EventLog.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::dashboard {

class TrayMirror;

class DashboardState : public QObject {
    Q_OBJECT
public:
    // Samples closer together than this are dropped; a little under a second, so 1 Hz samples
    // that arrive a few milliseconds early still count.
    static constexpr std::chrono::milliseconds kSampleGate{900};
    static constexpr std::chrono::seconds kMonitorInterval{3};

    // `groupIcons` receives the proxy groups once after each connect (the icon cache).
    DashboardState(CoreClientFactory& clients, EventManager& events,
                   bus::DistributedNotifications& notifications, async::Clock& clock,
                   QObject* parent = nullptr);
    ~DashboardState() override;

    void setTrayMirror(TrayMirror* mirror);
    void setGroupIconSink(std::function<void(QList<GroupIconSource>)> sink) { groupIcons_ = std::move(sink); }

    const TrafficData& trafficData() const { return trafficData_; }
    qint64 activeConnections() const { return activeConnections_; }
    // The connections page's row count; monitorChanged when it differs.
    void setActiveConnections(qint64 count);
    // While the connections page polls the list every second, the monitor reads no "/connections"
    // of its own (tens of megabytes at fifty thousand connections): it takes the count and totals
    // of the page's latest answer, given here, and keeps its figures until the first.
    void setConnectionsPageCounting(bool counting);
    void setPageConnectionStats(const api::ConnectionStats& stats) { pageStats_ = stats; }
    const std::optional<MemoryInfo>& memory() const { return memory_; }
    bool isConnected() const { return isConnected_; }
    const QString& kernelVersion() const { return kernelVersion_; }
    // While connected: when the core's process started (when this state first reached it, where
    // the process cannot be read); none otherwise. monitorChanged when it changes.
    const std::optional<QDateTime>& coreStartTime() const { return coreStartTime_; }
    bool isExpectedDisconnect() const { return isExpectedDisconnect_; }
    // For the pages' own requests.
    std::shared_ptr<CoreControlClient> apiClient() const { return apiClient_; }
    // For the routing mode's reads and changes: a client of its own, so that a mode change from
    // the tray app is read at once, never behind a page's long read.
    std::shared_ptr<CoreControlClient> modeClient() const { return modeClient_; }

    void connectToCore();
    void disconnectFromCore();

    // The tray app's announcements; public for the notification observer and tests.
    void handleKernelDidStart();
    void handleKernelWillStop();

Q_SIGNALS:
    void trafficDataChanged();
    void connectionChanged();
    void monitorChanged();
    // After each reconnection try, with its result.
    void reconnectTried(bool succeeded);

private:
    void onNotification(const QString& name, const std::optional<QVariantMap>& userInfo);
    void setConnected(bool connected);
    void record(EventLevel level, const QString& key);
    void startTrafficStream();
    void startMonitoringTask();
    void readModeAgain();
    void scheduleReconnect();
    void clearLiveFigures();

    static QCoro::Task<void> connectTask(QPointer<DashboardState> self, async::CancellationToken token);
    static QCoro::Task<void> checkConnection(QPointer<DashboardState> self);
    static QCoro::Task<bool> tryReconnect(QPointer<DashboardState> self);
    static QCoro::Task<void> trafficTask(QPointer<DashboardState> self,
                                         std::shared_ptr<CoreTrafficClient> client,
                                         async::CancellationToken token);
    static QCoro::Task<void> monitoringTask(QPointer<DashboardState> self, async::CancellationToken token);
    static QCoro::Task<void> reconnectTask(QPointer<DashboardState> self, async::CancellationToken token);
    static QCoro::Task<void> kernelDidStartTask(QPointer<DashboardState> self,
                                                async::CancellationToken token);
    static QCoro::Task<void> startTimeTask(QPointer<DashboardState> self, async::CancellationToken token);

    CoreClientFactory& clients_;
    EventManager& events_;
    async::Clock& clock_;
    QPointer<TrayMirror> mirror_;
    std::function<void(QList<GroupIconSource>)> groupIcons_;

    TrafficData trafficData_;
    qint64 activeConnections_ = 0;
    std::optional<MemoryInfo> memory_;
    bool isConnected_ = false;
    QString kernelVersion_;
    std::optional<QDateTime> coreStartTime_;
    bool hasCheckedConnection_ = false;
    bool isExpectedDisconnect_ = false;
    // The traffic feed has carried totals (a newer core): the connection poll's are not used.
    bool streamHasTotals_ = false;
    bool pageCounts_ = false;
    std::optional<api::ConnectionStats> pageStats_; // of the page's latest answer
    std::optional<async::Clock::TimePoint> lastUIUpdate_;

    std::shared_ptr<CoreControlClient> apiClient_;
    std::shared_ptr<CoreControlClient> monitoringClient_;
    std::shared_ptr<CoreControlClient> modeClient_;
    std::shared_ptr<CoreTrafficClient> sseClient_;
    async::TaskSlot connectTask_;
    async::TaskSlot startTimeTask_;
    async::TaskSlot trafficTask_;
    async::TaskSlot monitoringTask_;
    async::TaskSlot reconnectTask_;
    async::TaskSlot didStartTask_;
    bool observing_ = false;
};

} // namespace tarnwick::dashboard
