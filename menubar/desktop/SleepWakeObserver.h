#pragma once
// Logs the machine going to sleep and waking up, and tells the controller about each wake-up.

#include "menubar/desktop/LogSink.h"
#include "menubar/desktop/contracts/SystemEventSources.h"
#include "platform/sleep/SleepWakeSource.h"

#include <QCoro/QCoroTask>
#include <QMetaObject>
#include <QObject>

#include <functional>

namespace tarnwick {

class SleepWakeObserver : public QObject, public WakeEventSource {
    Q_OBJECT
public:
    // Runs on the main thread after each wake-up; read from the field when it is due.
    using Callback = std::function<QCoro::Task<void>()>;

    SleepWakeObserver(platform::SleepWakeSource& source, LogSink log, QObject* parent = nullptr);
    ~SleepWakeObserver() override;

    // Registers for sleep and wake-up; a second call replaces the earlier registrations.
    void start() override;
    void setOnWake(Callback callback) override { onWake = std::move(callback); }

    Callback onWake;

private:
    void systemWillSleep();
    void systemDidWake();

    platform::SleepWakeSource& source_;
    LogSink log_;
    QMetaObject::Connection sleepObserver_;
    QMetaObject::Connection wakeObserver_;
};

} // namespace tarnwick
