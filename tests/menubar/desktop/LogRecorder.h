#pragma once
// Collects a service's log entries as "<LEVEL> [Category] message" lines.

#include "common/images/ImageLoader.h"
#include "menubar/desktop/LogSink.h"

#include <QStringList>

#include <memory>

namespace tarnwick::test {

class LogRecorder {
public:
    LogSink sink() {
        return [lines = lines_](Logger::LogLevel level, const QString& category, const QString& message) {
            static const char* const names[] = {"DEBUG", "INFO", "WARN", "ERROR"};
            lines->append(QString::fromLatin1(names[static_cast<int>(level)]) + " [" + category + "] " +
                          message);
        };
    }
    // The same lines from the shared image loader.
    ImageLoader::LogSink imageLoaderSink() {
        return [sink = sink()](log::Level level, const QString& category, const QString& message) {
            sink(static_cast<Logger::LogLevel>(static_cast<int>(level)), category, message);
        };
    }
    const QStringList& lines() const { return *lines_; }
    void clear() { lines_->clear(); }
    // Lines that contain `part`.
    QStringList matching(const QString& part) const { return lines_->filter(part); }

private:
    std::shared_ptr<QStringList> lines_ = std::make_shared<QStringList>();
};

} // namespace tarnwick::test
