#pragma once
// The core's log output: logrus text lines on stdout, gated by log-level, and every event to /logs.

#include "tools/fakecore/GoTime.h"

#include <QByteArray>
#include <QObject>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::fakecore {

enum class CoreLogLevel { Debug = 0, Info = 1, Warning = 2, Error = 3, Fatal = 4, Silent = 5 };

// "debug", "info", "warning", "error", "fatal", "silent".
std::string_view levelName(CoreLogLevel level);
// Exact, case-sensitive: the five configurable levels ("fatal" is not one of them).
std::optional<CoreLogLevel> parseLogLevel(std::string_view text);

class CoreLogger : public QObject {
    Q_OBJECT
public:
    explicit CoreLogger(std::FILE* out = stdout, QObject* parent = nullptr);

    // Lines below this level are not printed; silent prints fatal lines only.
    void setThreshold(CoreLogLevel level) { threshold_ = level; }
    CoreLogLevel threshold() const { return threshold_; }

    void log(CoreLogLevel level, std::string_view message);
    void debug(std::string_view message) { log(CoreLogLevel::Debug, message); }
    void info(std::string_view message) { log(CoreLogLevel::Info, message); }
    void warning(std::string_view message) { log(CoreLogLevel::Warning, message); }
    void error(std::string_view message) { log(CoreLogLevel::Error, message); }
    void fatal(std::string_view message) { log(CoreLogLevel::Fatal, message); }
    // A line without the log format (the -t verdicts).
    void plain(std::string_view text);

    // `time="…" level=… msg=…` followed by a line feed.
    static std::string formatLine(WallTime when, CoreLogLevel level, std::string_view message);
    // The message bare when it only holds [A-Za-z0-9-._/@^+], else Go-quoted.
    static std::string formatValue(std::string_view message);

signals:
    // Every event at every level, whatever the threshold (the /logs streams filter themselves).
    void logged(int level, const QByteArray& message);

private:
    std::FILE* out_;
    CoreLogLevel threshold_ = CoreLogLevel::Info;
};

} // namespace tarnwick::fakecore
