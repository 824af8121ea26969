#include "menubar/core/CoreProcessProbe.h"
#include "menubar/core/PidFile.h"
#include "menubar/core/SocketOwner.h"

#include "tests/menubar/core/CoreTestSupport.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QFile>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::test;
using namespace std::chrono_literals;

using CoreStopTest = CoreTest;

TEST_F(CoreStopTest, AChildThatIgnoresSigtermIsKilledAfterTwoSeconds) {
    installFakecore({"FAKECORE_IGNORE_SIGTERM=1"});
    async::ManualClock clock;
    KernelManager& m = makeManager(clock);
    runWithPump(startCore(), clock);
    const auto pid = m.readPID();
    ASSERT_TRUE(pid);
    // The start's own pause went by on the manual clock: wait until the core really runs (and
    // so ignores SIGTERM) before stopping it.
    ASSERT_TRUE(waitUntil([&] { return TempDir::readFile(logs + "/mihomo.log").contains("RESTful API"); }));

    const auto before = clock.now();
    runWithPump(m.stop("reason"), clock);
    EXPECT_GE(clock.now() - before, 2000ms);
    EXPECT_LT(clock.now() - before, 5000ms);
    EXPECT_TRUE(waitUntil([&] { return !processExists(*pid); }));
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_TRUE(notifications().isEmpty());
}

TEST_F(CoreStopTest, ACoreAddressedByItsPidThatIgnoresSigtermIsKilledAfterFiveSeconds) {
    // A core left by an earlier run: not this manager's child, known only from the PID file.
    fakecore::FakeCoreProcess earlier(dir.filePath("earlier"));
    fakecore::FakeCoreOptions fakeOptions;
    fakeOptions.environment.insert("FAKECORE_IGNORE_SIGTERM", "1");
    earlier.start(fakeOptions);
    KernelManagerOptions opts = options();
    opts.identity.addExecutable(fakecore::FakeCoreProcess::defaultExecutable());
    opts.identity.addSocketPath(earlier.socketPath());
    async::ManualClock clock;
    KernelManager& m = makeManager(clock, opts);
    writePidFile(pidFile, static_cast<qint32>(earlier.pid()));
    ASSERT_TRUE(m.isRunning());

    const auto before = clock.now();
    runWithPump(m.stop("reason"), clock);
    EXPECT_GE(clock.now() - before, 5000ms);
    EXPECT_LT(clock.now() - before, 8000ms);
    ASSERT_TRUE(earlier.waitForExit(5s));
    EXPECT_EQ(earlier.exitStatus(), QProcess::CrashExit); // SIGKILL
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_TRUE(log.contains("<INFO> [Kernel] Stopping kernel, PID: " + QString::number(earlier.pid())));
}

TEST_F(CoreStopTest, ACoreAddressedByItsPidEndsOnSigterm) {
    fakecore::FakeCoreProcess earlier(dir.filePath("earlier"));
    earlier.start();
    KernelManagerOptions opts = options();
    opts.identity.addExecutable(fakecore::FakeCoreProcess::defaultExecutable());
    opts.identity.addSocketPath(earlier.socketPath());
    KernelManager& m = makeManager(async::SystemClock::instance(), opts);
    writePidFile(pidFile, static_cast<qint32>(earlier.pid()));

    runTask(m.stop("reason"), 20s);
    ASSERT_TRUE(earlier.waitForExit(5s));
    EXPECT_EQ(earlier.exitStatus(), QProcess::NormalExit);
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_FALSE(m.isRunning());
}

// Two launches that ran into each other (each asked before the other had recorded its core)
// leave two cores; the manager records the PID file's only. Every stop, the quit's at once too,
// ends every core the manager launched, not only the recorded one.
class FurtherCoresTest : public CoreTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FurtherCoresTest, AStopEndsEveryCoreTheManagerLaunched) {
    const bool atOnce = GetParam();
    installFakecore();
    KernelManager& m = makeManager();
    const QString secondSocket = dir.filePath("second.sock");
    QCoro::Task<void> first = m.start(core, config, socket, work, logs, false, "reason");
    QCoro::Task<void> second = m.start(core, config, secondSocket, work, logs, false, "reason");
    runTask(std::move(first), 30s);
    runTask(std::move(second), 30s);
    const std::optional<qint32> recorded = m.readPID();
    ASSERT_TRUE(recorded);
    QList<qint32> cores;
    for (const QString& path : {socket, secondSocket}) {
        ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
        const std::optional<qint32> holder = findSocketOwnerPID(path);
        ASSERT_TRUE(holder) << path.toStdString();
        cores.append(*holder);
    }
    ASSERT_NE(cores[0], cores[1]);

    if (atOnce)
        m.stopAtOnce(5s);
    else
        runTask(m.stop("reason"), 30s);

    for (qint32 pid : cores)
        EXPECT_TRUE(waitUntil([&] { return !processExists(pid); })) << pid;
    const qint32 further = cores[0] == *recorded ? cores[1] : cores[0];
    EXPECT_TRUE(log.contains("<WARN> [Kernel] Stopping a further kernel this app launched, PID: " +
                             QString::number(further)));
}

INSTANTIATE_TEST_SUITE_P(Ways, FurtherCoresTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& way) {
                             return std::string(way.param ? "AtOnce" : "Awaited");
                         });

// A stop waits for the process's end, not for /proc to stop naming it a core: an exiting core
// has lost its command line while it still runs, and a zombie has ended.
TEST(ProcessRunning, IsTrueUntilTheProcessHasEndedAndFalseForAZombie) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    EXPECT_TRUE(processRunning(child));
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    // Not reaped yet: a zombie, which still exists but has ended.
    EXPECT_TRUE(waitUntil([&] { return !processRunning(child); }));
    EXPECT_TRUE(processExists(child));
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_FALSE(processRunning(child));
    EXPECT_FALSE(processRunning(0));
}
