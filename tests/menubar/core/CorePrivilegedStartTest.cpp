/*
 * Covers starting a core with extra rights, either through a helper process reached over a socket
 * or through an administrator prompt that runs a shell script. In the helper tests a
 * FakeHelperServer gives prepared replies, and the PID in a reply decides what the manager
 * believes: a real fake core is accepted and watched, while other answers lead to the user's own
 * start. The manager sleeps on a manual clock there, so runWithPump has to move time on while a
 * task runs. The script tests read the recorded pkexec and setpriv calls.
 */
#include "menubar/core/CoreProcessProbe.h"
#include "menubar/core/KernelError.h"
#include "menubar/core/SudoCommandError.h"

#include "tests/menubar/core/CoreTestSupport.h"
#include "tests/menubar/core/FakeHelperServer.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

#include <csignal>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::core;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

// Builds the helper's success reply. The PID is the test's choice, so a reply can also name a
// process that is no core.
QByteArray startedReply(qint64 pid) {
    return QJsonDocument(QJsonObject{{"success", true}, {"message", "Kernel started"}, {"pid", pid}})
        .toJson();
}

struct HelperModeTest : CoreTest {
    // The manager goes before the clock its PID monitor sleeps on, so that the monitor ends.
    ~HelperModeTest() override { manager.reset(); }

    // A member of the derived class is destroyed before those of the base class, and the manager
    // is one of the latter. That is why the destructor drops the manager by hand.
    async::ManualClock clock;
    std::unique_ptr<FakeHelperServer> server;

    KernelManager& makeHelperManager(KernelManagerOptions opts = {}) {
        installHelperFile();
        // Both servers use the same socket path, and make_unique builds the new one before the
        // assignment would destroy the old one. The old server therefore has to go first.
        server.reset();
        server = std::make_unique<FakeHelperServer>(helperSocket);
        // An empty pidFile means that the caller passed no options, so the fixture's own are
        // taken.
        KernelManager& m = makeManager(clock, opts.pidFile.isEmpty() ? options() : opts);
        // The availability is settled here, so a test begins with a manager that already counts on
        // the helper.
        EXPECT_TRUE(runTask(m.updateHelperAvailability()));
        return m;
    }
};

} // namespace

TEST_F(HelperModeTest, TheHelperGetsTheCoresCommandLineAndItsCoreIsWatched) {
    installFakecore();
    fakecore::FakeCoreProcess helperCore(dir.filePath("helper-core")); // as if the helper had started it
    helperCore.start();
    KernelManagerOptions opts = options();
    // The manager checks that the PID from the reply is a core. This one runs from another
    // executable and on another socket than the fixture's core, so both are made known. A PID that
    // does not pass leads to the fallback, as the sleep process further down shows.
    opts.identity.addExecutable(fakecore::FakeCoreProcess::defaultExecutable());
    opts.identity.addSocketPath(helperCore.socketPath());
    KernelManager& m = makeHelperManager(opts);
    server->replyWith(startedReply(helperCore.pid()));

    // A wait on the manual clock ends only when somebody advances it, so the start is run with the
    // pump.
    runWithPump(startCore(), clock);
    const QJsonObject expected{
        {"command", "startKernel"},
        {"executablePath", core},
        {"arguments", QJsonArray{"-d", work, "-ext-ctl-unix", socket, "-f", config}},
        {"workDirectory", work},
        {"logFile", logs + "/mihomo.log"},
    };
    // Exactly one request is expected: the availability check made earlier leaves nothing in this
    // list.
    ASSERT_EQ(server->requestObjects(), QList<QJsonObject>{expected});
    EXPECT_TRUE(m.runningWithRoot());
    EXPECT_EQ(m.kernelPID(), helperCore.pid());
    EXPECT_EQ(TempDir::readFile(pidFile), QByteArray::number(helperCore.pid()));
    // The helper's core is known by its PID alone and is no child of this process. Its exit status
    // therefore cannot be collected, and the report below has -1 in its place.
    EXPECT_FALSE(m.hasChildProcess());

    // Killed from outside: the monitor notices within two seconds and reports -1.
    helperCore.stop();
    clock.advance(2s);
    ASSERT_TRUE(waitUntil([&] { return !notifications().isEmpty(); }));
    EXPECT_EQ(notifications()[0].first, "kernelDidTerminate");
    EXPECT_EQ(notifications()[0].second.value("exitCode"), QVariant(-1));
    EXPECT_TRUE(log.contains("<WARN> [Kernel] Kernel terminated unexpectedly, exit code: -1"));
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_FALSE(m.runningWithRoot());
}

// Awaited (the quit, a restart) or at once (the quit with no event loop left), through the helper.
class HelperStop : public HelperModeTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HelperStop, AHelperStartedCoreIsStoppedThroughTheHelper) {
    const bool atOnce = GetParam();
    installFakecore();
    fakecore::FakeCoreProcess helperCore(dir.filePath("helper-core"));
    helperCore.start();
    KernelManagerOptions opts = options();
    opts.identity.addExecutable(fakecore::FakeCoreProcess::defaultExecutable());
    opts.identity.addSocketPath(helperCore.socketPath());
    KernelManager& m = makeHelperManager(opts);
    const qint64 pid = helperCore.pid();
    // This helper acts as well as answers: for stopKernel it sends the signal itself, so the core
    // really ends. Other commands get the reply for a start.
    server->setReply([pid](const QJsonObject& request) -> QByteArray {
        if (request.value("command") == "stopKernel") {
            ::kill(static_cast<pid_t>(pid), SIGTERM);
            return R"({"success":true,"message":"Kernel stopped"})";
        }
        return startedReply(pid);
    });
    runWithPump(startCore(), clock);

    // stopAtOnce is a plain call and not a task, so nothing moves the clock while it runs.
    if (atOnce)
        m.stopAtOnce(3s);
    else
        runWithPump(m.stop("reason"), clock);
    EXPECT_EQ(server->requestObjects().last(), QJsonObject({{"command", "stopKernel"}, {"pid", pid}}));
    EXPECT_TRUE(log.contains("<INFO> [Kernel] Kernel stopped via Helper"));
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_TRUE(helperCore.waitForExit(5s));
    // The request, the log entry and the removed PID file are common to both ways; the state and
    // the monitor are checked after the awaited stop only.
    if (atOnce)
        return; // nothing runs after it
    EXPECT_FALSE(m.runningWithRoot());
    // Five of the monitor's two-second spans: if the stop had left the monitor running, it would
    // have reported the end by now.
    clock.advance(10s);
    EXPECT_TRUE(notifications().isEmpty()) << "a requested stop is not an unexpected end";
}

// The generator names the two runs Awaited (false) and AtOnce (true).
INSTANTIATE_TEST_SUITE_P(Ways, HelperStop, ::testing::Values(false, true),
                         [](const auto& param) { return std::string(param.param ? "AtOnce" : "Awaited"); });

TEST_F(HelperModeTest, AfterAHelperRestartTheUsersCoreIsStoppedWithoutAPrompt) {
    installFakecore();
    fakecore::FakeCoreProcess helperCore(dir.filePath("helper-core")); // runs as the test user
    helperCore.start();
    KernelManagerOptions opts = options();
    opts.identity.addExecutable(fakecore::FakeCoreProcess::defaultExecutable());
    opts.identity.addSocketPath(helperCore.socketPath());
    KernelManager& m = makeHelperManager(opts);
    const qint64 pid = helperCore.pid();
    server->replyWith(startedReply(pid));
    runWithPump(startCore(), clock);
    ASSERT_TRUE(m.runningWithRoot());

    // The restarted helper no longer knows the core; the administrator prompt would be dismissed.
    server.reset();
    server = std::make_unique<FakeHelperServer>(helperSocket);
    // The helper is there but refuses, so the manager has to find another way. The core belongs to
    // the test user, which means that a plain signal will do.
    server->replyWith(
        QStringLiteral(R"({"success":false,"error":"Security: Process not started by the helper: %1"})")
            .arg(pid)
            .toUtf8());
    // pkexec ends with 126 when its prompt is dismissed. Should the manager ask after all, it gets
    // no rights and the call appears in pkexecLog.
    TempDir::writeFile(dir.filePath("pkexec-status"), "126");

    // The manager's wait for the core's end is on the manual clock: held until the core has
    // ended, so a slow exit (a sanitizer build on a busy machine) is not taken for a hang.
    runWithPump(m.stop("reason"), clock, 30s, [&] { return helperCore.isRunning(); });
    EXPECT_TRUE(helperCore.waitForExit(5s));
    // The fake core ends in an orderly way on SIGTERM; after a SIGKILL this would read CrashExit.
    EXPECT_EQ(helperCore.exitStatus(), QProcess::NormalExit) << "SIGTERM was enough";
    EXPECT_EQ(server->requestObjects().last(), QJsonObject({{"command", "stopKernel"}, {"pid", pid}}));
    EXPECT_TRUE(recordedCalls(pkexecLog).isEmpty()) << "no administrator prompt";
    EXPECT_TRUE(log.contains("<WARN> [Kernel] Helper stop failed, stopping the user's core directly"));
    EXPECT_FALSE(QFile::exists(pidFile));
    EXPECT_FALSE(m.runningWithRoot());
    EXPECT_FALSE(m.isRunning());
    clock.advance(10s);
    EXPECT_TRUE(notifications().isEmpty()) << "a requested stop is not an unexpected end";
}

TEST_F(HelperModeTest, AFailedHelperStartFallsBackAndItsMonitorCannotReportTheNewCore) {
    installFakecore();
    QProcess stranger; // the helper names a live process that is not a core
    stranger.start("sleep", {"60"});
    ASSERT_TRUE(stranger.waitForStarted());
    KernelManager& m = makeHelperManager();
    // The reply itself is a flawless success. Only a look at the process behind the PID can tell
    // that it is a sleep and not a core.
    server->replyWith(startedReply(stranger.processId()));

    runWithPump(startCore(), clock);
    EXPECT_TRUE(log.contains("<WARN> [Kernel] Helper failed, fallback to sudo"));
    ASSERT_TRUE(m.hasChildProcess());
    const auto pid = m.readPID();
    ASSERT_TRUE(pid);
    EXPECT_NE(*pid, stranger.processId());
    // kernelPID holds the PID of a core started by the helper. The fallback's core is a child of
    // this process, so this one is empty while the PID file names the child.
    EXPECT_EQ(m.kernelPID(), std::nullopt);
    EXPECT_FALSE(m.runningWithRoot());

    // Long past the failed attempt's monitor checks: the fallback's core is untouched.
    clock.advance(10s);
    EXPECT_TRUE(notifications().isEmpty());
    EXPECT_EQ(m.readPID(), pid);
    EXPECT_TRUE(m.hasChildProcess());
    // The manager was handed this PID and must not have sent it a signal when it gave up on the
    // helper.
    EXPECT_EQ(stranger.state(), QProcess::Running);
    stranger.kill();
    stranger.waitForFinished();
}

TEST_F(HelperModeTest, HelperRefusalsFallBackToTheUsersOwnStart) {
    struct Case {
        const char* name;
        QByteArray reply;
    };
    // The last three replies claim success without a usable PID: it is missing, 1 is init, and
    // kill() takes -1 as every process the caller may signal. Accepting such a number would turn a
    // later stop against the wrong processes.
    const Case cases[] = {
        {"refused", R"({"success":false,"error":"Security: Path not allowed: /x"})"},
        {"no pid", R"({"success":true,"message":"Kernel started"})"},
        {"pid 1", R"({"success":true,"message":"Kernel started","pid":1})"},
        {"pid -1", R"({"success":true,"message":"Kernel started","pid":-1})"},
    };
    installFakecore();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KernelManager& m = makeHelperManager();
        server->replyWith(c.reply);
        runWithPump(startCore(), clock);
        EXPECT_TRUE(m.hasChildProcess());
        EXPECT_FALSE(m.runningWithRoot());
        // Ends this round's core, since a recorded live core would make the next start fail as
        // already running.
        runWithPump(m.stop("reason"), clock);
    }
    // One entry for each of the four replies. The same number is expected again at the end, which
    // shows that the minimal start added none.
    EXPECT_EQ(log.matching("Helper failed, fallback to sudo").size(), 4);

    // The minimal start falls back without that entry.
    KernelManager& m = makeHelperManager();
    server->replyWith(cases[0].reply);
    runWithPump(m.startMinimal(core, socket, work, logs, std::nullopt, false, "reason"), clock);
    EXPECT_TRUE(m.hasChildProcess());
    EXPECT_EQ(log.matching("Helper failed, fallback to sudo").size(), 4);
}

using AdminScriptStartTest = CoreTest;

TEST_F(AdminScriptStartTest, TheCoreRunsAsTheUserThroughSetprivWithEveryPathQuoted) {
    // Folder names a shell would otherwise expand or split.
    const QString base = dir.filePath("it's $(touch pwned) `touch pwned2` a");
    // These folders lie below base, as do the configuration and the socket, so each of these paths
    // carries the quote, the spaces and both command substitutions.
    const QString work2 = base + "/work", logs2 = base + "/logs", core2 = base + "/core/mihomo";
    const QString config2 = work2 + "/config.yaml", socket2 = base + "/c.sock";
    QDir().mkpath(work2);
    // QFile::copy does not create folders, so mkpath has to come first.
    QFile::copy(config, config2);
    installFakecoreAt(core2);
    KernelManagerOptions opts = options();
    opts.validationWorkDirectory = work2;
    KernelManager& m = makeManager(async::SystemClock::instance(), opts);

    // The argument true asks for administrator rights. No helper is installed in this test, so the
    // way leads through pkexec.
    runTask(m.start(core2, config2, socket2, work2, logs2, true, "reason"), 30s);

    const QList<QStringList> prompts = recordedCalls(pkexecLog);
    ASSERT_EQ(prompts.size(), 1);
    EXPECT_EQ(prompts[0].mid(0, 2), QStringList({"/bin/sh", "-c"}));
    const QString script = prompts[0].mid(2).join('\n'); // one argument, whatever its lines
    // Only the opening quote is looked at here. That the quoting holds is shown by the paths
    // arriving whole in the setpriv call.
    EXPECT_TRUE(script.startsWith("cd '")) << script.toStdString();

    const QList<QStringList> setpriv = recordedCalls(setprivLog);
    ASSERT_EQ(setpriv.size(), 1);
    // pkexec runs the script as root, so setpriv has to go back to the user's own uid and gid. An
    // ordinary program run by a non-root user keeps capabilities over an exec only if they are
    // ambient, and an ambient capability must also be inheritable, hence the same three names in
    // both lists.
    const QStringList expectedHead = {
        QStringLiteral("--reuid=%1").arg(::getuid()),
        QStringLiteral("--regid=%1").arg(::getgid()),
        "--init-groups",
        "--inh-caps=+net_admin,+net_bind_service,+net_raw",
        "--ambient-caps=+net_admin,+net_bind_service,+net_raw",
        "--",
        "/bin/sh",
        "-c",
    };
    EXPECT_EQ(setpriv[0].mid(0, expectedHead.size()), expectedHead);
    // The + 1 skips the text of the inner script. What follows are its parameters: "sh" becomes
    // $0, the socket $1, the PID file $2, the log $3, and from $4 on comes the core with its
    // arguments. Handed over this way, the paths are data to the inner shell and not part of the
    // text it parses.
    EXPECT_EQ(setpriv[0].mid(expectedHead.size() + 1),
              QStringList({"sh", socket2, pidFile, logs2 + "/mihomo.log", core2, "-d", work2, "-ext-ctl-unix",
                           socket2, "-f", config2}));

    const auto pid = m.readPID();
    ASSERT_TRUE(pid);
    // The manager writes the bare number when it starts a child itself, so the newline tells which
    // of the two wrote the file.
    EXPECT_TRUE(TempDir::readFile(pidFile).endsWith('\n')) << "written by the script's echo";
    const QStringList coreArguments({core2, "-d", work2, "-ext-ctl-unix", socket2, "-f", config2});
    // The wrapper may not have handed over to the core yet, so its arguments are waited for.
    // Comparing once more prints both lists if they never became equal.
    EXPECT_TRUE(waitUntil([&] { return processArguments(*pid) == coreArguments; }));
    EXPECT_EQ(processArguments(*pid), coreArguments);
    EXPECT_TRUE(m.isRunning());
    EXPECT_FALSE(m.runningWithRoot()) << "it runs as the user, so a plain signal stops it";
    EXPECT_TRUE(waitUntil([&] { return TempDir::readFile(logs2 + "/mihomo.log").contains("RESTful API"); }));

    // A shell that expanded the folder name would have run touch and left pwned or pwned2 in its
    // current folder, so the whole temporary tree is searched for them.
    QDirIterator it(dir.path(), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        EXPECT_FALSE(path.endsWith("/pwned") || path.endsWith("/pwned2")) << path.toStdString();
    }

    runTask(m.stop("reason"), 20s);
    // The question is whether the PID still belongs to a core and not whether it exists, because a
    // number can outlive its process for a while or pass to another one.
    EXPECT_TRUE(waitUntil([&] { return !isCoreProcess(*pid, m.identity()); }));
    EXPECT_FALSE(QFile::exists(pidFile));
}

TEST_F(AdminScriptStartTest, ADismissedPromptFailsTheStart) {
    installFakecore();
    TempDir::writeFile(dir.filePath("pkexec-status"), "126");
    // The reference is not needed here, as startCore works on the manager that the fixture keeps.
    makeManager();
    try {
        runTask(startCore(true), 30s);
        ADD_FAILURE() << "the start succeeded";
    } catch (const SudoCommandError& e) {
        // Status 126 has to arrive as a cancellation with a text of its own. An exception of
        // another type would leave this try block and fail the test.
        EXPECT_EQ(e.errorCase(), SudoCommandError::Case::cancelled);
        EXPECT_EQ(e.text(), "Administrator authorisation was cancelled");
    }
    EXPECT_FALSE(QFile::exists(pidFile));
}
