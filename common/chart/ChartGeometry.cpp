/*
 * Computes the vertical range of a sample series and a smooth curve through plotted points, built
 * as one Bézier segment per pair of neighbours.
 */
#include "common/chart/ChartGeometry.h"

#include <algorithm>
#include <cmath>

namespace tarnwick::chart {

qint64 seriesScale(const QList<qint64>& series) {
    qint64 largest = 1;
    for (qint64 sample : series)
        largest = std::max(largest, sample);
    return largest;
}

namespace {

// |b - a| ^ 0.5, kept away from zero.
qreal knot(const QPointF& a, const QPointF& b) {
    const qreal d = std::hypot(b.x() - a.x(), b.y() - a.y());
    // catmullRomPath divides by knots, and two equal points would make one zero.
    return std::max<qreal>(std::sqrt(d), 1e-6);
}

} // namespace

QPainterPath catmullRomPath(const QList<QPointF>& points) {
    QPainterPath path;
    const qsizetype n = points.size();
    if (n < 2)
        return path;
    path.moveTo(points.first());
    for (qsizetype i = 0; i + 1 < n; ++i) {
        const QPointF p1 = points[i];
        const QPointF p2 = points[i + 1];
        // The ends mirror their neighbour, so the curve leaves and enters them straight.
        const QPointF p0 = i > 0 ? points[i - 1] : p1 * 2 - p2;
        const QPointF p3 = i + 2 < n ? points[i + 2] : p2 * 2 - p1;
        const qreal t01 = knot(p0, p1);
        const qreal t12 = knot(p1, p2);
        const qreal t23 = knot(p2, p3);
        // m1 and m2 are the tangents at p1 and p2, scaled to this segment by t12; evenly spaced
        // points on a line give p2 - p1 for both.
        const QPointF m1 = (p2 - p1) + t12 * ((p1 - p0) / t01 - (p2 - p0) / (t01 + t12));
        const QPointF m2 = (p2 - p1) + t12 * ((p3 - p2) / t23 - (p3 - p1) / (t12 + t23));
        // A Bézier control point lies a third of the tangent away from its end.
        path.cubicTo(p1 + m1 / 3, p2 - m2 / 3, p2);
    }
    return path;
}

} // namespace tarnwick::chart
