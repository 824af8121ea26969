// The traffic stream reader under each app's settings, against a scripted socket server.
#include "common/coreapi/ClashSSEClient.h"
#include "dashboard/api/Transport.h"
#include "menubar/api/TrayOperations.h"
#include "tests/common/coreapi/ClientConfigurations.h"
#include "tests/support/ScriptedSocketServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::api;
using tarnwick::test::chunk;
using tarnwick::test::runTask;
using tarnwick::test::ScriptedSocketServer;
using namespace std::chrono_literals;

namespace {

using Ending = ScriptedSocketServer::Ending;

// The head announces a chunked body, so the scripts that start with it wrap their samples in
// chunk().
const QByteArray kHead = test::chunkedJsonHead();

// The core's stream: head and first sample together, then one more sample; stays open.
ScriptedSocketServer::Script liveStream(Ending ending = Ending::waitForClient) {
    // Sending the head and the first sample in one piece checks that bytes arriving behind the
    // header block are not lost. The second sample is a separate step.
    return {{{kHead + chunk("{\"up\":1,\"down\":2}\n")}, {chunk("{\"up\":3,\"down\":4}\n"), 20ms}}, ending};
}

// An event-stream flavour: "data: " lines between comments, event names and other lines.
ScriptedSocketServer::Script eventStream() {
    // This body is not chunked. Two of its lines must not come out as samples: "data:" with no
    // space before the zeros, and the object that has "up" but no "down". A reader sees 5/6 and
    // then 7/8.
    return {{{"HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n\r\n: hello\nevent: traffic\n"},
             {"data: {\"up\":5,\"down\":6}\n\ndata:{\"up\":0,\"down\":0}\n{\"up\":7}\nretry: 1000\n", 20ms},
             {"{\"up\":7,\"down\":8}\n", 20ms}},
            Ending::waitForClient};
}

// Takes the place of the lookup of the peer's user and gives the same uid for whatever descriptor
// it gets. The test using it relies on not running as that uid itself.
std::optional<uid_t> anotherUsersPeer(int) {
    return 4242;
}

// An empty result means that the stream has ended, whether by cancelling, closing or failing; the
// reason is found in the log.
std::optional<TrafficInfo> next(TrafficStream& stream) {
    return runTask(stream.next(), 10s);
}

// The fixture holds no server or client, since each test scripts its own server on socketPath.
// Captured lines are cleared once per test, so the cases looped over inside one test add to the
// same log.
class ClashSSEClientTest : public ::testing::TestWithParam<test::ClientConfiguration> {
protected:
    void SetUp() override {
        dir.redirectAppFolders();
        test::clearCapturedLines();
    }

    ClientSettings settings(const QString& path, const QString& secret = {}) const {
        return GetParam().settings(path, secret);
    }

    // What this test's clients logged.
    static QString log() { return test::capturedText(); }

    test::TempDir dir;
    QString socketPath = dir.filePath("core.sock");
};

} // namespace

INSTANTIATE_TEST_SUITE_P(BothApps, ClashSSEClientTest, ::testing::ValuesIn(test::bothConfigurations()),
                         test::ConfigurationName());

TEST_P(ClashSSEClientTest, ReadsSamplesWithTheStreamRequest) {
    struct Case {
        const char* name;
        QString secret;
        QByteArray request;
    };
    // The secret adds one Authorization header at the end and changes nothing else; without a
    // secret the header is absent, not empty.
    const Case cases[] = {
        {"without a secret", "",
         "GET /traffic HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\nAccept: text/event-stream\r\n"
         "Cache-Control: no-cache\r\n\r\n"},
        {"with a secret", "s3cret",
         "GET /traffic HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\nAccept: text/event-stream\r\n"
         "Cache-Control: no-cache\r\nAuthorization: Bearer s3cret\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocketServer server(socketPath);
        server.serve(liveStream());
        ClashSSEClient client(settings(socketPath, c.secret));
        TrafficStream stream = client.trafficStream();
        EXPECT_EQ(next(stream), (TrafficInfo{1, 2}));
        EXPECT_EQ(next(stream), (TrafficInfo{3, 4}));
        // The script keeps the connection open until the client leaves, so the stream has to be
        // cancelled before takeRequest(), which waits for the connection to end.
        stream.cancel();
        EXPECT_EQ(next(stream), std::nullopt);
        EXPECT_EQ(server.takeRequest(), c.request);
    }
}

TEST_P(ClashSSEClientTest, TakesJsonAndDataLinesAndSkipsTheRest) {
    ScriptedSocketServer server(socketPath);
    server.serve(eventStream());
    ClashSSEClient client(settings(socketPath));
    TrafficStream stream = client.trafficStream();
    EXPECT_EQ(next(stream), (TrafficInfo{5, 6}));
    EXPECT_EQ(next(stream), (TrafficInfo{7, 8}));
}

TEST_P(ClashSSEClientTest, ReadsSamplesWithOrWithoutTotals) {
    ScriptedSocketServer server(socketPath);
    // The second sample is a "data: " line although the head is the JSON one, so both kinds of
    // line are taken under it. Totals that a sample lacks stay empty and do not turn into 0.
    server.serve({{{kHead + chunk("{\"up\":1,\"down\":2}\n")},
                   {chunk("data: {\"up\":1,\"down\":2,\"upTotal\":3,\"downTotal\":4}\n: comment\n"), 20ms}},
                  Ending::close});
    ClashSSEClient client(settings(socketPath));
    TrafficStream stream = client.trafficStream();
    EXPECT_EQ(next(stream), (TrafficInfo{1, 2, std::nullopt, std::nullopt}));
    EXPECT_EQ(next(stream), (TrafficInfo{1, 2, 3, 4}));
    EXPECT_EQ(next(stream), std::nullopt);
}

TEST_P(ClashSSEClientTest, EndsWhenTheCoreCloses) {
    ScriptedSocketServer server(socketPath);
    server.serve(liveStream(Ending::close));
    ClashSSEClient client(settings(socketPath));
    TrafficStream stream = client.trafficStream();
    EXPECT_EQ(next(stream), (TrafficInfo{1, 2}));
    EXPECT_EQ(next(stream), (TrafficInfo{3, 4}));
    EXPECT_EQ(next(stream), std::nullopt);
    // The ended state is checked after the samples were read: both that were sent before the close
    // are still delivered, and then comes the empty result.
    EXPECT_TRUE(stream.isEnded());
    EXPECT_TRUE(log().contains("Traffic stream ended: the core closed the connection"));
}

// A reader blocked on a silent core is woken by the shutdown, so nothing stays blocked until the
// core restarts: the core sees the connection close, and the same client streams again.
TEST_P(ClashSSEClientTest, EndingAStreamFreesItsSocketAndThread) {
    // A stream can be given up in two ways, by cancelling it or by destroying its handle, and both
    // must release the connection.
    for (const bool dropHandle : {false, true}) {
        SCOPED_TRACE(dropHandle ? "handle dropped" : "cancelled");
        ScriptedSocketServer server(socketPath);
        server.serve({{{kHead + chunk("{\"up\":1,\"down\":1}\n")}}, Ending::waitForClient});
        ClashSSEClient client(settings(socketPath));
        // Held in an optional so that reset() can destroy the handle while the client lives on.
        std::optional<TrafficStream> stream = client.trafficStream();
        EXPECT_EQ(next(*stream), (TrafficInfo{1, 1}));
        // Nothing more comes: the reader now waits in a receive with no time-out.
        if (dropHandle) {
            stream.reset();
        } else {
            stream->cancel();
            EXPECT_EQ(next(*stream), std::nullopt);
        }
        server.takeRequest(); // returns once the core side has seen the connection end

        // The same server and client are used again: a reader still holding the first connection
        // would have kept takeRequest() above from returning.
        server.serve(liveStream());
        TrafficStream again = client.trafficStream();
        EXPECT_EQ(next(again), (TrafficInfo{1, 2}));
    }
}

TEST_P(ClashSSEClientTest, CancellingBeforeTheHeaderArrives) {
    ScriptedSocketServer server(socketPath);
    server.serve({{}, Ending::waitForClient}); // like a quiet "/logs": not even a status line
    ClashSSEClient client(settings(socketPath));
    TrafficStream stream = client.trafficStream();
    // Waiting for the request makes sure the cancel meets a reader that is already waiting for the
    // header block, not one that has yet to connect.
    ASSERT_TRUE(server.waitForRequest(10s));
    stream.cancel();
    EXPECT_EQ(next(stream), std::nullopt);
    EXPECT_TRUE(server.takeRequest().startsWith("GET /traffic HTTP/1.1\r\n"));
    EXPECT_TRUE(server.clientClosed());
    EXPECT_FALSE(log().contains("Traffic stream failed")) << "a cancelled stream is not a failure";
}

// The tray opens a new stream when the last one has gone quiet: the old one must not linger.
TEST(TrayClientSettings, ANewTrafficStreamEndsThePreviousOne) {
    test::TempDir dir;
    const QString socketPath = dir.filePath("core.sock");
    ScriptedSocketServer server(socketPath);
    server.serve({{{kHead + chunk("{\"up\":1,\"down\":1}\n")}}, Ending::waitForClient});
    ClashSSEClient client(trayClientSettings(socketPath, QString()));
    TrafficStream first = client.trafficStream();
    EXPECT_EQ(next(first), (TrafficInfo{1, 1}));

    // Nothing cancels the first stream here; asking the same client for another is what ends it,
    // and the empty result below shows that.
    TrafficStream second = client.trafficStream();
    EXPECT_EQ(next(first), std::nullopt);
    // The server is done with the first connection once this returns, and the script set next
    // answers the second stream.
    server.takeRequest();
    server.serve(liveStream());
    EXPECT_EQ(next(second), (TrafficInfo{1, 2}));
}

// A failure does not throw out of next(): the caller gets the same empty result as at a normal
// end, and the log line tells the cases apart.
TEST_P(ClashSSEClientTest, FailuresEndTheStream) {
    struct Case {
        const char* name;
        ScriptedSocketServer::Script script;
        QString logLine;
    };
    const Case cases[] = {
        // Kept open after an error reply, the stream would otherwise never end.
        {"an error status on a connection kept open",
         {{{"HTTP/1.1 404 Not Found\r\nContent-Length: 29\r\n\r\n{\"message\":\"Resource not found\"}\n"}},
          Ending::waitForClient},
         "Traffic stream ended: HTTP status 404"},
        {"closed before the header block",
         {{{"HTTP/1.1 200 OK\r\n"}}, Ending::close},
         "Traffic stream failed: Connection failed (the core closed the connection before the header "
         "block)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocketServer server(socketPath);
        server.serve(c.script);
        ClashSSEClient client(settings(socketPath));
        TrafficStream stream = client.trafficStream();
        EXPECT_EQ(next(stream), std::nullopt);
        // Waits until the connection is over, which for the 404 kept open means that the client
        // itself has to hang up.
        server.takeRequest();
        EXPECT_TRUE(log().contains(c.logLine)) << log().toStdString();
    }

    // No server ever made this socket, so the failure comes from connect() and the log carries the
    // system's text for it.
    ClashSSEClient absent(settings(dir.filePath("absent.sock")));
    TrafficStream none = absent.trafficStream();
    EXPECT_EQ(next(none), std::nullopt);
    EXPECT_TRUE(log().contains(
        "Traffic stream failed: Connection failed (connect failed: No such file or directory)"));

    const QString base = dir.path() + "/";
    // The name is padded to make the path exactly 104 bytes: a base of 40 bytes gets 64 letters.
    // The base is measured in UTF-8 bytes because the limit is on bytes, not characters. On macOS
    // 104 is the whole size of the address field, which leaves no room for the closing zero.
    ClashSSEClient tooLong(settings(base + QString(104 - base.toUtf8().size(), 'b')));
    TrafficStream cut = tooLong.trafficStream();
    EXPECT_EQ(next(cut), std::nullopt);
    // The newline pins the end of the message; capturedText() puts one after the last line too.
    EXPECT_TRUE(log().contains("Traffic stream failed: Socket error: Socket path too long\n"));
}

// The dashboard reads no traffic from a server of another user.
TEST(DashboardClientSettings, AStreamServedByAnotherUserGetsNoRequest) {
    test::TempDir dir;
    const QString socketPath = dir.filePath("core.sock");
    ScriptedSocketServer server(socketPath);
    server.serve({{{kHead + chunk("{\"up\":1,\"down\":2}\n")}}, Ending::waitForClient});
    ClientSettings settings = dashboard::clientSettings(socketPath);
    // The rest of the dashboard's settings stay as they are, so the refusal comes from the uid
    // alone.
    settings.peerUid = &anotherUsersPeer;
    ClashSSEClient client(settings);
    TrafficStream stream = client.trafficStream();
    EXPECT_EQ(next(stream), std::nullopt);
    // An empty request shows that the peer is checked before the first byte is written, so the
    // other user's server learns nothing from the client.
    EXPECT_EQ(server.takeRequest(), QByteArray());
}
