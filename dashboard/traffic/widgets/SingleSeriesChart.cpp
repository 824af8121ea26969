/*
 * Draws a single history as a smoothed line, a fading area and a dot on the last sample. The
 * geometry is worked out by a free function that needs no painter or widget, and the static draw()
 * paints its result, so the same picture can go to any painter. The widget only keeps the samples
 * and colour and calls draw() with its current size.
 */
#include "dashboard/traffic/widgets/SingleSeriesChart.h"

#include "common/chart/ChartGeometry.h"

#include <QLinearGradient>
#include <QPainter>

namespace tarnwick::dashboard::traffic {

namespace {

// Half the white ring of the dot, so the dot on the newest sample is never cut off.
constexpr qreal kInset = 6.5;

} // namespace

SingleSeriesChartGeometry singleSeriesChartGeometry(const QList<qint64>& history, QSizeF size) {
    SingleSeriesChartGeometry g;
    g.plot = QRectF(QPointF(0, 0), size).adjusted(kInset, kInset, -kInset, -kInset);
    g.yMax = chart::seriesScale(history);
    // With no samples, or a size of 13 or less either way, there is no room to plot: the dot stays
    // unset, and draw() takes that as nothing to paint.
    if (history.isEmpty() || g.plot.width() <= 0 || g.plot.height() <= 0)
        return g;
    // The last index spans the whole width. Three samples in a 113 by 63 view get a plot 100 wide
    // and 50 high, so x is 6.5, 56.5 and 106.5, and a sample of half yMax lies at y 31.5.
    g.xMax = history.size() - 1;
    for (qsizetype i = 0; i < history.size(); ++i) {
        // One sample has a domain of a single point: it sits in the middle.
        const qreal x = g.xMax == 0 ? g.plot.center().x()
                                    : g.plot.left() + g.plot.width() * static_cast<qreal>(i) / g.xMax;
        const qreal y = g.plot.bottom() - g.plot.height() * static_cast<qreal>(history[i]) / g.yMax;
        g.points.append(QPointF(x, y));
    }
    g.line = chart::catmullRomPath(g.points);
    // An empty path leaves the area empty as well, and draw() then paints the dot alone.
    if (!g.line.isEmpty()) {
        g.area = g.line;
        g.area.lineTo(g.points.last().x(), g.plot.bottom());
        g.area.lineTo(g.points.first().x(), g.plot.bottom());
        g.area.closeSubpath();
    }
    g.dot = g.points.last();
    return g;
}

SingleSeriesChart::SingleSeriesChart(QList<qint64> history, QColor colour, QWidget* parent)
    : QWidget(parent)
    , history_(std::move(history))
    , colour_(std::move(colour)) {}

void SingleSeriesChart::draw(QPainter& painter, QSizeF size, const QList<qint64>& history,
                             const QColor& colour) {
    const SingleSeriesChartGeometry g = singleSeriesChartGeometry(history, size);
    if (!g.dot)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (!g.area.isEmpty()) {
        QColor top = colour;
        top.setAlphaF(0.4f);
        QColor bottom = colour;
        bottom.setAlphaF(0.05f);
        // The fade spans the plot rather than the curve, so low stretches of the area begin paler
        // than high ones.
        QLinearGradient fade(g.plot.topLeft(), g.plot.bottomLeft());
        fade.setColorAt(0, top);
        fade.setColorAt(1, bottom);
        painter.save();
        // A smoothed curve can swing past its samples, so the fill is clipped to the plot. The
        // clip is lifted before the line is stroked, or its width would be cut at the edges.
        painter.setClipRect(g.plot);
        painter.fillPath(g.area, fade);
        painter.restore();
        QPen pen(colour, 2.5, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        pen.setMiterLimit(10);
        painter.strokePath(g.line, pen);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    // The radius equals kInset, so a dot on the plot's edge just touches the view's edge. The
    // coloured disc over it leaves a white ring 2 wide.
    painter.drawEllipse(*g.dot, 6.5, 6.5);
    painter.setBrush(colour);
    painter.drawEllipse(*g.dot, 4.5, 4.5);
    painter.restore();
}

void SingleSeriesChart::setHistory(QList<qint64> history) {
    // Equal samples cause no repaint.
    if (history == history_)
        return;
    history_ = std::move(history);
    update();
}

void SingleSeriesChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, size(), history_, colour_);
}

} // namespace tarnwick::dashboard::traffic
