/*
 * Tells whether a bus name has an owner, either once on request or by following owner changes. The
 * watcher keeps the last known state and signals only real changes; the quit notice arrives
 * separately, through the notifications, and leaves that state alone.
 */
#include "dashboard/configs/AppPresence.h"

#include "common/bus/DashboardNotifications.h"
#include "common/bus/DistributedNotifications.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDBusServiceWatcher>

namespace tarnwick::dashboard::configs {

bool isMainAppRunning(const QDBusConnection& connection, const QString& trayAppBusName) {
    if (!connection.isConnected())
        return false;
    QDBusConnectionInterface* bus = connection.interface();
    if (!bus)
        return false;
    const QDBusReply<bool> owned = bus->isServiceRegistered(trayAppBusName);
    // A failed call gives an invalid reply, which counts as not running.
    return owned.isValid() && owned.value();
}

MainAppCheck mainAppCheckOn(QDBusConnection connection) {
    // The connection is captured by value, so the check does not depend on the caller's variable.
    return [connection] { return isMainAppRunning(connection); };
}

TrayAppWatcher::TrayAppWatcher(QDBusConnection connection, bus::DistributedNotifications& notifications,
                               const QString& trayAppBusName, QObject* parent)
    : QObject(parent) {
    if (connection.isConnected()) {
        // Watching first, then asking: an owner that comes in between is heard either way.
        watcher_ = new QDBusServiceWatcher(trayAppBusName, connection,
                                           QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
                [this](const QString&, const QString&, const QString& newOwner) {
                    // An empty new owner means the name was released. A direct handover between
                    // owners stays "running" and emits nothing.
                    setRunning(!newOwner.isEmpty());
                });
    }
    // Assigned directly, so construction emits no runningChanged; read isRunning() for the
    // starting state.
    running_ = isMainAppRunning(connection, trayAppBusName);
    connect(&notifications, &bus::DistributedNotifications::received, this, &TrayAppWatcher::onNotification);
}

void TrayAppWatcher::setRunning(bool running) {
    if (running_ == running)
        return;
    running_ = running;
    Q_EMIT runningChanged(running);
}

void TrayAppWatcher::onNotification(const QString& name, const std::optional<QVariantMap>&) {
    if (name == bus::dashboard::event::willTerminate)
        Q_EMIT trayAppQuit();
}

} // namespace tarnwick::dashboard::configs

#include "moc_AppPresence.cpp"
