#pragma once
// Where code below the apps' loggers (the shared stores, the paths) reports problems. Each app
// installs its own logger here at start; until then, and in programs that install none, lines go
// to standard error in the common format, repeated failures damped (RepeatDamper).

#include "common/log/LogLine.h"

#include <functional>
#include <string_view>

namespace tarnwick::log {

using ReportSink = std::function<void(Level level, std::string_view category, std::string_view message)>;

// Any thread. An empty sink restores standard error.
void installReportSink(ReportSink sink);

// Any thread.
void report(Level level, std::string_view category, std::string_view message);

} // namespace tarnwick::log
