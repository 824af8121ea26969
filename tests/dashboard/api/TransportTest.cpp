/*
 * Checks single requests of the dashboard client: the exact bytes sent, how a body is read under
 * each kind of framing, and which error a bad reply becomes. A socket test scripts a server on a
 * temporary path before it sends a request, then reads either the body through get or the thrown
 * error through failure. The last test needs no socket: it checks the table that maps a request
 * target to its reply class and size limits.
 */
#include "dashboard/api/Transport.h"
#include "common/coreapi/ClashAPIError.h"
#include "dashboard/api/DashboardOperations.h"
#include "tests/support/ScriptedSocketServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <QDir>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using tarnwick::test::runTask;
using tarnwick::test::ScriptedSocketServer;
using namespace std::chrono_literals;

namespace {

using Segment = ScriptedSocketServer::Segment;
using Script = ScriptedSocketServer::Script;

class DashboardTransportTest : public ::testing::Test {
protected:
    test::TempDir dir;
    QString socketPath = dir.filePath("core.sock");

    // Runs one GET to its end with a limit of 15 s. A ClashAPIError is left to propagate, which is
    // what failure relies on.
    QByteArray get(api::ClashAPIClient& client, const QString& path) {
        return runTask(client.request(QStringLiteral("GET"), path), 15s);
    }

    // Turns the expected exception into a value the test can inspect. If the request succeeds, the
    // test is marked as failed but goes on, and the decoding error returned is one that no caller
    // here expects.
    api::ClashAPIError failure(api::ClashAPIClient& client, const QString& path) {
        try {
            get(client, path);
        } catch (const api::ClashAPIError& error) {
            return error;
        }
        ADD_FAILURE() << "no error for " << path.toStdString();
        return api::ClashAPIError::decodingError();
    }
};

// Fixed uid for the peer check, whatever descriptor is passed in; the refusal test looks for this
// number in the error text.
std::optional<uid_t> foreignPeer(int) {
    return 4242;
}

} // namespace

TEST_F(DashboardTransportTest, TheFirstRequestIsExactlyTheCallHead) {
    ScriptedSocketServer server(socketPath);
    // The length of 20 is the 19 bytes of JSON plus the newline, so the newline belongs to the
    // body and must come back with it.
    server.serve(test::replyWith("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n{\"version\":\"v1.19\"}\n"));
    api::ClashAPIClient client(clientSettings(socketPath));
    EXPECT_EQ(get(client, "/version"), "{\"version\":\"v1.19\"}\n");
    EXPECT_EQ(server.takeRequest(),
              QByteArray("GET /version HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
                         "Content-Type: application/json\r\n\r\n"));
}

TEST_F(DashboardTransportTest, ABodyThatArrivesAfterTheHeadOrInPiecesIsReadWhole) {
    struct Case {
        const char* name;
        QList<Segment> segments;
        QByteArray body;
    };
    const QList<Case> cases = {
        {"head and body in two writes",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n"}, {"{\"version\":\"v1.19\"}\n", 50ms}},
         "{\"version\":\"v1.19\"}\n"},
        {"chunked in three writes",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n"},
          {"hello\r\n", 50ms},
          {"0\r\n\r\n", 50ms}},
         "hello"},
        {"no framing, read until the core closes",
         {{"HTTP/1.1 200 OK\r\n\r\n{\"a\":"}, {"1}", 50ms}},
         "{\"a\":1}"},
        {"204 without body", {{"HTTP/1.1 204 No Content\r\n\r\n"}}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each case on the same path; the one before is gone by then because it
        // lives only for one pass of the loop.
        ScriptedSocketServer server(socketPath);
        server.serve(Script{c.segments});
        api::ClashAPIClient client(clientSettings(socketPath));
        EXPECT_EQ(get(client, "/version"), c.body);
    }
}

TEST_F(DashboardTransportTest, BadRepliesAndRepliesCutByALimitAreErrors) {
    struct Case {
        const char* name;
        QString path;
        QByteArray reply;
        api::ClashAPIError::Case expected;
        // Stays 0 unless the error is an HTTP error, even when the reply did carry a status such
        // as 200.
        qint64 status = 0;
        qint64 sizeLimit = 0; // a reply beyond a limit says which
    };
    const QByteArray big(9000, 'x');
    // Multi-byte text cut by the cap mid-character is still a reply too large, not bad text.
    const QByteArray cutText = "HTTP/1.1 200 OK\r\n\r\n" + QString(3000, QChar(0x4e2d)).toUtf8();
    // The character in cutText takes three bytes, giving 9000 in all. The 8192 byte cap is not a
    // multiple of three, nor is what remains of it after the 19 byte head, so the cut falls inside
    // a character either way. The last case only announces one byte more than the large cap and
    // sends two: the limit in the error shows that the announced length was refused, and not that
    // the body was short.
    const QList<Case> cases = {
        {"404", "/version", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         api::ClashAPIError::Case::httpError, 404},
        {"two-part status line", "/version", "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n",
         api::ClashAPIError::Case::invalidResponse},
        {"nothing at all", "/version", "", api::ClashAPIError::Case::invalidResponse},
        {"not UTF-8", "/version", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n\xff\xfe",
         api::ClashAPIError::Case::invalidResponse},
        {"short body", "/version", "HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{}",
         api::ClashAPIError::Case::invalidResponse},
        {"above the 8 KiB cap", "/configs",
         "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(big.size()) + "\r\n\r\n" + big,
         api::ClashAPIError::Case::invalidResponse, 0, kSmallReplyCap},
        {"cut by the cap inside a character", "/configs", cutText, api::ClashAPIError::Case::invalidResponse,
         0, kSmallReplyCap},
        {"a length above the large cap", "/connections",
         "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kLargeReplyCap + 1) + "\r\n\r\n{}",
         api::ClashAPIError::Case::invalidResponse, 0, kLargeReplyCap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSocketServer server(socketPath);
        server.serve(test::replyWith(c.reply));
        api::ClashAPIClient client(clientSettings(socketPath));
        // The path matters as well as the reply, since it selects the cap: /configs gets the small
        // one and /connections the large one.
        const api::ClashAPIError error = failure(client, c.path);
        EXPECT_EQ(error.errorCase(), c.expected) << error.text().toStdString();
        EXPECT_EQ(error.statusCode(), c.status);
        EXPECT_EQ(error.sizeLimit(), c.sizeLimit) << error.detail().toStdString();
    }
}

TEST_F(DashboardTransportTest, ALongSocketPathIsRefusedWithoutConnecting) {
    const QString base = dir.path() + QStringLiteral("/");
    // Pads the folder with the letter s up to an exact length in UTF-8 bytes, because a socket
    // address is limited in bytes and not in characters.
    const auto pathOf = [&](qsizetype bytes) { return base + QString(bytes - base.toUtf8().size(), 's'); };
    // Keeps the padding count positive; a temporary folder with a very long path would otherwise
    // give a meaningless test.
    ASSERT_LT(base.toUtf8().size(), 90);

    // 104 bytes is the first length refused and 103 the last accepted. Linux itself has room for
    // 108, so the limit tested here is the client's own.
    const QString tooLong = pathOf(104);
    api::ClashAPIClient far(clientSettings(tooLong));
    const api::ClashAPIError error = failure(far, "/version");
    // Nothing listens on this path, so the exact text also proves that the length was checked
    // before any attempt to connect.
    EXPECT_EQ(error.text(), QStringLiteral("Socket error: Socket path too long: ") + tooLong);

    const QString longest = pathOf(103);
    ScriptedSocketServer server(longest);
    server.serve(test::replyWith("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
    api::ClashAPIClient near(clientSettings(longest));
    EXPECT_EQ(get(near, "/version"), "{}");
}

TEST_F(DashboardTransportTest, ASocketServedByAnotherUserGetsNoRequest) {
    ScriptedSocketServer server(socketPath);
    // A good reply stands ready, so the error can only come from the peer check. The server waits
    // for the client, which leaves closing the connection to the client.
    server.serve(Script{{{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"}},
                        ScriptedSocketServer::Ending::waitForClient});
    api::ClientSettings settings = clientSettings(socketPath);
    settings.peerUid = &foreignPeer;
    api::ClashAPIClient client(settings);
    const api::ClashAPIError error = failure(client, "/version");
    EXPECT_EQ(error.errorCase(), api::ClashAPIError::Case::socketError);
    EXPECT_TRUE(error.text().contains("uid 4242")) << error.text().toStdString();
    // The connection is opened, since the peer's uid can only be asked of a connected socket, but
    // no request goes out on it.
    EXPECT_EQ(server.takeRequest(), QByteArray());
}

TEST_F(DashboardTransportTest, QueryValuesAreEncodedWhole) {
    ScriptedSocketServer server(socketPath);
    server.serve(test::replyWith("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}"));
    api::ClashAPIClient client(clientSettings(socketPath));
    // An item without a value is left out altogether, name included. Within a value the characters
    // = & # and space are escaped because they would end or split it, while : / and ? may stand in
    // a query as they are.
    const QList<api::QueryItem> items = {{"url", QStringLiteral("http://x/?a=1&b=2 #")},
                                         {"skipped", std::nullopt},
                                         {"timeout", QStringLiteral("5000")}};
    runTask(client.request("GET", "/group/Auto/delay", std::nullopt, items), 15s);
    EXPECT_TRUE(server.takeRequest().startsWith(
        "GET /group/Auto/delay?url=http://x/?a%3D1%26b%3D2%20%23&timeout=5000 HTTP/1.1\r\n"));
}

TEST(DashboardReplyPolicy, LargeListsAndDelayMapsGetTheLargeCap) {
    struct Case {
        const char* target;
        api::ReplyClass replyClass;
        qsizetype cap;
    };
    // The list targets match as a whole, so /groupies, /group/Auto and even /proxies?x=1 stay
    // ordinary. The delay target is recognised with its query attached, and a group name holding
    // an escaped slash still counts as one segment. The sample streams have a class of their own
    // but share the small cap.
    const Case cases[] = {
        {"/proxies", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/connections", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/group", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/rules", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/providers/rules", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/providers/proxies/sub/healthcheck", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/group/Auto/delay?url=http://x&timeout=5000", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/group/a%2Fb/delay", api::ReplyClass::largeReply, kLargeReplyCap},
        {"/proxies/Proxy%20Group", api::ReplyClass::ordinary, kSmallReplyCap},
        {"/proxies?x=1", api::ReplyClass::ordinary, kSmallReplyCap},
        {"/groupies", api::ReplyClass::ordinary, kSmallReplyCap},
        {"/group/Auto", api::ReplyClass::ordinary, kSmallReplyCap},
        {"/version", api::ReplyClass::ordinary, kSmallReplyCap},
        {"/memory", api::ReplyClass::sampleStream, kSmallReplyCap},
        {"/traffic", api::ReplyClass::sampleStream, kSmallReplyCap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const api::ReplyPolicy policy = replyPolicyFor(QString::fromUtf8(c.target));
        // The class is checked besides the cap because ordinary replies and sample streams have
        // the same cap and would otherwise look alike.
        EXPECT_EQ(policy.replyClass, c.replyClass);
        EXPECT_EQ(policy.cap, c.cap);
        // A large reply's decoded body may be as large as the reply itself.
        EXPECT_EQ(policy.decodedLimit,
                  c.replyClass == api::ReplyClass::largeReply ? kLargeReplyCap : kDecodedBodyLimit);
    }
}
