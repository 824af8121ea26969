#pragma once
// The tray app's log: one file per launch in "<data>/logs", each entry also on standard output.

#include "common/log/LogLine.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

namespace tarnwick {

class Logger {
public:
    enum class LogLevel { debug = 0, info = 1, warning = 2, error = 3 };

    // Where the level comes from once per launch: the settings' "logLevel" text.
    using LevelSource = std::function<QString()>;

    // The one logger of the app, made on first use in the data folder's "logs".
    static Logger& shared();

    // Creates the folder and this launch's file "tarnwick-yyyy-MM-dd-HHmmss.log" (emptied when it
    // exists), prunes all but the ten newest app log files and logs "App started v<version>".
    Logger(const QString& logsFolder, LevelSource levelSource,
           const QDateTime& startTime = QDateTime::currentDateTime());
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Any thread. Entries below the level are dropped; the first entry asks the main thread for
    // the level from the settings.
    void log(const QString& message, LogLevel level, const QString& category);

    QString logFile() const { return logFile_; }
    LogLevel level() const { return static_cast<LogLevel>(level_.load(std::memory_order_relaxed)); }

    // The newest app log file in the data folder's "logs", if any.
    static std::optional<QString> latestLogFileURL();
    static std::optional<QString> latestLogFileIn(const QString& logsFolder);

    // "tarnwick-" + name + ".log", compared with case.
    static bool isAppLogFileName(const QString& fileName);

private:
    void loadLevelFromSettings();
    void pruneOldLogFiles();

    QString logsFolder_;
    QString logFile_;
    int fd_ = -1;
    LevelSource levelSource_;
    std::atomic<int> level_{static_cast<int>(LogLevel::info)};
    std::atomic<bool> hasLoadedSettings_{false};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Sends what the shared code below the app reports (log::report: stores, paths) to this log.
void routeSharedReportsToLog();

// Short forms used across the app: logInfo("Kernel", "Kernel started").
void logDebug(const QString& category, const QString& message);
void logInfo(const QString& category, const QString& message);
void logWarning(const QString& category, const QString& message);
void logError(const QString& category, const QString& message);

} // namespace tarnwick
