#pragma once
// The map's input: drag to pan, wheel, trackpad scroll or pinch to zoom about the pointer,
// double-click to reset. Every change to the viewport is queued to the next turn of the event loop.

#include "dashboard/routemap/MapViewportState.h"

#include <QObject>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <optional>

namespace tarnwick::routemap {

// The event rules, apart from the widget that receives the events.
class MapInputHandler : public QObject {
    Q_OBJECT
public:
    static constexpr double scrollZoomThreshold = 3;

    explicit MapInputHandler(QObject* parent = nullptr);

    void setViewport(MapViewportState* viewport) { viewport_ = viewport; }
    MapViewportState* viewport() const { return viewport_; }
    void setViewSize(QSizeF size) { viewSize_ = size; }
    QSizeF viewSize() const { return viewSize_; }

    // `magnification` as a pinch reports it: the factor is 1 + magnification.
    void magnify(double magnification, QPointF mapPoint);
    // Precise deltas (trackpads) accumulate to steps of 3; others zoom at once above 0.1.
    void scroll(double deltaY, bool precise, QPointF mapPoint);
    void mouseDown(QPointF location);
    void mouseDragged(QPointF location);
    // A release of the second click resets the view.
    void mouseUp(int clickCount);

    bool isDragging() const { return lastDragLocation_.has_value(); }
    double accumulatedScrollDelta() const { return accumulatedScrollDelta_; }

private:
    void enqueueZoom(double factor, QPointF mapPoint);

    QPointer<MapViewportState> viewport_;
    QSizeF viewSize_;
    std::optional<QPointF> lastDragLocation_;
    double accumulatedScrollDelta_ = 0;
};

// A transparent widget over the whole map that turns Qt's events into the handler's calls and
// shows an open hand, closed while a button is down.
class MapInteractionView : public QWidget {
    Q_OBJECT
public:
    explicit MapInteractionView(MapViewportState* viewport, QWidget* parent = nullptr);

    MapInputHandler& handler() { return handler_; }

protected:
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    MapInputHandler handler_;
    int clickCount_ = 1;
};

} // namespace tarnwick::routemap
