#pragma once
// The map's zoom and pan: zoom about a point, offset clamping and fitting the view to nodes.
// Main thread only; every layer reads it, only the input view and the canvas change it.

#include "dashboard/routemap/MapProjection.h"
#include "dashboard/routemap/RouteMapRecords.h"

#include <QObject>
#include <QPointF>
#include <QSizeF>

#include <optional>

namespace tarnwick::routemap {

class MapViewportState : public QObject {
    Q_OBJECT
public:
    static constexpr double minZoom = 1.0;
    static constexpr double maxZoom = 12.0;

    explicit MapViewportState(QObject* parent = nullptr);

    double zoomLevel() const { return zoomLevel_; }
    QPointF offset() const { return offset_; }
    void setZoomLevel(double zoom);
    void setOffset(QPointF offset);
    // Zoom 1 and offset (0, 0), as a double-click leaves it.
    void reset();

    MapTransform transform(QSizeF size) const { return {size, zoomLevel_, offset_}; }

    // Multiplies the zoom by `factor` (limited to [1, 12]) keeping the map point under `point`.
    void zoom(double factor, QPointF point, QSizeF viewSize);
    // Pulls the offset back into what the current zoom allows for `viewSize`.
    void clampOffset(QSizeF viewSize);
    // Zoom and offset that show every node (local first), without animation and unclamped.
    void fitToNodes(const std::optional<GeoNode>& localNode, const QList<GeoNode>& nodes, QSizeF viewSize);

signals:
    void changed();

private:
    double zoomLevel_ = 1.0;
    QPointF offset_;
};

} // namespace tarnwick::routemap
