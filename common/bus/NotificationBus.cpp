/*
 * Lets subsystems notify each other without direct links: post re-emits its arguments as the
 * posted signal.
 */
#include "common/bus/NotificationBus.h"

namespace tarnwick::bus {

NotificationBus::NotificationBus(QObject* parent)
    : QObject(parent) {}

void NotificationBus::post(const QString& name, const QVariantMap& userInfo) {
    Q_EMIT posted(name, userInfo);
}

} // namespace tarnwick::bus

#include "moc_NotificationBus.cpp"
