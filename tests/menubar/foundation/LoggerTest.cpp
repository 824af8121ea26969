/*
 * Checks the app's log file from its creation to its limits: file name and line format, level
 * filter, removal of older files, summing up of repeated lines and the size caps. Each test builds
 * a Logger on a temporary folder, logs through it and reads the file back. Start time, settings
 * reader, limits and clock are passed in, so names, levels and counts can be foretold without
 * waiting. The level from the settings counts only after the event loop has run once.
 */
#include "menubar/foundation/Logger.h"

#include "common/async/Clock.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using tarnwick::Logger;
using tarnwick::LogLimits;
using tarnwick::async::ManualClock;
using tarnwick::test::TempDir;
using namespace std::chrono_literals;

namespace {

// Splitting "a\nb\n" gives "a", "b" and an empty part after the last line break. That part is
// dropped, so the result counts lines; an empty file gives an empty list.
QStringList linesOf(const QString& path) {
    QString text = QString::fromUtf8(TempDir::readFile(path));
    QStringList lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Runs the queued settings read.
void drainEvents() {
    QCoreApplication::processEvents();
}

} // namespace

TEST(Logger, FirstUseCreatesFolderAndFileWithStartLine) {
    TempDir tmp;
    // Neither data nor logs is made by the test, so the logger has to create both levels.
    const QString logs = tmp.filePath("data/logs");
    QCoreApplication::setApplicationVersion("1.2.3");
    Logger logger(
        logs, [] { return QString("info"); }, QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4)));
    // The name comes from the start time passed in, with zeros filled in: 9:05:04 becomes 090504.
    EXPECT_EQ(logger.logFile(), logs + "/tarnwick-2026-03-07-090504.log");
    // An entry without text still gets its line, which then ends in the space after the category.
    logger.log("", Logger::LogLevel::warning, "Kernel");
    logger.log("line one\nline two", Logger::LogLevel::error, "Config");

    const QStringList lines = linesOf(logger.logFile());
    // Three entries make four lines: the start line, the empty warning and the two lines of the
    // error. Only the first line of an entry has a stamp, so "line two" stands alone.
    ASSERT_EQ(lines.size(), 4);
    const QRegularExpression stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" <INFO> [App] App started v1.2.3")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" <WARN> [Kernel] ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" <ERROR> [Config] line one"));
    EXPECT_EQ(lines[3], "line two");
}

// A Logger starts at info and takes the level from the settings once the queued read has run. An
// unknown word such as "nonsense" leaves it at info, and "error" drops even warnings.
TEST(Logger, LevelComesFromSettingsAfterTheQueuedRead) {
    const struct {
        const char* setting;
        bool debugWritten, infoWritten, warnWritten;
    } cases[] = {
        {"debug", true, true, true},
        {"warning", false, false, true},
        {"error", false, false, false},
        {"nonsense", false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        TempDir tmp;
        Logger logger(tmp.filePath("logs"), [&] { return QString(c.setting); });
        logger.log("early debug", Logger::LogLevel::debug, "App"); // still filtered at info
        drainEvents();
        logger.log("d", Logger::LogLevel::debug, "App");
        logger.log("i", Logger::LogLevel::info, "App");
        logger.log("w", Logger::LogLevel::warning, "App");
        // The logger is still open here, so its entries must be in the file without waiting for it
        // to close.
        const QString text = QString::fromUtf8(TempDir::readFile(logger.logFile()));
        EXPECT_FALSE(text.contains("early debug"));
        // The category before and the line break after pin the one-letter message to a whole
        // entry.
        EXPECT_EQ(text.contains("<DEBUG> [App] d\n"), c.debugWritten);
        EXPECT_EQ(text.contains("<INFO> [App] i\n"), c.infoWritten);
        EXPECT_EQ(text.contains("<WARN> [App] w\n"), c.warnWritten);
    }
}

// Twelve old files and the one this launch opens make thirteen. Ten stay, so the three oldest,
// old[0] to old[2], go.
TEST(Logger, KeepsOnlyTheTenNewestAppLogFiles) {
    TempDir tmp;
    const QString logs = tmp.filePath("logs");
    QStringList old;
    for (int i = 1; i <= 12; ++i) {
        // The number is padded to two digits, so 7 gives 000007 and sorts before 000010. Name
        // order is then age order.
        const QString name = QString("tarnwick-2026-01-01-0000%1.log").arg(i, 2, 10, QChar('0'));
        TempDir::writeFile(logs + "/" + name, "old\n");
        old << name;
    }
    // Names that miss the pattern by prefix, case or ending: they must neither count towards the
    // ten nor be deleted.
    for (const char* other :
         {"mihomo.log", "mihomo.log.old", "Tarnwick-x.log", "tarnwick-x.LOG", "tarnwick-x.txt"})
        TempDir::writeFile(logs + "/" + other, "keep\n");

    Logger logger(
        logs, [] { return QString("info"); }, QDateTime(QDate(2026, 2, 1), QTime(0, 0)));
    QStringList appLogs;
    for (const QString& name : QDir(logs).entryList(QDir::Files)) {
        if (Logger::isAppLogFileName(name))
            appLogs << name;
    }
    EXPECT_EQ(appLogs.size(), 10);
    EXPECT_TRUE(appLogs.contains("tarnwick-2026-02-01-000000.log"));
    EXPECT_FALSE(appLogs.contains(old[0]));
    EXPECT_FALSE(appLogs.contains(old[1]));
    EXPECT_FALSE(appLogs.contains(old[2]));
    for (const char* other :
         {"mihomo.log", "mihomo.log.old", "Tarnwick-x.log", "tarnwick-x.LOG", "tarnwick-x.txt"})
        EXPECT_TRUE(QFile::exists(logs + "/" + other)) << other;
    // The newest app log is the file just opened; the other names in the folder are not
    // considered.
    EXPECT_EQ(Logger::latestLogFileIn(logs), logger.logFile());
}

// The file name is exact to the second, so both loggers get the same path. The second one starts
// the file afresh instead of appending. The inner block closes the first logger before that.
TEST(Logger, SameSecondRelaunchEmptiesTheFile) {
    TempDir tmp;
    const QDateTime start(QDate(2026, 5, 5), QTime(5, 5, 5));
    {
        Logger first(tmp.filePath("logs"), {}, start);
        first.log("from the first launch", Logger::LogLevel::info, "App");
    }
    Logger second(tmp.filePath("logs"), {}, start);
    const QString text = QString::fromUtf8(TempDir::readFile(second.logFile()));
    EXPECT_FALSE(text.contains("from the first launch"));
    EXPECT_TRUE(text.contains("App started v"));
}

TEST(Logger, LatestLogFileIsNoneForAnEmptyFolder) {
    TempDir tmp;
    EXPECT_EQ(Logger::latestLogFileIn(tmp.filePath("logs")), std::nullopt);
}

// The statistics poll after a core crash: one failure a second. The file gets the first line and
// a summary now and then, not a line a second; what is still counted is written at the end.
TEST(Logger, RepeatedFailureIsWrittenOnceThenSummedUp) {
    TempDir tmp;
    ManualClock clock;
    const QString refused = "GET /connections failed: Failed to connect: Connection refused";
    // Kept outside the block because the file is read after the logger is gone.
    QString file;
    {
        Logger logger(
            tmp.filePath("logs"), [] { return QString("info"); }, QDateTime::currentDateTime(), LogLimits{},
            [&] { return clock.now(); });
        file = logger.logFile();
        // The failure at second 0 is written in full. Those at seconds 1 to 60 make the summary of
        // 60, and those at 61 to 99 leave 39 still counted.
        for (int s = 0; s < 100; ++s) {
            logger.log(refused, Logger::LogLevel::warning, "API");
            clock.advance(1s);
        }
        // The 39 must come out ahead of the kernel line, so that the file keeps the order of
        // events.
        clock.advance(2min);
        logger.log("Kernel started", Logger::LogLevel::info, "Kernel");
        for (int s = 0; s < 3; ++s)
            logger.log("Config reload failed", Logger::LogLevel::error, "Config");
    }
    QStringList lines = linesOf(file);
    ASSERT_FALSE(lines.isEmpty());
    lines.removeFirst(); // "App started"
    // The stamp takes 24 characters: 10 for the date, a space, 12 for the time with milliseconds
    // and another space.
    for (QString& line : lines)
        line = line.mid(24); // without the time stamp
    // The last summary, 2 more after the first of three errors, is written when the logger is
    // destroyed at the end of the block.
    EXPECT_EQ(lines, (QStringList{
                         "<WARN> [API] " + refused,
                         "<WARN> [API] " + refused + " (repeated 60 more times)",
                         "<WARN> [API] " + refused + " (repeated 39 more times)",
                         "<INFO> [Kernel] Kernel started",
                         "<ERROR> [Config] Config reload failed",
                         "<ERROR> [Config] Config reload failed (repeated 2 more times)",
                     }));
}

TEST(Logger, OlderFilesMakeRoomWithinTheFolderLimitAndTheOpenFileIsNeverRemoved) {
    TempDir tmp;
    const QString logs = tmp.filePath("logs");
    // Oldest first; the dates in the names give their order.
    const struct {
        const char* name;
        int bytes;
    } older[] = {
        {"tarnwick-2026-01-01-000001.log", 300},
        {"tarnwick-2026-01-01-000002.log", 300},
        {"tarnwick-2026-01-01-000003.log", 300},
        {"tarnwick-2026-01-01-000004.log", 300},
    };
    for (const auto& o : older)
        TempDir::writeFile(logs + "/" + o.name, QByteArray(o.bytes, 'x'));
    // At 5000 bytes it is larger than the whole folder limit, so counting it would leave no room
    // for an older app log.
    TempDir::writeFile(logs + "/mihomo.log", QByteArray(5000, 'c')); // the core's: never counted
    const auto present = [&](const char* name) { return QFile::exists(logs + "/" + name); };

    // Limits this small are reached by a few dozen short entries.
    LogLimits limits;
    limits.folderBytes = 1000;
    limits.fileBytes = 600;
    limits.pruneStepBytes = 100;
    Logger logger(
        logs, [] { return QString("info"); }, QDateTime(QDate(2026, 2, 1), QTime(0, 0)), limits);
    // This launch's start line and the three newest older files fit the folder; the oldest goes.
    EXPECT_FALSE(present(older[0].name));
    // Three older files take 900 bytes, which leaves 100 for the start line; a fourth would make
    // 1200 without it.
    EXPECT_TRUE(present(older[1].name));
    EXPECT_TRUE(present(older[3].name));

    // As this file grows, the older files go, oldest first.
    for (int i = 0; i < 4; ++i)
        logger.log(QString(40, QChar('a' + i)), Logger::LogLevel::info, "App");
    // Each entry takes 78 bytes: 24 of stamp, 13 of level and category, 40 letters and a line
    // break. Four add 312, so with three older files the folder would pass 1000, while with two it
    // still fits.
    EXPECT_FALSE(present(older[1].name));
    EXPECT_TRUE(present(older[2].name));
    EXPECT_TRUE(present(older[3].name));

    // Past its own limit the file takes nothing more, but says why, and it stays.
    for (int i = 0; i < 20; ++i)
        logger.log(QString(40, QChar('e' + i)), Logger::LogLevel::info, "App");
    // Every entry used a different letter; equal ones would have been summed up as repeats and
    // would not have filled the file.
    const QString text = QString::fromUtf8(TempDir::readFile(logger.logFile()));
    EXPECT_TRUE(text.endsWith("<WARN> [App] Log file reached its limit of 600 bytes: later entries go to "
                              "standard output only\n"))
        << text.toStdString();
    // The 250 bytes leave room for an entry that crosses the limit and for the closing notice,
    // which is itself about 120 bytes long.
    EXPECT_LT(text.toUtf8().size(), limits.fileBytes + 250);
    EXPECT_TRUE(present("mihomo.log"));
    EXPECT_FALSE(present(older[2].name));
    EXPECT_FALSE(present(older[3].name)) << "the full file and the newest older one pass the folder's limit";
    EXPECT_EQ(Logger::latestLogFileIn(logs), logger.logFile());
}
