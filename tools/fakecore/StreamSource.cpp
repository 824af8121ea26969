/*
 * Produces the lines of two event feeds: one calls a sample function on each timer tick, the other
 * turns logger events into JSON. Neither emits anything until start is called, so a receiver can
 * connect to line first.
 */
#include "tools/fakecore/StreamSource.h"

#include "tools/fakecore/GoJson.h"

#include <chrono>

namespace tarnwick::fakecore {

PeriodicStream::PeriodicStream(int tickMs, std::function<std::string(int)> sample)
    : sample_(std::move(sample)) {
    // Precise: a coarse timer may fire a little early, and clients time the samples.
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(tickMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // The counter rises with each call, so a sample function sees 0, 1, 2 and so on,
        // separately for each stream.
        const std::string json = sample_(index_++);
        Q_EMIT line(QByteArray(json.data(), static_cast<qsizetype>(json.size())));
    });
}

void PeriodicStream::start() {
    timer_.start();
}

LogStream::LogStream(CoreLogger& logger, CoreLogLevel minimum, bool structured)
    : logger_(logger)
    , minimum_(minimum)
    , structured_(structured) {}

void LogStream::start() {
    // Without the connection the stream stays open but never emits a line.
    if (minimum_ == CoreLogLevel::Silent)
        return;
    connect(&logger_, &CoreLogger::logged, this, &LogStream::onEvent);
}

void LogStream::onEvent(int level, const QByteArray& message) {
    const auto lvl = static_cast<CoreLogLevel>(level);
    // This relies on the enum values rising with severity.
    if (lvl < minimum_)
        return;
    const std::string_view text(message.constData(), static_cast<std::size_t>(message.size()));
    JsonWriter w;
    if (structured_) {
        // Only the structured form shortens the warning level to "warn"; the plain form uses
        // levelName unchanged.
        const std::string_view name = lvl == CoreLogLevel::Warning ? "warn" : levelName(lvl);
        w.beginObject()
            .field("time", clockTime(std::chrono::system_clock::now()))
            .field("level", name)
            .field("message", text)
            .key("fields")
            .beginArray()
            .endArray()
            .endObject();
    } else {
        w.beginObject().field("type", levelName(lvl)).field("payload", text).endObject();
    }
    const std::string json = w.finish();
    Q_EMIT line(QByteArray(json.data(), static_cast<qsizetype>(json.size())));
}

} // namespace tarnwick::fakecore

#include "moc_StreamSource.cpp"
