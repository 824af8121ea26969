/*
 * Starts the core on a small configuration that the manager writes into the work folder itself,
 * without a validation run before it. The tests call startMinimal on the fixture's temporary
 * paths, with the fake core or a one-line script as the program, and compare the written file, the
 * recorded command lines, the log and the exception. The failing starts are also checked for what
 * they must not leave or announce, which differs in places from the normal start.
 */
#include "menubar/core/CoreProcessProbe.h"
#include "menubar/core/KernelError.h"
#include "menubar/core/PidFile.h"

#include "tests/menubar/core/CoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::test;
using namespace std::chrono_literals;

using CoreMinimalStartTest = CoreTest;

TEST_F(CoreMinimalStartTest, WritesTheMinimalConfigurationAndStartsTheCoreOnIt) {
    installFakecore();
    secret = QStringLiteral("s3cret");
    KernelManager& m = makeManager();
    runTask(m.startMinimal(core, socket, work, logs, std::nullopt, false, "reason"));

    const QString minimal = work + "/.minimal-config.yaml";
    // The plain secret stands without quotes, and the last line has no line end, so the five lines
    // hold four newlines.
    EXPECT_EQ(TempDir::readFile(minimal), "# Tarnwick 内核启动最小配置\n"
                                          "external-controller-unix: " +
                                              socket.toUtf8() +
                                              "\n"
                                              "external-controller: 127.0.0.1:9090\n"
                                              "secret: s3cret\n"
                                              "mixed-port: 17890");
    // The file holds the secret in readable form, so neither the group nor others may read it.
    EXPECT_EQ(QFileInfo(minimal).permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // No validation run: the only run is the start itself (recorded once the wrapper got there).
    EXPECT_TRUE(waitUntil([&] { return !recordedCalls(coreArgsLog).isEmpty(); }));
    EXPECT_EQ(recordedCalls(coreArgsLog),
              QList<QStringList>({{"-d", work, "-ext-ctl-unix", socket, "-f", minimal}}));
    const auto pid = m.readPID();
    ASSERT_TRUE(pid);
    EXPECT_TRUE(log.contains("<DEBUG> [Kernel] Launching minimal config"));
    EXPECT_TRUE(log.contains("<INFO> [Kernel] Kernel started, PID: " + QString::number(*pid)));
    EXPECT_TRUE(m.isRunning());

    // It is stopped like any other core.
    runTask(m.stop("reason"), 20s);
    EXPECT_FALSE(m.isRunning());
}

TEST_F(CoreMinimalStartTest, ASecretThatNeedsQuotingIsQuoted) {
    installFakecore();
    // Left bare, this value would end at " #", where YAML begins a comment, and its newline would
    // add a second mixed-port key to the file.
    secret = QStringLiteral("a: b # c\nmixed-port: 1");
    KernelManager& m = makeManager();
    runTask(m.startMinimal(core, socket, work, logs, std::nullopt, false, "reason"));
    const QByteArray content = TempDir::readFile(work + "/.minimal-config.yaml");
    // Four newlines, as with a plain secret: the one inside the value is written as a backslash
    // and an n. A raw newline would make it five.
    EXPECT_EQ(content.count('\n'), 4);
    EXPECT_TRUE(content.contains("\nsecret: \"a: b # c\\nmixed-port: 1\"\n")) << content.toStdString();
    EXPECT_TRUE(content.endsWith("\nmixed-port: 17890"));
}

TEST_F(CoreMinimalStartTest, ACoreThatDiesInTheFirstSecondLeavesNoFilesAndNoReport) {
    // The script ends at once whatever its arguments are, so the start finds its child gone.
    installScriptCore("exit 2");
    KernelManager& m = makeManager();
    try {
        runTask(m.startMinimal(core, socket, work, logs, std::nullopt, false, "reason"));
        // Reached only when nothing was thrown; without this line a start that succeeds would pass
        // the test.
        ADD_FAILURE() << "the start succeeded";
    } catch (const KernelError& e) {
        EXPECT_EQ(e.errorCase(), KernelError::Case::startFailed);
    }
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_FALSE(QFile::exists(work + "/.minimal-config.yaml"));
    // The caller already has the exception, so the end is not announced a second time. The normal
    // start differs here: it does post the end of a child that dies this early.
    EXPECT_TRUE(notifications().isEmpty());
    EXPECT_TRUE(log.matching("Kernel terminated unexpectedly").isEmpty());
}

TEST_F(CoreMinimalStartTest, ARecordedLiveCoreRefusesTheStartWithoutWritingAnything) {
    installFakecore();
    KernelManager& m = makeManager();
    runTask(startCore());
    // Counted once the first core is up, so equal numbers below mean that the refused call logged
    // nothing, not even the warning a refused normal start writes.
    const qsizetype entries = log.entries().size();
    try {
        runTask(m.startMinimal(core, socket, work, logs, std::nullopt, false, "reason"));
        ADD_FAILURE() << "the start succeeded";
    } catch (const KernelError& e) {
        EXPECT_EQ(e.errorCase(), KernelError::Case::alreadyRunning);
    }
    EXPECT_EQ(log.entries().size(), entries);
    EXPECT_FALSE(QFile::exists(work + "/.minimal-config.yaml"));
}

TEST_F(CoreMinimalStartTest, FileAndLaunchFailuresAreLoggedAndReported) {
    installFakecore();
    KernelManager& m = makeManager();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString logsFolder;
        QString entry;
    };
    // A regular file where a parent folder should be makes mkpath fail for any user, which
    // permission bits would not do for root.
    const QString blocker = dir.filePath("a-file");
    TempDir::writeFile(blocker, "");
    // The order matters. The second case puts a folder where mihomo.log belongs, so opening the
    // log fails; the third has to remove that folder first, or it would fail at the same point and
    // never get to the launch.
    const Case cases[] = {
        {"log folder cannot be made", [] {}, blocker + "/logs", "<ERROR> [Kernel] Create log dir failed"},
        {"log file cannot be opened", [&] { QDir().mkpath(logs + "/mihomo.log"); }, logs,
         "<ERROR> [Kernel] Set log file failed: " + logs + "/mihomo.log: "},
        {"core cannot be launched",
         [&] {
             QDir().rmdir(logs + "/mihomo.log");
             // No validation run comes before the launch, so the missing execute permission first
             // shows here. In a normal start the same change ends as configInvalid.
             QFile::setPermissions(core, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
         },
         logs, "<ERROR> [Kernel] Launch failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        EXPECT_THROW(runTask(m.startMinimal(core, socket, work, c.logsFolder, std::nullopt, false, "reason")),
                     CoreSystemError);
        // The log gathers entries over all cases; since each case looks for a different text, each
        // count is still 1.
        EXPECT_EQ(log.matching(c.entry).size(), 1) << log.entries().join('\n').toStdString();
        EXPECT_FALSE(m.isRunning());
    }
}
