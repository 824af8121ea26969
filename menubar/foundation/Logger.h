#pragma once
// The tray app's log: one file per launch in "<data>/logs", each entry also on standard output.

#include "common/log/LogLine.h"
#include "common/log/RepeatDamper.h"

#include <QDateTime>
#include <QString>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>

namespace tarnwick {

// How much room the app's log files take.
struct LogLimits {
    // App log files kept, this launch's included.
    int files = 10;
    // All app log files together: the oldest go first, this launch's open file never.
    qint64 folderBytes = 50ll * 1024 * 1024;
    // This launch's file; past it, entries go to standard output only.
    qint64 fileBytes = 10ll * 1024 * 1024;
    // The older files are pruned again each time this launch's file has grown by this much.
    qint64 pruneStepBytes = 1024ll * 1024;
};

class Logger {
public:
    enum class LogLevel { debug = 0, info = 1, warning = 2, error = 3 };

    // Where the level comes from: the settings' "logLevel" text, read on the first entry and
    // whenever the settings window changes it.
    using LevelSource = std::function<QString()>;
    // The time of each entry; the system clock unless a test gives its own.
    using Now = std::function<std::chrono::system_clock::time_point()>;

    // The one logger of the app, made on first use in the data folder's "logs".
    static Logger& shared();

    // Creates the folder and this launch's file "tarnwick-yyyy-MM-dd-HHmmss.log" (emptied when it
    // exists), prunes the older app log files to the limits and logs "App started v<version>".
    Logger(const QString& logsFolder, LevelSource levelSource,
           const QDateTime& startTime = QDateTime::currentDateTime(), LogLimits limits = {}, Now now = {});
    ~Logger();
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Any thread. Entries below the level are dropped; the first entry asks the main thread for
    // the level from the settings. A warning or error that repeats is written once, then summed
    // up now and then (log::RepeatDamper).
    void log(const QString& message, LogLevel level, const QString& category);

    // On by default. Tests that read the shared log entry by entry turn it off, so that they see
    // every line they cause.
    void setDampsRepeats(bool on) { dampsRepeats_.store(on, std::memory_order_relaxed); }

    QString logFile() const { return logFile_; }
    LogLevel level() const { return static_cast<LogLevel>(level_.load(std::memory_order_relaxed)); }

    // The newest app log file in the data folder's "logs", if any.
    static std::optional<QString> latestLogFileURL();
    static std::optional<QString> latestLogFileIn(const QString& logsFolder);

    // "tarnwick-" + name + ".log", compared with case.
    static bool isAppLogFileName(const QString& fileName);

    // Reads the level from the source now; the next entry is filtered by it. Main thread.
    void loadLevelFromSettings();

private:
    void pruneOldLogFiles();
    void write(log::Level level, const std::string& category, const std::string& message,
               std::chrono::system_clock::time_point when);
    void writeToFile(const QByteArray& bytes);

    QString logsFolder_;
    QString logFile_;
    int fd_ = -1;
    LogLimits limits_;
    Now now_;
    log::RepeatDamper damper_;
    std::atomic<bool> dampsRepeats_{true};
    std::atomic<qint64> fileBytes_{0};
    std::mutex pruneMutex_;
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
