#pragma once
// The traffic card's chart: upload above a centre line, download below it, each series scaled
// to its own largest sample. `DualSpeedChart` draws two filled polylines; `DualSpeedChartFallback`
// draws the same series as thin bars. The geometry is plain data so it can be checked alone.

#include <QColor>
#include <QList>
#include <QPolygonF>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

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

class DualSpeedChart : public QWidget {
public:
    DualSpeedChart(QList<qint64> uploadHistory, QList<qint64> downloadHistory, QColor uploadColor,
                   QColor downloadColor, QWidget* parent = nullptr);
    void setHistory(QList<qint64> uploadHistory, QList<qint64> downloadHistory);
    // Draws onto any painter, inside `area`.
    static void draw(QPainter& painter, const QRectF& area, const QList<qint64>& upload,
                     const QList<qint64>& download, const QColor& uploadColor, const QColor& downloadColor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<qint64> upload_;
    QList<qint64> download_;
    QColor uploadColor_;
    QColor downloadColor_;
};

class DualSpeedChartFallback : public QWidget {
public:
    DualSpeedChartFallback(QList<qint64> uploadHistory, QList<qint64> downloadHistory, QColor uploadColor,
                           QColor downloadColor, QWidget* parent = nullptr);
    static void draw(QPainter& painter, const QRectF& area, const QList<qint64>& upload,
                     const QList<qint64>& download, const QColor& uploadColor, const QColor& downloadColor);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<qint64> upload_;
    QList<qint64> download_;
    QColor uploadColor_;
    QColor downloadColor_;
};

} // namespace tarnwick::settings
