#pragma once
// Sleep and wake-up from logind's PrepareForSleep(bool) signal on the system bus.

#include "platform/sleep/SleepWakeSource.h"

#include <QDBusConnection>

namespace tarnwick::platform {

class LogindSleepWakeSource final : public SleepWakeSource {
    Q_OBJECT
public:
    static constexpr const char* kService = "org.freedesktop.login1";
    static constexpr const char* kPath = "/org/freedesktop/login1";
    static constexpr const char* kInterface = "org.freedesktop.login1.Manager";

    // Tests pass a session bus and the name of a stand-in that sends the signal.
    explicit LogindSleepWakeSource(QDBusConnection bus = QDBusConnection::systemBus(),
                                   QString service = QString::fromLatin1(kService),
                                   QObject* parent = nullptr);

    // Subscribes to the signal of the logind name's owner only.
    void start() override;

private Q_SLOTS:
    void onPrepareForSleep(bool goingToSleep);

private:
    QDBusConnection bus_;
    QString service_;
    bool started_ = false;
};

} // namespace tarnwick::platform
