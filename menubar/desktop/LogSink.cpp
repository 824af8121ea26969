/*
 * Adapts the shared Logger to LogSink, whose arguments come in another order.
 */
#include "menubar/desktop/LogSink.h"

namespace tarnwick {

LogSink appLogSink() {
    return [](Logger::LogLevel level, const QString& category, const QString& message) {
        Logger::shared().log(message, level, category);
    };
}

} // namespace tarnwick
