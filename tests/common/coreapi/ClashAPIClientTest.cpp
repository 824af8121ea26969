// The control-API client's exchange under each app's settings, against a scripted socket server.
#include "common/coreapi/ClashAPIClient.h"
#include "common/coreapi/ClashAPIError.h"
#include "dashboard/api/Transport.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/foundation/Logger.h"
#include "tests/common/coreapi/ClientConfigurations.h"
#include "tests/support/ScriptedSocketServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using namespace tarnwick::api;
using tarnwick::test::replyWith;
using tarnwick::test::runTask;
using tarnwick::test::ScriptedSocketServer;
using namespace std::chrono_literals;

namespace {

using Ending = ScriptedSocketServer::Ending;
using Segment = ScriptedSocketServer::Segment;
using Script = ScriptedSocketServer::Script;

// Fixture for the tests that run under both apps' settings; GetParam() is the configuration of the
// current run. Each test has its own temporary directory and socket path, so servers of different
// tests do not meet.
class ClashAPIClientTest : public ::testing::TestWithParam<test::ClientConfiguration> {
protected:
    // App folders point into this test's directory and earlier captured lines are dropped, so a
    // log check cannot match a line left by the test before.
    void SetUp() override {
        dir.redirectAppFolders();
        test::clearCapturedLines();
    }

    ClientSettings settings(const QString& path, const QString& secret = {}) const {
        return GetParam().settings(path, secret);
    }

    // The 15-second bound turns a request that never finishes into a test failure. It must stay
    // longer than the client's own timeout where a test waits for that one.
    QByteArray get(ClashAPIClient& client, const QString& path) {
        return runTask(client.request(QStringLiteral("GET"), path), 15s);
    }

    // Runs one request and returns its error (the test fails when it succeeds).
    ClashAPIError expectFailure(QCoro::Task<QByteArray> task) {
        try {
            runTask(std::move(task), 15s);
        } catch (const ClashAPIError& e) {
            return e;
        }
        ADD_FAILURE() << "the request succeeded";
        // ADD_FAILURE records the failure but does not leave the function, so the caller still
        // needs some error to inspect.
        return ClashAPIError::decodingError();
    }

    // Must stay above socketPath: members are initialised in the order of declaration, and the
    // path is built from this directory.
    test::TempDir dir;
    QString socketPath = dir.filePath("core.sock");
};

// Announces the exact body size, so the client can tell where the reply ends without waiting for
// the connection to close.
QByteArray okReply(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// Peer lookup that names uid 4242 for whatever descriptor it gets. A server started by the test
// runs as the test's own user, so a foreign one has to be pretended.
std::optional<uid_t> foreignPeer(int) {
    return 4242;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(BothApps, ClashAPIClientTest, ::testing::ValuesIn(test::bothConfigurations()),
                         test::ConfigurationName());

// Compares the request byte for byte, header order included. An Authorization line is expected
// only with a secret, and Content-Length counts the body's bytes: {"name":"DIRECT"} is 17.
TEST_P(ClashAPIClientTest, ExactRequestBytes) {
    struct Case {
        const char* name;
        QString secret;
        QString method;
        QString path;
        // No body and an empty body are different requests: nullopt sends no Content-Length at
        // all, an empty array sends Content-Length: 0.
        std::optional<QByteArray> body;
        std::optional<QList<QueryItem>> query;
        QByteArray expected;
    };
    const Case cases[] = {
        {"GET without secret or body", "", "GET", "/version", std::nullopt, std::nullopt,
         "GET /version HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: "
         "application/json\r\n\r\n"},
        {"PUT with secret and body", "s3cret", "PUT", "/proxies/GLOBAL", QByteArray(R"({"name":"DIRECT"})"),
         std::nullopt,
         "PUT /proxies/GLOBAL HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: "
         "application/json\r\n"
         "Authorization: Bearer s3cret\r\nContent-Length: 17\r\n\r\n{\"name\":\"DIRECT\"}"},
        {"empty body still announced", "", "PATCH", "/configs", QByteArray(""), std::nullopt,
         "PATCH /configs HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\nContent-Type: "
         "application/json\r\n"
         "Content-Length: 0\r\n\r\n"},
        {"query items", "", "GET", "/group/G/delay", std::nullopt,
         QList<QueryItem>{{"url", "http://x/generate_204"}, {"timeout", "5000"}},
         "GET /group/G/delay?url=http://x/generate_204&timeout=5000 HTTP/1.1\r\nHost: localhost\r\n"
         "Connection: close\r\nContent-Type: application/json\r\n\r\n"},
        // Whole values: their own "=", "&", " " and "#" are escaped; an item without a value is left out.
        {"query values encoded whole", "", "GET", "/group/Auto/delay", std::nullopt,
         QList<QueryItem>{{"url", QStringLiteral("http://x/?a=1&b=2 #")},
                          {"skipped", std::nullopt},
                          {"timeout", QStringLiteral("5000")}},
         "GET /group/Auto/delay?url=http://x/?a%3D1%26b%3D2%20%23&timeout=5000 HTTP/1.1\r\nHost: "
         "localhost\r\n"
         "Connection: close\r\nContent-Type: application/json\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case on the same path; the previous one has been destroyed at the
        // end of its round.
        ScriptedSocketServer server(socketPath);
        server.serve(replyWith("HTTP/1.1 204 No Content\r\n\r\n"));
        ClashAPIClient client(settings(socketPath, c.secret));
        EXPECT_EQ(runTask(client.request(c.method, c.path, c.body, c.query), 15s), QByteArray());
        EXPECT_EQ(server.takeRequest(), c.expected);
    }
}

// Covers the three ways a body can end: the announced length, the zero chunk, or the closing of
// the connection. Where the server waits for the client, it does not close first, so the client
// has to find the end from the framing alone.
TEST_P(ClashAPIClientTest, ReadsBodiesThatArriveLaterOrInPieces) {
    const QByteArray chunkedHead =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 3000 bytes, which the chunked case below announces as bb8 in hexadecimal.
    const QByteArray big(3000, 'x');
    struct Case {
        const char* name;
        QString path;
        // A script is a list of segments, each with an optional pause before it is sent, and what
        // the server does after the last one.
        Script script;
        QByteArray body;
    };
    // Chunk borders may fall anywhere in the text. The /proxies case sends chunks of 3, 3, 1 and 1
    // bytes, which join to the eight bytes of {"px":1}; the sizes and line ends between them must
    // not reach the caller.
    const Case cases[] = {
        {"body split across writes",
         "/version",
         {{{"HTTP/1.1 200 OK\r\nContent-Length: 28\r\n\r\n"},
           {R"({"meta":true,)", 50ms},
           {R"("version":"v1"})", 50ms}},
          Ending::waitForClient},
         R"({"meta":true,"version":"v1"})"},
        {"head and body in two writes",
         "/version",
         {{{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n"}, {"{\"version\":\"v1.19\"}\n", 50ms}}},
         "{\"version\":\"v1.19\"}\n"},
        {"chunked in three writes",
         "/version",
         {{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n"},
           {"hello\r\n", 50ms},
           {"0\r\n\r\n", 50ms}}},
         "hello"},
        {"no framing, read until the core closes",
         "/version",
         {{{"HTTP/1.1 200 OK\r\n\r\n{\"a\":"}, {"1}", 50ms}}},
         "{\"a\":1}"},
        {"204 without body", "/version", {{{"HTTP/1.1 204 No Content\r\n\r\n"}}}, ""},
        {"ordinary chunked body whose last chunk is late",
         "/configs",
         {{{chunkedHead + "bb8\r\n" + big + "\r\n"}, {"0\r\n\r\n", 200ms}}, Ending::waitForClient},
         big},
        {"large chunked body whose last chunk is late",
         "/proxies",
         {{{chunkedHead + "3\r\n{\"p\r\n"},
           {"3\r\nx\":\r\n1\r\n1\r\n1\r\n}\r\n", 50ms},
           {"0\r\n\r\n", 200ms}},
          Ending::waitForClient},
         "{\"px\":1}"},
        {"large reply without framing read until close",
         "/connections",
         {{{"HTTP/1.1 200 OK\r\n\r\n" + big}, {big, 50ms}}, Ending::close},
         big + big},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocketServer server(socketPath);
        server.serve(c.script);
        ClashAPIClient client(settings(socketPath));
        EXPECT_EQ(get(client, c.path), c.body);
    }
}

// Each sample is 17 characters and a newline, 18 bytes, hence the chunk size 12 in hexadecimal. No
// zero chunk follows, so a client that waited for the end of the reply would not return after the
// second line.
TEST_P(ClashAPIClientTest, SampleStreamReturnsAfterTwoLines) {
    ScriptedSocketServer server(socketPath);
    server.serve({{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
                   {"12\r\n{\"up\":1,\"down\":2}\n\r\n", 20ms},
                   {"12\r\n{\"up\":3,\"down\":4}\n\r\n", 20ms}},
                  Ending::waitForClient}); // the stream never ends by itself
    ClashAPIClient client(settings(socketPath));
    EXPECT_EQ(get(client, "/traffic"), "{\"up\":1,\"down\":2}\n{\"up\":3,\"down\":4}\n");
}

// For a sample stream, running out of time is a normal end: the head arrived, no sample did, and
// the result is an empty body without an error.
TEST_P(ClashAPIClientTest, QuietSampleStreamEndsAtTheReceiveTimeout) {
    ScriptedSocketServer server(socketPath);
    server.serve({{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}}, Ending::waitForClient});
    ClientSettings quick = settings(socketPath);
    // Far below the 15 seconds that get() allows, so it is the client's timeout that ends the
    // wait.
    quick.ioTimeout = 300ms;
    ClashAPIClient client(quick);
    EXPECT_EQ(get(client, "/memory"), QByteArray());
}

TEST_P(ClashAPIClientTest, FailuresAreTypedAndLogged) {
    struct Case {
        const char* name;
        Script script;
        QString path;
        ClashAPIError::Case errorCase;
        QString text;
        // Stays 0 for failures that are not an HTTP error, and statusCode() is expected to be 0
        // for them as well.
        qint64 status = 0;
    };
    // The truncated reply announces 50 bytes and delivers 4. The bytes ff and fe do not occur in
    // valid UTF-8, so that reply fails although its length is right. A status line needs its
    // second space even when the reason is empty, so "HTTP/1.1 200" is rejected.
    const Case cases[] = {
        {"HTTP 404", replyWith("HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\n\r\n404 page not found\n"),
         "/missing", ClashAPIError::Case::httpError, "404 page not found (HTTP 404)", 404},
        {"closed before the body is complete",
         replyWith("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\""), "/version",
         ClashAPIError::Case::invalidResponse, "Invalid response"},
        {"closed without a reply",
         {{}, Ending::close},
         "/version",
         ClashAPIError::Case::invalidResponse,
         "Invalid response"},
        {"two-part status line", replyWith("HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n"), "/version",
         ClashAPIError::Case::invalidResponse, "Invalid response"},
        {"not UTF-8", replyWith("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n\xff\xfe"), "/version",
         ClashAPIError::Case::invalidResponse, "Invalid response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocketServer server(socketPath);
        server.serve(c.script);
        ClashAPIClient client(settings(socketPath));
        const ClashAPIError e = expectFailure(client.request("GET", c.path));
        EXPECT_EQ(e.errorCase(), c.errorCase);
        EXPECT_EQ(e.text(), c.text);
        EXPECT_EQ(e.statusCode(), c.status);
    }
    // The lines of all cases have gathered by now, so the log is checked once after the loop. For
    // an invalid response it adds a detail in brackets that text() leaves out.
    const QString log = test::capturedText();
    EXPECT_TRUE(log.contains("<WARN> GET /missing failed: 404 page not found (HTTP 404)"))
        << log.toStdString();
    EXPECT_TRUE(log.contains("<WARN> GET /version failed: Invalid response (the reply ended after"))
        << log.toStdString();
}

// A failed request is named by its path in the tray's lines and by its whole target in the
// dashboard's.
TEST_P(ClashAPIClientTest, AFailedRequestsLineNamesItsTarget) {
    ScriptedSocketServer server(socketPath);
    // With an empty body there is no message to quote, so the text falls back to "HTTP error:
    // 504"; the 404 above, which has a body, shows that body.
    server.serve(replyWith("HTTP/1.1 504 Gateway Timeout\r\nContent-Length: 0\r\n\r\n"));
    ClashAPIClient client(settings(socketPath));
    expectFailure(client.request("GET", "/group/G/delay", std::nullopt, QList<QueryItem>{{"timeout", "1"}}));
    const QString expected =
        GetParam().settings(socketPath).logQuery
            ? QStringLiteral("<WARN> GET /group/G/delay?timeout=1 failed: HTTP error: 504")
            : QStringLiteral("<WARN> GET /group/G/delay failed: HTTP error: 504");
    EXPECT_TRUE(test::capturedText().contains(expected)) << test::capturedText().toStdString();
}

TEST_P(ClashAPIClientTest, SocketPathLimit) {
    const QString base = dir.path() + "/";
    // Keeps the padding below positive: a base of at most 89 bytes leaves 14 or more to fill up to
    // 103. A longer temporary path stops the test here.
    ASSERT_LT(base.toUtf8().size(), 90);
    // The limit counts UTF-8 bytes, so the padding is worked out from the encoded size: a base of
    // 40 bytes gets 63 letters and makes 103.
    const QString fits = base + QString(103 - base.toUtf8().size(), 'a');
    const QString tooLong = base + QString(104 - base.toUtf8().size(), 'b');
    ASSERT_EQ(fits.toUtf8().size(), 103);
    ASSERT_EQ(tooLong.toUtf8().size(), 104);

    ScriptedSocketServer good(fits);
    good.serve(replyWith(okReply(R"({"version":"v"})")));
    ClashAPIClient fitting(settings(fits));
    EXPECT_EQ(get(fitting, "/version"), R"({"version":"v"})");

    ScriptedSocketServer listening(tooLong); // Linux could reach it; the client must not try
    ClashAPIClient client(settings(tooLong));
    const ClashAPIError e = expectFailure(client.request("GET", "/version"));
    EXPECT_EQ(e.errorCase(), ClashAPIError::Case::socketError);
    EXPECT_EQ(e.text(), "Socket error: Socket path too long: " + tooLong);
    // A server does listen on the long path, so no accepted connection means that the client
    // turned the path down before connecting. Without one, a failed connect would look much the
    // same.
    EXPECT_EQ(listening.acceptedConnections(), 0);
}

TEST_P(ClashAPIClientTest, NoCoreListening) {
    // No file exists at this path, so connecting fails with ENOENT, whose system text ends the
    // message.
    ClashAPIClient client(settings(dir.filePath("absent.sock")));
    const ClashAPIError e = expectFailure(client.request("GET", "/version"));
    EXPECT_EQ(e.errorCase(), ClashAPIError::Case::socketError);
    EXPECT_EQ(e.text(), "Socket error: Failed to connect: No such file or directory");
    EXPECT_EQ(e.category(), ErrorCategory::ConnectionLost);
}

// Writing to a socket whose peer has closed raises SIGPIPE, which by default ends the process.
// Reaching the checks at the end is therefore part of what is tested.
TEST_P(ClashAPIClientTest, SendToAClosedConnectionFailsWithoutSignal) {
    ScriptedSocketServer server(socketPath);
    server.serve({{}, Ending::closeAtOnce});
    ClashAPIClient client(settings(socketPath));
    // Far more than the socket buffers hold, so a send meets the closed peer.
    const ClashAPIError e =
        expectFailure(client.request("PUT", "/configs", QByteArray(16 * 1024 * 1024, ' ')));
    // A connection lost while sending is connectionFailed; one that could not be opened, as in the
    // test above, is socketError.
    EXPECT_EQ(e.errorCase(), ClashAPIError::Case::connectionFailed);
    EXPECT_EQ(e.text(), "Connection failed");
}

TEST_P(ClashAPIClientTest, CallsRunInOrderAndOutliveTheirClient) {
    ScriptedSocketServer server(socketPath);
    // The 100 ms pause keeps the first call waiting for its reply while the client is destroyed,
    // so the second is still outstanding too.
    server.serve({{{okReply("1"), 100ms}}, Ending::close});
    auto client = std::make_unique<ClashAPIClient>(settings(socketPath));
    QCoro::Task<QByteArray> first = client->request("GET", "/first");
    QCoro::Task<QByteArray> second = client->request("GET", "/second");
    client.reset(); // released while both calls are queued or in flight
    EXPECT_EQ(runTask(std::move(first), 15s), "1");
    // The space after the path ends the request target, so a longer path that starts the same
    // would not match.
    EXPECT_TRUE(server.takeRequest().startsWith("GET /first "));
    // The server gets its second script only after the first exchange has been checked, so the two
    // replies cannot be mixed up.
    server.serve(replyWith(okReply("2")));
    EXPECT_EQ(runTask(std::move(second), 15s), "2");
    EXPECT_TRUE(server.takeRequest().startsWith("GET /second "));
}

// The tray's settings send its lines to the tray's log.
TEST(TrayClientSettings, FailuresGoToTheTraysLog) {
    test::TempDir dir;
    dir.redirectAppFolders();
    ScriptedSocketServer server(dir.filePath("core.sock"));
    server.serve(replyWith("HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\n\r\n404 page not found\n"));
    ClashAPIClient client(trayClientSettings(dir.filePath("core.sock"), QString()));
    EXPECT_THROW(runTask(client.request("GET", "/missing"), 15s), ClashAPIError);
    // Reads the file the logger names, not the captured lines used above, so the whole way from
    // the client's settings to the tray's log is covered. Its lines carry the [API] category.
    QFile log(Logger::shared().logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains("<WARN> [API] GET /missing failed: 404 page not found (HTTP 404)"))
        << text.toStdString();
}

// The dashboard reads no more of a reply than its limits allow, and says which one a reply broke.
TEST(DashboardClientSettings, RepliesCutByALimitAreErrors) {
    struct Case {
        const char* name;
        QString path;
        QByteArray reply;
        // The limit the error has to name. It tells apart replies that break different caps, since
        // all of them end as invalidResponse.
        qsizetype sizeLimit;
    };
    const QByteArray big(9000, 'x');
    // Multi-byte text cut by the cap mid-character is still a reply too large, not bad text.
    const QByteArray cutText = "HTTP/1.1 200 OK\r\n\r\n" + QString(3000, QChar(0x4e2d)).toUtf8();
    // The character in cutText takes three bytes, 9000 in all. The 8192-byte cap falls inside one
    // of them whether or not the 19 bytes of head are counted: 8192 and 8173 are not multiples of
    // 3. The last case sends only two bytes of body, so it is the announced length that breaks the
    // limit.
    const Case cases[] = {
        {"above the 8 KiB cap", "/configs",
         "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n" + big,
         dashboard::kSmallReplyCap},
        {"cut by the cap inside a character", "/configs", cutText, dashboard::kSmallReplyCap},
        {"a length above the large cap", "/connections",
         "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(dashboard::kLargeReplyCap + 1) +
             "\r\n\r\n{}",
         dashboard::kLargeReplyCap},
    };
    test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocketServer server(dir.filePath("core.sock"));
        server.serve(replyWith(c.reply));
        ClashAPIClient client(dashboard::clientSettings(dir.filePath("core.sock")));
        try {
            runTask(client.request("GET", c.path), 15s);
            ADD_FAILURE() << "no error";
        } catch (const ClashAPIError& error) {
            EXPECT_EQ(error.errorCase(), ClashAPIError::Case::invalidResponse);
            // A malformed or truncated reply is invalidResponse too; only the size limit shows
            // that this one was refused for its size.
            EXPECT_EQ(error.sizeLimit(), c.sizeLimit) << error.detail().toStdString();
        }
    }
}

// The dashboard talks only to a core of this user or root: another user's server gets nothing.
TEST(DashboardClientSettings, ASocketServedByAnotherUserGetsNoRequest) {
    test::TempDir dir;
    ScriptedSocketServer server(dir.filePath("core.sock"));
    // A complete, valid reply is ready, so the request can fail only through the client's own
    // check of who is at the other end.
    server.serve(Script{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}}, Ending::waitForClient});
    ClientSettings settings = dashboard::clientSettings(dir.filePath("core.sock"));
    // The lookup is a function pointer in the settings, so it can be replaced here without
    // touching the client; it must be set before the client is built from them.
    settings.peerUid = &foreignPeer;
    ClashAPIClient client(settings);
    try {
        runTask(client.request("GET", "/version"), 15s);
        ADD_FAILURE() << "no error";
    } catch (const ClashAPIError& error) {
        EXPECT_EQ(error.errorCase(), ClashAPIError::Case::socketError);
        EXPECT_TRUE(error.text().contains("uid 4242")) << error.text().toStdString();
    }
    // Nothing was sent, not even the head: the check comes before the request is written, so a
    // foreign server does not see the path or a secret.
    EXPECT_EQ(server.takeRequest(), QByteArray());
}
