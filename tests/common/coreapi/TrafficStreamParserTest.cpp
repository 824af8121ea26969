/*
 * Checks how traffic samples are read, first from single lines with parseTrafficLine and then from
 * a whole HTTP reply fed to TrafficStreamParser. Each feed returns the samples completed by its
 * bytes, and the parser carries an unfinished head, chunk or line over to the next call. For that
 * reason a test needs a new parser for each reply. Once the state is ended, further bytes yield
 * nothing, and after a failure endReason says why.
 */
#include "common/coreapi/TrafficStreamParser.h"
#include "tests/support/ScriptedSocketServer.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::api;
using tarnwick::test::chunk;

namespace {

const QByteArray kChunkedHead = test::chunkedJsonHead();

} // namespace

TEST(TrafficStreamParserTest, Lines) {
    struct Case {
        const char* name;
        QByteArray line;
        std::optional<TrafficInfo> expected;
    };
    // Both rates are required and must be whole numbers, while the totals may be missing and then
    // stay unset. The event-stream prefix counts only with its space, as "data: ". Anything else
    // gives no sample instead of an error, because comments, event names and blank lines are
    // normal in such a stream.
    const Case cases[] = {
        {"a JSON object", R"({"up":10,"down":20})", TrafficInfo{10, 20}},
        {"with totals and white space", "  {\"up\":1,\"down\":2,\"upTotal\":3,\"downTotal\":4}\r",
         TrafficInfo{1, 2, 3, 4}},
        {"totals without white space", "{\"up\":1,\"down\":2,\"upTotal\":3,\"downTotal\":4}",
         TrafficInfo{1, 2, 3, 4}},
        {"an event-stream data line", R"(data: {"up":5,"down":6})", TrafficInfo{5, 6}},
        {"a data line with totals", "data: {\"up\":1,\"down\":2,\"upTotal\":3,\"downTotal\":4}",
         TrafficInfo{1, 2, 3, 4}},
        {"a v1.19 sample without totals", R"({"up":1,"down":2})",
         TrafficInfo{1, 2, std::nullopt, std::nullopt}},
        {"a data line without the space", R"(data:{"up":5,"down":6})", std::nullopt},
        {"a sample without down", R"({"up":5})", std::nullopt},
        {"a rate as text", R"({"up":"1","down":2})", std::nullopt},
        {"a rate with a fraction", R"({"up":1.5,"down":2})", std::nullopt},
        {"a bare number", "5", std::nullopt},
        {"an empty line", "", std::nullopt},
        {"a comment", ": keep-alive", std::nullopt},
        {"an event name", "event: traffic", std::nullopt},
        {"a chunk size line", "1f", std::nullopt},
        {"an error object", R"({"message":"Unauthorized"})", std::nullopt},
        {"not UTF-8", "{\"up\":1,\"down\":\xff}", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseTrafficLine(c.line), c.expected);
    }
}

TEST(TrafficStreamParserTest, ChunkedStreamInPieces) {
    TrafficStreamParser parser;
    // The head and the first chunk in one read: the sample is there at once.
    QList<TrafficInfo> got = parser.feed(kChunkedHead + chunk("{\"up\":10,\"down\":20}\n"));
    EXPECT_EQ(got, (QList<TrafficInfo>{{10, 20}}));
    EXPECT_EQ(parser.state(), TrafficStreamParser::State::streaming);

    // One event split across two chunks, the chunks split across reads at awkward places.
    const QByteArray bytes =
        chunk("{\"up\":1,") + chunk("\"down\":2}\n") + chunk("data: {\"up\":3,\"down\":4}\n");
    got.clear();
    // Steps of three bytes cut through size lines, JSON and line ends alike. The first sample can
    // appear only once the second chunk has brought its line feed.
    for (qsizetype i = 0; i < bytes.size(); i += 3)
        got += parser.feed(bytes.mid(i, 3));
    EXPECT_EQ(got, (QList<TrafficInfo>{{1, 2}, {3, 4}}));

    // The last chunk ends the stream.
    EXPECT_TRUE(parser.feed("0\r\n\r\n").isEmpty());
    EXPECT_EQ(parser.state(), TrafficStreamParser::State::ended);
}

TEST(TrafficStreamParserTest, PlainBodyAndHeadInPieces) {
    TrafficStreamParser parser;
    // This head names no chunked encoding, so the body is read as plain lines. The ping comment
    // and the blank line give nothing, and the last sample isn't reported because its line feed
    // never comes.
    const QByteArray bytes =
        "HTTP/1.1 200 OK\r\n\r\n{\"up\":1,\"down\":1}\n: ping\n\n{\"up\":2,\"down\":2}\n{\"up\":3";
    QList<TrafficInfo> got;
    for (const char c : bytes)
        got += parser.feed(QByteArray(1, c));
    EXPECT_EQ(got, (QList<TrafficInfo>{{1, 1}, {2, 2}}));
    EXPECT_EQ(parser.state(), TrafficStreamParser::State::streaming) << "a partial line waits";
}

TEST(TrafficStreamParserTest, EndsOnWhatCannotBecomeASample) {
    struct Case {
        const char* name;
        QByteArray bytes;
        QString reason;
    };
    // The inputs are sized to pass the bounds: 70 * 1024 is 71680 bytes against 65536, and the
    // chunk size 200000 is hex for 2097152 against 1048576.
    const Case cases[] = {
        // Kept open by keep-alive, such a reply would otherwise leave the stream silent for good.
        {"an error status",
         "HTTP/1.1 401 Unauthorized\r\nContent-Length: 26\r\n\r\n{\"message\":\"Unauthorized\"}",
         "HTTP status 401"},
        {"a malformed status line", "HTTP/1.1 OK\r\n\r\n", "the status line is malformed"},
        {"a header block without end", "HTTP/1.1 200 OK\r\n" + QByteArray(70 * 1024, 'x'),
         "the header block is larger than 65536 bytes"},
        {"a line without end", "HTTP/1.1 200 OK\r\n\r\n" + QByteArray(70 * 1024, 'x'),
         "a line is longer than 65536 bytes"},
        {"a malformed chunk size", kChunkedHead + "zz\r\n", "the chunked body is malformed"},
        {"a chunk above the bound", kChunkedHead + "200000\r\n" + QByteArray(1100 * 1024, 'x'),
         "a chunk is larger than 1048576 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrafficStreamParser parser;
        EXPECT_TRUE(parser.feed(c.bytes).isEmpty());
        EXPECT_EQ(parser.state(), TrafficStreamParser::State::ended);
        EXPECT_EQ(parser.endReason(), c.reason);
        // These bytes would be a valid sample on a running stream, so an empty result shows that
        // the end is final.
        EXPECT_TRUE(parser.feed("{\"up\":1,\"down\":1}\n").isEmpty()) << "nothing after the end";
    }
}
