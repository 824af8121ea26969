#pragma once
// Pieces the tray's and the dashboard's charts share: the vertical scale of a series and the
// smoothed path through its points.

#include <QList>
#include <QPainterPath>
#include <QPointF>

namespace tarnwick::chart {

// The top of a series' vertical scale: its largest sample, but at least 1, so a flat or empty
// series still has a range to draw in.
qint64 seriesScale(const QList<qint64>& series);

// A centripetal Catmull-Rom curve (alpha 0.5) through `points`, as cubic segments, for points
// with growing x. Two points give a straight line; fewer give an empty path.
QPainterPath catmullRomPath(const QList<QPointF>& points);

} // namespace tarnwick::chart
