/*
 * Sets the shared logger up for a test program and reads back what it appended to its log file. A
 * global gtest environment runs the setup before the first test; after that, each LogCapture
 * remembers the file's size and later reads from that offset. Entries are read from the file anew
 * on each call, so captures keep no copy and may overlap.
 */
#include "tests/support/LogCapture.h"

#include "menubar/foundation/Logger.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace tarnwick::test {

void LogCapture::installForTests() {
    // Static, so the folder outlives this call and the logger can go on writing there; it is
    // removed at program exit.
    static QTemporaryDir folder;
    qputenv("TARNWICK_DATA_DIR", folder.filePath("logger-data").toUtf8());
    QFile settings(folder.filePath("logger-data/app-settings.json"));
    QDir().mkpath(folder.filePath("logger-data"));
    if (settings.open(QIODevice::WriteOnly))
        settings.write(R"({"logLevel": "debug"})");
    settings.close();
    Logger& logger = Logger::shared();
    // Tests count the entries they cause; the damping has tests of its own.
    logger.setDampsRepeats(false);
    logger.log(QStringLiteral("Test logger ready"), Logger::LogLevel::info, QStringLiteral("Test"));
    // The level arrives through the event loop after the first entry.
    const QDeadlineTimer deadline(5000);
    while (logger.level() != Logger::LogLevel::debug && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (logger.level() != Logger::LogLevel::debug)
        ADD_FAILURE() << "the test logger did not switch to debug";
    qunsetenv("TARNWICK_DATA_DIR");
}

LogCapture::LogCapture()
    : start_(QFileInfo(Logger::shared().logFile()).size()) {}

QStringList LogCapture::entries() const {
    QFile file(Logger::shared().logFile());
    if (!file.open(QIODevice::ReadOnly) || !file.seek(start_))
        return {};
    QStringList out;
    for (const QString& line :
         QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Drops what stands before the level: "12:00 <INFO> [Test] Ready" becomes "<INFO> [Test]
        // Ready". A line without " <" is kept whole.
        const qsizetype at = line.indexOf(QLatin1String(" <"));
        out.append(at < 0 ? line : line.mid(at + 1));
    }
    return out;
}

QStringList LogCapture::matching(const QString& text) const {
    return entries().filter(text);
}

} // namespace tarnwick::test

namespace {

// Runs once before the first test, when the QCoreApplication of the test main exists.
struct LoggerEnvironment : ::testing::Environment {
    void SetUp() override { tarnwick::test::LogCapture::installForTests(); }
};

// The constant exists for its initialiser, which registers the environment before main runs; gtest
// owns and deletes the object.
[[maybe_unused]] const auto* const kLoggerEnvironment =
    ::testing::AddGlobalTestEnvironment(new LoggerEnvironment);

} // namespace
