#include "platform/session/SessionBusWatch.h"

#include <utility>

namespace tarnwick::platform {

SessionBusWatch::SessionBusWatch(QDBusConnection bus, QObject* parent)
    : QObject(parent) {
    if (!bus.isConnected())
        return;
    // The library's own signal on a lost connection; it comes from no sender on the bus.
    watching_ = bus.connect(QString(), QStringLiteral("/org/freedesktop/DBus/Local"),
                            QStringLiteral("org.freedesktop.DBus.Local"), QStringLiteral("Disconnected"),
                            this, SLOT(disconnected()));
}

void SessionBusWatch::disconnected() {
    if (std::exchange(ended_, true))
        return;
    Q_EMIT ended();
}

} // namespace tarnwick::platform

#include "moc_SessionBusWatch.cpp"
