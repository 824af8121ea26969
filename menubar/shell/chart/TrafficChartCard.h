#pragma once
// The menu's traffic card: the mirrored speed chart of the last 60 samples behind two rows of
// figures (connections and upload on top, memory and download below). 85 high, as wide as it is
// given. A click anywhere on it emits clicked().

#include "menubar/api/ControllerRecords.h"

#include <QWidget>

#include <optional>

namespace tarnwick::settings {

// What the card shows, as the controller publishes it.
struct TrafficCardFigures {
    api::TrafficHistory history;             // KiB per second, oldest first
    std::optional<api::TrafficInfo> traffic; // KiB per second; none before the first sample
    qint64 uploadTotal = 0;                  // bytes
    qint64 downloadTotal = 0;                // bytes
    qint64 connectionCount = 0;
    std::optional<qint64> memoryInUse; // bytes

    bool operator==(const TrafficCardFigures&) const = default;
};

class TrafficChartCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 85;
    static constexpr int kChartInset = 14;

    explicit TrafficChartCard(QWidget* parent = nullptr);

    void setFigures(const TrafficCardFigures& figures);
    const TrafficCardFigures& figures() const { return figures_; }
    // Draws with the canvas chart, or with the bar variant.
    void setUseBarChart(bool bars);

    // The two rows' left texts: the connection count and the memory in use.
    QString connectionText() const;
    QString memoryText() const;

    QSize sizeHint() const override;

Q_SIGNALS:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    TrafficCardFigures figures_;
    bool bars_ = false;
};

} // namespace tarnwick::settings
