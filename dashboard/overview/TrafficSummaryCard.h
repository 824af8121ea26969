#pragma once
// The overview's wide card over the statistics file: for today, this month or last month, the
// proxy-category bytes as a ring of upload and download, the direct and proxied split, and the
// seven names with the most traffic of the chosen category. Loads its own data; in privacy mode
// proxy, process and host names are decoys.

#include "dashboard/overview/OverviewStyle.h"
#include "dashboard/overview/TrafficRingChart.h"
#include "dashboard/traffic/TrafficStatsReader.h"

#include <QPointer>

namespace tarnwick::dashboard {
class PrivacyManager;
class SegmentedPicker;
namespace traffic {
class TrafficIconSource;
}
} // namespace tarnwick::dashboard

namespace tarnwick::dashboard::overview {

using traffic::TimeWindow;
using traffic::TopNode;
using traffic::TrafficCategory;

// "overview.traffic.top5.<category>".
QString topListTitleKey(TrafficCategory category);
// Built-in proxies by their title; in privacy mode proxies, processes and host names by the decoy
// of their row; every other name through names::shownName.
QString nodeDisplayName(const QString& name, int row, TrafficCategory category,
                        const PrivacyManager& privacy);
// The bar's share of the full width: total / the first entry's total, 0 when that is not positive.
double topBarFraction(std::int64_t total, std::int64_t first);
// The direct part's width of the proportion bar: max(width × direct / total, 4), 4 below 1 byte.
double directBarWidth(double width, std::int64_t direct, std::int64_t total);

class TopListView;
class ProportionBar;

class TrafficSummaryCard : public OverviewCard {
    Q_OBJECT
public:
    TrafficSummaryCard(traffic::TrafficStatsReader& reader, PrivacyManager& privacy,
                       traffic::TrafficIconSource& icons, async::Clock& clock,
                       AnimationStateManager& animations, QWidget* parent = nullptr);

    void setWindow(TimeWindow window);
    void setCategory(TrafficCategory category);
    TimeWindow window() const { return window_; }
    TrafficCategory category() const { return category_; }

    QCoro::Task<void> loadData();
    QCoro::Task<void> loadTopNodes();
    void refresh();

    // For tests.
    const traffic::TrafficSummary& summary() const { return summary_; }
    std::int64_t totalBytes() const { return summary_.direct + summary_.proxy; }
    const QList<TopNode>& topNodes() const { return topNodes_; }
    bool isLoading() const { return isLoading_; }
    bool isRefreshing() const { return refresh_->isSpinning(); }
    TrafficRingChart* ring() const { return ring_; }
    QWidget* proportionBar() const;
    QStringList shownNames() const;
    QString legendText(int row) const;

Q_SIGNALS:
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void publishFigures();

    traffic::TrafficStatsReader& reader_;
    PrivacyManager& privacy_;
    traffic::TrafficIconSource& icons_;
    async::Clock& clock_;
    TimeWindow window_ = TimeWindow::today;
    TrafficCategory category_ = TrafficCategory::proxy;
    traffic::TrafficSummary summary_;
    QList<TopNode> topNodes_;
    bool isLoading_ = false;
    bool shownOnce_ = false;

    RefreshButton* refresh_;
    SegmentedPicker* windowPicker_;
    SegmentedPicker* categoryPicker_;
    TrafficRingChart* ring_;
    QLabel* upload_;
    QLabel* download_;
    QLabel* direct_;
    QLabel* proxy_;
    ProportionBar* bar_;
    QLabel* topTitle_;
    TopListView* list_;
};

} // namespace tarnwick::dashboard::overview
