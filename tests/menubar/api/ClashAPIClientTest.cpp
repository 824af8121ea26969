/*
 * Tests the HTTP client that reaches a core over a Unix socket, down to the exact bytes, against a
 * scripted server. A test gives the server a script of delayed writes and an ending, sends a
 * request through runTask, which waits up to 10 seconds, and compares the returned body, the typed
 * error or the recorded request. Client and server meet at a socket path in a temporary folder.
 * Scripts that end with waitForClient keep the connection open, so the client has to tell from the
 * reply, or from its own time limit, that it is done.
 */
#include "common/coreapi/ClashAPIError.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/services/Logger.h"
#include "tests/support/ScriptedSocketServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tarnwick;
using namespace tarnwick::api;
using tarnwick::test::replyWith;
using tarnwick::test::runTask;
using tarnwick::test::ScriptedSocketServer;
using namespace std::chrono_literals;

namespace {

using Ending = ScriptedSocketServer::Ending;

class ClashAPIClientTest : public ::testing::Test {
protected:
    void SetUp() override { dir.redirectAppFolders(); }

    // Runs one request and returns its error (the test fails when it succeeds).
    ClashAPIError expectFailure(ClashAPIClient& client, QCoro::Task<QByteArray> task) {
        (void)client;
        // Only ClashAPIError is caught here. An exception of another type leaves this method, and
        // gtest reports it as a failure of the running test.
        try {
            runTask(std::move(task), 10s);
        } catch (const ClashAPIError& e) {
            return e;
        }
        // Reached only when the task returned normally. ADD_FAILURE records the failure and goes
        // on, which is needed because the ASSERT macros work only in functions that return void.
        ADD_FAILURE() << "the request succeeded";
        return ClashAPIError::decodingError();
    }

    // Declared before socketPath, whose initialiser calls it; swapping the two would use the
    // folder before it is constructed.
    test::TempDir dir;
    QString socketPath = dir.filePath("core.sock");
};

// The length is taken from the body's size in bytes, so the framing stays right for whatever text
// a test passes: okReply("1") announces 1 byte.
QByteArray okReply(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

} // namespace

// The whole request is compared, so the order of the headers and the absence of further ones are
// fixed too. Authorization appears only in the row with a secret.
TEST_F(ClashAPIClientTest, ExactRequestBytes) {
    struct Case {
        const char* name;
        QString secret;
        QString method;
        QString path;
        // No body and an empty body differ: nullopt sends no Content-Length, while an empty array
        // is announced with length 0.
        std::optional<QByteArray> body;
        std::optional<QList<QueryItem>> query;
        QByteArray expected;
    };
    // The body {"name":"DIRECT"} is 17 bytes, the length the PUT row expects. In the query row the
    // colon and slashes of the url value go out unescaped.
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The rounds share one path. Client and server are destroyed at the end of each round, so
        // the path is free again before the next server is built.
        ScriptedSocketServer server(socketPath);
        server.serve(replyWith("HTTP/1.1 204 No Content\r\n\r\n"));
        ClashAPIClient client(trayClientSettings(socketPath, c.secret));
        EXPECT_EQ(runTask(client.request(c.method, c.path, c.body, c.query), 10s), QByteArray());
        EXPECT_EQ(server.takeRequest(), c.expected);
    }
}

// The pauses between writes make the parts arrive separately, so a client that took its first read
// for the whole reply would return a cut body.
TEST_F(ClashAPIClientTest, ReadsBodiesThatArriveLater) {
    const QByteArray chunkedHead =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // 3000 is bb8 in hexadecimal (11 * 256 + 11 * 16 + 8), the chunk size used in the second row
    // below.
    const QByteArray big(3000, 'x');
    struct Case {
        const char* name;
        QString path;
        ScriptedSocketServer::Script script;
        QByteArray body;
    };
    // In the first row 13 + 15 bytes fill the announced 28. The third row cuts {"px":1} into
    // chunks of 3, 3, 1 and 1 bytes, so the key itself is split. The last row has neither a length
    // nor chunks: only the close ends it, after 6000 bytes.
    const Case cases[] = {
        {"body split across writes",
         "/version",
         {{{"HTTP/1.1 200 OK\r\nContent-Length: 28\r\n\r\n"},
           {R"({"meta":true,)", 50ms},
           {R"("version":"v1"})", 50ms}},
          Ending::waitForClient},
         R"({"meta":true,"version":"v1"})"},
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
        ClashAPIClient client(trayClientSettings(socketPath, ""));
        EXPECT_EQ(runTask(client.request("GET", c.path), 10s), c.body);
    }
}

// Chunk size 12 is hexadecimal for 18: 17 characters of JSON and a line break. No zero chunk
// follows, so the call has to end itself after the second line.
TEST_F(ClashAPIClientTest, SampleStreamReturnsAfterTwoLines) {
    ScriptedSocketServer server(socketPath);
    server.serve({{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
                   {"12\r\n{\"up\":1,\"down\":2}\n\r\n", 20ms},
                   {"12\r\n{\"up\":3,\"down\":4}\n\r\n", 20ms}},
                  Ending::waitForClient}); // the stream never ends by itself
    ClashAPIClient client(trayClientSettings(socketPath, ""));
    EXPECT_EQ(runTask(client.request("GET", "/traffic"), 10s),
              "{\"up\":1,\"down\":2}\n{\"up\":3,\"down\":4}\n");
}

// Only the head arrives, then silence. The 300 ms passed to the settings end the wait, and here
// that gives an empty body instead of an error.
TEST_F(ClashAPIClientTest, QuietSampleStreamEndsAtTheReceiveTimeout) {
    ScriptedSocketServer server(socketPath);
    server.serve({{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}}, Ending::waitForClient});
    ClashAPIClient client(trayClientSettings(socketPath, "", 300ms));
    EXPECT_EQ(runTask(client.request("GET", "/memory"), 10s), QByteArray());
}

TEST_F(ClashAPIClientTest, FailuresAreTypedAndLogged) {
    struct Case {
        const char* name;
        ScriptedSocketServer::Script script;
        QString path;
        ClashAPIError::Case errorCase;
        QString text;
    };
    // The 404 body is 19 bytes with its line break, so that reply is complete and fails by its
    // status alone. The second row promises 50 bytes and delivers 4; the third closes without
    // sending one.
    const Case cases[] = {
        {"HTTP 404", replyWith("HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\n\r\n404 page not found\n"),
         "/missing", ClashAPIError::Case::httpError, "HTTP error: 404"},
        {"closed before the body is complete",
         replyWith("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{\"a\""), "/version",
         ClashAPIError::Case::invalidResponse, "Invalid response"},
        {"closed without a reply",
         {{}, Ending::close},
         "/version",
         ClashAPIError::Case::invalidResponse,
         "Invalid response"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocketServer server(socketPath);
        server.serve(c.script);
        ClashAPIClient client(trayClientSettings(socketPath, ""));
        const ClashAPIError e = expectFailure(client, client.request("GET", c.path));
        EXPECT_EQ(e.errorCase(), c.errorCase);
        EXPECT_EQ(e.text(), c.text);
    }
    // The error text says just "Invalid response"; that the reply was cut short is told by the log
    // line, so both are checked.
    QFile log(Logger::shared().logFile());
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    EXPECT_TRUE(text.contains("<WARN> [API] GET /missing failed: HTTP error: 404")) << text.toStdString();
    EXPECT_TRUE(text.contains("GET /version failed: Invalid response (the reply ended after"))
        << text.toStdString();
}

TEST_F(ClashAPIClientTest, SocketPathLimit) {
    // The limit counts UTF-8 bytes, not characters, so the padding is worked out from the encoded
    // length of the folder's path.
    const QString base = dir.path() + "/";
    const QString fits = base + QString(103 - base.toUtf8().size(), 'a');
    const QString tooLong = base + QString(104 - base.toUtf8().size(), 'b');
    // If the temporary folder's own path were too long, the padding would come out empty; these
    // checks stop the test then, before it measures the wrong lengths.
    ASSERT_EQ(fits.toUtf8().size(), 103);
    ASSERT_EQ(tooLong.toUtf8().size(), 104);

    ScriptedSocketServer good(fits);
    good.serve(replyWith(okReply(R"({"version":"v"})")));
    ClashAPIClient fitting(trayClientSettings(fits, ""));
    EXPECT_EQ(runTask(fitting.request("GET", "/version"), 10s), R"({"version":"v"})");

    ScriptedSocketServer listening(tooLong); // Linux could reach it; the client must not try
    ClashAPIClient client(trayClientSettings(tooLong, ""));
    const ClashAPIError e = expectFailure(client, client.request("GET", "/version"));
    EXPECT_EQ(e.errorCase(), ClashAPIError::Case::socketError);
    EXPECT_EQ(e.text(), "Socket error: Socket path too long: " + tooLong);
    // The error alone would not show that no attempt was made. A count of 0 on a server that is
    // listening does.
    EXPECT_EQ(listening.acceptedConnections(), 0);
}

TEST_F(ClashAPIClientTest, NoCoreListening) {
    // No server is made, so the path does not exist and connecting fails with ENOENT, whose system
    // text ends the message.
    ClashAPIClient client(trayClientSettings(dir.filePath("absent.sock"), ""));
    const ClashAPIError e = expectFailure(client, client.request("GET", "/version"));
    EXPECT_EQ(e.errorCase(), ClashAPIError::Case::socketError);
    EXPECT_EQ(e.text(), "Socket error: Failed to connect: No such file or directory");
    EXPECT_EQ(e.category(), ErrorCategory::ConnectionLost);
}

TEST_F(ClashAPIClientTest, SendToAClosedConnectionFailsWithoutSignal) {
    ScriptedSocketServer server(socketPath);
    // Writing to a socket whose peer has closed raises SIGPIPE by default, which would end the
    // whole test program instead of failing one test.
    server.serve({{}, Ending::closeAtOnce});
    ClashAPIClient client(trayClientSettings(socketPath, ""));
    // Far more than the socket buffers hold, so a send meets the closed peer.
    const ClashAPIError e =
        expectFailure(client, client.request("PUT", "/configs", QByteArray(16 * 1024 * 1024, ' ')));
    EXPECT_EQ(e.errorCase(), ClashAPIError::Case::connectionFailed);
    EXPECT_EQ(e.text(), "Connection failed");
}

TEST_F(ClashAPIClientTest, CallsRunInOrderAndOutliveTheirClient) {
    ScriptedSocketServer server(socketPath);
    // The reply is held back for 100 ms, which keeps the first call open while the client object
    // is released.
    server.serve({{{okReply("1"), 100ms}}, Ending::close});
    auto client = std::make_unique<ClashAPIClient>(trayClientSettings(socketPath, ""));
    QCoro::Task<QByteArray> first = client->request("GET", "/first");
    QCoro::Task<QByteArray> second = client->request("GET", "/second");
    client.reset(); // released while both calls are queued or in flight
    EXPECT_EQ(runTask(std::move(first), 10s), "1");
    EXPECT_TRUE(server.takeRequest().startsWith("GET /first "));
    // The second script is set only after the first call has returned and its request was taken,
    // so the next recorded request must be /second.
    server.serve(replyWith(okReply("2")));
    EXPECT_EQ(runTask(std::move(second), 10s), "2");
    EXPECT_TRUE(server.takeRequest().startsWith("GET /second "));
}
