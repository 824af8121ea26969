/*
 * Exercises the dashboard's log stream over a local socket, then the line parser and the level and
 * filter names without one. A stream test scripts the server first, opens a client and a stream on
 * the same socket path, and pulls events one at a time until an empty optional marks the end. The
 * request the server captured is checked as well, since a stream that yields nothing may or may
 * not have sent one.
 */
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/api/LogRecords.h"
#include "dashboard/api/Transport.h"
#include "tests/support/ScriptedSocketServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QRegularExpression>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using tarnwick::test::chunk;
using tarnwick::test::runTask;
using tarnwick::test::ScriptedSocketServer;
using namespace std::chrono_literals;

namespace {

using Ending = ScriptedSocketServer::Ending;

const QByteArray kHead = test::chunkedJsonHead();

// Waits for one event with a limit of 10 s. An empty optional is the end of the stream, so loops
// and assertions can use the result directly.
template <typename T> std::optional<T> next(api::EventStream<T>& stream) {
    return runTask(stream.next(), 10s);
}

// Ignores the descriptor and reports a fixed uid, so a test can make its own server look like
// another user's without needing a second account.
std::optional<uid_t> anotherUsersPeer(int) {
    return 4242;
}

class DashboardStreamsTest : public ::testing::Test {
protected:
    test::TempDir dir;
    // Built from dir, so dir has to stay declared above it: members are initialised in declaration
    // order.
    QString socketPath = dir.filePath("core.sock");
};

} // namespace

TEST_F(DashboardStreamsTest, TheLogStreamSendsItsRequestAndYieldsEachLineOnce) {
    ScriptedSocketServer server(socketPath);
    // The head with the first line, the second line cut inside a chunk and inside the JSON.
    const QByteArray second = "{\"type\":\"fatal\",\"payload\":\"boom\"}\n";
    // The cut at 9 bytes leaves {"type":" in one chunk and the rest in the next, so a line must be
    // joined across chunks before it is parsed. Of the last chunk's five lines only the final one
    // counts: the others have a data: prefix, no type, a numeric type, or nothing at all. The
    // stream therefore yields three events.
    server.serve(
        {{{kHead + chunk("{\"type\":\"warning\",\"payload\":\"x\"}\n")},
          {chunk(second.left(9)), 20ms},
          {chunk(second.mid(9)), 20ms},
          {chunk("data: {\"type\":\"info\",\"payload\":\"no\"}\n{\"payload\":\"no type\"}\n"
                 "{\"type\":3,\"payload\":\"bad\"}\n\n{\"type\":\"error\",\"payload\":\"last\"}\r\n"),
           20ms}},
         Ending::close});
    api::ClashAPIClient client(clientSettings(socketPath));
    LogStream stream = streamLogs(client, ClashLogLevel::info);

    const std::optional<ClashLog> first = next(stream);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->level, ClashLogLevel::warning);
    EXPECT_EQ(first->message, "x");
    // The id is not in the JSON, so it is made on this side: an uppercase UUID, and a different
    // one for each record compared here.
    EXPECT_TRUE(QRegularExpression("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$")
                    .match(first->id)
                    .hasMatch())
        << first->id.toStdString();
    const std::optional<ClashLog> fatal = next(stream);
    ASSERT_TRUE(fatal);
    // A type that is no known level, such as fatal, keeps its message and is shown as info.
    EXPECT_EQ(fatal->level, ClashLogLevel::info);
    EXPECT_EQ(fatal->message, "boom");
    const std::optional<ClashLog> last = next(stream);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->level, ClashLogLevel::error);
    EXPECT_NE(last->id, first->id);
    EXPECT_EQ(next(stream), std::nullopt); // the core closed the connection
    EXPECT_TRUE(stream.isEnded());

    // The level travels in the query, and the connection is kept alive, unlike the close that
    // ordinary calls ask for.
    EXPECT_EQ(server.takeRequest(), QByteArray("GET /logs?level=info HTTP/1.1\r\nHost: localhost\r\n"
                                               "Connection: keep-alive\r\nAccept: text/event-stream\r\n"
                                               "Cache-Control: no-cache\r\n\r\n"));
}

TEST_F(DashboardStreamsTest, CancellingASilentLogStreamClosesItsConnection) {
    {
        ScriptedSocketServer server(socketPath);
        // An empty script sends no bytes, not even a head, so the stream is still waiting for its
        // reply when it is cancelled.
        server.serve({{}, Ending::waitForClient});
        api::ClashAPIClient client(clientSettings(socketPath));
        LogStream stream = streamLogs(client, ClashLogLevel::silent);
        // Cancelling before the request arrived would test a connection that was never used, and
        // the captured request below could be empty.
        ASSERT_TRUE(server.waitForRequest(10s));
        stream.cancel();
        EXPECT_EQ(next(stream), std::nullopt);
        EXPECT_TRUE(server.takeRequest().startsWith("GET /logs?level=silent HTTP/1.1\r\n"));
        EXPECT_TRUE(server.clientClosed());
    }
}

TEST_F(DashboardStreamsTest, TheLogStreamEndsWithoutEventsWhenItCannotStart) {
    {
        // No core.
        api::ClashAPIClient client(clientSettings(dir.filePath("absent.sock")));
        // With nothing listening, the failed connection shows up as the end of the stream and not
        // as an exception.
        LogStream stream = streamLogs(client, ClashLogLevel::debug);
        EXPECT_EQ(next(stream), std::nullopt);
    }
    {
        // An error status ends the stream instead of leaving it silent.
        ScriptedSocketServer server(socketPath);
        server.serve(
            {{{"HTTP/1.1 400 Bad Request\r\nContent-Length: 26\r\n\r\n{\"message\":\"Body invalid\"}"}},
             Ending::waitForClient});
        api::ClashAPIClient client(clientSettings(socketPath));
        LogStream stream = streamLogs(client, ClashLogLevel::info);
        EXPECT_EQ(next(stream), std::nullopt);
    }
    {
        // Another user's server.
        ScriptedSocketServer server(socketPath);
        // The reply holds a valid record, so an empty result below can only come from the peer
        // check.
        server.serve({{{kHead + chunk("{\"type\":\"info\",\"payload\":\"x\"}\n")}}, Ending::waitForClient});
        api::ClientSettings settings = clientSettings(socketPath);
        settings.peerUid = &anotherUsersPeer;
        api::ClashAPIClient client(settings);
        LogStream stream = streamLogs(client, ClashLogLevel::info);
        EXPECT_EQ(next(stream), std::nullopt);
        // The check comes before any writing: the foreign server receives no bytes.
        EXPECT_EQ(server.takeRequest(), QByteArray());
    }
}

TEST(DashboardLogLine, LinesOfTheLogFeed) {
    struct Case {
        const char* line;
        std::optional<ClashLogLevel> level; // none: no record
        const char* message = "";
    };
    // A record needs a string type and a string payload in valid UTF-8 JSON. Outer white space, a
    // trailing carriage return and extra keys do no harm, and an empty payload is still a record.
    // An unknown type such as fatal falls back to info, while a missing or numeric one rejects the
    // line.
    const Case cases[] = {
        {"{\"type\":\"warning\",\"payload\":\"x\"}", ClashLogLevel::warning, "x"},
        {"  {\"type\":\"debug\",\"payload\":\"\",\"extra\":1}\r", ClashLogLevel::debug, ""},
        {"{\"type\":\"fatal\",\"payload\":\"f\"}", ClashLogLevel::info, "f"},
        {"{\"type\":\"INFO\",\"payload\":\"p\"}", ClashLogLevel::info, "p"},
        {"{\"payload\":\"x\"}", std::nullopt},
        {"{\"type\":\"info\"}", std::nullopt},
        {"{\"type\":1,\"payload\":\"x\"}", std::nullopt},
        {"{\"type\":\"info\",\"payload\":2}", std::nullopt},
        {"data: {\"type\":\"info\",\"payload\":\"x\"}", std::nullopt},
        {"{}", std::nullopt},
        {"{not json}", std::nullopt},
        {"1a", std::nullopt},
        {"", std::nullopt},
        {"{\"type\":\"info\",\"payload\":\"\xff\"}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<ClashLog> log = parseLogLine(QByteArrayView(c.line));
        // Fatal on purpose: if a record appeared where none is expected, reading c.level below
        // would dereference an empty optional.
        ASSERT_EQ(log.has_value(), c.level.has_value());
        if (log) {
            EXPECT_EQ(log->level, *c.level);
            EXPECT_EQ(log->message, QString::fromUtf8(c.message));
        }
    }
}

TEST(DashboardLogLine, LevelsAndFiltersParseExactly) {
    EXPECT_EQ(clashLogLevelFromRaw("warning"), ClashLogLevel::warning);
    // Raw names match by exact spelling and case. The fallback to info belongs to the line parser,
    // not to this lookup.
    EXPECT_EQ(clashLogLevelFromRaw("warn"), std::nullopt);
    EXPECT_EQ(clashLogLevelFromRaw("Info"), std::nullopt);
    EXPECT_EQ(allClashLogLevels().size(), 5);
    EXPECT_EQ(rawValue(ClashLogLevel::silent), "silent");
    EXPECT_EQ(titleKey(ClashLogLevel::error), "logs.level.error");
    EXPECT_EQ(logFilterFromRaw("DNS"), LogFilter::dns);
    EXPECT_EQ(logFilterFromRaw("dns"), std::nullopt);
    EXPECT_EQ(rawValue(LogFilter::others), "Others");
    EXPECT_EQ(titleKey(LogFilter::all), "logs.filter.all");
    ClashLog a{"ID", QDateTime::currentDateTime(), ClashLogLevel::info, "a"};
    ClashLog b{"ID", QDateTime(), ClashLogLevel::error, "b"};
    // Equality rests on the id alone: time, level and message all differ here. The hashes must
    // then agree too, or hashed containers would treat equal records as different.
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
}

TEST_F(DashboardStreamsTest, AConsumerThatFallsBehindLosesTheOldestEventsCounted) {
    QByteArray lines;
    for (int i = 0; i < kMaxWaitingEvents + 100; ++i)
        lines += "{\"type\":\"info\",\"payload\":\"" + QByteArray::number(i) + "\"}\n";
    ScriptedSocketServer server(socketPath);
    // There is neither a length nor chunking, so the body runs until the server closes.
    server.serve({{{"HTTP/1.1 200 OK\r\n\r\n" + lines}}, Ending::close});
    api::ClashAPIClient client(clientSettings(socketPath));
    LogStream stream = streamLogs(client, ClashLogLevel::info);
    // Nobody reads until the core has closed and everything has been delivered.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stream.droppedCount() == 100; }, 10000));
    // Records 0 to 99 were dropped to make room, so the first one left carries the number 100.
    const std::optional<ClashLog> oldestKept = next(stream);
    ASSERT_TRUE(oldestKept);
    EXPECT_EQ(oldestKept->message, "100");
    // Starts at 1 because the oldest kept record has already been taken.
    int received = 1;
    while (next(stream))
        ++received;
    EXPECT_EQ(received, kMaxWaitingEvents);
}
