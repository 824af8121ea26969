#pragma once
// The helper's log: every entry goes to standard output and to helper.log, which is rotated to
// helper.log.old once it has grown past 5 MiB; a warning or error that repeats is written once,
// then summed up. Safe to call from the relaunch thread too.

#include "common/log/LogLine.h"
#include "common/log/RepeatDamper.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::helper {

using LogLevel = tarnwick::log::Level;

// Exactly "DEBUG", "INFO", "WARN" or "ERROR"; anything else is nullopt.
std::optional<LogLevel> logLevelFromRawValue(std::string_view text);

class HelperLog {
public:
    static constexpr std::uintmax_t kRotateAboveBytes = 5ull * 1024 * 1024;
    static constexpr std::string_view kCategory = "Helper";

    // `stream` receives every line as well (standard output in the daemon; may be null).
    HelperLog(std::string logDir, std::FILE* stream);

    // Never fails towards the caller; folder, rotation and write errors are ignored.
    void log(std::string_view message, LogLevel level = LogLevel::Info);
    void info(std::string_view message) { log(message, LogLevel::Info); }
    void warn(std::string_view message) { log(message, LogLevel::Warning); }
    void error(std::string_view message) { log(message, LogLevel::Error); }

    const std::string& logPath() const { return logPath_; }

private:
    void rotateIfNeeded();
    void write(const std::string& line);

    std::mutex mutex_;
    std::string logDir_;
    std::string logPath_;
    std::string oldLogPath_;
    std::FILE* stream_;
    tarnwick::log::RepeatDamper damper_;
};

// Control characters of outside values become "\xNN", so one entry stays one line.
std::string escapeControlCharacters(std::string_view text);

} // namespace tarnwick::helper
