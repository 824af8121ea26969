#pragma once
// The overview's card of the last seven days of proxy traffic: a bar per day (today rightmost),
// the average of the seven days before today as a line and a counted figure, and the exact bytes
// of the bar under the pointer in a small tooltip. Loads its own data.

#include "dashboard/overview/AnimatedCounter.h"
#include "dashboard/overview/OverviewStyle.h"
#include "dashboard/traffic/TrafficStatsReader.h"

#include <QDate>
#include <QPointer>
#include <QStackedLayout>

#include <optional>

namespace tarnwick::dashboard::overview {

using traffic::DailyTraffic;

inline constexpr double kDailyChartHeight = 156;
inline constexpr double kDailyLabelArea = 140;

// M: the largest day, raised to the average, at least 1.
std::int64_t dailyChartMaximum(const QList<DailyTraffic>& days, std::int64_t average);
// A bar's height: min(a, max(4, total / M × a)), a = chart height − 40.
double dailyBarHeight(std::int64_t total, std::int64_t maximum, double chartHeight = kDailyChartHeight);
// The average line's distance from the top: (a − 20) − (0.8a − 20) × average / M, or a − 20.
double averageLineOffset(std::int64_t average, std::int64_t maximum, double chartHeight = kDailyChartHeight);
// "E": the short weekday name in the interface language's locale.
QString weekdayLabel(const QDate& date);

enum class BarTone { highlighted, muted };
// Gray for an empty day; otherwise the hovered bar, or today's while nothing is hovered.
BarTone dailyBarTone(const DailyTraffic& day, int index, std::optional<int> hovered, const QDate& today);

class DailyTrafficChart;

class DailyTrafficCard : public OverviewCard {
    Q_OBJECT
public:
    DailyTrafficCard(traffic::TrafficStatsReader& reader, async::Clock& clock,
                     AnimationStateManager& animations, QWidget* parent = nullptr);

    QCoro::Task<void> loadData();
    void refresh();
    // The pointer entered or left the bar at `index`.
    void handleBarHover(bool entering, int index);

    const QList<DailyTraffic>& dailyData() const { return days_; }
    std::int64_t dailyAverage() const { return average_; }
    bool isLoading() const { return isLoading_; }
    bool isRefreshing() const { return refresh_->isSpinning(); }
    std::optional<int> hoveredIndex() const { return hovered_; }
    QDate today() const;
    DailyTrafficChart* chart() const { return chart_; }
    AnimatedCounter* averageCounter() const { return counter_; }
    // The hovered bar's bubble: drawn over the card, so it is not cut at the chart's top.
    QWidget* tooltipBubble() const { return bubble_; }
    // Redraws the chart and places or hides the bubble.
    void redrawChart();

Q_SIGNALS:
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    static QCoro::Task<void> clearHoverLater(QPointer<DailyTrafficCard> self, quint64 generation);

    traffic::TrafficStatsReader& reader_;
    async::Clock& clock_;
    QList<DailyTraffic> days_;
    std::int64_t average_ = 0;
    bool isLoading_ = true;
    bool shownOnce_ = false;
    std::optional<int> hovered_;
    quint64 hoverGeneration_ = 0;
    RefreshButton* refresh_;
    QWidget* bubble_ = nullptr;
    QStackedLayout* stack_;
    DailyTrafficChart* chart_;
    AnimatedCounter* counter_;
};

class DailyTrafficChart : public QWidget {
public:
    DailyTrafficChart(DailyTrafficCard& card, QWidget* parent);
    // Each day's column frame, in the order of dailyData (today first; drawn rightmost).
    QList<QRectF> columnFrames() const;
    QList<QRectF> barFrames() const;
    double averageLineY() const;
    // The tooltip's bubble text and frame for the hovered bar, if one shows.
    std::optional<QPair<QString, QRectF>> tooltip() const;
    void layoutAverageLabel();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void pointerAt(std::optional<int> bar);

    DailyTrafficCard& card_;
    QLabel* caption_;
    std::optional<int> underPointer_;
};

} // namespace tarnwick::dashboard::overview
