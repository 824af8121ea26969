/*
 * Follows the user's own start of the core from the validation run to the end of the child
 * process. A normal start runs the program twice, first with "-t" to test the configuration and
 * then for real; the fake core or a short script takes the program's place, so that either run can
 * be made to fail. Results are read from the exception, the log, the PID file and the posted
 * notifications. The closing tests are about the PID file, which decides what isRunning and stop
 * act on.
 */
#include "common/i18n/Localization.h"
#include "menubar/core/CoreProcessProbe.h"
#include "menubar/core/KernelError.h"

#include "tests/menubar/core/CoreTestSupport.h"

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <csignal>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

// Runs a task that has to fail and returns its KernelError, so a test can look at case, text and
// PID without a try block of its own. If the task succeeds, the test is marked as failed, and
// stopFailed is returned merely because some value is needed. Exceptions of other types pass
// through to the caller.
KernelError coreFailure(QCoro::Task<void> task) {
    try {
        runTask(std::move(task), 30s);
    } catch (const KernelError& e) {
        return e;
    }
    ADD_FAILURE() << "no KernelError";
    return KernelError::stopFailed();
}

} // namespace

using CoreStartTest = CoreTest;

TEST_F(CoreStartTest, StartsTheCoreAsAChildAfterItsValidationRun) {
    installFakecore();
    KernelManager& m = makeManager();
    runTask(startCore());

    // The start returns once the child runs; the wrapper may not have reached the core yet.
    EXPECT_TRUE(waitUntil([&] { return recordedCalls(coreArgsLog).size() == 2; }));
    const QList<QStringList> runs = recordedCalls(coreArgsLog);
    ASSERT_EQ(runs.size(), 2);
    // The first run has "-t" and no socket option, the second is the real start. Both get the same
    // folder and file, so what was tested is what gets started.
    EXPECT_EQ(runs[0], QStringList({"-d", work, "-t", "-f", config}));
    EXPECT_EQ(runs[1], QStringList({"-d", work, "-ext-ctl-unix", socket, "-f", config}));

    ASSERT_TRUE(m.hasChildProcess());
    const auto pid = m.readPID();
    ASSERT_TRUE(pid);
    EXPECT_EQ(TempDir::readFile(pidFile), QByteArray::number(*pid)); // no line end
    const QStringList coreArguments({core, "-d", work, "-ext-ctl-unix", socket, "-f", config});
    EXPECT_TRUE(waitUntil([&] { return processArguments(*pid) == coreArguments; }));
    EXPECT_EQ(processArguments(*pid), coreArguments);
    EXPECT_TRUE(m.isRunning());
    EXPECT_EQ(m.runningPID(), pid);
    EXPECT_FALSE(m.runningWithRoot());

    // The core's own output lands in logs/mihomo.log.
    EXPECT_TRUE(waitUntil([&] {
        return TempDir::readFile(logs + "/mihomo.log")
            .contains("RESTful API unix listening at: " + socket.toUtf8());
    }));
    EXPECT_TRUE(log.contains("<INFO> [Kernel] Starting kernel: config.yaml"));
    EXPECT_TRUE(log.contains("<DEBUG> [Kernel] Validating: config.yaml"));

    // A second start while it runs is refused.
    const KernelError again = coreFailure(startCore());
    EXPECT_EQ(again.errorCase(), KernelError::Case::alreadyRunning);
    EXPECT_TRUE(log.contains("<WARN> [Kernel] Kernel already running"));

    // A requested stop is not reported as the core ending by itself.
    runTask(m.stop("reason"), 20s);
    // Either the process is gone or its number no longer belongs to a core; both count as stopped.
    EXPECT_FALSE(processExists(*pid) && isCoreProcess(*pid, m.identity()));
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_FALSE(m.hasChildProcess());
    EXPECT_TRUE(log.contains("<INFO> [Kernel] Stopping kernel, PID: " + QString::number(*pid)));
    EXPECT_TRUE(notifications().isEmpty());
    EXPECT_TRUE(log.matching("Kernel terminated unexpectedly").isEmpty());
}

TEST_F(CoreStartTest, ValidationFailuresCarryTheCoresMessage) {
    struct Case {
        const char* name;
        QString testRun; // what the core does for "-t"
        QString text;
    };
    const QString unknown = i18n::localized("config.error.unknown");
    // What makes a validation fail and which text comes out: from an error line only the msg part
    // is kept; output of nothing but white space counts as no message and gives the general text;
    // the words "test failed" outweigh an exit status of 0; and an end by signal is a failure even
    // without output.
    const Case cases[] = {
        {"error line", "echo 'time=\"x\" level=error msg=\"port 99999 invalid\"'; exit 1",
         "Profile error: port 99999 invalid"},
        {"blank output", "echo; echo '  '; exit 1", "Profile error: " + unknown},
        {"success status but test failed", "echo 'configuration file /x test failed'; exit 0",
         "Profile error: configuration file /x test failed"},
        {"killed by a signal", "kill -9 $$", "Profile error: " + unknown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The validation call is "-d", the folder, "-t", so $3 tells the two runs apart; in the
        // real start it is "-ext-ctl-unix". Each testRun ends the script itself, which leaves exit
        // 7 for a launch that should not happen.
        installScriptCore("if [ \"$3\" = -t ]; then " + c.testRun + "; fi\nexit 7");
        KernelManager& m = makeManager();
        const KernelError e = coreFailure(startCore());
        EXPECT_EQ(e.errorCase(), KernelError::Case::configInvalid);
        EXPECT_EQ(e.text(), c.text);
        EXPECT_EQ(recordedCalls(coreArgsLog).size(), 1) << "no launch after a failed validation";
        EXPECT_FALSE(m.isRunning());
        // The record is removed so that the next round counts only its own run.
        QFile::remove(coreArgsLog);
    }
    EXPECT_TRUE(log.contains("<ERROR> [Kernel] Validation failed: port 99999 invalid"));
}

TEST_F(CoreStartTest, AHangingValidationIsStoppedAfterItsTimeOut) {
    // With exec the sleep takes over the shell's process, so the process that gets stopped is the
    // one that hangs. Otherwise the sleep could live on after its shell.
    installScriptCore("exec sleep 600");
    KernelManagerOptions opts = options();
    // Keeps the test short, and it is also the source of the "1 s" in the expected text.
    opts.validationTimeout = 1s;
    KernelManager& m = makeManager(async::SystemClock::instance(), opts);
    const KernelError e = coreFailure(m.validateConfig(core, config));
    EXPECT_EQ(e.errorCase(), KernelError::Case::configInvalid);
    EXPECT_EQ(e.text(), "Profile error: the configuration test did not finish within 1 s");
    EXPECT_TRUE(
        log.contains("<ERROR> [Kernel] Validation failed: the configuration test did not finish within 1 s"));
}

TEST_F(CoreStartTest, ValidationReadsOutputLargerThanThePipeWhileTheCoreRuns) {
    // 4 MiB before the verdict: a run read only after its end would block on the full pipe.
    installScriptCore(
        "head -c 4194304 /dev/zero | tr '\\0' 'x'; echo; echo 'configuration file test is successful'");
    KernelManager& m = makeManager();
    // Success is the absence of an exception. A Linux pipe holds 64 KiB by default, so the 4194304
    // bytes would fill it 64 times; a run that stopped reading would get stuck and run into the 30
    // s limit.
    runTask(m.validateConfig(core, config), 30s);
}

TEST_F(CoreStartTest, MissingFilesAndAnUnrunnableCoreAreReported) {
    // No core has been installed yet, so the start stops at the missing program. The steps below
    // each repair one thing and break the next, which also shows the order of the checks: program,
    // configuration, validation.
    makeManager();
    KernelError e = coreFailure(startCore());
    EXPECT_EQ(e.errorCase(), KernelError::Case::mihomoNotFound);
    EXPECT_EQ(e.text(), "The mihomo program was not found: " + core);
    EXPECT_TRUE(log.contains("<ERROR> [Kernel] Mihomo not found: " + core));

    installFakecore();
    QFile::remove(config);
    e = coreFailure(startCore());
    EXPECT_EQ(e.errorCase(), KernelError::Case::configNotFound);
    EXPECT_EQ(e.text(), "Profile file not found: " + config);
    EXPECT_TRUE(log.contains("<ERROR> [Kernel] Config not found: " + config));

    TempDir::writeFile(config, "mixed-port: 0\n");
    // Both files exist now, so the start gets as far as launching the validation run, and that
    // fails. The error is configInvalid although the core never saw the file.
    QFile::setPermissions(core, QFileDevice::ReadOwner | QFileDevice::WriteOwner); // not executable
    e = coreFailure(startCore());
    EXPECT_EQ(e.errorCase(), KernelError::Case::configInvalid);
    EXPECT_TRUE(log.contains("<ERROR> [Kernel] Validation process failed"));
}

// Reported with its status either way; a warning only when nobody expected the end (Ctrl+C in
// the terminal reaches the core and the quitting app at once).
TEST_F(CoreStartTest, AChildThatExitsByItselfIsReportedWithItsStatus) {
    for (const bool expected : {false, true}) {
        SCOPED_TRACE(expected ? "end expected" : "end unexpected");
        const QString trigger = dir.filePath("exit-now");
        QFile::remove(trigger);
        // The validation run exits with 0 at once, while the real one looks for the trigger file
        // every 0.05 s and then exits with 3. The core thus ends when the test wants it to, after
        // the start has succeeded.
        installScriptCore("[ \"$3\" = -t ] && exit 0\nwhile [ ! -e '" + trigger +
                          "' ]; do sleep 0.05; done\nexit 3");
        KernelManagerOptions opts = options();
        opts.endExpected = [expected] { return expected; };
        KernelManager& m = makeManager(async::SystemClock::instance(), opts);
        runTask(startCore());
        ASSERT_TRUE(m.isRunning());
        // Emptied after the start, so that the wait below is answered by this core's end and not
        // by something posted earlier.
        posted.clear();
        // The log covers both rounds, so only the increase counts: one more warning and no debug
        // entry for the unexpected end, the reverse for the expected one.
        const qsizetype warned =
            log.matching("<WARN> [Kernel] Kernel terminated unexpectedly, exit code: 3").size();
        const qsizetype ended = log.matching("<DEBUG> [Kernel] Kernel ended, exit code: 3").size();

        TempDir::writeFile(trigger, "");
        ASSERT_TRUE(posted.wait(10000));
        const auto received = notifications();
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received[0].first, "kernelDidTerminate");
        EXPECT_EQ(received[0].second.value("exitCode"), QVariant(3));
        EXPECT_EQ(log.matching("<WARN> [Kernel] Kernel terminated unexpectedly, exit code: 3").size(),
                  warned + (expected ? 0 : 1));
        EXPECT_EQ(log.matching("<DEBUG> [Kernel] Kernel ended, exit code: 3").size(),
                  ended + (expected ? 1 : 0));
        EXPECT_FALSE(QFile::exists(pidFile));
        EXPECT_FALSE(m.isRunning());
    }
}

TEST_F(CoreStartTest, AChildThatDiesInTheFirstSecondFailsTheStart) {
    installScriptCore("[ \"$3\" = -t ] && exit 0\nexit 5");
    makeManager();
    const KernelError e = coreFailure(startCore());
    EXPECT_EQ(e.errorCase(), KernelError::Case::startFailed);
    // The child is gone by now, but the error still carries the PID it had, and the text is built
    // from the same number.
    EXPECT_GT(e.pid(), 1);
    EXPECT_EQ(e.text(), QStringLiteral("The core failed to start (PID: %1)").arg(e.pid()));
    EXPECT_FALSE(QFile::exists(pidFile));
    // Unlike the minimal start, this one also posts the end, with the script's status 5. The
    // notification may come after the exception, hence the wait.
    ASSERT_TRUE(waitUntil([&] { return !notifications().isEmpty(); }));
    EXPECT_EQ(notifications()[0].second.value("exitCode"), QVariant(5));
    EXPECT_TRUE(log.contains("<WARN> [Kernel] Kernel terminated unexpectedly, exit code: 5"));
}

TEST_F(CoreStartTest, APidFileIsBelievedOnlyForThisAppsCore) {
    KernelManager& m = makeManager();
    QProcess stranger; // alive, but not a core
    stranger.start("sleep", {"60"});
    ASSERT_TRUE(stranger.waitForStarted());
    struct Case {
        const char* name;
        QByteArray content;
    };
    // Believing one of these would do harm once stop sends its signal: the second would end the
    // test itself, and kill() takes 0 and -1 as whole sets of processes.
    const Case cases[] = {
        {"a live process that is no core", QByteArray::number(stranger.processId())},
        {"this process", QByteArray::number(::getpid())},
        {"zero: the whole process group", "0"},
        {"one: init", "1"},
        {"minus one: every process", "-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir::writeFile(pidFile, c.content);
        EXPECT_FALSE(m.isRunning());
        EXPECT_TRUE(QFile::exists(pidFile)) << "isRunning changes nothing";
        runTask(m.stop("reason"));
        EXPECT_FALSE(QFile::exists(pidFile)) << "treated as gone";
        // &c - cases is the index of the current case, so the expected count grows from 1 in the
        // first round to 5 in the last.
        EXPECT_EQ(log.matching("Kernel not running").size(), qsizetype(&c - cases + 1));
    }
    // The first round gave stop the PID of this process, so its being alive shows that it was not
    // signalled.
    EXPECT_EQ(stranger.state(), QProcess::Running);
    stranger.kill();
    stranger.waitForFinished();

    // A PID file of a process that has ended: isRunning leaves it, runningPID removes it.
    TempDir::writeFile(pidFile, QByteArray::number(stranger.processId()));
    EXPECT_FALSE(m.isRunning());
    EXPECT_TRUE(QFile::exists(pidFile));
    EXPECT_EQ(m.runningPID(), std::nullopt);
    EXPECT_FALSE(QFile::exists(pidFile));
}

TEST_F(CoreStartTest, AStopWithoutAPidFileLeavesTheChildAlone) {
    installFakecore();
    KernelManager& m = makeManager();
    runTask(startCore());
    const auto pid = m.readPID();
    ASSERT_TRUE(pid);
    QFile::remove(pidFile);
    // stop goes by the PID file and not by the child it could still reach. Without the file it
    // finds nothing to stop, logs that, and neither ends the child nor forgets it.
    runTask(m.stop("reason"));
    EXPECT_TRUE(log.contains("<DEBUG> [Kernel] Kernel not running"));
    EXPECT_TRUE(m.hasChildProcess());
    EXPECT_TRUE(processExists(*pid));
}
