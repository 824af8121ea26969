#pragma once
// The traffic card's chart: upload above a centre line, download below it, each series scaled
// to its own largest sample, as two filled polylines or, in the fallback, as thin bars. The
// geometry is plain data so it can be checked alone.

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace tarnwick::settings {

// The upload colour (the system indigo) and the download colour.
QColor trafficUploadColor();
QColor trafficDownloadColor();

struct DualSpeedChartGeometry {
    // Nothing is drawn: no sample of either series is above 0.
    bool empty = true;
    qreal centre = 0;
    // The polylines, left edge to right edge; empty for a series of fewer than 2 samples.
    QPolygonF uploadLine;
    QPolygonF downloadLine;
    // Each line closed along the centre line: (W, centre), then (0, centre).
    QPolygonF uploadArea;
    QPolygonF downloadArea;
};

DualSpeedChartGeometry dualSpeedChartGeometry(const QList<qint64>& upload, const QList<qint64>& download,
                                              QSizeF size);

struct DualSpeedBarsGeometry {
    QList<QRectF> uploadBars;   // standing on the centre line
    QList<QRectF> downloadBars; // hanging from it
    QRectF centreLine;          // 0.5 high, full width
};

DualSpeedBarsGeometry dualSpeedBarsGeometry(const QList<qint64>& upload, const QList<qint64>& download,
                                            QSizeF size);

// The two series as filled polylines, drawn onto any painter inside `area`.
void drawDualSpeedLines(QPainter& painter, const QRectF& area, const QList<qint64>& upload,
                        const QList<qint64>& download, const QColor& uploadColor,
                        const QColor& downloadColor);

// The same series as thin bars either side of a grey centre line.
void drawDualSpeedBars(QPainter& painter, const QRectF& area, const QList<qint64>& upload,
                       const QList<qint64>& download, const QColor& uploadColor, const QColor& downloadColor);

} // namespace tarnwick::settings
