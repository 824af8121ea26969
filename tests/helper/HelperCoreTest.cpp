// startKernel and stopKernel with a compiled stand-in core that reports its user and capabilities.
#include "common/helperproto/HelperProtocol.h"
#include "tests/helper/HelperHarness.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace tarnwick::helper;
using namespace tarnwick::helper::test;
namespace fs = std::filesystem;

namespace {

// Sends startKernel and stopKernel requests to a running helper as an unprivileged user and checks
// the reply, the helper's log and what the core wrote to its own log. SetUp lays out the user's
// folders and core before the helper starts; start() sends what startRequest() builds and
// remembers the pid, and stop() asks for the end of that process. The core's log is the evidence
// for user, capabilities, folder and arguments, so tests wait for its "ready" line before relying
// on it. TearDown kills the remembered pids.
class HelperCoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also skips the test body. TearDown still runs, with an empty list of
        // pids.
        if (!HelperHarness::canSwitchUsers())
            GTEST_SKIP() << "needs root to act as another user";
        // One uid on each line; the test about foreign cores adds a second one later.
        helper.writeFile("users", "65534\n");
        // The user's data folder with its own core (root-owned, as a copy installed by root).
        helper.writeFile("home/.local/share/tarnwick/work/config.yaml", "mixed-port: 7890\n");
        // The placeholder brings the logs folder into being. The log is opened as the user, so the
        // folder has to exist and belong to them.
        helper.writeFile("home/.local/share/tarnwick/logs/.keep", "");
        fs::create_directories(helper.path("run/tarnwick"));
        helper.chownTree("home", kOtherUid, kOtherGid);
        helper.chownTree("run", kOtherUid, kOtherGid);
        // Created after the chown of "home", so the core and its folder stay root's. In the other
        // order the core would be handed to the user as well.
        fs::create_directories(helper.path("home/.local/share/tarnwick/core"));
        fs::copy_file(TARNWICK_HELPER_FAKE_CORE, userCore());
        ::chmod(userCore().c_str(), 0755);
        ASSERT_TRUE(helper.start());
    }

    void TearDown() override {
        // Cores that a failing test left running.
        for (pid_t pid : started)
            ::kill(pid, SIGKILL);
    }

    std::string data(const std::string& relative) const { return helper.userDataDir() + "/" + relative; }
    std::string userCore() const { return data("core/mihomo"); }
    std::string socketPath() const { return helper.runtimeDir() + "/tarnwick/tarnwick.sock"; }

    // Builds a request that passes all checks when given the user's core and a log in the data
    // folder. Tests that need another fault parse this text and replace one member, so that the
    // fault is the only reason for a refusal.
    std::string startRequest(const std::string& executable, const std::string& logFile) const {
        JsonValue request = JsonValue::object();
        request.set("command", "startKernel");
        request.set("executablePath", executable);
        request.set("arguments", JsonValue::Array{"-d", data("work"), "-ext-ctl-unix", socketPath(), "-f",
                                                  data("work/config.yaml")});
        request.set("workDirectory", data("work"));
        request.set("logFile", logFile);
        return toJson(request);
    }

    JsonValue start(const std::string& executable, const std::string& logFile) {
        JsonValue reply = helper.requestJsonAs(kOtherUid, kOtherGid, startRequest(executable, logFile));
        // A refused start has no pid in its reply, so nothing is remembered for it.
        if (auto pid = reply.integerMember("pid"))
            started.push_back(static_cast<pid_t>(*pid));
        return reply;
    }

    // Uid 0 is paired with gid 0 and other uids with kOtherGid. The pid is put in as a bare
    // number, so 1 or -1 can be sent too.
    JsonValue stop(std::int64_t pid, uid_t uid = kOtherUid) const {
        return helper.requestJsonAs(uid, uid == 0 ? 0 : kOtherGid,
                                    R"({"command":"stopKernel","pid":)" + std::to_string(pid) + "}");
    }

    HelperHarness helper;
    // Pids from replies to start(), kept so that a test that stops halfway leaves no core behind.
    std::vector<pid_t> started;
};

} // namespace

TEST_F(HelperCoreTest, TrustedCoreRunsAsTheUserWithNetworkCapabilities) {
    // A leftover socket of an earlier core is cleared first.
    {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socketPath().c_str());
        // Binding creates the socket file, and closing the descriptor does not remove it, which is
        // just how a core that died leaves its socket.
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::close(fd);
        // The test binds as root, so the file is given to the user to look like one left by their
        // own core.
        ASSERT_EQ(::lchown(socketPath().c_str(), kOtherUid, kOtherGid), 0);
    }

    const std::string log = data("logs/mihomo.log");
    const JsonValue reply = start(userCore(), log);
    ASSERT_EQ(reply.boolMember("success"), true) << toJson(reply);
    EXPECT_EQ(reply.stringMember("message"), "Kernel started");
    const auto pid = reply.integerMember("pid");
    ASSERT_TRUE(pid.has_value());
    // Values such as 0 or -1 would make the kill() calls further down address groups of processes,
    // and 1 is init.
    EXPECT_GT(*pid, 1);
    EXPECT_FALSE(helper.exists("run/tarnwick/tarnwick.sock"));

    // The core prints its report before "ready" and flushes both, so once this line is there the
    // whole report can be read.
    ASSERT_TRUE(waitForFileContaining(log, "ready\n"));
    const std::string output = helper.readFile("home/.local/share/tarnwick/logs/mihomo.log");
    // In the mask looked for next, bit 10 is 0x400, bit 12 is 0x1000 and bit 13 is 0x2000, which
    // add up to 0x3400.
    EXPECT_NE(output.find("uid=65534 gid=65534"), std::string::npos) << output;
    // CAP_NET_BIND_SERVICE (10), CAP_NET_ADMIN (12), CAP_NET_RAW (13) and nothing else.
    EXPECT_NE(output.find("capamb=0000000000003400"), std::string::npos) << output;
    EXPECT_NE(output.find("cwd=" + data("work")), std::string::npos) << output;
    // The core puts a space before each argument, hence the one after "args=". The search ends at
    // -f and leaves the configuration path out.
    EXPECT_NE(output.find("args= -d " + data("work") + " -ext-ctl-unix " + socketPath() + " -f "),
              std::string::npos);
    struct stat st {};
    // SetUp made the logs folder but no mihomo.log, so the owner of the file tells who created it.
    ASSERT_EQ(::stat(log.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOtherUid) << "the log is opened as the user";

    const std::string helperLog = helper.helperLog();
    EXPECT_NE(helperLog.find("<INFO> [Helper] Start kernel: " + userCore()), std::string::npos);
    EXPECT_NE(
        helperLog.find("<INFO> [Helper] Executable verified: User-provided kernel (no signature required)"),
        std::string::npos);
    EXPECT_NE(helperLog.find("<INFO> [Helper] Cleaned up old socket: " + socketPath()), std::string::npos);
    EXPECT_NE(helperLog.find("<INFO> [Helper] Kernel started PID: " + std::to_string(*pid)),
              std::string::npos);

    // The core leaves SIGTERM at its default here, so it ends on the polite request and the answer
    // is not "force stopped".
    EXPECT_EQ(toJson(stop(*pid)), R"({"success":true,"message":"Kernel stopped"})");
    // Signal 0 only asks whether the process exists. An ended child that nobody has waited for
    // still counts as existing, so this fails unless it was collected too.
    EXPECT_NE(::kill(static_cast<pid_t>(*pid), 0), 0) << "stopped and collected";
    EXPECT_NE(helper.helperLog().find("<INFO> [Helper] Stop kernel PID: " + std::to_string(*pid)),
              std::string::npos);
}

TEST_F(HelperCoreTest, CoreIgnoringTerminationIsForceStopped) {
    // Replaced before the start, because the core reads its configuration once, at the beginning.
    helper.writeFile("home/.local/share/tarnwick/work/config.yaml", "# ignore-term\n");
    const std::string log = data("logs/mihomo.log");
    const JsonValue reply = start(userCore(), log);
    const auto pid = reply.integerMember("pid");
    ASSERT_TRUE(pid.has_value()) << toJson(reply);
    // The core ignores SIGTERM before it prints "ready". A stop sent earlier could meet the
    // default action and end it the ordinary way.
    ASSERT_TRUE(waitForFileContaining(log, "ready\n"));
    EXPECT_EQ(toJson(stop(*pid)), R"({"success":true,"message":"Kernel force stopped"})");
    EXPECT_NE(helper.helperLog().find("<WARN> [Helper] Kernel not stopped, sending SIGKILL"),
              std::string::npos);
    // Stopping it again: it is gone.
    EXPECT_EQ(stop(*pid).boolMember("success"), false);
}

TEST_F(HelperCoreTest, SecondStartAppendsToTheSameLog) {
    const std::string log = data("logs/mihomo.log");
    const auto first = start(userCore(), log).integerMember("pid");
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(waitForFileContaining(log, "ready\n"));
    // Ended before the second start, so the output of the two runs cannot mix.
    stop(*first);
    const auto second = start(userCore(), log).integerMember("pid");
    ASSERT_TRUE(second.has_value());
    // A run prints "fake-core" first and "ready" last, so this sequence can only come from a
    // second run written behind the first. A truncated log would hold one run and never match.
    ASSERT_TRUE(waitForFileContaining(log, "ready\nfake-core"));
    stop(*second);
}

TEST_F(HelperCoreTest, RefusesWhatTheTrustRulesDoNotAllow) {
    // A root-owned core beside the prefix's lib folder that others may change.
    helper.writeFile("prefix/lib/tarnwick/mihomo", "#!/bin/sh\n", 0775);
    // The two log cases use the good core, so the log path is what gets refused. The climbing one,
    // data("../../x.log"), begins in the data folder but ends up at home/.local/x.log. In the
    // group case, mode 0775 gives the group write access to a file that root owns.
    const struct {
        const char* name;
        std::string executable;
        std::string logFile;
        std::string error;
    } cases[] = {
        {"outside the trusted places", "/usr/local/bin/mihomo", data("logs/mihomo.log"),
         "Security: Path not allowed: /usr/local/bin/mihomo"},
        {"bundled core writable by its group", helper.prefix() + "/lib/tarnwick/mihomo",
         data("logs/mihomo.log"),
         "Security: Path matched but kernel not trusted: writable by others than root"},
        {"user core that does not exist", helper.path("other/tarnwick/core/mihomo"), data("logs/mihomo.log"),
         "Security: User kernel not executable"},
        {"log outside the data folder", userCore(), helper.path("mihomo.log"),
         "Security: Log path not allowed: " + helper.path("mihomo.log")},
        {"log climbing out of the data folder", userCore(), data("../../x.log"),
         "Security: Log path not allowed: " + data("../../x.log")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Goes through start() although a refusal is expected: should a core start after all, its
        // pid is remembered and TearDown ends it.
        const JsonValue reply = start(c.executable, c.logFile);
        EXPECT_EQ(reply.boolMember("success"), false);
        EXPECT_EQ(reply.stringMember("error"), c.error);
    }
    // The helper's log carries the reason without the "Security: " that the reply puts in front.
    EXPECT_NE(helper.helperLog().find(
                  "<ERROR> [Helper] Executable rejected: Path not allowed: /usr/local/bin/mihomo"),
              std::string::npos);
}

TEST_F(HelperCoreTest, RootOwnedBundledCoreIsTrustedAndStillRunsAsTheUser) {
    fs::create_directories(helper.path("prefix/lib/tarnwick"));
    // Copied by the root test process, so the file is root's, and 0755 lets nobody else write to
    // it.
    fs::copy_file(TARNWICK_HELPER_FAKE_CORE, helper.path("prefix/lib/tarnwick/mihomo"));
    ::chmod(helper.path("prefix/lib/tarnwick/mihomo").c_str(), 0755);
    const std::string log = data("logs/mihomo.log");
    const JsonValue reply = start(helper.prefix() + "/lib/tarnwick/mihomo", log);
    ASSERT_EQ(reply.stringMember("message"), "Kernel started") << toJson(reply);
    ASSERT_TRUE(waitForFileContaining(log, "ready\n"));
    // Being trusted for its owner decides whether the core may start, not as whom it runs.
    EXPECT_NE(helper.readFile("home/.local/share/tarnwick/logs/mihomo.log").find("uid=65534"),
              std::string::npos);
    EXPECT_NE(helper.helperLog().find("Executable verified: Trusted kernel (owned by root)"),
              std::string::npos);
}

TEST_F(HelperCoreTest, UserCoreIsJudgedByTheFileItOpens) {
    fs::create_directories(helper.path("elsewhere/tarnwick/core"));
    // The link lies outside the data folder and its target inside, so the two ways of judging, by
    // name or by opened file, would give different answers.
    fs::create_symlink(userCore(), helper.path("elsewhere/tarnwick/core/mihomo"));
    // The path has the right ending, but the file it opens is the data folder's core: allowed.
    EXPECT_EQ(
        start(helper.path("elsewhere/tarnwick/core/mihomo"), data("logs/mihomo.log")).boolMember("success"),
        true);
    // A core of the right name outside the data folder is not.
    fs::create_directories(helper.path("other/tarnwick/core"));
    // The same binary under the same ending. What differs from the accepted core is the folder it
    // really lies in.
    fs::copy_file(TARNWICK_HELPER_FAKE_CORE, helper.path("other/tarnwick/core/mihomo"));
    const JsonValue reply = start(helper.path("other/tarnwick/core/mihomo"), data("logs/mihomo.log"));
    EXPECT_EQ(reply.stringMember("error"),
              "Security: User kernel outside the data folder: " + helper.path("other/tarnwick/core/mihomo"));
}

TEST_F(HelperCoreTest, ArgumentsMustHaveTheCoreShape) {
    // The paths given to -ext-ui and to the repeated -f lie in the data folder, so these cases
    // fail for the flag and for the repetition, not for a path.
    const struct {
        const char* name;
        JsonValue::Array arguments;
        std::string error;
    } cases[] = {
        {"unknown flag",
         {"-d", data("work"), "-ext-ui", data("ui")},
         "Security: Argument not allowed: -ext-ui"},
        {"config outside the user's folders",
         {"-f", "/etc/shadow"},
         "Security: Argument path not allowed: /etc/shadow"},
        {"flag without its path", {"-d"}, "Security: Argument without a path: -d"},
        {"flag twice", {"-f", data("a.yaml"), "-f", data("b.yaml")}, "Security: Argument repeated: -f"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an acceptable request and swaps the arguments alone, so executable, log and
        // work folder cannot be the cause.
        JsonValue request = parseJson(startRequest(userCore(), data("logs/mihomo.log")));
        request.set("arguments", JsonValue(c.arguments));
        EXPECT_EQ(helper.requestJsonAs(kOtherUid, kOtherGid, toJson(request)).stringMember("error"), c.error);
    }
}

TEST_F(HelperCoreTest, RootIsNeverTheCoreUser) {
    // Executable, log and arguments are the accepted ones; the refusal comes from the uid of the
    // requester.
    const JsonValue reply = helper.requestJsonAs(0, 0, startRequest(userCore(), data("logs/mihomo.log")));
    EXPECT_EQ(reply.stringMember("error"), "Security: Kernel must not run as root");
}

TEST_F(HelperCoreTest, StopsOnlyCoresItStartedForThatUser) {
    // A live process that the helper did not start. Were the stop carried out, the test itself
    // would be ended.
    const pid_t self = ::getpid();
    EXPECT_EQ(toJson(stop(self)),
              R"({"success":false,"error":"Security: Process not started by the helper: )" +
                  std::to_string(self) + "\"}");
    EXPECT_EQ(stop(1).stringMember("error"), "Security: Process not started by the helper: 1");
    // To kill(), -1 means all processes the sender may signal, so the number has to be turned down
    // before it is used as a target.
    EXPECT_EQ(stop(-1).stringMember("error"), "Security: Process not started by the helper: -1");
    EXPECT_EQ(::kill(self, 0), 0);

    const auto pid = start(userCore(), data("logs/mihomo.log")).integerMember("pid");
    ASSERT_TRUE(pid.has_value());
    // The second user is let in while the helper runs. Their refusal below is then about whose
    // core it is, not about being unknown.
    helper.writeFile("users", "65534\n65533\n");
    // The answer is the same as for a pid the helper never started, so it does not reveal that
    // another user's core has this number.
    EXPECT_EQ(
        helper.requestJsonAs(65533, 65533, R"({"command":"stopKernel","pid":)" + std::to_string(*pid) + "}")
            .stringMember("error"),
        "Security: Process not started by the helper: " + std::to_string(*pid));
    // Root may stop it.
    EXPECT_EQ(stop(*pid, 0).boolMember("success"), true);
}

TEST_F(HelperCoreTest, FailedLaunchIsReported) {
    // Work folder missing: entering it as the user fails before the core runs.
    JsonValue request = parseJson(startRequest(userCore(), data("logs/mihomo.log")));
    // The path is inside the data folder and passes the rules, so the failure arises only when the
    // folder is entered. The reply names both the system error and that step.
    request.set("workDirectory", data("missing"));
    EXPECT_EQ(helper.requestJsonAs(kOtherUid, kOtherGid, toJson(request)).stringMember("error"),
              "Failed to start: No such file or directory while entering the work directory");
}

TEST_F(HelperCoreTest, AFifoAsTheLogIsRefusedAtOnceAndHoldsUpNobody) {
    // An open that waited for a reader would last until the request's deadline, which never
    // ends early: "at once" is anything shorter.
    const auto held = std::chrono::milliseconds(tarnwick::helperproto::kRequestDeadlineMs);
    const std::string fifo = data("logs/fifo.log");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // With mode 0600 a FIFO left to root could not be opened by the user at all, and the refusal
    // would be for permission instead of file type.
    ASSERT_EQ(::chown(fifo.c_str(), kOtherUid, kOtherGid), 0);
    auto begun = std::chrono::steady_clock::now();
    // The name lies below the data folder and is a valid log path; only the opened file shows that
    // it is a FIFO.
    EXPECT_EQ(start(userCore(), fifo).stringMember("error"),
              "Security: Log file is not a regular file: " + fifo);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, held);

    // Someone else, root here, is served at once, commands included.
    begun = std::chrono::steady_clock::now();
    // Sent after the refused start, to show that no part of the helper is still waiting on the
    // FIFO.
    EXPECT_EQ(helper.requestJson(R"({"command":"getVersion"})").stringMember("version"), "1.2.8");
    EXPECT_EQ(helper.requestJson(R"({"command":"flushDNSCache"})").stringMember("message"),
              "DNS cache flushed");
    EXPECT_LT(std::chrono::steady_clock::now() - begun, held);
}

TEST_F(HelperCoreTest, PathsTheUserCannotReachTellNothing) {
    // A folder only root may enter: whether a file is there, or where a link in it leads, stays
    // unknown to the user; both answers are the same.
    fs::create_directories(helper.path("private/tarnwick/core"));
    ::chmod(helper.path("private").c_str(), 0700);
    fs::copy_file(TARNWICK_HELPER_FAKE_CORE, helper.path("private/tarnwick/core/mihomo"));
    // Only the folder is made, so the second path has no file while the first holds a real core.
    // Different answers would let the user tell the two apart.
    fs::create_directories(helper.path("private/gone/tarnwick/core"));
    for (const char* path : {"private/tarnwick/core/mihomo", "private/gone/tarnwick/core/mihomo"}) {
        SCOPED_TRACE(path);
        // Without the closed folder the first path would be reported as outside the data folder,
        // which would confirm that the file exists.
        EXPECT_EQ(start(helper.path(path), data("logs/mihomo.log")).stringMember("error"),
                  "Security: User kernel not executable");
    }
}
