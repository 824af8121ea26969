#pragma once
// Endless event feeds behind /traffic, /memory and /logs: each event is one JSON line.

#include "tools/fakecore/CoreLogger.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

namespace tarnwick::fakecore {

class StreamSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Called once the connection has switched to streaming.
    virtual void start() = 0;

signals:
    // One event: a JSON document with its trailing line feed.
    void line(const QByteArray& json);
};

// One sample per tick, the first a full tick after start (the core has no immediate sample).
class PeriodicStream : public StreamSource {
    Q_OBJECT
public:
    // `sample(n)` renders the n-th sample of this stream, counting from 0.
    PeriodicStream(int tickMs, std::function<std::string(int)> sample);
    void start() override;

private:
    QTimer timer_;
    std::function<std::string(int)> sample_;
    int index_ = 0;
};

// Log events at or above a level, from the moment of subscription (no backlog).
class LogStream : public StreamSource {
    Q_OBJECT
public:
    LogStream(CoreLogger& logger, CoreLogLevel minimum, bool structured);
    void start() override;

private:
    void onEvent(int level, const QByteArray& message);

    CoreLogger& logger_;
    CoreLogLevel minimum_;
    bool structured_;
};

} // namespace tarnwick::fakecore
