#pragma once
// A column's right edge dragged with the mouse, as a user does: pressed on the edge, moved in a
// few steps with the button held, released.

#include <QCoreApplication>
#include <QHeaderView>
#include <QMouseEvent>

namespace tarnwick::test {

inline void dragColumnEdge(QHeaderView& header, int section, int by) {
    QWidget* viewport = header.viewport();
    const int y = header.height() / 2;
    const QPoint from(header.sectionViewportPosition(section) + header.sectionSize(section) - 1, y);
    const auto send = [&](QEvent::Type type, const QPoint& at, Qt::MouseButton button,
                          Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(at), QPointF(viewport->mapToGlobal(at)), button, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    constexpr int kSteps = 4;
    for (int step = 1; step <= kSteps; ++step)
        send(QEvent::MouseMove, from + QPoint(by * step / kSteps, 0), Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPoint(by, 0), Qt::LeftButton, Qt::NoButton);
}

} // namespace tarnwick::test
