/*
 * Runs the real helper program as a child process and sends it requests through HelperManager, so
 * that both ends of the socket protocol are tested against each other. RealHelper gives the
 * process a folder of its own and waits until it reports that it has started; only then may a
 * client connect. Refusals come back as HelperError, which the test compares by case and text.
 */
#include "common/helperproto/HelperProtocol.h"
#include "menubar/kernel/HelperError.h"
#include "menubar/kernel/HelperManager.h"

#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::kernel;
using namespace std::chrono_literals;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;

namespace {

// The project's own helper, run in a temporary folder (tests run as root, whom it serves).
struct RealHelper {
    // The order matters: socketPath is built from dir, and members are destroyed in reverse, so
    // the process object goes before its folder does.
    TempDir dir;
    QProcess process;
    QString socketPath = dir.filePath("helper.sock");

    bool start() {
        dir.redirectAppFolders(); // the client logs its failures
        for (const char* folder : {"state", "log", "tools", "data", "run"})
            QDir().mkpath(dir.filePath(folder));
        TempDir::writeFile(dir.filePath("users"), "");
        // Starts out empty, so the helper sees only the variables set below and nothing of the
        // test's own environment.
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("TARNWICK_HELPER_SOCKET", socketPath);
        env.insert("TARNWICK_HELPER_STATE_DIR", dir.filePath("state"));
        env.insert("TARNWICK_HELPER_LOG_DIR", dir.filePath("log"));
        env.insert("TARNWICK_HELPER_USERS_FILE", dir.filePath("users"));
        env.insert("TARNWICK_HELPER_TOOLS_DIR", dir.filePath("tools"));
        env.insert("TARNWICK_HELPER_USER_DATA_DIR", dir.filePath("data"));
        env.insert("TARNWICK_HELPER_USER_RUNTIME_DIR", dir.filePath("run"));
        process.setProcessEnvironment(env);
        // With both streams merged, the start message is found whichever one the helper writes it
        // to.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(QStringLiteral(TARNWICK_HELPER_BINARY), {});
        QByteArray output;
        const QDeadlineTimer deadline(10000);
        while (!output.contains("Service started")) {
            // Each wait gets only what is left of the ten seconds, so the limit holds for the
            // whole start. A helper that exits early also ends the wait with false.
            if (deadline.hasExpired() || !process.waitForReadyRead(int(deadline.remainingTime())))
                return false;
            // Output is collected because the message may arrive in pieces.
            output += process.readAll();
        }
        return true;
    }
    ~RealHelper() {
        process.kill();
        // Waits for the killed process to end, so that it no longer uses the folder when dir is
        // destroyed.
        process.waitForFinished();
    }
};

// Gives the text of the expected refusal. A task that succeeds gives an empty string, which fails
// the caller's comparison; other exceptions pass through.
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
    // The helper stops only processes it started itself, so a foreign process number is refused.
    EXPECT_EQ(commandFailure(client.stopKernel(4242)),
              "命令执行失败：Security: Process not started by the helper: 4242");
    try {
        runTask(client.startKernel("/usr/bin/true", {"-d", "/x"}, "/x", "/x/mihomo.log"), 15s);
        ADD_FAILURE() << "the helper started an untrusted core";
    } catch (const HelperError& e) {
        EXPECT_EQ(e.errorCase(), HelperError::Case::commandFailed);
        EXPECT_TRUE(e.text().startsWith("命令执行失败：Security: ")) << e.text().toStdString();
    }
    // A request that succeeds after two refusals shows that the helper goes on serving.
    EXPECT_EQ(runTask(client.flushDNSCache(), 15s), "DNS cache flushed");
}
