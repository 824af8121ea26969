/*
 * Holds the map's zoom and offset and emits changed when they move. The offset is in screen points
 * and is added after scaling, as MapTransform::toScreen does, so a zoom change around a point has
 * to adjust both values. zoom keeps the point under the pointer in place and then limits the
 * offset, while fitToNodes computes both values from the nodes' positions at rest.
 */
#include "dashboard/routemap/MapViewportState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tarnwick::routemap {

MapViewportState::MapViewportState(QObject* parent)
    : QObject(parent) {}

// Stores the value as given; the limits are applied in zoom, not here.
void MapViewportState::setZoomLevel(double zoom) {
    if (zoom == zoomLevel_)
        return;
    zoomLevel_ = zoom;
    Q_EMIT changed();
}

void MapViewportState::setOffset(QPointF offset) {
    // Compares the coordinates one by one because QPointF's own equality is approximate and could
    // swallow a tiny move.
    if (offset.x() == offset_.x() && offset.y() == offset_.y())
        return;
    offset_ = offset;
    Q_EMIT changed();
}

void MapViewportState::reset() {
    // Taken before the fields are overwritten, so the signal goes out only for a real change.
    const bool same = zoomLevel_ == 1.0 && offset_.x() == 0 && offset_.y() == 0;
    zoomLevel_ = 1.0;
    offset_ = QPointF(0, 0);
    if (!same)
        Q_EMIT changed();
}

void MapViewportState::zoom(double factor, QPointF point, QSizeF viewSize) {
    const double old = zoomLevel_;
    const double next = std::max(minZoom, std::min(factor * old, maxZoom));
    // At a zoom limit nothing moves and no signal is sent.
    if (next == old || std::isnan(next))
        return;
    // The point's distance from the map centre grows by r, and the offset takes back the surplus.
    // In a view 800 wide, zooming from 1 to 2 at x 600 with offset 0 gives dx 200 and offset -200,
    // and the spot stays at 600.
    const double r = next / old;
    const double dx = point.x() - viewSize.width() / 2 - offset_.x();
    const double dy = point.y() - viewSize.height() / 2 - offset_.y();
    offset_ = QPointF(offset_.x() - dx * (r - 1), offset_.y() - dy * (r - 1));
    // Must be stored before clampOffset, which reads it to find the limits.
    zoomLevel_ = next;
    clampOffset(viewSize);
    Q_EMIT changed();
}

void MapViewportState::clampOffset(QSizeF viewSize) {
    // A view 800 wide at zoom 2 allows offsets from -400 to 400; at zoom 1 the range shrinks to 0.
    const double z = zoomLevel_;
    double maxX = (viewSize.width() * z - viewSize.width()) / 2;
    double maxY = (viewSize.height() * z - viewSize.height()) / 2;
    // Written as a negation so that NaN also ends as 0.
    if (!(maxX >= 0))
        maxX = 0;
    if (!(maxY >= 0))
        maxY = 0;
    setOffset(
        QPointF(std::max(-maxX, std::min(offset_.x(), maxX)), std::max(-maxY, std::min(offset_.y(), maxY))));
}

void MapViewportState::fitToNodes(const std::optional<GeoNode>& localNode, const QList<GeoNode>& nodes,
                                  QSizeF viewSize) {
    // Measures at zoom 1 without offset, so the result does not depend on the current view.
    const MapTransform atRest{viewSize, 1.0, QPointF(0, 0)};
    QList<QPointF> points;
    if (localNode)
        points.append(atRest.project(localNode->coordinate));
    for (const GeoNode& node : nodes)
        points.append(atRest.project(node.coordinate));

    // Unlike reset, this emits even if the view was already at rest.
    const auto resetView = [this] {
        zoomLevel_ = 1.0;
        offset_ = QPointF(0, 0);
        Q_EMIT changed();
    };
    if (points.size() < 2)
        return resetView();

    double minX = std::numeric_limits<double>::infinity(), maxX = -minX;
    double minY = minX, maxY = -minX;
    for (const QPointF& p : points) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    // A spread of 1000 gets a margin of 150 on each side, one of 200 gets the minimum of 80.
    const double marginX = std::max(80.0, 0.15 * (maxX - minX));
    const double marginY = std::max(60.0, 0.15 * (maxY - minY));
    const double left = minX - marginX, right = maxX + marginX;
    const double top = minY - marginY, bottom = maxY + marginY;
    const double bw = right - left, bh = bottom - top;
    if (!(bw > 10 && bh > 10))
        return resetView();

    const double w = viewSize.width(), h = viewSize.height();
    // An 800 by 600 view and a 400 by 400 box give 1.5, the smaller ratio. A box larger than the
    // view stays at 1 and is not shown whole.
    const double z = std::max(1.0, std::min(std::min(w / bw, h / bh), 2.5));
    const double cx = (left + right) / 2, cy = (top + bottom) / 2;
    zoomLevel_ = z;
    // Puts the middle of the box in the middle of the view: scaling moves cx to w / 2 + z * (cx -
    // w / 2), and the offset cancels the second term.
    offset_ = QPointF(z * (w / 2 - cx), z * (h / 2 - cy));
    Q_EMIT changed();
}

} // namespace tarnwick::routemap

#include "moc_MapViewportState.cpp"
