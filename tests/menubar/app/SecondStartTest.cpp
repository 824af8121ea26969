// The program started while another tray app holds the instance name: it ends at once and leaves
// the running app's log folder exactly as it was.
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using tarnwick::test::PrivateBus;
using tarnwick::test::TempDir;

// Every entry below `folder` with its contents, sorted, to compare before and after.
std::vector<std::string> snapshot(const QString& folder) {
    std::vector<std::string> entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        const QString contents = info.isFile() ? QString::fromUtf8(TempDir::readFile(path)) : "<folder>";
        entries.push_back((QDir(folder).relativeFilePath(path) + ": " + contents).toStdString());
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

TEST(SecondStart, WritesNothingToTheLogFolderAndSaysWhyOnStandardError) {
    PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon could not be started";
    const QString program = qEnvironmentVariable("TARNWICK_TEST_BINARY_DIR") + "/bin/Tarnwick";
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();

    // This test plays the running app: it holds the name, and the data folder holds its open
    // log file beside ten older ones, so any new file would make the folder prune.
    QDBusConnection running = bus.connect("running");
    ASSERT_TRUE(running.registerService(QStringLiteral("app.tarnwick")));
    TempDir home;
    const QString data = home.filePath("data/tarnwick");
    for (int i = 0; i < 10; ++i)
        TempDir::writeFile(
            data + QStringLiteral("/logs/tarnwick-2026-01-01-0000%1.log").arg(i, 2, 10, QChar('0')),
            "older launch\n");
    TempDir::writeFile(data + "/logs/tarnwick-2026-01-02-120000.log", "the running app's log\n");
    TempDir::writeFile(data + "/logs/mihomo.log", "core log\n");
    const std::vector<std::string> before = snapshot(home.path());

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("HOME", home.path());
    environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
    environment.insert("XDG_DATA_HOME", home.filePath("data"));
    environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
    environment.insert("XDG_RUNTIME_DIR", home.path()); // private to this user, as the desktop's is
    environment.insert("TARNWICK_DATA_DIR", data);
    environment.insert("TARNWICK_RUNTIME_DIR", home.filePath("run"));
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(program, QStringList());
    ASSERT_TRUE(second.waitForFinished(30000)) << "the second start did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);

    const QString errors = QString::fromUtf8(second.readAllStandardError());
    const QString reason =
        QStringLiteral(" <WARN> [App] Tarnwick is already running: process %1 holds the session "
                       "bus name app.tarnwick\n")
            .arg(::getpid());
    EXPECT_TRUE(errors.contains(reason)) << errors.toStdString();
    EXPECT_EQ(snapshot(home.path()), before);
}

} // namespace
