/*
 * Turns two sample series into chart geometry and paints it, upload above the centre and download
 * below. The geometry functions work from an origin of (0, 0) and touch no painter; the draw
 * functions call them with the area's size and translate to its corner. Each series has its own
 * scale, so equal heights above and below don't mean equal traffic.
 */
#include "menubar/shell/chart/DualSpeedChart.h"

#include "common/chart/ChartGeometry.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tarnwick::settings {

namespace {

// The series' own scale: its largest sample, but at least 1.
qreal scaleOf(const QList<qint64>& series) {
    // The floor of 1 keeps the divisions below defined for an empty or all-zero series.
    return static_cast<qreal>(chart::seriesScale(series));
}

bool anyAboveZero(const QList<qint64>& series) {
    return std::any_of(series.begin(), series.end(), [](qint64 sample) { return sample > 0; });
}

// `direction` -1 grows upwards from the centre, +1 downwards.
QPolygonF lineOf(const QList<qint64>& series, QSizeF size, qreal centre, qreal available, int direction) {
    QPolygonF line;
    const qsizetype n = series.size();
    // One sample has no width to span, and n - 1 would divide by zero below.
    if (n < 2)
        return line;
    const qreal scale = scaleOf(series);
    for (qsizetype j = 0; j < n; ++j) {
        const qreal x = static_cast<qreal>(j) * size.width() / static_cast<qreal>(n - 1);
        // A zero sample still stands 1 off the centre, so the line stays visible. For upload
        // samples 0, 50, 100 in a 200 by 100 area, available is 48 and the points are (0, 49),
        // (100, 26) and (200, 2).
        const qreal height = std::max<qreal>(1.0, static_cast<qreal>(series.at(j)) / scale * available);
        line.append(QPointF(x, centre + direction * height));
    }
    return line;
}

QPolygonF areaOf(const QPolygonF& line, QSizeF size, qreal centre) {
    if (line.isEmpty())
        return {};
    QPolygonF area = line;
    // The line ends at the right edge, so the right corner must come first; the other order would
    // make the outline cross itself.
    area.append(QPointF(size.width(), centre));
    area.append(QPointF(0, centre));
    return area;
}

void drawSeries(QPainter& painter, const QPolygonF& line, const QPolygonF& area, const QColor& color) {
    if (line.isEmpty())
        return;
    QColor fill = color;
    // Only this copy is translucent; the line is stroked afterwards in the full colour, on top of
    // its fill.
    fill.setAlphaF(0.3f);
    QPainterPath areaPath;
    areaPath.setFillRule(Qt::WindingFill);
    areaPath.addPolygon(area);
    areaPath.closeSubpath();
    painter.fillPath(areaPath, fill);
    painter.setPen(QPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(line);
}

} // namespace

QColor trafficUploadColor() {
    return QColor(88, 86, 214); // the system indigo
}

QColor trafficDownloadColor() {
    return QColor::fromRgbF(0.0f, 0.8f, 0.95f, 1.0f);
}

DualSpeedChartGeometry dualSpeedChartGeometry(const QList<qint64>& upload, const QList<qint64>& download,
                                              QSizeF size) {
    DualSpeedChartGeometry geometry;
    geometry.centre = size.height() * 0.5;
    // An idle chart stays blank, without even its centre line.
    if (!anyAboveZero(upload) && !anyAboveZero(download))
        return geometry;
    geometry.empty = false;
    // The 2 left over keeps the tallest point's stroke, drawn with a pen 2 wide, inside the edge.
    const qreal available = geometry.centre - 2;
    geometry.uploadLine = lineOf(upload, size, geometry.centre, available, -1);
    geometry.downloadLine = lineOf(download, size, geometry.centre, available, +1);
    geometry.uploadArea = areaOf(geometry.uploadLine, size, geometry.centre);
    geometry.downloadArea = areaOf(geometry.downloadLine, size, geometry.centre);
    return geometry;
}

DualSpeedBarsGeometry dualSpeedBarsGeometry(const QList<qint64>& upload, const QList<qint64>& download,
                                            QSizeF size) {
    DualSpeedBarsGeometry geometry;
    const qreal width = size.width();
    const qreal centre = size.height() / 2;
    const qreal half = size.height() / 2;
    // Every bar of both series is as wide as an upload bar.
    const qreal barWidth = width / static_cast<qreal>(upload.isEmpty() ? 1 : upload.size());
    auto bars = [&](const QList<qint64>& series, bool up) {
        QList<QRectF> out;
        const qreal scale = scaleOf(series);
        // The row of bars is centred across the width.
        qreal x = (width - barWidth * static_cast<qreal>(series.size())) / 2;
        for (qint64 sample : series) {
            // Unlike the polylines there is no minimum height, so a zero sample gives an empty
            // bar. In a width of 100, ten upload samples make bars 10 wide, and six download
            // samples then run from x = 20 to 80.
            const qreal height = (half - 2) * static_cast<qreal>(sample) / scale;
            out.append(up ? QRectF(x, centre - height, barWidth, height)
                          : QRectF(x, centre, barWidth, height));
            x += barWidth;
        }
        return out;
    };
    geometry.uploadBars = bars(upload, true);
    geometry.downloadBars = bars(download, false);
    // Shifted up by half its height so that it straddles the centre evenly. It is set for idle
    // series too, so the bar form is never blank.
    geometry.centreLine = QRectF(0, centre - 0.25, width, 0.5);
    return geometry;
}

void drawDualSpeedLines(QPainter& painter, const QRectF& area, const QList<qint64>& upload,
                        const QList<qint64>& download, const QColor& uploadColor,
                        const QColor& downloadColor) {
    const DualSpeedChartGeometry geometry = dualSpeedChartGeometry(upload, download, area.size());
    if (geometry.empty)
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(area.topLeft());
    drawSeries(painter, geometry.uploadLine, geometry.uploadArea, uploadColor);
    drawSeries(painter, geometry.downloadLine, geometry.downloadArea, downloadColor);
    painter.restore();
}

void drawDualSpeedBars(QPainter& painter, const QRectF& area, const QList<qint64>& upload,
                       const QList<qint64>& download, const QColor& uploadColor,
                       const QColor& downloadColor) {
    const DualSpeedBarsGeometry geometry = dualSpeedBarsGeometry(upload, download, area.size());
    painter.save();
    painter.translate(area.topLeft());
    QColor up = uploadColor;
    up.setAlphaF(0.5f);
    QColor down = downloadColor;
    down.setAlphaF(0.5f);
    for (const QRectF& bar : geometry.uploadBars)
        painter.fillRect(bar, up);
    for (const QRectF& bar : geometry.downloadBars)
        painter.fillRect(bar, down);
    QColor line(Qt::gray);
    line.setAlphaF(0.3f);
    // Painted last so that the bars don't cover it.
    painter.fillRect(geometry.centreLine, line);
    painter.restore();
}

} // namespace tarnwick::settings
