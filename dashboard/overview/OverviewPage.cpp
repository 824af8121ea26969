/*
 * Builds the scrolling page of overview cards and keeps them fed. Change signals from the shared
 * state and the network monitor run the show functions, which make a fresh value from the whole
 * state and hand it to a card; the daily and summary cards get their services at construction and
 * no data from here. The status row turns between horizontal and vertical on a resize or on a
 * card's layout request. A refresh raises a mark, asks the monitor and leaves a sleeping coroutine
 * to lower the mark again.
 */
#include "dashboard/overview/OverviewPage.h"

#include "common/bytes/ByteCountText.h"
#include "dashboard/overview/CombinedTrafficCard.h"
#include "dashboard/overview/DailyTrafficCard.h"
#include "dashboard/overview/NetworkMonitor.h"
#include "dashboard/overview/NetworkStatusCard.h"
#include "dashboard/overview/OverviewTexts.h"
#include "dashboard/overview/RunningStatusCard.h"
#include "dashboard/overview/TrafficSummaryCard.h"
#include "dashboard/shell/state/DashboardState.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tarnwick::dashboard::overview {

RunningStatus runningStatusOf(const DashboardState& state) {
    RunningStatus status;
    status.isConnected = state.isConnected();
    status.kernelVersion = state.kernelVersion();
    status.activeConnections = state.activeConnections();
    // Without a memory reading the text is the one for 0, so the card has a figure to show before
    // the first sample.
    status.memoryUsage = bytes::memoryText(state.memory() ? state.memory()->inuse : 0);
    status.coreStartTime = state.coreStartTime();
    status.systemVersion = systemVersionText();
    return status;
}

CombinedTraffic combinedTrafficOf(const DashboardState& state) {
    const TrafficData& data = state.trafficData();
    // Filled by position, upload before download in each pair; a swapped pair would still compile.
    return {bytes::overviewSpeedText(data.uploadSpeed),
            bytes::overviewSpeedText(data.downloadSpeed),
            bytes::byteCountText(data.totalUpload, bytes::ByteCountStyle::memory),
            bytes::byteCountText(data.totalDownload, bytes::ByteCountStyle::memory),
            data.history.uploadPoints,
            data.history.downloadPoints};
}

// The services are references, copied into the page with the struct, so what they refer to must
// outlive the page.
OverviewPage::OverviewPage(OverviewServices services, QWidget* parent)
    : QScrollArea(parent)
    , services_(services) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(this);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(12);

    running_ = new RunningStatusCard(services.clock, services.animations, content);
    network_ = new NetworkStatusCard(
        services.privacy, services.clock, services.animations, [this] { refreshNetwork(); }, content);
    // A plain QBoxLayout rather than a QHBoxLayout, since arrangeStatusCards() switches its
    // direction. Aligned to the top, each card keeps its own height beside a taller neighbour.
    statusRow_ = new QBoxLayout(QBoxLayout::LeftToRight);
    statusRow_->setSpacing(12);
    statusRow_->addWidget(running_, 1, Qt::AlignTop);
    statusRow_->addWidget(network_, 1, Qt::AlignTop);
    rows->addLayout(statusRow_);

    traffic_ = new CombinedTrafficCard(content);
    daily_ = new DailyTrafficCard(services.reader, services.clock, services.animations, content);
    auto* middle = new QHBoxLayout();
    middle->setSpacing(12);
    middle->addWidget(traffic_, 1, Qt::AlignTop);
    middle->addWidget(daily_, 1, Qt::AlignTop);
    rows->addLayout(middle);

    summary_ = new TrafficSummaryCard(services.reader, services.privacy, services.icons, services.clock,
                                      services.animations, content);
    rows->addWidget(summary_);
    rows->addStretch(1);
    // The scroll area takes ownership of the content here. arrangeStatusCards() reads the margins
    // through widget()->layout(), so both must be set before the first resize.
    setWidget(content);

    // The cards follow the shared state; the page is the context, so the connections end with it.
    connect(&services.state, &DashboardState::connectionChanged, this, [this] { showRunning(); });
    connect(&services.state, &DashboardState::monitorChanged, this, [this] { showRunning(); });
    connect(&services.state, &DashboardState::trafficDataChanged, this, [this] { showTraffic(); });
    connect(&services.monitor, &NetworkMonitor::changed, this, [this] { showNetwork(); });
    // The signals report changes only, so the present state is shown once by hand.
    showRunning();
    showNetwork();
    showTraffic();
    // A card whose figures changed width lays itself out again: then the row is decided anew.
    running_->installEventFilter(this);
    network_->installEventFilter(this);
}

OverviewPage::~OverviewPage() {
    lifetime_.cancel();
}

void OverviewPage::showEvent(QShowEvent* event) {
    QScrollArea::showEvent(event);
    services_.monitor.startMonitoring();
}

void OverviewPage::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    arrangeStatusCards();
}

bool OverviewPage::eventFilter(QObject* watched, QEvent* event) {
    // Queued: the card's layout takes its new size hint after its filters have run.
    if (event->type() == QEvent::LayoutRequest && !arrangePending_) {
        // One flag for both cards: many requests before the queued call runs lead to a single
        // arrangement. It is lowered before arranging, so a request that the arranging itself
        // causes is queued again and not lost.
        arrangePending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                arrangePending_ = false;
                arrangeStatusCards();
            },
            Qt::QueuedConnection);
    }
    return QScrollArea::eventFilter(watched, event);
}

bool OverviewPage::showsStatusCardsSideBySide() const {
    return statusRow_->direction() == QBoxLayout::LeftToRight;
}

void OverviewPage::arrangeStatusCards() {
    // The width the row has with the scroll bar shown, so that the bar coming or going does not
    // turn the cards back and forth.
    const QMargins margins = widget()->layout()->contentsMargins();
    // With no frame, a 14 wide bar and margins of 20, a page 900 wide leaves 846. Cards of 400 and
    // 420 with the spacing of 12 need 832 and stay side by side; at 880 the row has 826 and they
    // stack.
    const int row = width() - 2 * frameWidth() - verticalScrollBar()->sizeHint().width() - margins.left() -
                    margins.right();
    const int whole = running_->sizeHint().width() + statusRow_->spacing() + network_->sizeHint().width();
    const auto direction = whole <= row ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
    if (statusRow_->direction() != direction)
        statusRow_->setDirection(direction);
}

void OverviewPage::showRunning() {
    running_->setStatus(runningStatusOf(services_.state));
}

void OverviewPage::showNetwork() {
    network_->setStatus(NetworkStatus::of(services_.monitor));
}

void OverviewPage::showTraffic() {
    traffic_->setTraffic(combinedTrafficOf(services_.state));
}

void OverviewPage::refreshNetwork() {
    ++refreshingMarks_;
    // The spinning is timed and does not wait for the monitor: results come on their own through
    // its changed signal and showNetwork().
    network_->setRefreshing(true);
    services_.monitor.refresh();
    clearMarkLater(QPointer<OverviewPage>(this), lifetime_);
}

// The token first: it is cancelled inside the destructor, while `self` still points at the page.
QCoro::Task<void> OverviewPage::clearMarkLater(QPointer<OverviewPage> self, async::CancellationToken token) {
    // A QCoro task runs at once up to its first suspension, so `self` is still valid here; after
    // the sleep it must be checked.
    co_await self->services_.clock.sleepFor(kRefreshMark, token);
    if (token.isCancelled() || !self)
        co_return;
    // Each press clears the flag 1.5 s after it, as the press that set it expects.
    self->refreshingMarks_ = 0;
    self->network_->setRefreshing(false);
}

} // namespace tarnwick::dashboard::overview
