/*
 * Runs Logger on temporary folders and reads back what it wrote: line format, level filter,
 * pruning of old files and file naming. The constructor takes the folder, a function giving the
 * level's name and the start time that names the file. It writes the start line at once but reads
 * the level later from the event loop, so a test that depends on the level must run the loop
 * before it logs.
 */
#include "menubar/services/Logger.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <gtest/gtest.h>

using tarnwick::Logger;
using tarnwick::test::TempDir;

namespace {

// The final newline leaves an empty last part, which is dropped: "a\nb\n" gives two lines, not
// three. Blank lines elsewhere are kept.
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
    const QString logs = tmp.filePath("data/logs");
    QCoreApplication::setApplicationVersion("1.2.3");
    // A fixed start time makes the name predictable; single digits are padded, so 9:05:04 becomes
    // 090504.
    Logger logger(
        logs, [] { return QString("info"); }, QDateTime(QDate(2026, 3, 7), QTime(9, 5, 4)));
    EXPECT_EQ(logger.logFile(), logs + "/tarnwick-2026-03-07-090504.log");
    // An empty message still gets a line, which ends in the space after the category.
    logger.log("", Logger::LogLevel::warning, "Kernel");
    logger.log("line one\nline two", Logger::LogLevel::error, "Config");

    const QStringList lines = linesOf(logger.logFile());
    // Three entries make four lines: the start line, the empty warning, and the error whose second
    // line carries no stamp of its own.
    ASSERT_EQ(lines.size(), 4);
    const QRegularExpression stamp(R"(^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3} )");
    EXPECT_TRUE(stamp.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(" <INFO> [App] App started v1.2.3")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].endsWith(" <WARN> [Kernel] ")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].endsWith(" <ERROR> [Config] line one"));
    EXPECT_EQ(lines[3], "line two");
}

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
    // An unknown level name behaves like info: debug is filtered, the other two pass.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        TempDir tmp;
        Logger logger(tmp.filePath("logs"), [&] { return QString(c.setting); });
        logger.log("early debug", Logger::LogLevel::debug, "App"); // still filtered at info
        drainEvents();
        logger.log("d", Logger::LogLevel::debug, "App");
        logger.log("i", Logger::LogLevel::info, "App");
        logger.log("w", Logger::LogLevel::warning, "App");
        const QString text = QString::fromUtf8(TempDir::readFile(logger.logFile()));
        // Filtering happens when an entry is logged, so this one is missing even where the setting
        // turns out to be debug.
        EXPECT_FALSE(text.contains("early debug"));
        EXPECT_EQ(text.contains("<DEBUG> [App] d\n"), c.debugWritten);
        EXPECT_EQ(text.contains("<INFO> [App] i\n"), c.infoWritten);
        EXPECT_EQ(text.contains("<WARN> [App] w\n"), c.warnWritten);
    }
}

TEST(Logger, KeepsOnlyTheTenNewestAppLogFiles) {
    TempDir tmp;
    const QString logs = tmp.filePath("logs");
    QStringList old;
    for (int i = 1; i <= 12; ++i) {
        // Padding to two digits gives 01 to 12, so the order of the names is the order of their
        // times, and old[0] is the oldest.
        const QString name = QString("tarnwick-2026-01-01-0000%1.log").arg(i, 2, 10, QChar('0'));
        TempDir::writeFile(logs + "/" + name, "old\n");
        old << name;
    }
    // Near misses of the app's naming, by prefix, letter case or extension: they must be neither
    // counted nor deleted.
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
    // Twelve old files and the new one make 13, so the three oldest have to go.
    EXPECT_EQ(appLogs.size(), 10);
    EXPECT_TRUE(appLogs.contains("tarnwick-2026-02-01-000000.log"));
    EXPECT_FALSE(appLogs.contains(old[0]));
    EXPECT_FALSE(appLogs.contains(old[1]));
    EXPECT_FALSE(appLogs.contains(old[2]));
    for (const char* other :
         {"mihomo.log", "mihomo.log.old", "Tarnwick-x.log", "tarnwick-x.LOG", "tarnwick-x.txt"})
        EXPECT_TRUE(QFile::exists(logs + "/" + other)) << other;
    EXPECT_EQ(Logger::latestLogFileIn(logs), logger.logFile());
}

TEST(Logger, SameSecondRelaunchEmptiesTheFile) {
    TempDir tmp;
    const QDateTime start(QDate(2026, 5, 5), QTime(5, 5, 5));
    {
        // The scope ends the first logger before the second opens the same file. Both have the
        // same start time and therefore the same name.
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
    // Nothing was logged here; the answer is an empty optional, not an error.
    EXPECT_EQ(Logger::latestLogFileIn(tmp.filePath("logs")), std::nullopt);
}
