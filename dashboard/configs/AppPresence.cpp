#include "dashboard/configs/AppPresence.h"

#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace tarnwick::dashboard::configs {

bool isMainAppRunning(const QDBusConnection& connection, const QString& trayAppBusName) {
    if (!connection.isConnected())
        return false;
    QDBusConnectionInterface* bus = connection.interface();
    if (!bus)
        return false;
    const QDBusReply<bool> owned = bus->isServiceRegistered(trayAppBusName);
    return owned.isValid() && owned.value();
}

MainAppCheck mainAppCheckOn(QDBusConnection connection) {
    return [connection] { return isMainAppRunning(connection); };
}

} // namespace tarnwick::dashboard::configs
