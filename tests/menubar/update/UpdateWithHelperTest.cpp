// The whole update road against the project's own helper: the release is downloaded from a local
// feed, checked, unpacked, installed into a temporary install prefix by the helper, and the helper
// starts the new program.
#include "menubar/core/HelperManager.h"
#include "menubar/update/UpdateChecker.h"
#include "tests/menubar/update/UpdateTestSupport.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace tarnwick::update {
namespace {

using namespace std::chrono_literals;

TEST(UpdateWithHelper, InstallsIntoThePrefixAndTheHelperStartsTheNewProgram) {
    test::TempDir dir;
    dir.redirectAppFolders();
    for (const char* folder : {"state", "log", "tools", "data", "run", "tmp"})
        QDir().mkpath(dir.filePath(folder));
    // Serves this user (root is always served).
    test::TempDir::writeFile(dir.filePath("users"), QByteArray::number(::getuid()) + "\n");

    // The installation as it is, and the update as built.
    const QString prefix = dir.filePath("prefix");
    QDir().mkpath(prefix + "/bin");
    QDir().mkpath(prefix + "/share/tarnwick");
    test::TempDir::writeFile(prefix + "/bin/Tarnwick", "old");
    test::TempDir::writeFile(prefix + "/share/tarnwick/old.txt", "old");
    const QString marker = dir.filePath("relaunched");
    const QString build = dir.filePath("build/Tarnwick-2.0.0");
    QDir().mkpath(build + "/bin");
    QDir().mkpath(build + "/share/tarnwick");
    test::TempDir::writeFile(build + "/bin/Tarnwick",
                             "#!/bin/sh\necho started > '" + marker.toUtf8() + "'\n");
    QFile::setPermissions(build + "/bin/Tarnwick", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    test::TempDir::writeFile(build + "/share/tarnwick/new.txt", "new");
    const QByteArray archive = test::makeArchive(dir.filePath("build"), {"Tarnwick-2.0.0"});

    QProcess helper;
    QProcessEnvironment env;
    env.insert("PATH", "/usr/bin:/bin");
    env.insert("TARNWICK_HELPER_SOCKET", dir.filePath("helper.sock"));
    env.insert("TARNWICK_HELPER_STATE_DIR", dir.filePath("state"));
    env.insert("TARNWICK_HELPER_LOG_DIR", dir.filePath("log"));
    env.insert("TARNWICK_HELPER_USERS_FILE", dir.filePath("users"));
    env.insert("TARNWICK_HELPER_TOOLS_DIR", dir.filePath("tools"));
    env.insert("TARNWICK_HELPER_USER_DATA_DIR", dir.filePath("data"));
    env.insert("TARNWICK_HELPER_USER_RUNTIME_DIR", dir.filePath("run"));
    env.insert("TARNWICK_HELPER_INSTALL_PREFIX", prefix);
    helper.setProcessEnvironment(env);
    helper.setProcessChannelMode(QProcess::MergedChannels);
    helper.start(QStringLiteral(TARNWICK_HELPER_BINARY), {});
    QByteArray output;
    const QDeadlineTimer deadline(10000);
    while (!output.contains("Service started")) {
        ASSERT_FALSE(deadline.hasExpired());
        helper.waitForReadyRead(int(deadline.remainingTime()));
        output += helper.readAll();
    }
    core::HelperManager client(QStringLiteral(TARNWICK_HELPER_BINARY), dir.filePath("helper.sock"));

    test::LocalReleaseFeed feed;
    auto latest = test::release("v2.0.0");
    latest.assets = feed.publishArchive("Tarnwick-2.0.0-linux-x86_64.tar.gz", archive);
    feed.setReleases({latest});
    QNetworkAccessManager network;
    async::ManualClock clock;
    UpdateCheckerOptions options;
    options.feed = feed.settings();
    options.network = &network;
    options.clock = &clock;
    options.runningVersion = [] { return QString("1.0.0"); };
    options.includeBeta = [] { return false; };
    options.architecture = "x86_64";
    options.appExecutablePath = prefix + "/bin/Tarnwick";
    options.installPrefix = prefix;
    options.temporaryFolder = dir.filePath("tmp");
    options.installEntry = [&client](QString source, QString target, QString digest) {
        return client.installUpdate(std::move(source), std::move(target), std::move(digest));
    };
    UpdateChecker checker(options);
    test::RecordingRestartHost host;
    checker.setRestartHost(&host);
    test::runTask(checker.checkRecentReleases());
    ASSERT_TRUE(checker.isInstallable());

    bool done = false;
    std::exception_ptr failure;
    auto task = [](UpdateChecker* c, QString address, bool* finished,
                   std::exception_ptr* error) -> QCoro::Task<void> {
        try {
            auto install = c->downloadAndInstall(address, std::function<void()>());
            co_await std::move(install);
        } catch (...) {
            *error = std::current_exception();
        }
        *finished = true;
    }(&checker, checker.checkState().downloadURL, &done, &failure);
    const QDeadlineTimer installDeadline(30000);
    while (!done && !installDeadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        clock.advance(100ms);
    }
    ASSERT_TRUE(done);
    ASSERT_FALSE(failure) << helper.readAll().toStdString();

    EXPECT_EQ(test::TempDir::readFile(prefix + "/share/tarnwick/new.txt"), "new");
    EXPECT_FALSE(QFileInfo::exists(prefix + "/share/tarnwick/old.txt"));
    EXPECT_TRUE(test::TempDir::readFile(prefix + "/bin/Tarnwick").startsWith("#!/bin/sh"));
    EXPECT_EQ(host.calls.last(), "terminate");
    EXPECT_TRUE(QDir(dir.filePath("tmp")).isEmpty());
    // The helper starts the installed program a few seconds later.
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo(marker).size() > 0; }, 15000));

    helper.kill();
    helper.waitForFinished();
}

} // namespace
} // namespace tarnwick::update
