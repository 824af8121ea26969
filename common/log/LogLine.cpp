/*
 * Builds log lines as text: the time stamp comes first, then level label, category and message are
 * appended. Nothing is written out or kept here.
 */
#include "common/log/LogLine.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace tarnwick::log {

std::string_view levelLabel(Level level) {
    switch (level) {
    case Level::Debug:
        return "DEBUG";
    case Level::Info:
        return "INFO";
    case Level::Warning:
        return "WARN";
    case Level::Error:
        return "ERROR";
    }
    // Reached only by a value outside the enumerators, such as one cast from an int.
    return "INFO";
}

Level levelFromText(std::string_view text) {
    std::string upper;
    upper.reserve(text.size());
    for (char c : text)
        upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (upper == "DEBUG")
        return Level::Debug;
    if (upper == "WARN" || upper == "WARNING")
        return Level::Warning;
    if (upper == "ERROR")
        return Level::Error;
    return Level::Info;
}

std::string formatTimestamp(std::chrono::system_clock::time_point when) {
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(when.time_since_epoch());
    auto secs = duration_cast<seconds>(ms);
    auto millis = ms - secs;
    if (millis.count() < 0) { // before the epoch: borrow one second
        // duration_cast truncates towards zero, so -250 ms splits into 0 s and -250 ms, and
        // becomes -1 s and 750 ms here.
        secs -= seconds(1);
        millis += seconds(1);
    }
    const std::time_t t = static_cast<std::time_t>(secs.count());
    std::tm local{};
    // localtime_r fills the caller's struct, so threads do not share localtime's static buffer.
    localtime_r(&t, &local);
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis.count()));
    return buf;
}

std::string formatLine(std::chrono::system_clock::time_point when, Level level, std::string_view category,
                       std::string_view message) {
    std::string line = formatTimestamp(when);
    // 16 covers the fixed parts: at most 13 bytes of label, brackets, spaces and line feed.
    line.reserve(line.size() + category.size() + message.size() + 16);
    line += " <";
    line += levelLabel(level);
    line += "> [";
    line += category;
    line += "] ";
    line += message;
    line += '\n';
    return line;
}

} // namespace tarnwick::log
