/*
 * Checks the client's side of the helper protocol against FakeHelperServer, which listens in the
 * fixture's temporary folder and answers with the bytes or in the mode a test chooses. A test sets
 * the answer first, then runs a HelperManager request through runTask or failureOf, and compares
 * the value, the HelperError or the requests the server recorded. The helper file is a mere
 * placeholder, whose presence makes the helper count as installed. The last two tests time
 * exchanges that get no answer, first through HelperManager and then through exchangeWithHelper
 * itself.
 */
#include "menubar/core/HelperManager.h"
#include "common/i18n/Localization.h"
#include "menubar/core/HelperError.h"
#include "menubar/core/HelperExchange.h"

#include "tests/menubar/core/FakeHelperServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::core;
using namespace std::chrono_literals;
using tarnwick::test::FakeHelperServer;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;

namespace {

// GoogleTest makes a new fixture for each test, so no helper file, socket or server is shared
// between them.
struct HelperManagerTest : ::testing::Test {
    TempDir dir;
    // Both members are only paths. The constructor writes the helper file, while the socket exists
    // only once a test creates a server on it.
    QString helperPath = dir.filePath("com.tarnwick.helper");
    QString socketPath = dir.filePath("helper.sock");

    HelperManagerTest() {
        dir.redirectAppFolders();
        TempDir::writeFile(helperPath, "#!/bin/sh\n");
    }

    // Runs a task that has to fail and hands back its HelperError for closer checks. If the task
    // succeeds, the test is marked as failed and a connectionFailed error is returned just to have
    // a value, so comparisons in the caller may fail as well. Exceptions of other types pass
    // through.
    template <typename T> HelperError failureOf(QCoro::Task<T> task, std::chrono::milliseconds limit = 20s) {
        try {
            runTask(std::move(task), limit);
        } catch (const HelperError& e) {
            return e;
        }
        ADD_FAILURE() << "no HelperError";
        return HelperError::connectionFailed();
    }
};

// Text that is not a JSON object gives an empty object instead of an error, so a slip in a literal
// shows up only as a failed comparison.
QJsonObject object(const char* json) {
    return QJsonDocument::fromJson(json).object();
}

} // namespace

// A path the socket address cannot hold fails the test that gave it, instead of running past the
// address and taking the whole program down.
TEST(FakeHelperServer, ASocketPathTooLongFailsTheTestCleanly) {
    // The path has 205 characters, while a Unix socket address on Linux has room for 108 bytes.
    // The macro passes only if the block raises exactly one non-fatal failure containing the given
    // text.
    EXPECT_NONFATAL_FAILURE({ FakeHelperServer server("/tmp/" + QString(200, QLatin1Char('x'))); },
                            "more than a Unix socket takes");
}

TEST_F(HelperManagerTest, EachTypedRequestCarriesItsCommandAndParametersAtTheTopLevel) {
    FakeHelperServer server(socketPath);
    // One reply serves all the requests below: getVersion takes the version from it, startKernel
    // the pid and the message, and the other typed requests the message.
    server.replyWith(R"({"success":true,"message":"done","version":"1.2.8","pid":4242})");
    HelperManager helper(helperPath, socketPath);

    EXPECT_EQ(runTask(helper.getVersion()), "1.2.8");
    const HelperStartResult started = runTask(
        helper.startKernel("/data/core/mihomo", {"-d", "/data/work"}, "/data/work", "/data/logs/mihomo.log"));
    EXPECT_EQ(started.pid, 4242);
    EXPECT_EQ(started.message, "done");
    EXPECT_EQ(runTask(helper.stopKernel(4242)), "done");
    EXPECT_EQ(runTask(helper.installUpdate("/tmp/new", "/opt/app", "tree-sha256-v1:00")), "done");
    EXPECT_EQ(runTask(helper.setSystemDNS(true, "198.18.0.1")), "done");
    EXPECT_EQ(runTask(helper.flushDNSCache()), "done");
    QJsonObject params;
    // A parameter named like the command must not replace it: the last expected request below
    // still says setSystemProxy, and "ignored" appears nowhere.
    params.insert("command", "ignored");
    params.insert("enabled", false);
    runTask(helper.sendCommand("setSystemProxy", params));

    // One entry for each of the seven calls, in the order they were made. QJsonObject compares
    // keys and values regardless of key order, so a missing, extra or nested field fails here, but
    // the exact bytes do not matter.
    const QList<QJsonObject> expected = {
        object(R"({"command":"getVersion"})"),
        object(
            R"({"command":"startKernel","executablePath":"/data/core/mihomo","arguments":["-d","/data/work"],)"
            R"("workDirectory":"/data/work","logFile":"/data/logs/mihomo.log"})"),
        object(R"({"command":"stopKernel","pid":4242})"),
        object(R"({"command":"installUpdate","sourcePath":"/tmp/new","targetPath":"/opt/app",)"
               R"("sourceDigest":"tree-sha256-v1:00"})"),
        object(R"({"command":"setSystemDNS","enabled":true,"dns":"198.18.0.1"})"),
        object(R"({"command":"flushDNSCache"})"),
        object(R"({"command":"setSystemProxy","enabled":false})"),
    };
    EXPECT_EQ(server.requestObjects(), expected);
    // Compact: one line, no blanks between tokens.
    EXPECT_EQ(server.requests().at(2), R"({"command":"stopKernel","pid":4242})");
}

TEST_F(HelperManagerTest, RepliesAreJudgedAsTheHelperMeantThem) {
    FakeHelperServer server(socketPath);
    HelperManager helper(helperPath, socketPath);

    // Server and client stay the same throughout. Each replyWith holds for the requests after it,
    // so it has to come before the request it is meant for.
    server.replyWith(R"({"success":false,"error":"Missing required parameters"})");
    HelperError e = failureOf(helper.sendCommand("startKernel"));
    EXPECT_EQ(e.errorCase(), HelperError::Case::commandFailed);
    EXPECT_EQ(e.text(), "The command failed: Missing required parameters");

    // setSystemProxy gives its reason under "message"; "error" comes first when both are there.
    server.replyWith(R"({"success":false,"message":"Failed to get network services"})");
    EXPECT_EQ(failureOf(helper.sendCommand("setSystemProxy")).text(),
              "The command failed: Failed to get network services");
    server.replyWith(R"({"success":false,"message":"m","error":"e"})");
    EXPECT_EQ(failureOf(helper.sendCommand("x")).text(), "The command failed: e");

    // A refusal without any reason still gets a text, with "Unknown error" in place of the reason.
    server.replyWith(R"({"success":false})");
    e = failureOf(helper.sendCommand("x"));
    EXPECT_EQ(e.text(), "The command failed: Unknown error");

    // Only the boolean false counts as a refusal. The string "no" does not, so the object is
    // handed back as it came.
    server.replyWith(R"({"success":"no"})");
    EXPECT_EQ(runTask(helper.sendCommand("x")), object(R"({"success":"no"})"));

    // An empty object is a valid answer to the general request, but getVersion needs a version in
    // it and fails without one.
    server.replyWith("{}");
    EXPECT_EQ(runTask(helper.sendCommand("getVersion")), QJsonObject());
    e = failureOf(helper.getVersion());
    EXPECT_EQ(e.errorCase(), HelperError::Case::invalidResponse);
    EXPECT_EQ(e.text(), i18n::localized("error.helper.invalid_response"));

    // The message has to be a string: the number 7 is not turned into "7", even though the helper
    // reported success.
    server.replyWith(R"({"success":true,"message":7})");
    EXPECT_EQ(failureOf(helper.flushDNSCache()).errorCase(), HelperError::Case::invalidResponse);

    // Valid JSON is not enough, as the top level must be an object.
    server.replyWith("[1,2]");
    EXPECT_EQ(failureOf(helper.sendCommand("x")).errorCase(), HelperError::Case::invalidResponse);
    server.replyWith("not json");
    EXPECT_EQ(failureOf(helper.sendCommand("x")).errorCase(), HelperError::Case::invalidResponse);
    // A helper that stopped (or restarted) before it answered is said as such.
    server.setMode(FakeHelperServer::Mode::CloseAtOnce);
    // The error case is the same as for an unreadable reply, so only the text tells the user that
    // the connection ended without one.
    e = failureOf(helper.sendCommand("x"));
    EXPECT_EQ(e.errorCase(), HelperError::Case::invalidResponse);
    EXPECT_EQ(e.text(), i18n::localized("error.helper.ended_without_answer"));
}

TEST_F(HelperManagerTest, AnAnswerSentBeforeTheRequestWasWrittenIsStillRead) {
    FakeHelperServer server(socketPath);
    server.replyWith(R"({"success":false,"error":"Permission denied"})");
    server.setMode(FakeHelperServer::Mode::AnswerUnread);
    HelperManager helper(helperPath, socketPath);
    // More than the socket takes at once, so the helper closes while the request is being written.
    QJsonObject params;
    params.insert("pad", QString(1 << 20, QLatin1Char('x')));
    // The write breaks off because the other side has closed, but the answer is already waiting to
    // be read. A client that gave up at the failed write would lose "Permission denied" and report
    // a broken connection instead.
    const HelperError e = failureOf(helper.sendCommand("getVersion", params));
    EXPECT_EQ(e.errorCase(), HelperError::Case::commandFailed);
    EXPECT_EQ(e.text(), "The command failed: Permission denied");
}

TEST_F(HelperManagerTest, TheStartedCoresPidIsUsedOnlyWhenItIsAWhole32BitNumber) {
    FakeHelperServer server(socketPath);
    HelperManager helper(helperPath, socketPath);
    struct Case {
        const char* name;
        QByteArray reply;
        qint32 pid;
    };
    // All five replies report success, so the start itself never fails; a pid that cannot be used
    // is given as 0. The fraction 1.5 is not cut to 1, the text "12" is not read as 12, and
    // 4294967296 is 2 to the power of 32, one more than 32 bits can hold.
    const Case cases[] = {
        {"absent", R"({"success":true,"message":"Kernel started"})", 0},
        {"number", R"({"success":true,"message":"Kernel started","pid":31337})", 31337},
        {"fraction", R"({"success":true,"message":"Kernel started","pid":1.5})", 0},
        {"beyond 32 bits", R"({"success":true,"message":"Kernel started","pid":4294967296})", 0},
        {"text", R"({"success":true,"message":"Kernel started","pid":"12"})", 0},
    };
    for (const Case& c : cases) {
        // Names the case in any failure message from this round.
        SCOPED_TRACE(c.name);
        server.replyWith(c.reply);
        EXPECT_EQ(runTask(helper.startKernel("/c", {}, "/w", "/l")).pid, c.pid);
    }
}

TEST_F(HelperManagerTest, AReplyInPiecesAndLongerThanOneReadIsReadWhole) {
    FakeHelperServer server(socketPath);
    const QString longMessage(10000, 'm');
    // toJson() indents by default, so the reply contains line breaks, and a client that took the
    // first one for the end would read only "{".
    server.replyWith(QJsonDocument(QJsonObject{{"success", true}, {"message", longMessage}}).toJson());
    // Ten thousand characters in pieces of seven bytes make more than 1,400 writes, so the client
    // has to go on reading until the reply is complete.
    server.setPieceSize(7);
    HelperManager helper(helperPath, socketPath);
    EXPECT_EQ(runTask(helper.flushDNSCache()), longMessage);
}

TEST_F(HelperManagerTest, MissingHelperOrSocketIsReportedWithoutConnecting) {
    // The server is listening while the first client runs, so that client could connect. The empty
    // request list below therefore shows that it stopped at the missing helper file.
    FakeHelperServer server(socketPath);
    server.replyWith(R"({"success":true,"version":"1"})");

    HelperManager notInstalled(dir.filePath("absent-helper"), socketPath);
    HelperError e = failureOf(notInstalled.getVersion());
    EXPECT_EQ(e.errorCase(), HelperError::Case::notInstalled);
    EXPECT_EQ(e.text(), "The helper service is not installed. Run the install script first.");
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(notInstalled.statusDescription(), i18n::localized("helper.status.not_installed"));
    EXPECT_EQ(HelperManager(helperPath, dir.filePath("absent.sock")).statusDescription(),
              i18n::localized("helper.status.not_running"));
    EXPECT_EQ(HelperManager(helperPath, socketPath).statusDescription(),
              i18n::localized("helper.status.running"));
    // This question answers with false where the other requests throw, so a caller needs no
    // handler for a helper that is absent.
    EXPECT_FALSE(runTask(notInstalled.isInstalledAndRunning()));

    // Here the helper file exists and the socket does not, which is a case of its own with its own
    // advice to the user.
    HelperManager notRunning(helperPath, dir.filePath("absent.sock"));
    e = failureOf(notRunning.stopKernel(5));
    EXPECT_EQ(e.errorCase(), HelperError::Case::notRunning);
    EXPECT_EQ(e.text(), "The helper service is not running. Check its systemd status.");
    EXPECT_FALSE(runTask(notRunning.isInstalledAndRunning()));

    HelperManager running(helperPath, socketPath);
    EXPECT_TRUE(runTask(running.isInstalledAndRunning()));
}

// A path that exists is enough to get past the not-running check, so the failure comes from
// connecting and has a separate case. The server in the inner block is destroyed before the plain
// file is written, which leaves nobody listening.
TEST_F(HelperManagerTest, ASocketFileWithoutAListenerIsAConnectionFailure) {
    { FakeHelperServer server(socketPath); }
    TempDir::writeFile(socketPath, ""); // a plain file where the socket should be
    HelperManager helper(helperPath, socketPath);
    const HelperError e = failureOf(helper.getVersion());
    EXPECT_EQ(e.errorCase(), HelperError::Case::connectionFailed);
    EXPECT_EQ(e.text(), "Cannot connect to the helper service");
}

TEST_F(HelperManagerTest, AHelperThatNeverAnswersTimesOutInsteadOfHoldingEveryLaterRequest) {
    FakeHelperServer server(socketPath);
    server.setMode(FakeHelperServer::Mode::NeverAnswer);
    // The exchange's deadline is a real one (a blocking poll on the worker): a short limit keeps
    // the test quick, and only its lower bound is timed, which the exchange never ends before.
    HelperManager helper(helperPath, socketPath, 300ms);
    QElapsedTimer elapsed;
    elapsed.start();
    // The 15 seconds limit the test and lie far above the 300 ms, so it is the exchange's own
    // deadline that ends the request.
    const HelperError e = failureOf(helper.getVersion(), 15s);
    EXPECT_EQ(e.errorCase(), HelperError::Case::invalidResponse);
    EXPECT_GE(elapsed.elapsed(), 300);
}

TEST_F(HelperManagerTest, AnExchangeThatTimesOutNeverEndsBeforeItsDeadline) {
    // A poll told the time left in whole milliseconds cut down would wake up to one early: many
    // short deadlines, each timed in nanoseconds, show none ends before it.
    const HelperEndpoint endpoint{helperPath, socketPath, 20ms};
    // At 20 ms each, the rounds take at least half a second together. With 19.6 ms left, for
    // example, a wait cut down to 19 would end 0.6 ms early, and how much is cut differs from
    // round to round.
    for (int round = 0; round < 25; ++round) {
        FakeHelperServer server(socketPath);
        server.setMode(FakeHelperServer::Mode::NeverAnswer);
        const auto started = std::chrono::steady_clock::now();
        try {
            // Called directly and not through HelperManager: the time a task needs to be scheduled
            // and resumed would be added to the measurement and could hide an early end.
            exchangeWithHelper(endpoint, object(R"({"command":"getVersion"})"));
            ADD_FAILURE() << "an answer from a helper that never answers";
        } catch (const HelperError& e) {
            EXPECT_EQ(e.errorCase(), HelperError::Case::invalidResponse);
        }
        const auto took = std::chrono::steady_clock::now() - started;
        // Stops at the first early round, and the message gives the shortfall in nanoseconds.
        ASSERT_GE(took, endpoint.timeout)
            << "round " << round << " ended " << std::chrono::nanoseconds(endpoint.timeout - took).count()
            << " ns early";
    }
}
