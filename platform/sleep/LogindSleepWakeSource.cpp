#include "platform/sleep/LogindSleepWakeSource.h"

#include <QDBusError>

namespace tarnwick::platform {

LogindSleepWakeSource::LogindSleepWakeSource(QDBusConnection bus, QString service, QObject* parent)
    : SleepWakeSource(parent)
    , bus_(std::move(bus))
    , service_(std::move(service)) {}

void LogindSleepWakeSource::start() {
    if (started_)
        return;
    if (!bus_.isConnected())
        throw SleepWakeError("the system bus is not reachable: " + bus_.lastError().message().toStdString());
    // Naming the service makes the bus deliver only what the name's owner sends, so no other
    // client can fake a wake-up.
    started_ = bus_.connect(service_, QString::fromLatin1(kPath), QString::fromLatin1(kInterface),
                            QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
    if (!started_)
        throw SleepWakeError("cannot subscribe to PrepareForSleep: " +
                             bus_.lastError().message().toStdString());
}

void LogindSleepWakeSource::onPrepareForSleep(bool goingToSleep) {
    if (goingToSleep)
        Q_EMIT willSleep();
    else
        Q_EMIT didWake();
}

} // namespace tarnwick::platform

#include "moc_LogindSleepWakeSource.cpp"
