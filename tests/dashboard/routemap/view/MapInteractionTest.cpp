/*
 * Checks how scrolls, magnify gestures, drags and clicks turn into zoom and offset, first on the
 * input handler alone and then through Qt events sent to the view. The handler writes to a
 * MapViewportState it is pointed at, and its changes are queued, so a test feeds input, lets the
 * event loop turn with runQueued and then reads the viewport. Zoom is multiplied step by step and
 * is not taken below 1, and at zoom 1 the offset is held at zero.
 */
#include "dashboard/routemap/view/MapInteractionView.h"

#include <QCoreApplication>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

using namespace tarnwick::routemap;

namespace {

// Needed before a check that nothing changed as well: read too early, the viewport would show its
// old values and such a check would prove nothing.
void runQueued() {
    QCoreApplication::processEvents();
}

struct Fixture {
    // Declared before the handler that is given its address, so it is destroyed after the handler.
    MapViewportState viewport;
    MapInputHandler handler;
    Fixture() {
        handler.setViewport(&viewport);
        // Makes {400, 300}, where the tests scroll, the centre of the view.
        handler.setViewSize({800, 600});
    }
};

} // namespace

TEST(MapInput, PreciseScrollAccumulatesToOneStep) {
    Fixture f;
    // The sum reaches 2.5 here, short of the 3 that makes one zoom step.
    for (double delta : {1.0, 1.0, 0.5}) {
        f.handler.scroll(delta, true, {400, 300});
        runQueued();
        EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 1);
    }
    f.handler.scroll(0.5, true, {400, 300});
    // Queued: nothing changes before the event loop turns.
    EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 1);
    runQueued();
    EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 1.2);
    EXPECT_EQ(f.handler.accumulatedScrollDelta(), 0);

    // Opposite scrolls cancel: 2 - 2 leaves a sum of 0 and no step.
    f.handler.scroll(2, true, {400, 300});
    f.handler.scroll(-2, true, {400, 300});
    runQueued();
    EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 1.2);
    f.viewport.setZoomLevel(2);
    // A step out multiplies by 0.83, which is not the exact inverse of 1.2: one step in and one
    // out give 1.2 * 0.83 = 0.996.
    f.handler.scroll(-3, true, {400, 300});
    runQueued();
    EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 2 * 0.83);
}

TEST(MapInput, WheelZoomsAtOnceAboveATenth) {
    Fixture f;
    f.viewport.setZoomLevel(2);
    f.handler.scroll(-0.05, false, {400, 300});
    runQueued();
    EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 2);
    // Deltas that are not precise need no sum of 3: -1 is a step of 0.9 and the 1 after it a step
    // of 1.1, so 2 becomes 1.8 and then 1.98.
    f.handler.scroll(-1, false, {400, 300});
    runQueued();
    EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 1.8);
    f.handler.scroll(1, false, {400, 300});
    runQueued();
    EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 1.8 * 1.1);

    f.handler.magnify(-1, {100, 100}); // factor 0: limited to zoom 1
    runQueued();
    EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 1);
}

TEST(MapInput, DragPansAndClampsAndNeedsAPress) {
    Fixture f;
    f.handler.mouseDragged({50, 50}); // no press in this view
    runQueued();
    EXPECT_EQ(f.viewport.offset(), QPointF(0, 0));

    f.handler.mouseDown({100, 100});
    f.handler.mouseDragged({110, 90}); // right 10, up 10
    runQueued();
    EXPECT_EQ(f.viewport.offset(), QPointF(0, 0)); // zoom 1: clamped

    f.viewport.setZoomLevel(2);
    // The offset grows by the move since the last drag point, not since the press: 120 - 110 = 10
    // and 80 - 90 = -10. What was clamped away at zoom 1 is not made up later.
    f.handler.mouseDragged({120, 80});
    runQueued();
    EXPECT_EQ(f.viewport.offset(), QPointF(10, -10));
    f.handler.mouseUp(1);
    EXPECT_FALSE(f.handler.isDragging());
    f.handler.mouseDragged({200, 200});
    runQueued();
    EXPECT_EQ(f.viewport.offset(), QPointF(10, -10));
}

TEST(MapInput, DoubleClickResetsAndASingleClickDoesNot) {
    Fixture f;
    f.viewport.setZoomLevel(3);
    f.viewport.setOffset({20, 20});
    f.handler.mouseDown({5, 5});
    f.handler.mouseUp(1);
    runQueued();
    EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 3);
    f.handler.mouseDown({5, 5});
    // The argument is the click count; at 2 the zoom and the offset are reset together.
    f.handler.mouseUp(2);
    runQueued();
    EXPECT_DOUBLE_EQ(f.viewport.zoomLevel(), 1);
    EXPECT_EQ(f.viewport.offset(), QPointF(0, 0));
}

TEST(MapInteractionView, QtEventsReachTheViewport) {
    MapViewportState viewport;
    MapInteractionView view(&viewport);
    view.resize(800, 600);
    view.show();
    EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);

    // A mouse wheel notch (no pixel delta) towards the user zooms out; at zoom 2 that is 1.8.
    viewport.setZoomLevel(2);
    // Qt counts 120 angle units to a notch, so -120 arrives as one step of 0.9.
    QWheelEvent wheel(QPointF(400, 300), view.mapToGlobal(QPointF(400, 300)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&view, &wheel);
    runQueued();
    EXPECT_DOUBLE_EQ(viewport.zoomLevel(), 1.8);

    // A drag to the right by 30 points moves the map with it.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(view.cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseMove(&view, QPoint(130, 100));
    // Built by hand so that it names the left button as held. It repeats the position of the move
    // before it, so the total stays 30 even if both are handled.
    QMouseEvent move(QEvent::MouseMove, QPointF(130, 100), view.mapToGlobal(QPointF(130, 100)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&view, &move);
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(130, 100));
    runQueued();
    EXPECT_EQ(viewport.offset(), QPointF(30, 0));
    EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);

    // What Qt delivers for a double-click: press, release, double-click, release.
    QTest::mousePress(&view, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(100, 100));
    runQueued();
    EXPECT_DOUBLE_EQ(viewport.zoomLevel(), 1.8);
    QTest::mouseDClick(&view, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseRelease(&view, Qt::LeftButton, {}, QPoint(100, 100));
    runQueued();
    EXPECT_DOUBLE_EQ(viewport.zoomLevel(), 1);
    EXPECT_EQ(viewport.offset(), QPointF(0, 0));
}
