/*
 * Drives HelperManager against a running helper process over a Unix socket, so both ends of the
 * protocol are checked together. Each test builds a RealHelper, prepares what the helper is to
 * find, calls start() and gives the client the same socket path. Requests are tasks that runTask
 * drives to their end within a time limit, and a refused one surfaces as a HelperError whose case
 * and text are compared. The helper's state, logs, tools and interfaces all lie in the test's
 * temporary folder.
 */
#include "common/helperproto/HelperProtocol.h"
#include "menubar/core/HelperError.h"
#include "menubar/core/HelperManager.h"

#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::core;
using namespace std::chrono_literals;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;

namespace {

// The project's own helper, run in a temporary folder (tests run as root, whom it serves).
struct RealHelper {
    // Declared first because socketPath is built from it. Members are destroyed in reverse order,
    // so the folder also outlasts the process object.
    TempDir dir;
    QProcess process;
    QString socketPath = dir.filePath("helper.sock");

    // Gives true once the helper has printed its start line, and false when ten seconds pass or
    // the process ends or fails to start before that. Tools and interfaces may be added before
    // this call, as they are plain files in the folder.
    bool start() {
        dir.redirectAppFolders(); // the client logs its failures
        for (const char* folder : {"state", "log", "tools", "data", "run", "sys/net"})
            QDir().mkpath(dir.filePath(folder));
        TempDir::writeFile(dir.filePath("users"), "");
        // Starts out empty and replaces the inherited environment, so the helper sees these
        // variables alone. PATH has to be set for the same reason.
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("TARNWICK_HELPER_SOCKET", socketPath);
        env.insert("TARNWICK_HELPER_STATE_DIR", dir.filePath("state"));
        env.insert("TARNWICK_HELPER_LOG_DIR", dir.filePath("log"));
        env.insert("TARNWICK_HELPER_USERS_FILE", dir.filePath("users"));
        env.insert("TARNWICK_HELPER_TOOLS_DIR", dir.filePath("tools"));
        env.insert("TARNWICK_HELPER_SYSFS_NET_DIR", dir.filePath("sys/net"));
        env.insert("TARNWICK_HELPER_USER_DATA_DIR", dir.filePath("data"));
        env.insert("TARNWICK_HELPER_USER_RUNTIME_DIR", dir.filePath("run"));
        process.setProcessEnvironment(env);
        // With both streams in one, the start line is found whichever of them it is written to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TARNWICK_HELPER_BINARY), {});
        QByteArray output;
        const QDeadlineTimer deadline(10000);
        while (!output.contains("Service started")) {
            // Each wait gets only what is left of the ten seconds, so many small outputs cannot
            // stretch the total.
            if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
                return false;
            // Collected over all reads, since the start line may arrive in pieces.
            output += process.readAll();
        }
        return true;
    }
    // A fake tool in the helper's tools folder.
    void writeTool(const QString& name, const QByteArray& script) {
        const QString path = dir.filePath("tools/" + name);
        TempDir::writeFile(path, script);
        // Without the execute bit the script could not be run as a program.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // A network interface that is up, as the helper finds it under /sys/class/net.
    void addInterface(const QString& name) {
        // Creates the interface's own folder on the way, which the operstate file below needs.
        QDir().mkpath(dir.filePath("sys/net/" + name + "/device"));
        TempDir::writeFile(dir.filePath("sys/net/" + name + "/operstate"), "up\n");
    }
    ~RealHelper() {
        // The destructor's body runs before the members go, so the helper has ended before its
        // folder is removed. Both calls do nothing for a process that was never started.
        process.kill();
        process.waitForFinished();
    }
};

// Returns the text of the failure. An empty string means the task succeeded, which then fails the
// caller's comparison with the text it expects.
QString commandFailure(QCoro::Task<QString> task) {
    try {
        runTask(std::move(task), 15s);
    } catch (const HelperError& e) {
        EXPECT_EQ(e.errorCase(), HelperError::Case::commandFailed);
        return e.text();
    }
    return {};
}

} // namespace

TEST(HelperInterop, TheHelperUnderstandsTheClientsRequests) {
    RealHelper helper;
    ASSERT_TRUE(helper.start());
    HelperManager client(QStringLiteral(TARNWICK_HELPER_BINARY), helper.socketPath);

    EXPECT_EQ(runTask(client.getVersion(), 15s), QString::fromUtf8(helperproto::kHelperVersion.data()));
    // A helper just started has no process 4242 of its own, so it must refuse. The client puts
    // "The command failed: " in front, and the rest is the helper's reason.
    EXPECT_EQ(commandFailure(client.stopKernel(4242)),
              "The command failed: Security: Process not started by the helper: 4242");
    try {
        runTask(client.startKernel("/usr/bin/true", {"-d", "/x"}, "/x", "/x/mihomo.log"), 15s);
        ADD_FAILURE() << "the helper started an untrusted core";
    } catch (const HelperError& e) {
        EXPECT_EQ(e.errorCase(), HelperError::Case::commandFailed);
        // Only the beginning is compared: the refusal must be a security one, whichever rule gave
        // it.
        EXPECT_TRUE(e.text().startsWith("The command failed: Security: ")) << e.text().toStdString();
    }
    EXPECT_EQ(runTask(client.flushDNSCache(), 15s), "DNS cache flushed");
}

TEST(HelperInterop, TheHelpersReasonForAFailureReachesTheAppsLog) {
    RealHelper helper; // its tools folder has no desktop tool
    ASSERT_TRUE(helper.start());
    HelperManager client(QStringLiteral(TARNWICK_HELPER_BINARY), helper.socketPath);
    tarnwick::test::LogCapture log;
    QJsonObject params;
    params.insert("enabled", true);
    try {
        runTask(client.sendCommand("setSystemProxy", params), 15s);
        ADD_FAILURE() << "the proxy was reported as set";
    } catch (const HelperError& e) {
        EXPECT_EQ(e.text(), "The command failed: Failed to get network services");
    }
    // Exactly one entry: none would mean the reason was lost on the way, two that one failure was
    // logged twice.
    EXPECT_EQ(log.matching("Failed to get network services").size(), 1)
        << log.entries().join('\n').toStdString();
    EXPECT_TRUE(log.matching("Unknown error").isEmpty());
}

TEST(HelperInterop, AToolStillRunningAtTheDeadlineIsStoppedAndReportedBeforeTheAppGivesUp) {
    RealHelper helper;
    const QString applied = helper.dir.filePath("applied");
    const QString setter = helper.dir.filePath("setter.pid");
    // Reading the servers answers at once; setting them takes longer than any request may.
    helper.writeTool("resolvectl", "#!/bin/sh\n"
                                   "if [ \"$1\" = dns ] && [ $# -ge 3 ]; then\n"
                                   "  echo $$ > '" +
                                       setter.toUtf8() +
                                       "'\n"
                                       "  sleep 30\n"
                                       "  echo \"$*\" >> '" +
                                       applied.toUtf8() +
                                       "'\n"
                                       "  exit 0\n"
                                       "fi\n"
                                       "echo \"Link 2 ($2): 192.0.2.53\"\n");
    helper.addInterface("eth0");
    ASSERT_TRUE(helper.start());
    HelperManager client(QStringLiteral(TARNWICK_HELPER_BINARY), helper.socketPath);

    try {
        runTask(client.setSystemDNS(true, "198.18.0.1"), 30s);
        ADD_FAILURE() << "the DNS change was reported as applied";
    } catch (const HelperError& e) {
        // The helper's own answer (a client giving up would be an invalid response).
        EXPECT_EQ(e.errorCase(), HelperError::Case::commandFailed) << e.text().toStdString();
        EXPECT_EQ(e.text(), "The command failed: Failed to set DNS on any service");
    }
    // The tool was stopped and reaped before the answer: it can never apply the change afterwards.
    const QByteArray pid = TempDir::readFile(setter).trimmed();
    // An empty pid would mean the slow branch never ran, and the two checks below would pass
    // without proving anything.
    ASSERT_FALSE(pid.isEmpty());
    // A killed process keeps its /proc entry until its parent has waited for it, so a missing
    // entry shows that it was reaped too.
    EXPECT_FALSE(QFile::exists("/proc/" + QString::fromLatin1(pid))) << "the setting tool still runs";
    EXPECT_FALSE(QFile::exists(applied));
}
