#include "platform/session/DisplayConnectionWatch.h"

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace tarnwick::platform {

namespace {

xcb_connection_t* applicationConnection() {
    auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!gui)
        return nullptr;
    auto* x11 = gui->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace

DisplayConnectionWatch::DisplayConnectionWatch(std::chrono::milliseconds interval, QObject* parent)
    : QObject(parent) {
    if (!applicationConnection())
        return;
    // Qt's event reader marks the connection failed as soon as the server's end closes it; the
    // flag costs nothing to read, while a notifier on the shared socket would wake for every event.
    timer_.setInterval(interval);
    connect(&timer_, &QTimer::timeout, this, &DisplayConnectionWatch::check);
    timer_.start();
}

bool DisplayConnectionWatch::connectionBroken() {
    xcb_connection_t* connection = applicationConnection();
    return connection && xcb_connection_has_error(connection) != 0;
}

void DisplayConnectionWatch::check() {
    if (!connectionBroken())
        return;
    timer_.stop();
    Q_EMIT ended();
}

} // namespace tarnwick::platform

#include "moc_DisplayConnectionWatch.cpp"
