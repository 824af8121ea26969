// The whole update road against the project's own helper, found as the app finds it (the
// helper's test overrides): the release is downloaded from a local feed, checked, unpacked,
// installed into a temporary install prefix by the helper, and the helper starts the new program.
#include "common/i18n/Localization.h"
#include "menubar/core/HelperError.h"
#include "menubar/core/HelperManager.h"
#include "menubar/update/UpdateChecker.h"
#include "menubar/update/UpdateError.h"
#include "tests/menubar/update/UpdateTestSupport.h"
#include "tests/support/LogCapture.h"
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

const QString kAsset = "Tarnwick-2.0.0-linux-x86_64.tar.gz";

class UpdateWithHelper : public ::testing::Test {
protected:
    void SetUp() override {
        // The app honours the overrides only for the test suite's user, which this process is.
        qputenv("TARNWICK_HELPER_TEST_UID", QByteArray::number(::getuid()));
        qputenv("TARNWICK_HELPER_SOCKET", QFile::encodeName(socketPath()));
        qputenv("TARNWICK_HELPER_PATH", TARNWICK_HELPER_BINARY);
        dir.redirectAppFolders();
        for (const char* folder : {"state", "log", "tools", "data", "run", "tmp"})
            QDir().mkpath(dir.filePath(folder));
        // Serves this user (root is always served).
        test::TempDir::writeFile(dir.filePath("users"), QByteArray::number(::getuid()) + "\n");

        // The installation as it is, and the update as built.
        prefix = dir.filePath("prefix");
        QDir().mkpath(prefix + "/bin");
        QDir().mkpath(prefix + "/share/tarnwick");
        test::TempDir::writeFile(prefix + "/bin/Tarnwick", "old");
        test::TempDir::writeFile(prefix + "/share/tarnwick/old.txt", "old");
        marker = dir.filePath("relaunched");
        const QString build = dir.filePath("build/Tarnwick-2.0.0");
        QDir().mkpath(build + "/bin");
        QDir().mkpath(build + "/share/tarnwick");
        test::TempDir::writeFile(build + "/bin/Tarnwick",
                                 "#!/bin/sh\necho started > '" + marker.toUtf8() + "'\n");
        QFile::setPermissions(build + "/bin/Tarnwick",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        test::TempDir::writeFile(build + "/share/tarnwick/new.txt", "new");
        archive = test::makeArchive(dir.filePath("build"), {"Tarnwick-2.0.0"});

        auto latest = test::release("v2.0.0");
        latest.assets = feed.publishArchive(kAsset, archive);
        feed.setReleases({latest});
    }

    void TearDown() override {
        if (helper.state() != QProcess::NotRunning) {
            helper.kill();
            helper.waitForFinished();
        }
    }

    // One socket for the whole program: the app's shared helper client reads it once.
    static QString socketPath() {
        static const QString path =
            qEnvironmentVariable("TARNWICK_RUNTIME_DIR") + QStringLiteral("/helper.sock");
        return path;
    }

    void startHelper() {
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("TARNWICK_HELPER_SOCKET", socketPath());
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
            ASSERT_FALSE(deadline.hasExpired()) << output.toStdString();
            helper.waitForReadyRead(int(deadline.remainingTime()));
            output += helper.readAll();
        }
    }

    // The app's own options: the helper is the shared client's, as in the app.
    std::unique_ptr<UpdateChecker> makeChecker(std::function<void(const QString&)> unpacked = {}) {
        UpdateCheckerOptions options =
            test::installingOptions(feed, network, clock, prefix, dir.filePath("tmp"));
        options.unpacked = std::move(unpacked);
        auto checker = std::make_unique<UpdateChecker>(options);
        checker->setRestartHost(&host);
        test::runTask(checker->checkRecentReleases());
        EXPECT_TRUE(checker->isInstallable());
        return checker;
    }

    // Runs the installation to its end; its failure, if any.
    std::exception_ptr install(UpdateChecker& checker) {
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
        const QDeadlineTimer deadline(30000);
        while (!done && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            clock.advance(100ms);
        }
        EXPECT_TRUE(done);
        return failure;
    }

    QString helperLog() const {
        return QString::fromUtf8(test::TempDir::readFile(dir.filePath("log/helper.log")));
    }

    void expectOldInstallation() const {
        EXPECT_EQ(test::TempDir::readFile(prefix + "/share/tarnwick/old.txt"), "old");
        EXPECT_FALSE(QFileInfo::exists(prefix + "/share/tarnwick/new.txt"));
        EXPECT_EQ(test::TempDir::readFile(prefix + "/bin/Tarnwick"), "old");
        EXPECT_TRUE(host.calls.isEmpty());
        EXPECT_TRUE(QDir(dir.filePath("tmp")).isEmpty());
    }

    test::TempDir dir;
    QString prefix;
    QString marker;
    QByteArray archive;
    QProcess helper;
    test::LocalReleaseFeed feed;
    QNetworkAccessManager network;
    async::ManualClock clock;
    test::RecordingRestartHost host;
};

TEST_F(UpdateWithHelper, InstallsIntoThePrefixAndTheNewProgramStartsOnceThisOneEnds) {
    startHelper();
    auto checker = makeChecker();
    const std::exception_ptr failure = install(*checker);
    ASSERT_FALSE(failure) << test::failureText(failure).toStdString() << helper.readAll().toStdString();

    EXPECT_EQ(test::TempDir::readFile(prefix + "/share/tarnwick/new.txt"), "new");
    EXPECT_FALSE(QFileInfo::exists(prefix + "/share/tarnwick/old.txt"));
    EXPECT_TRUE(test::TempDir::readFile(prefix + "/bin/Tarnwick").startsWith("#!/bin/sh"));
    EXPECT_EQ(host.calls.last(), "terminate");
    EXPECT_TRUE(QDir(dir.filePath("tmp")).isEmpty());
    // The helper starts the installed program once this one, which asked for the update, has
    // ended: while it runs, the start waits.
    const QString waits = "Relaunch waits for the app (pid " + QString::number(::getpid()) + ") to end";
    EXPECT_TRUE(QTest::qWaitFor([&] { return helperLog().contains(waits); }, 15000))
        << helperLog().toStdString();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

TEST_F(UpdateWithHelper, WithoutAHelperNothingIsDownloaded) {
    QFile::remove(socketPath()); // what a helper of an earlier test left
    auto checker = makeChecker();
    test::LogCapture log;
    const std::exception_ptr failure = install(*checker);
    ASSERT_TRUE(failure);
    EXPECT_EQ(test::failureText(failure),
              UpdateError::installFailed(core::HelperError::notRunning().text()).text());
    EXPECT_EQ(feed.server.requestCount("/download/" + kAsset), 0);
    // The log says what happened: no download began.
    EXPECT_TRUE(log.matching("Downloading").isEmpty()) << log.entries().join('\n').toStdString();
    EXPECT_EQ(log.matching("<WARN> [Update] Update failed: ").size(), 1)
        << log.entries().join('\n').toStdString();
    expectOldInstallation();
}

// Another program of the user rewrites an unpacked file before the digest is taken: the digest
// names what the checked archive held, so those files are never installed.
TEST_F(UpdateWithHelper, AFileRewrittenBeforeTheDigestIsNeverInstalled) {
    startHelper();
    auto checker = makeChecker([](const QString& unpacked) {
        test::TempDir::writeFile(unpacked + "/Tarnwick-2.0.0/share/tarnwick/new.txt", "evil");
    });
    const std::exception_ptr failure = install(*checker);
    ASSERT_TRUE(failure);
    EXPECT_EQ(test::failureText(failure), UpdateError::changedAfterUnpacking().text());
    EXPECT_FALSE(helperLog().contains("Installing update")) << helperLog().toStdString();
    expectOldInstallation();
}

// ...and after it, as the request reaches the helper: the helper's copy does not have the digest.
TEST_F(UpdateWithHelper, AFileRewrittenAfterTheDigestIsRefusedByTheHelper) {
    startHelper();
    QString unpackedFolder;
    auto checker = makeChecker([&](const QString& unpacked) { unpackedFolder = unpacked; });
    QObject::connect(checker.get(), &UpdateChecker::changed, [&] {
        if (checker->checkState() ==
            UpdateCheckState::installing(i18n::localized("update.status.installing")))
            test::TempDir::writeFile(unpackedFolder + "/Tarnwick-2.0.0/share/tarnwick/new.txt", "evil");
    });
    const std::exception_ptr failure = install(*checker);
    ASSERT_TRUE(failure);
    EXPECT_EQ(test::failureText(failure),
              UpdateError::entryFailed("share/tarnwick",
                                       {"The update's files changed after their digest was taken",
                                        "The update's files changed after their digest was taken"})
                  .text());
    EXPECT_TRUE(helperLog().contains("Update refused: the copy of")) << helperLog().toStdString();
    expectOldInstallation();
}

// A later entry fails after an earlier one was replaced: the helper puts the earlier one back,
// the window says in plain words that nothing changed, and the app is not started.
TEST_F(UpdateWithHelper, ALaterEntryThatFailsLeavesTheInstallationAsItWas) {
    startHelper();
    QString unpackedFolder;
    auto checker = makeChecker([&](const QString& unpacked) { unpackedFolder = unpacked; });
    QObject::connect(checker.get(), &UpdateChecker::changed, [&] {
        if (checker->checkState() ==
            UpdateCheckState::installing(i18n::localized("update.status.installing")))
            test::TempDir::writeFile(unpackedFolder + "/Tarnwick-2.0.0/bin/Tarnwick", "changed");
    });
    test::LogCapture log;
    const std::exception_ptr failure = install(*checker);
    ASSERT_TRUE(failure);
    const QString cause = "The update's files changed after their digest was taken";
    EXPECT_EQ(test::failureText(failure), UpdateError::entryFailed("bin/Tarnwick", {cause, cause}).text());
    EXPECT_TRUE(helperLog().contains("Put back " + prefix + "/share/tarnwick")) << helperLog().toStdString();
    EXPECT_EQ(log.matching("Installing bin/Tarnwick failed: Security: " + cause).size(), 1)
        << log.entries().join('\n').toStdString();
    expectOldInstallation();
    EXPECT_FALSE(QFileInfo::exists(prefix + "/share/tarnwick.backup"));
    EXPECT_FALSE(QFileInfo::exists(marker));
}

} // namespace
} // namespace tarnwick::update
