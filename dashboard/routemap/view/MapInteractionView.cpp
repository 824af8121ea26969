/*
 * Turns mouse, wheel and pinch events into pans, zooms and resets of a viewport. The widget reads
 * positions, deltas and a click count from Qt's events and passes them to the handler, which
 * applies the thresholds and posts the changes as queued calls. Those calls run later, so they
 * hold guarded pointers and read the view size only when they run. A drag goes from press through
 * moves to release, and the stored last location marks that one is under way.
 */
#include "dashboard/routemap/view/MapInteractionView.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>

#include <cmath>

namespace tarnwick::routemap {

MapInputHandler::MapInputHandler(QObject* parent)
    : QObject(parent) {}

void MapInputHandler::enqueueZoom(double factor, QPointF mapPoint) {
    QPointer<MapViewportState> viewport = viewport_;
    QPointer<MapInputHandler> self = this;
    // Runs after the current event; the size is read then, from the view.
    QMetaObject::invokeMethod(
        this,
        [viewport, self, factor, mapPoint] {
            // The viewport can be destroyed between the post and this call; its guarded pointer
            // then reads null and the zoom is dropped.
            if (viewport && self)
                viewport->zoom(factor, mapPoint, self->viewSize_);
        },
        Qt::QueuedConnection);
}

void MapInputHandler::magnify(double magnification, QPointF mapPoint) {
    if (!viewport_)
        return;
    // A pinch step of 0.05 zooms by 1.05, one of -0.05 by 0.95.
    enqueueZoom(1 + magnification, mapPoint);
}

void MapInputHandler::scroll(double deltaY, bool precise, QPointF mapPoint) {
    if (!viewport_)
        return;
    if (precise) {
        accumulatedScrollDelta_ += deltaY;
        // Deltas of 1, 1.5 and 1 add up to 3.5 and give one zoom by 1.2; the excess of 0.5 is
        // dropped with the rest. Opposite deltas cancel out before the threshold.
        if (std::abs(accumulatedScrollDelta_) >= scrollZoomThreshold) {
            enqueueZoom(accumulatedScrollDelta_ > 0 ? 1.2 : 0.83, mapPoint);
            accumulatedScrollDelta_ = 0;
        }
        return;
    }
    // Only the sign picks the factor, so an event worth three notches still zooms by a single
    // step.
    if (std::abs(deltaY) > 0.1)
        enqueueZoom(deltaY > 0 ? 1.1 : 0.9, mapPoint);
}

void MapInputHandler::mouseDown(QPointF location) {
    lastDragLocation_ = location;
}

void MapInputHandler::mouseDragged(QPointF location) {
    if (!viewport_ || !lastDragLocation_)
        return;
    const QPointF delta = location - *lastDragLocation_;
    QPointer<MapViewportState> viewport = viewport_;
    QPointer<MapInputHandler> self = this;
    QMetaObject::invokeMethod(
        this,
        [viewport, self, delta] {
            if (!viewport || !self)
                return;
            viewport->setOffset(viewport->offset() + delta);
            viewport->clampOffset(self->viewSize_);
        },
        Qt::QueuedConnection);
    // Advanced now rather than in the queued call, so the next move measures only its own distance
    // even if this pan has not run yet.
    lastDragLocation_ = location;
}

void MapInputHandler::mouseUp(int clickCount) {
    // Ends the drag whatever the click count; further moves are ignored until the next press.
    lastDragLocation_.reset();
    if (clickCount != 2)
        return;
    QPointer<MapInputHandler> self = this;
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self && self->viewport_)
                self->viewport_->reset();
        },
        Qt::QueuedConnection);
}

MapInteractionView::MapInteractionView(MapViewportState* viewport, QWidget* parent)
    : QWidget(parent) {
    handler_.setViewport(viewport);
    setCursor(Qt::OpenHandCursor);
    setMouseTracking(false);
    setAttribute(Qt::WA_NoSystemBackground);
}

bool MapInteractionView::event(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            handler_.magnify(gesture->value(), gesture->position());
            return true;
        }
    }
    return QWidget::event(event);
}

void MapInteractionView::wheelEvent(QWheelEvent* event) {
    const bool precise = !event->pixelDelta().isNull();
    // Angle deltas come in eighths of a degree, so a usual 15-degree notch is 120 and becomes 1.0.
    const double deltaY = precise ? event->pixelDelta().y() : event->angleDelta().y() / 120.0;
    handler_.scroll(deltaY, precise, event->position());
    event->accept();
}

void MapInteractionView::mousePressEvent(QMouseEvent* event) {
    clickCount_ = 1;
    // Window coordinates are enough here because a drag uses only differences; zooming needs the
    // point within this widget.
    handler_.mouseDown(event->scenePosition());
    setCursor(Qt::ClosedHandCursor);
}

void MapInteractionView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt sends this in place of the second press.
    clickCount_ = 2;
    handler_.mouseDown(event->scenePosition());
    setCursor(Qt::ClosedHandCursor);
}

void MapInteractionView::mouseMoveEvent(QMouseEvent* event) {
    handler_.mouseDragged(event->scenePosition());
}

void MapInteractionView::mouseReleaseEvent(QMouseEvent*) {
    handler_.mouseUp(clickCount_);
    clickCount_ = 1;
    setCursor(Qt::OpenHandCursor);
}

void MapInteractionView::resizeEvent(QResizeEvent* event) {
    handler_.setViewSize(size());
    QWidget::resizeEvent(event);
}

} // namespace tarnwick::routemap

#include "moc_MapInteractionView.cpp"
