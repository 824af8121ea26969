// The helper binary on its socket: request format, dispatch, bounded reads, peer check, log.
#include "common/helperproto/HelperProtocol.h"
#include "tests/helper/HelperHarness.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick::helper;
using namespace tarnwick::helper::test;

namespace {

// Gives each test a helper of its own with default settings. Tests that must prepare files before
// the start use a bare HelperHarness instead.
class HelperProtocolTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(helper.start()); }
    HelperHarness helper;
};

struct ReplyCase {
    const char* name;
    const char* request;
    const char* expected; // the whole reply, compared as JSON
};

} // namespace

TEST_F(HelperProtocolTest, AnswersEachRequestShapeWithItsReply) {
    // The cases move from the outside in: text that is not a JSON object with a text command, then
    // an unknown command, then a known one with a missing or mistyped parameter. The pid
    // 3000000000 is a valid JSON number but exceeds 2147483647, the largest signed 32-bit value.
    const ReplyCase cases[] = {
        {"version, extra member ignored", R"({"command":"getVersion","x":1})",
         R"({"success":true,"version":"1.2.8"})"},
        {"top-level array", "[1]", R"({"success":false,"error":"Invalid request format"})"},
        {"command not a string", R"({"command":5})", R"({"success":false,"error":"Invalid request format"})"},
        {"no command", R"({"enabled":true})", R"({"success":false,"error":"Invalid request format"})"},
        {"not JSON", "hello", R"({"success":false,"error":"Invalid request format"})"},
        {"bare number", "5", R"({"success":false,"error":"Invalid request format"})"},
        {"trailing data", R"({"command":"getVersion"} x)",
         R"({"success":false,"error":"Invalid request format"})"},
        {"invalid UTF-8", "{\"command\":\"get\xff\"}",
         R"({"success":false,"error":"Invalid request format"})"},
        {"other letter case", R"({"command":"getversion"})",
         R"({"success":false,"error":"Unknown command: getversion"})"},
        {"proxy without enabled", R"({"command":"setSystemProxy"})",
         R"({"success":false,"error":"Missing 'enabled' parameter"})"},
        {"dns with text enabled", R"({"command":"setSystemDNS","enabled":"true"})",
         R"({"success":false,"error":"Missing 'enabled' parameter"})"},
        {"pid as text", R"({"command":"stopKernel","pid":"12"})",
         R"({"success":false,"error":"Missing 'pid' parameter"})"},
        {"pid beyond 32 bits", R"({"command":"stopKernel","pid":3000000000})",
         R"({"success":false,"error":"Missing 'pid' parameter"})"},
        {"pid as fraction", R"({"command":"stopKernel","pid":12.5})",
         R"({"success":false,"error":"Missing 'pid' parameter"})"},
        {"start without arguments",
         R"({"command":"startKernel","executablePath":"/x","workDirectory":"/","logFile":"/l"})",
         R"({"success":false,"error":"Missing required parameters"})"},
        {"start with non-text argument",
         R"({"command":"startKernel","executablePath":"/x","arguments":[1],"workDirectory":"/","logFile":"/l"})",
         R"({"success":false,"error":"Missing required parameters"})"},
        {"update without target", R"({"command":"installUpdate","sourcePath":"/x"})",
         R"({"success":false,"error":"Missing required parameters"})"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides go through the same parser and writer, so spacing in the expected text does
        // not matter.
        EXPECT_EQ(toJson(helper.requestJson(c.request)), toJson(parseJson(c.expected)));
    }
}

TEST_F(HelperProtocolTest, ConnectionClosedWithoutDataGetsNoReplyAndNoLogLine) {
    // The log grows by appending, so the length taken here later marks where the new lines begin.
    const std::string logBefore = helper.helperLog();
    const int fd = helper.connectRaw();
    ASSERT_GE(fd, 0);
    ::shutdown(fd, SHUT_WR);
    EXPECT_EQ(readAll(fd), "");
    ::close(fd);
    // The helper is free again and the silent connection left nothing in the log.
    EXPECT_EQ(helper.requestJson(R"({"command":"getVersion"})").stringMember("version"), "1.2.8");
    const std::string logAfter = helper.helperLog();
    ASSERT_GE(logAfter.size(), logBefore.size());
    const std::string added = logAfter.substr(logBefore.size());
    // One line in total: the later getVersion accounts for it, leaving no room for a line about
    // the silent connection.
    EXPECT_EQ(std::count(added.begin(), added.end(), '\n'), 1)
        << "only the later command was logged: " << added;
    EXPECT_NE(added.find("Command: getVersion"), std::string::npos);
}

TEST_F(HelperProtocolTest, RequestSplitAcrossWritesIsReadWhole) {
    const int fd = helper.connectRaw();
    ASSERT_GE(fd, 0);
    // The cut falls inside the text "getVersion", so the first part is not valid JSON on its own.
    // The pad member holds unbalanced brackets inside a string, which would mislead a reader that
    // finds the end of a request by counting brackets without regard to strings.
    const std::string first = R"({"command":"get)";
    const std::string second = R"(Version","pad":"}{]"})";
    ASSERT_EQ(::send(fd, first.data(), first.size(), MSG_NOSIGNAL), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(::send(fd, second.data(), second.size(), MSG_NOSIGNAL), static_cast<ssize_t>(second.size()));
    const std::string reply = readAll(fd);
    ::close(fd);
    EXPECT_EQ(reply, R"({"success":true,"version":"1.2.8"})");
}

TEST_F(HelperProtocolTest, RequestAboveTheSizeLimitIsRefused) {
    // 70 * 1024 = 71680 bytes of padding exceed the limit of 65536, while the 20480 bytes further
    // down stay within it.
    const std::string request = R"({"command":"getVersion","pad":")" + std::string(70 * 1024, 'x') + "\"}";
    EXPECT_EQ(helper.requestJson(request).stringMember("error"), "Invalid request format");
    // Well above the old 4096-byte read, but within the limit, is served.
    const std::string large = R"({"command":"getVersion","pad":")" + std::string(20 * 1024, 'x') + "\"}";
    EXPECT_EQ(helper.requestJson(large).stringMember("version"), "1.2.8");
}

// Closing a Unix socket with unread data can make the peer's send fail or its read end in a reset.
// The client gets its reply only if the helper takes in the rest of the request before closing.
TEST_F(HelperProtocolTest, AClientStillWritingAnOversizedRequestGetsTheReplyNotAReset) {
    const int fd = helper.connectRaw();
    ASSERT_GE(fd, 0);
    // A small send buffer: most of the request is still unsent when the helper stops reading.
    const int small = 4096;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
    const std::string request = R"({"command":"getVersion","pad":")" + std::string(200 * 1024, 'a') + "\"}";
    std::string_view rest = request;
    int sendError = 0;
    // send may accept just a part, so the loop drops what was taken and goes on. MSG_NOSIGNAL
    // turns a closed peer into an error code rather than a SIGPIPE that would end the test
    // program.
    while (!rest.empty()) {
        const ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            sendError = errno;
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    EXPECT_EQ(sendError, 0) << std::strerror(sendError);
    const std::string reply = readAll(fd);
    ::close(fd);
    EXPECT_EQ(reply, R"({"success":false,"error":"Invalid request format"})");
    EXPECT_NE(helper.helperLog().find("Request larger than 65536 bytes"), std::string::npos);
}

TEST_F(HelperProtocolTest, SilentClientIsCutOffAndTheNextOneServed) {
    const int silent = helper.connectRaw();
    ASSERT_GE(silent, 0);
    // An opening brace alone is an unfinished object, so the helper has reason to wait for more
    // until its limit passes.
    ASSERT_EQ(::send(silent, "{", 1, MSG_NOSIGNAL), 1);
    // This one waits behind the silent client, which the helper drops after its 5 s limit.
    std::string second;
    // The request blocks until its reply, so it needs a thread of its own while this one reads
    // from the silent connection.
    std::thread next([&] { second = helper.request(R"({"command":"getVersion"})"); });
    EXPECT_EQ(readAll(silent), R"({"success":false,"error":"Invalid request format"})");
    ::close(silent);
    // The thread writes to second, so it may be read only after the join.
    next.join();
    EXPECT_EQ(second, R"({"success":true,"version":"1.2.8"})");
}

TEST_F(HelperProtocolTest, PrintsBannerAndListensOnAnOpenSocket) {
    const std::string banner =
        std::string(36, '=') + "\n  Tarnwick Helper v1.2.8\n" + std::string(36, '=') + "\n";
    // Compared from the first byte: nothing, not even a log line, may be printed ahead of the
    // banner.
    EXPECT_EQ(helper.startupOutput().substr(0, banner.size()), banner);
    struct stat st {};
    ASSERT_EQ(::stat(helper.socketPath().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // Everyone may connect; the peer check decides who is served.
    EXPECT_EQ(st.st_mode & 07777, 0666u);
}

TEST_F(HelperProtocolTest, LogsEachCommandInTheSharedLineFormat) {
    helper.request(R"({"command":"getVersion"})");
    const std::string log = helper.helperLog();
    // The leading (^|\n) ties the time stamp to the start of a line, so a match in the middle of
    // another entry does not count.
    const std::regex line(
        R"((^|\n)\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} <INFO> \[Helper\] Command: getVersion\n)");
    EXPECT_TRUE(std::regex_search(log, line)) << log;
    EXPECT_NE(log.find("<INFO> [Helper] Service starting\n"), std::string::npos);
    EXPECT_NE(log.find("<INFO> [Helper] Service started: " + helper.socketPath() + "\n"), std::string::npos);
}

TEST_F(HelperProtocolTest, ControlCharactersOfACommandStayOnOneLogLine) {
    // In the raw string, \n stays a JSON escape, which becomes a real line feed once the helper
    // has parsed the command. Written out as it is, it would start a second line that looks like a
    // genuine entry.
    helper.request(R"({"command":"x\n2025-01-01 00:00:00.000 <INFO> [Helper] forged"})");
    const std::string log = helper.helperLog();
    // The line feed has to appear as the four characters \x0a: the first check finds them, the
    // second makes sure no line begins with the forged text.
    EXPECT_NE(log.find("Command: x\\x0a2025-01-01"), std::string::npos);
    EXPECT_EQ(log.find("\n2025-01-01 00:00:00.000 <INFO> [Helper] forged"), std::string::npos);
}

TEST(HelperStartTest, ReplacesAStaleSocketFile) {
    HelperHarness helper;
    // bind fails when something already exists at the path, so the helper has to remove this file
    // before it can listen.
    helper.writeFile("helper.sock", "left over");
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helper.requestJson(R"({"command":"getVersion"})").stringMember("version"), "1.2.8");
}

TEST(HelperStartTest, RotatesAnOversizedLogOnTheFirstEntry) {
    HelperHarness helper;
    // One byte above the 5 MiB threshold, 5242881 in all. The filler '#' does not occur in the
    // entries expected at the start, so finding one would mean old content was kept.
    helper.writeFile("log/helper.log", std::string(5 * 1024 * 1024 + 1, '#'));
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helper.readFile("log/helper.log.old").size(), 5u * 1024 * 1024 + 1);
    EXPECT_EQ(helper.helperLog().find('#'), std::string::npos);
}

// Runs the binary directly because start() would report a helper that never listens as a test
// failure, while here that is the expected outcome. The harness just supplies the folders.
TEST(HelperStartTest, ExitsWithStatusOneWhenTheSocketCannotBeBound) {
    HelperHarness helper;
    QProcess process;
    QProcessEnvironment env;
    // The parent folder does not exist, and bind does not create folders, so it fails for root
    // too.
    env.insert("TARNWICK_HELPER_SOCKET", QString::fromStdString(helper.path("missing/folder/helper.sock")));
    env.insert("TARNWICK_HELPER_LOG_DIR", QString::fromStdString(helper.path("log")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TARNWICK_HELPER_BINARY), {});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 1);
    EXPECT_NE(helper.helperLog().find("<ERROR> [Helper] Failed to bind socket"), std::string::npos);
}

// Leaves the start to each test, since most write the users file first. The skip in SetUp also
// keeps the test body from running without root.
class HelperPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!HelperHarness::canSwitchUsers())
            GTEST_SKIP() << "needs root to act as another user";
    }
    HelperHarness helper;
};

TEST_F(HelperPeerTest, UnlistedUserIsDeniedAndNothingRuns) {
    helper.writeFile("users", "# allowed users\n1234\n");
    // The fake tool adds a line to calls.log when it is run, so an empty list later shows that it
    // was not.
    helper.writeTool("resolvectl", "#!/bin/sh\necho \"resolvectl $*\" >> " + helper.callsLog() + "\n");
    helper.writeFile("sys/net/eth0/operstate", "up\n");
    ASSERT_TRUE(helper.start());

    const JsonValue reply = helper.requestJsonAs(
        kOtherUid, kOtherGid, R"({"command":"setSystemDNS","enabled":true,"dns":"198.18.0.1"})");
    EXPECT_EQ(toJson(reply), R"({"success":false,"error":"Permission denied"})");
    EXPECT_TRUE(helper.toolCalls().empty());
    EXPECT_FALSE(helper.exists("state/saved_dns.json"));
    EXPECT_NE(helper.helperLog().find("<WARN> [Helper] Permission denied for uid 65534"), std::string::npos);
    // The refusal comes before the command is logged: the log names the uid but not what it asked
    // for.
    EXPECT_EQ(helper.helperLog().find("Command: setSystemDNS"), std::string::npos);
}

TEST_F(HelperPeerTest, ListedUserIsServed) {
    // The uid stands on the second line, so reading just the first would fail this test.
    helper.writeFile("users", "1234\n65534\n");
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(
        helper.requestJsonAs(kOtherUid, kOtherGid, R"({"command":"getVersion"})").stringMember("version"),
        "1.2.8");
}

// The same helper process refuses and then serves the same uid, with no restart or signal between
// the two requests.
TEST_F(HelperPeerTest, UsersFileIsReadForEveryConnection) {
    ASSERT_TRUE(helper.start());
    EXPECT_EQ(helper.requestJsonAs(kOtherUid, kOtherGid, R"({"command":"getVersion"})").stringMember("error"),
              "Permission denied");
    helper.writeFile("users", "65534\n");
    EXPECT_EQ(
        helper.requestJsonAs(kOtherUid, kOtherGid, R"({"command":"getVersion"})").stringMember("version"),
        "1.2.8");
}

namespace {

// The helper's read limit, which never ends early: a helper that served the other connections
// first would wait a whole one for a silent peer before it could answer.
constexpr auto kPromptly = std::chrono::milliseconds(tarnwick::helperproto::kRequestTimeoutMs);

void sendText(int fd, std::string_view text) {
    // A refused peer may already be closed; its reply is still there to read.
    (void)::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
}

// The time getVersion takes for root while other connections are open.
std::chrono::steady_clock::duration timeRootVersion(const HelperHarness& helper, std::string& version) {
    const auto started = std::chrono::steady_clock::now();
    // A reply without a version becomes an empty string, so the caller's comparison fails instead
    // of this line throwing.
    version = helper.requestJson(R"({"command":"getVersion"})").stringMember("version").value_or("");
    return std::chrono::steady_clock::now() - started;
}

} // namespace

// Two peers send nothing and one sends half a request. Refusal depends on the uid alone, so the
// helper need not wait for their data, and root is answered while they are still connected.
TEST_F(HelperPeerTest, UnlistedPeersAreRefusedAtOnceWithoutDelayingAnyone) {
    helper.writeFile("users", "1234\n");
    ASSERT_TRUE(helper.start());
    const int silent1 = helper.connectAs(kOtherUid, kOtherGid);
    const int silent2 = helper.connectAs(kOtherUid, kOtherGid);
    const int slow = helper.connectAs(kOtherUid, kOtherGid);
    ASSERT_TRUE(silent1 >= 0 && silent2 >= 0 && slow >= 0);
    sendText(slow, R"({"comm)");

    std::string version;
    EXPECT_LT(timeRootVersion(helper, version), kPromptly);
    EXPECT_EQ(version, "1.2.8");
    sendText(slow, R"(and":"getVersion"})");
    // The refusals were sent earlier and wait in the socket buffers. Reading with the short limit
    // shows that they did not depend on the helper's read time-out.
    for (const int fd : {silent1, silent2, slow}) {
        EXPECT_EQ(readAll(fd, kPromptly), R"({"success":false,"error":"Permission denied"})");
        ::close(fd);
    }
    EXPECT_NE(helper.helperLog().find("<WARN> [Helper] Permission denied for uid 65534"), std::string::npos);
}

TEST_F(HelperPeerTest, ListedPeersWaitOnlyForThemselvesAndKeepFewConnectionsOpen) {
    helper.writeFile("users", "65534\n");
    ASSERT_TRUE(helper.start());
    // The first two connections stay silent and the third sends half a request, so three are
    // pending when root asks.
    std::vector<int> open;
    for (int i = 0; i < 3; ++i)
        open.push_back(helper.connectAs(kOtherUid, kOtherGid));
    ASSERT_TRUE(std::all_of(open.begin(), open.end(), [](int fd) { return fd >= 0; }));
    const int slow = open[2];
    sendText(slow, R"({"comm)");

    std::string version;
    EXPECT_LT(timeRootVersion(helper, version), kPromptly);
    EXPECT_EQ(version, "1.2.8");

    // A fourth connection of that user is still taken; a fifth is refused at once.
    open.push_back(helper.connectAs(kOtherUid, kOtherGid));
    // The fifth connection of this uid. connectAs still succeeds, because the refusal arrives as a
    // reply on an open connection and not as a failed connect.
    const int extra = helper.connectAs(kOtherUid, kOtherGid);
    ASSERT_GE(extra, 0);
    EXPECT_EQ(readAll(extra, kPromptly), R"({"success":false,"error":"Too many open connections"})");
    ::close(extra);

    // The slow writer is served once its request is whole.
    sendText(slow, R"(and":"getVersion"})");
    EXPECT_EQ(readAll(slow, kPromptly), R"({"success":true,"version":"1.2.8"})");
    for (const int fd : open)
        ::close(fd);
}

// Two refused requests follow each change to the file, and the reason has to appear once. The log
// runs on through the cases, so their texts must differ, or an earlier entry would be counted
// again.
TEST_F(HelperPeerTest, WhyTheUsersFileRefusesIsLoggedOncePerChange) {
    ASSERT_TRUE(helper.start());
    const std::string users = helper.path("users");
    const std::string unusable = "<WARN> [Helper] Users file unusable, only root is served: " + users;
    // The order matters: the third case removes the file the second one wrote, and the last can
    // make its folder only because the path is then free.
    const struct {
        const char* name;
        std::function<void()> make;
        std::string reason;
    } cases[] = {
        {"comment after a uid", [&] { helper.writeFile("users", "1002 # alice\n65533\n"); },
         "<WARN> [Helper] Users file " + users + ": ignored line \"1002 # alice\""},
        // Caught half-written: "65534" may be the start of "655341".
        {"last line without its line feed", [&] { helper.writeFile("users", "1002\n65534"); },
         "<WARN> [Helper] Users file " + users +
             ": ignored last line \"65534\" (it does not end with a line feed)\n"},
        {"missing", [&] { ::unlink(users.c_str()); }, unusable + ": No such file or directory\n"},
        {"a folder", [&] { ::mkdir(users.c_str(), 0755); }, unusable + ": not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        // The second request meets an unchanged file, so it must be refused without logging the
        // reason again.
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(helper.requestJsonAs(kOtherUid, kOtherGid, R"({"command":"getVersion"})")
                          .stringMember("error"),
                      "Permission denied");
        const std::string log = helper.helperLog();
        std::size_t count = 0;
        // Each search resumes one character after the last match, so repeated entries are counted
        // separately.
        for (auto at = log.find(c.reason); at != std::string::npos; at = log.find(c.reason, at + 1))
            ++count;
        EXPECT_EQ(count, 1u) << log;
    }
}

TEST_F(HelperPeerTest, AFloodOfRefusedConnectionsAddsOneLogLine) {
    helper.writeFile("users", "1234\n");
    ASSERT_TRUE(helper.start());
    // Puts a served command into the log before the flood, so that the last check can tell whether
    // its entry survived.
    EXPECT_EQ(helper.requestJson(R"({"command":"flushDNSCache"})").boolMember("success"), true);
    // Reads the log again on each call, so the two results can be subtracted to give the lines
    // added in between.
    const auto lines = [&] {
        const std::string log = helper.helperLog();
        return std::count(log.begin(), log.end(), '\n');
    };
    const auto before = lines();

    EXPECT_EQ(helper.requestAs(kOtherUid, kOtherGid, R"({"command":"getVersion"})", {}, 1000),
              R"({"success":false,"error":"Permission denied"})");
    // A thousand refusals may add three lines at most; one line for each would add a thousand. The
    // small margin allows for an entry besides the refusal itself.
    EXPECT_LE(lines() - before, 3);
    const std::string log = helper.helperLog();
    EXPECT_NE(log.find("<WARN> [Helper] Permission denied for uid 65534 (pid "), std::string::npos) << log;
    // The record of what was done stays.
    EXPECT_NE(log.find("<INFO> [Helper] Command: flushDNSCache"), std::string::npos);
}
