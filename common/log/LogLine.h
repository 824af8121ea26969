#pragma once
// The one log line format shared by the tray app, the dashboard and the helper:
// "yyyy-MM-dd HH:mm:ss.SSS <LEVEL> [Category] message\n" in local time.

#include <chrono>
#include <string>
#include <string_view>

namespace tarnwick::log {

enum class Level { Debug = 0, Info = 1, Warning = 2, Error = 3 };

// "DEBUG", "INFO", "WARN", "ERROR".
std::string_view levelLabel(Level level);

// "DEBUG"/"INFO"/"WARN"/"WARNING"/"ERROR" in any case; anything else is Info.
Level levelFromText(std::string_view text);

// "yyyy-MM-dd HH:mm:ss.SSS" of `when` in the process's time zone.
std::string formatTimestamp(std::chrono::system_clock::time_point when);

// One complete line, ending with a line feed; the message is kept unchanged.
std::string formatLine(std::chrono::system_clock::time_point when, Level level, std::string_view category,
                       std::string_view message);

} // namespace tarnwick::log
