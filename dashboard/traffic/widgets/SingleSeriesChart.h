#pragma once
// One history of samples in one colour: a smoothed line over an area that fades downwards, no
// axes or legend, and a dot on the newest sample. An empty history draws nothing.

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>

#include <optional>

namespace tarnwick::dashboard::traffic {

struct SingleSeriesChartGeometry {
    // The domains: x from 0 to xMax (the last index), y from 0 to yMax.
    qint64 xMax = 0;
    qint64 yMax = 1;
    // Where the samples are plotted (the view inset by the dot's radius).
    QRectF plot;
    QList<QPointF> points;
    QPainterPath line;
    // The line closed along the bottom of the plot.
    QPainterPath area;
    // The newest sample's position; none for an empty history.
    std::optional<QPointF> dot;
};

SingleSeriesChartGeometry singleSeriesChartGeometry(const QList<qint64>& history, QSizeF size);

class SingleSeriesChart final : public QWidget {
public:
    SingleSeriesChart(QList<qint64> history, QColor colour, QWidget* parent = nullptr);
    static void draw(QPainter& painter, QSizeF size, const QList<qint64>& history, const QColor& colour);
    // New samples redraw at once.
    void setHistory(QList<qint64> history);
    const QList<qint64>& history() const { return history_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<qint64> history_;
    QColor colour_;
};

} // namespace tarnwick::dashboard::traffic
