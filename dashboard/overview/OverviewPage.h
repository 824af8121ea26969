#pragma once
// The dashboard's first page: running status and network cards, live traffic and the last seven
// days, and the statistics summary across the full width. Feeds the first three from the shell's
// state and the network monitor, starts the monitor each time it is shown and carries the network
// card's refresh.

#include "common/async/Cancellation.h"
#include "dashboard/overview/AnimatedCounter.h"

#include <QPointer>
#include <QScrollArea>

class QBoxLayout;

namespace tarnwick::dashboard {
class DashboardState;
class PrivacyManager;
class TrayMirror;
namespace traffic {
class TrafficIconSource;
class TrafficStatsReader;
} // namespace traffic
} // namespace tarnwick::dashboard

namespace tarnwick::dashboard::overview {

class NetworkMonitor;
class RunningStatusCard;
class NetworkStatusCard;
class CombinedTrafficCard;
class DailyTrafficCard;
class TrafficSummaryCard;
struct RunningStatus;
struct CombinedTraffic;

struct OverviewServices {
    DashboardState& state;
    TrayMirror& mirror;
    NetworkMonitor& monitor;
    PrivacyManager& privacy;
    traffic::TrafficStatsReader& reader;
    traffic::TrafficIconSource& icons;
    async::Clock& clock;
    AnimationStateManager& animations;
};

class OverviewPage : public QScrollArea {
public:
    static constexpr std::chrono::milliseconds kRefreshMark{1500};

    explicit OverviewPage(OverviewServices services, QWidget* parent = nullptr);
    ~OverviewPage() override;

    // The network card's refresh: the flag for 1.5 s, and a refresh unless one runs.
    void refreshNetwork();
    bool isRefreshingNetwork() const { return refreshingMarks_ > 0; }

    RunningStatusCard* runningCard() const { return running_; }
    NetworkStatusCard* networkCard() const { return network_; }
    CombinedTrafficCard* trafficCard() const { return traffic_; }
    DailyTrafficCard* dailyCard() const { return daily_; }
    TrafficSummaryCard* summaryCard() const { return summary_; }

    // True while the running and network cards sit side by side.
    bool showsStatusCardsSideBySide() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The two status cards side by side when both fit whole, else one above the other.
    void arrangeStatusCards();
    void showRunning();
    void showNetwork();
    void showTraffic();
    static QCoro::Task<void> clearMarkLater(QPointer<OverviewPage> self, async::CancellationToken token);

    OverviewServices services_;
    // Cancelled when the page goes: ends the refresh marks' sleeps.
    async::CancellationToken lifetime_;
    int refreshingMarks_ = 0;
    bool arrangePending_ = false;
    QBoxLayout* statusRow_;
    RunningStatusCard* running_;
    NetworkStatusCard* network_;
    CombinedTrafficCard* traffic_;
    DailyTrafficCard* daily_;
    TrafficSummaryCard* summary_;
};

// The page's inputs made from the shell's state.
RunningStatus runningStatusOf(const DashboardState& state);
CombinedTraffic combinedTrafficOf(const DashboardState& state);

} // namespace tarnwick::dashboard::overview
