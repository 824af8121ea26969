/*
 * Runs the event loop in turns of up to 20 ms until a condition holds or time is up, and draws a
 * widget over its own window colour into an image for the shared picture writer.
 */
#include "tests/dashboard/screens/ScreensTestKit.h"

#include "tests/support/Screenshots.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>

namespace tarnwick::test {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    QDeadlineTimer deadline(limit);
    // The condition is tested before the deadline, so one that already holds succeeds even with a
    // limit of zero.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

bool saveScreenshot(QWidget& widget, const QString& name) {
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(widget.palette().color(QPalette::Window));
    widget.render(&image);
    return test::saveScreenshot(image, name + QStringLiteral(".png"));
}

} // namespace tarnwick::test
