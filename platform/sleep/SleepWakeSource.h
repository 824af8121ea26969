#pragma once
// Where sleep and wake-up events come from: logind in the app, a fake in tests.

#include "common/error/Error.h"

#include <QObject>

namespace tarnwick::platform {

class SleepWakeError : public Error {
public:
    explicit SleepWakeError(const std::string& description)
        : Error(ErrorCategory::ConnectionLost, description) {}
};

class SleepWakeSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Begins delivering the two signals; throws SleepWakeError when the source cannot listen.
    virtual void start() = 0;

Q_SIGNALS:
    void willSleep();
    void didWake();
};

// Never reports anything.
class NullSleepWakeSource final : public SleepWakeSource {
    Q_OBJECT
public:
    using SleepWakeSource::SleepWakeSource;
    void start() override {}
};

} // namespace tarnwick::platform
