/*
 * Filters entries by level, thins out repeats, and writes what is left to standard output and to a
 * size-limited file, pruning older files as this one grows. An entry passes from log() through the
 * damper to write(), which formats it, and on to writeToFile(), which counts its bytes against the
 * limit. The constructor opens the file before it prunes and logs its first entry. That entry
 * queues the reading of the level on the application's thread, so the default level, info, applies
 * until the event loop gets to it.
 */
#include "menubar/foundation/Logger.h"

#include "common/log/ReportSink.h"
#include "common/paths/AppPaths.h"
#include "menubar/foundation/AppSettingsStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

namespace {

// Creation time where the file system records one, else the modification time.
QDateTime creationTime(const QFileInfo& info) {
    const QDateTime birth = info.birthTime();
    return birth.isValid() ? birth : info.lastModified();
}

// App log files of the folder, newest first; ties keep the later name first.
QFileInfoList appLogFilesNewestFirst(const QString& folder) {
    QDir dir(folder);
    if (!dir.exists())
        return {};
    QFileInfoList files;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot)) {
        if (Logger::isAppLogFileName(info.fileName()))
            files.append(info);
    }
    std::stable_sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        const QDateTime ta = creationTime(a), tb = creationTime(b);
        if (ta != tb) {
            // A file without a valid time sorts as the oldest, so pruning reaches it first.
            if (!ta.isValid())
                return false;
            if (!tb.isValid())
                return true;
            return ta > tb;
        }
        return a.fileName() > b.fileName();
    });
    return files;
}

void writeAll(int fd, const QByteArray& bytes) {
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // write() may take only part of the bytes; the rest is offered again from where it
        // stopped.
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n <= 0)
            return; // a full disk must not stop the app; the entry still reached stdout
        p += n;
        left -= n;
    }
}

QString trimLineBreaks(const QString& line) {
    qsizetype start = 0, end = line.size();
    while (start < end && (line[start] == '\n' || line[start] == '\r'))
        ++start;
    while (end > start && (line[end - 1] == '\n' || line[end - 1] == '\r'))
        --end;
    return line.mid(start, end - start);
}

} // namespace

bool Logger::isAppLogFileName(const QString& fileName) {
    // Pruning deletes files that pass this test, so widening it would put other files in the
    // folder at risk.
    return fileName.startsWith("tarnwick-") && QFileInfo(fileName).suffix() == "log";
}

Logger& Logger::shared() {
    static Logger logger(paths::logsDirectory(), [] { return AppSettingsStore::shared().load().logLevel; });
    return logger;
}

Logger::Logger(const QString& logsFolder, LevelSource levelSource, const QDateTime& startTime,
               LogLimits limits, Now now)
    : logsFolder_(logsFolder)
    , limits_(limits)
    , now_(now ? std::move(now) : Now([] { return std::chrono::system_clock::now(); }))
    , levelSource_(std::move(levelSource)) {
    QDir().mkpath(logsFolder_);
    logFile_ = logsFolder_ + "/tarnwick-" + startTime.toString("yyyy-MM-dd-HHmmss") + ".log";
    // A failed open leaves fd_ negative, and entries then go to standard output only. O_CLOEXEC
    // keeps programs started by the app from inheriting the file.
    fd_ = ::open(QFile::encodeName(logFile_).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pruneOldLogFiles();
    QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
        version = "Unknown";
    log("App started v" + version, LogLevel::info, "App");
}

Logger::~Logger() {
    *alive_ = false;
    // The damper's remaining lines are written while the file is still open. Clearing the flag
    // first turns a level read that is still queued into a no-op.
    const auto when = now_();
    for (const log::RepeatDamper::Line& line : damper_.drain())
        write(line.level, line.category, line.message, when);
    if (fd_ >= 0)
        ::close(fd_);
}

void Logger::log(const QString& message, LogLevel level, const QString& category) {
    // The exchange lets a single entry queue the read, however many threads log at once. The
    // constructor's own entry gets here while shared() may still be building the logger, so the
    // source is called later from the event loop and not directly.
    if (!hasLoadedSettings_.exchange(true)) {
        if (auto* app = QCoreApplication::instance()) {
            std::weak_ptr<bool> alive = alive_;
            QMetaObject::invokeMethod(
                app,
                [this, alive] {
                    // The queued call can outlive the logger, so the flag is tested before a
                    // member is touched.
                    if (auto a = alive.lock(); a && *a)
                        loadLevelFromSettings();
                },
                Qt::QueuedConnection);
        }
    }
    if (static_cast<int>(level) < level_.load(std::memory_order_relaxed))
        return;
    const auto when = now_();
    if (!dampsRepeats_.load(std::memory_order_relaxed)) {
        write(static_cast<log::Level>(level), category.toStdString(), message.toStdString(), when);
        return;
    }
    // The damper decides which lines, if any, come out of this entry; they are written with this
    // entry's time.
    for (const log::RepeatDamper::Line& line :
         damper_.admit(static_cast<log::Level>(level), category.toStdString(), message.toStdString(), when))
        write(line.level, line.category, line.message, when);
}

void Logger::write(log::Level level, const std::string& category, const std::string& message,
                   std::chrono::system_clock::time_point when) {
    const std::string line = log::formatLine(when, level, category, message);
    // The console copy loses its outer line breaks and gets exactly one at the end; the file gets
    // the line as formatted.
    const QByteArray out = trimLineBreaks(QString::fromStdString(line)).toUtf8() + '\n';
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    std::fflush(stdout);
    writeToFile(QByteArray::fromStdString(line));
}

void Logger::writeToFile(const QByteArray& bytes) {
    if (fd_ < 0)
        return;
    // The atomic add gives each entry its own byte range, so just one entry crosses the limit.
    // With the default of 10485760, an entry of 100 bytes starting at 10485700 is still written
    // whole and followed by the notice; the next one finds 10485800 and stays out of the file.
    const qint64 before = fileBytes_.fetch_add(bytes.size());
    if (before >= limits_.fileBytes)
        return;
    writeAll(fd_, bytes);
    // Also tells below whether a prune step was passed: with steps of 1048576, growing from
    // 1048500 to 1048700 takes the quotient from 0 to 1 and prunes once.
    const qint64 after = before + bytes.size();
    if (after >= limits_.fileBytes) {
        // Said once, in the file itself, so that whoever reads it knows why it ends here.
        writeAll(fd_,
                 QByteArray::fromStdString(log::formatLine(
                     now_(), log::Level::Warning, "App",
                     QStringLiteral(
                         "Log file reached its limit of %1 bytes: later entries go to standard output only")
                         .arg(limits_.fileBytes)
                         .toStdString())));
        pruneOldLogFiles();
        return;
    }
    // As this launch's file grows, the older ones make room for it.
    if (limits_.pruneStepBytes > 0 && before / limits_.pruneStepBytes != after / limits_.pruneStepBytes)
        pruneOldLogFiles();
}

void Logger::loadLevelFromSettings() {
    const QString text = levelSource_ ? levelSource_() : QString();
    level_.store(static_cast<int>(log::levelFromText(text.toStdString())), std::memory_order_relaxed);
    hasLoadedSettings_.store(true);
}

void Logger::pruneOldLogFiles() {
    // Entries from several threads can ask for pruning at the same time.
    const std::lock_guard lock(pruneMutex_);
    const QString openName = QFileInfo(logFile_).fileName();
    // This launch's file is never removed and counts first; then the newest of the others, for as
    // long as they fit both limits. Everything older goes.
    qint64 total = fd_ >= 0 ? QFileInfo(logFile_).size() : 0;
    int kept = 1;
    bool full = false;
    for (const QFileInfo& info : appLogFilesNewestFirst(logsFolder_)) {
        if (info.fileName() == openName)
            continue;
        // Once one file does not fit, `full` stays set, so an older file goes even if it is small
        // enough to fit. As this launch's file already counts as 1, a limit of 10 keeps at most
        // nine others.
        full = full || kept >= limits_.files || total + info.size() > limits_.folderBytes;
        if (full) {
            QFile::remove(info.absoluteFilePath());
            continue;
        }
        total += info.size();
        ++kept;
    }
}

std::optional<QString> Logger::latestLogFileIn(const QString& logsFolder) {
    QDir().mkpath(logsFolder);
    const QFileInfoList files = appLogFilesNewestFirst(logsFolder);
    if (files.isEmpty())
        return std::nullopt;
    return files.first().absoluteFilePath();
}

std::optional<QString> Logger::latestLogFileURL() {
    return latestLogFileIn(paths::logsDirectory());
}

void routeSharedReportsToLog() {
    log::installReportSink([](log::Level level, std::string_view category, std::string_view message) {
        // A string_view need not end in a null, so the sizes are passed along. The level cast
        // relies on both enums using the same numbers.
        Logger::shared().log(QString::fromUtf8(message.data(), static_cast<qsizetype>(message.size())),
                             static_cast<Logger::LogLevel>(level),
                             QString::fromUtf8(category.data(), static_cast<qsizetype>(category.size())));
    });
}

void logDebug(const QString& category, const QString& message) {
    Logger::shared().log(message, Logger::LogLevel::debug, category);
}
void logInfo(const QString& category, const QString& message) {
    Logger::shared().log(message, Logger::LogLevel::info, category);
}
void logWarning(const QString& category, const QString& message) {
    Logger::shared().log(message, Logger::LogLevel::warning, category);
}
void logError(const QString& category, const QString& message) {
    Logger::shared().log(message, Logger::LogLevel::error, category);
}

} // namespace tarnwick
