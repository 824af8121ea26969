// The program started while another tray app runs, on the same session bus or on another one of
// the same user: it ends at once and leaves the running app's log folder exactly as it was.
#include "tests/support/PrivateBus.h"
#include "tests/support/TempDir.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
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

// A data folder with the running app's open log file beside ten older ones, so any new file
// would make the folder prune; and the program's environment, with `bus` as its session bus.
struct RunningApp {
    TempDir home;
    QString data = home.filePath("data/tarnwick");
    QString runtime = home.filePath("run");

    RunningApp() {
        for (int i = 0; i < 10; ++i)
            TempDir::writeFile(
                data + QStringLiteral("/logs/tarnwick-2026-01-01-0000%1.log").arg(i, 2, 10, QChar('0')),
                "older launch\n");
        TempDir::writeFile(data + "/logs/tarnwick-2026-01-02-120000.log", "the running app's log\n");
        TempDir::writeFile(data + "/logs/mihomo.log", "core log\n");
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QProcessEnvironment environment(const PrivateBus& bus) const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("DBUS_SESSION_BUS_ADDRESS", bus.address());
        environment.insert("QT_QPA_PLATFORM", "offscreen");
        environment.insert("HOME", home.path());
        environment.insert("XDG_CONFIG_HOME", home.filePath("config"));
        environment.insert("XDG_DATA_HOME", home.filePath("data"));
        environment.insert("XDG_CACHE_HOME", home.filePath("cache"));
        environment.insert("XDG_RUNTIME_DIR", home.path()); // private to this user, as the desktop's is
        environment.insert("TARNWICK_DATA_DIR", data);
        environment.insert("TARNWICK_RUNTIME_DIR", runtime);
        return environment;
    }
};

// Starts the program with `environment`; its standard error once it ended with status 0.
QString secondStartErrors(const QProcessEnvironment& environment) {
    const QString program = qEnvironmentVariable("TARNWICK_TEST_BINARY_DIR") + "/bin/Tarnwick";
    EXPECT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    QProcess second;
    second.setProcessEnvironment(environment);
    second.start(program, QStringList());
    EXPECT_TRUE(second.waitForFinished(30000)) << "the second start did not end";
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    return QString::fromUtf8(second.readAllStandardError());
}

TEST(SecondStart, WritesNothingToTheLogFolderAndSaysWhyOnStandardError) {
    PrivateBus bus;
    if (!bus.isRunning())
        GTEST_SKIP() << "dbus-daemon could not be started";
    // This test plays the running app: it holds the name on the bus.
    QDBusConnection running = bus.connect("running");
    ASSERT_TRUE(running.registerService(QStringLiteral("app.tarnwick")));
    RunningApp app;
    const std::vector<std::string> before = snapshot(app.data);

    const QString errors = secondStartErrors(app.environment(bus));
    const QString reason =
        QStringLiteral(" <WARN> [App] Tarnwick is already running: process %1 holds the session "
                       "bus name app.tarnwick\n")
            .arg(::getpid());
    EXPECT_TRUE(errors.contains(reason)) << errors.toStdString();
    EXPECT_EQ(snapshot(app.data), before);
}

// Two logins of one user, or a bus started in a terminal: the second app has a bus of its own,
// where the name is free, and is refused all the same.
TEST(SecondStart, AnAppOnAnotherSessionBusOfTheSameUserIsRefused) {
    PrivateBus otherBus;
    if (!otherBus.isRunning())
        GTEST_SKIP() << "dbus-daemon could not be started";
    RunningApp app;
    // This test plays the app running on the first bus: it holds the user's lock.
    const QString lockPath = app.runtime + "/tarnwick.lock";
    const int lock = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    const std::string pid = std::to_string(::getpid()) + "\n";
    ASSERT_EQ(::write(lock, pid.data(), pid.size()), static_cast<ssize_t>(pid.size()));
    const std::vector<std::string> before = snapshot(app.home.path());

    const QString errors = secondStartErrors(app.environment(otherBus));
    ::close(lock);
    const QString reason = QStringLiteral(" <WARN> [App] Tarnwick is already running: process %1 holds %2\n")
                               .arg(::getpid())
                               .arg(lockPath);
    EXPECT_TRUE(errors.contains(reason)) << errors.toStdString();
    EXPECT_EQ(snapshot(app.home.path()), before);
    // The bus's name was never taken: the dashboard of the running app is not misled.
    QDBusConnection look = otherBus.connect("look");
    EXPECT_FALSE(look.interface()->isServiceRegistered(QStringLiteral("app.tarnwick")).value());
}

} // namespace
