#pragma once
// Where an app service's log entries go: the app's Logger, or a recorder in tests.

#include "menubar/foundation/Logger.h"

#include <QString>

#include <functional>

namespace tarnwick {

using LogSink = std::function<void(Logger::LogLevel level, const QString& category, const QString& message)>;

// Entries go to Logger::shared().
LogSink appLogSink();

} // namespace tarnwick
