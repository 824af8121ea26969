/*
 * Plays HTTP replies, cut into segments at chosen points, into a ReplyReader and checks at which
 * segment it stops and what finishReply then returns or throws. The order is the one a connection
 * gives: segments until the reader says stop, peerClosed if it never did, then finishReply. feed
 * does this three ways for one list of segments and expects them to agree, while chunkedAt and
 * bytewise produce awkward boundaries. The cap and error message tests drive a reader themselves,
 * since they look at its buffer or at the exception's texts, and the last test calls coreMessageIn
 * without a reader.
 */
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/HttpReply.h"

#include <QList>

#include <cstring>

#include <gtest/gtest.h>

using namespace tarnwick::api;

namespace {

// What one run gave. Either body or error is set, never both, because finishReply returns or
// throws.
struct Outcome {
    int stoppedAfter = -1; // index of the segment after which reading stopped; -1: read until close
    std::optional<QByteArray> body;
    std::optional<ClashAPIError::Case> error;
    // Copied from the exception, so it stays 0 for a reply that was accepted, even one with status
    // 200 or 201.
    qint64 status = 0;
};

// Runs the segments through append and returns that result. The two later runs, by move and in
// place, are checked against it here, so a difference between them fails in whichever test called.
Outcome feed(ReplyClass replyClass, const QList<QByteArray>& segments) {
    ReplyReader reader(replyClass);
    Outcome out;
    for (int i = 0; i < segments.size(); ++i) {
        if (reader.append(segments[i])) {
            out.stoppedAfter = i;
            break;
        }
    }
    // A reader that has stopped by itself needs no close. One still waiting is told that nothing
    // more will come, which completes a reply without framing and makes one with missing bytes a
    // failure.
    if (out.stoppedAfter < 0)
        reader.peerClosed();
    try {
        // The reader is passed as an lvalue first because it is needed again: the move below gives
        // its buffer away, so the two calls cannot change places.
        out.body = finishReply(reader);
    } catch (const ClashAPIError& e) {
        out.error = e.errorCase();
        out.status = e.statusCode();
    }
    // Taking the reader's own buffer gives the same body or the same failure.
    try {
        const QByteArray taken = finishReply(std::move(reader));
        // If this call succeeds where the first one threw, out.body is empty and the comparison
        // fails. The catch below covers the reverse, where out.error is empty.
        EXPECT_EQ(std::optional(taken), out.body);
    } catch (const ClashAPIError& e) {
        EXPECT_EQ(std::optional(e.errorCase()), out.error);
    }
    // Received in place, into rooms larger than each segment with an empty receive between
    // segments, the same segments stop at the same one and give the same body or failure.
    ReplyReader inPlace(replyClass);
    int stoppedAfter = -1;
    for (int i = 0; i < segments.size(); ++i) {
        // Seven bytes more than the segment fills, so the reader has to go by the count given to
        // received and not by the size of the room. Counting the unused tail would put stray bytes
        // into the reply.
        char* room = inPlace.receiveRoom(segments[i].size() + 7);
        std::memcpy(room, segments[i].constData(), size_t(segments[i].size()));
        if (inPlace.received(segments[i].size())) {
            stoppedAfter = i;
            break;
        }
        // Reached only while the reply is unfinished: a receive of no bytes must neither end it
        // nor leave the 64 unused bytes in it.
        inPlace.receiveRoom(64);
        EXPECT_FALSE(inPlace.received(0));
    }
    // Checked before peerClosed, which depends on it: a run that stopped elsewhere would be
    // finished under other conditions than the first.
    EXPECT_EQ(stoppedAfter, out.stoppedAfter);
    if (stoppedAfter < 0)
        inPlace.peerClosed();
    try {
        const QByteArray taken = finishReply(std::move(inPlace));
        EXPECT_EQ(std::optional(taken), out.body);
    } catch (const ClashAPIError& e) {
        EXPECT_EQ(std::optional(e.errorCase()), out.error);
    }
    return out;
}

// With one byte per segment every possible split is met in a single run, and a reply that ends by
// its own framing must stop at index size - 1.
QList<QByteArray> bytewise(const QByteArray& bytes) {
    QList<QByteArray> out;
    for (const char c : bytes)
        out.append(QByteArray(1, c));
    return out;
}

constexpr auto invalid = ClashAPIError::Case::invalidResponse;
constexpr auto http = ClashAPIError::Case::httpError;

} // namespace

TEST(ReplyReaderTest, Table) {
    // Left open, without the blank line, so that a row can add its own framing header. A row that
    // adds just "\r\n" ends the header block with no framing at all, and its body then runs until
    // close.
    const QByteArray okHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    const QByteArray chunkedHead = okHead + "Transfer-Encoding: chunked\r\n\r\n";
    struct Case {
        const char* name;
        ReplyClass replyClass;
        QList<QByteArray> segments;
        int stoppedAfter;
        std::optional<QByteArray> body;
        // The defaults let rows that succeed leave out error and status. Rows expecting
        // invalidResponse leave out the status too, so that error must carry 0.
        std::optional<ClashAPIError::Case> error = std::nullopt;
        qint64 status = 0;
    };
    // stoppedAfter counts segments from 0. In the first row the headers are segment 0 and the ten
    // body bytes come as five and five, so reading stops after 2. In "stream stops after two
    // lines" the first sample's line end is a chunk of its own in segment 1, the second line end
    // comes in segment 2, and the fourth segment is never read.
    const Case cases[] = {
        {"body after the header segment",
         ReplyClass::ordinary,
         {okHead + "Content-Length: 10\r\n\r\n", "{\"a\":", "\"bc\"}"},
         2,
         "{\"a\":\"bc\"}"},
        {"bytes past Content-Length ignored",
         ReplyClass::ordinary,
         {okHead + "Content-Length: 2\r\n\r\n{}xx"},
         0,
         "{}"},
        {"header name in any case",
         ReplyClass::ordinary,
         {okHead + "content-length: 2\r\n\r\n{", "}"},
         1,
         "{}"},
        {"ordinary chunked body",
         ReplyClass::ordinary,
         {chunkedHead + "3\r\nabc\r\n", "0\r\n\r\n"},
         1,
         "abc"},
        {"chunked with trailers",
         ReplyClass::largeReply,
         {chunkedHead + "3\r\nabc\r\n0\r\nX-T: 1\r\n", "\r\n"},
         1,
         "abc"},
        {"empty chunked body", ReplyClass::ordinary, {chunkedHead + "0\r\n\r\n"}, 0, ""},
        {"no framing read until close",
         ReplyClass::largeReply,
         {okHead + "\r\n{\"a\":", "1}"},
         -1,
         "{\"a\":1}"},
        {"204 stops at the header block", ReplyClass::ordinary, {"HTTP/1.1 204 No Content\r\n\r\n"}, 0, ""},
        {"looks chunked without a header: decoded",
         ReplyClass::ordinary,
         {okHead + "\r\na\n\r\n0123456789\r\n0\r\n\r\n"},
         -1,
         "0123456789"},
        {"looks chunked but undecodable: kept",
         ReplyClass::ordinary,
         {okHead + "\r\n3\nabc\r\n"},
         -1,
         "3\nabc\r\n"},
        {"signed status",
         ReplyClass::ordinary,
         {"HTTP/1.1 +201 Created\r\nContent-Length: 0\r\n\r\n"},
         0,
         ""},
        {"404 with a body cut short",
         ReplyClass::ordinary,
         {"HTTP/1.1 404 Not Found\r\nContent-Length: 99\r\n\r\n{"},
         -1,
         std::nullopt,
         http,
         404},
        {"status without reason phrase",
         ReplyClass::ordinary,
         {"HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n"},
         0,
         std::nullopt,
         invalid},
        {"status not a number", ReplyClass::ordinary, {"HTTP/1.1 2x0 OK\r\n\r\n"}, 0, std::nullopt, invalid},
        {"nothing received", ReplyClass::ordinary, {}, -1, std::nullopt, invalid},
        {"header block never ends",
         ReplyClass::ordinary,
         {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n"},
         -1,
         std::nullopt,
         invalid},
        {"closed before Content-Length is reached",
         ReplyClass::ordinary,
         {okHead + "Content-Length: 10\r\n\r\n{}"},
         -1,
         std::nullopt,
         invalid},
        {"closed before the last chunk",
         ReplyClass::largeReply,
         {chunkedHead + "3\r\nabc\r\n"},
         -1,
         std::nullopt,
         invalid},
        {"malformed chunk size",
         ReplyClass::ordinary,
         {chunkedHead + "3;ext\r\nabc\r\nzz\r\n"},
         0,
         std::nullopt,
         invalid},
        {"bad Content-Length",
         ReplyClass::ordinary,
         {okHead + "Content-Length: -1\r\n\r\n"},
         0,
         std::nullopt,
         invalid},
        {"Content-Length above the cap",
         ReplyClass::ordinary,
         {okHead + "Content-Length: 99999999\r\n\r\n"},
         0,
         std::nullopt,
         invalid},
        {"not UTF-8",
         ReplyClass::ordinary,
         {okHead + "Content-Length: 1\r\n\r\n\xff"},
         0,
         std::nullopt,
         invalid},
        {"stream stops after two lines",
         ReplyClass::sampleStream,
         {chunkedHead + "8\r\n{\"up\":1}\r\n", "1\r\n\n\r\n", "9\r\n{\"up\":2}\n\r\n",
          "9\r\n{\"up\":3}\n\r\n"},
         2,
         "{\"up\":1}\n{\"up\":2}\n"},
        {"stream with a bad status line stops at once",
         ReplyClass::sampleStream,
         {"HTTP/1.1 OK\r\n\r\n", "more"},
         0,
         std::nullopt,
         invalid},
        {"stream with nothing after the headers", ReplyClass::sampleStream, {chunkedHead}, -1, ""},
        {"stream not chunked has no decoded lines",
         ReplyClass::sampleStream,
         {okHead + "\r\n{\"up\":1}\n", "{\"up\":2}\n"},
         -1,
         "{\"up\":1}\n{\"up\":2}\n"},
    };
    // The trace names the row in failures raised inside feed as well, which would otherwise show
    // only feed's own line.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome out = feed(c.replyClass, c.segments);
        EXPECT_EQ(out.stoppedAfter, c.stoppedAfter);
        EXPECT_EQ(out.body, c.body);
        EXPECT_EQ(out.error, c.error);
        EXPECT_EQ(out.status, c.status);
    }
}

namespace {

// `body` as a chunked reply whose chunks end after each of `cuts` (byte offsets into the body).
QByteArray chunkedAt(const QByteArray& body, const QList<qsizetype>& cuts, const QByteArray& extension = {},
                     const QByteArray& trailers = {}) {
    QByteArray reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    qsizetype from = 0;
    QList<qsizetype> ends = cuts;
    // The body's end closes the last chunk, so callers list only the cuts inside the body. Cuts
    // must ascend and stay within the body: one past the end would announce more bytes than
    // body.mid gives.
    ends.append(body.size());
    for (const qsizetype end : ends) {
        // A repeated cut, or an empty body, would give a chunk of size 0, which ends a chunked
        // reply early. Cuts {2, 2} in a five-byte body therefore give chunks of 2 and 3 bytes.
        if (end <= from)
            continue;
        // Chunk sizes are hexadecimal and count bytes, not characters, which is what lets a cut
        // fall inside a character.
        reply +=
            QByteArray::number(end - from, 16) + extension + "\r\n" + body.mid(from, end - from) + "\r\n";
        from = end;
    }
    // Each trailer must bring its own "\r\n", since the one added here is the blank line that ends
    // the reply. Without trailers this is "0\r\n\r\n".
    return reply + "0" + extension + "\r\n" + trailers + "\r\n";
}

// Stops short of body.size(), which chunkedAt adds itself: three bytes give the cuts 1 and 2 and
// so three chunks. An empty or one-byte body gives no cuts.
QList<qsizetype> everyByte(const QByteArray& body) {
    QList<qsizetype> cuts;
    for (qsizetype i = 1; i < body.size(); ++i)
        cuts.append(i);
    return cuts;
}

} // namespace

TEST(ReplyReaderTest, ChunkBoundariesInsideCharacters) {
    // Names as subscriptions carry them: a 2-byte "é", a 3-byte "节" and a 4-byte "🚀".
    const QByteArray body = R"({"proxies":{"🚀 节点选择":{"now":"Café 香港 01"}}})"
                            "\n";
    // indexOf on a QByteArray gives byte offsets. The rocket starts at byte 13, so cuts at 14, 15
    // and 16 leave its first byte at the end of one chunk, the next two in chunks of their own and
    // the fourth at the start of the rest.
    const qsizetype rocket = body.indexOf("🚀");
    const qsizetype node = body.indexOf("节");
    const qsizetype cafe = body.indexOf("é");
    struct Case {
        const char* name;
        QList<qsizetype> cuts;
        QByteArray extension;
        QByteArray trailers;
    };
    const Case cases[] = {
        {"2-byte character split", {cafe + 1}, {}, {}},
        {"3-byte character split after its first byte", {node + 1}, {}, {}},
        {"3-byte character split after its second byte", {node + 2}, {}, {}},
        {"4-byte character split in three", {rocket + 1, rocket + 2, rocket + 3}, {}, {}},
        {"one-byte chunks", everyByte(body), {}, {}},
        {"chunk extensions", {node + 1, cafe + 1}, ";name=\"v\"", {}},
        {"trailers after the last chunk", {rocket + 2}, {}, "X-Checksum: 1\r\nX-More: 2\r\n"},
        {"one-byte chunks with extensions and trailers", everyByte(body), ";x", "X-T: 1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray reply = chunkedAt(body, c.cuts, c.extension, c.trailers);
        for (const ReplyClass replyClass : {ReplyClass::largeReply, ReplyClass::ordinary}) {
            // As one read, and byte by byte.
            for (const QList<QByteArray>& segments : {QList<QByteArray>{reply}, bytewise(reply)}) {
                const Outcome out = feed(replyClass, segments);
                // Index 0 for the single read, the last byte for the bytewise one. Stopping
                // earlier would leave trailers or the closing blank line unread, and -1 would mean
                // that the end was recognised only by the close.
                EXPECT_EQ(out.stoppedAfter, segments.size() - 1);
                EXPECT_EQ(out.error, std::nullopt);
                EXPECT_EQ(out.body, body);
            }
        }
    }
}

TEST(ReplyReaderTest, BodiesThatAreNotTextAreRefused) {
    // Checked once whole: text that is broken after its chunks are joined is still refused.
    const QByteArray broken = "节";
    // The first reply spreads two bytes of a three-byte character over two chunks, so the joined
    // text still lacks the third. In the second the cut at 4 falls after the key, and a quote
    // follows the character's lone first byte. The last shows the same refusal without chunks.
    const QList<QByteArray> replies = {
        chunkedAt(broken.first(2), {1}),
        chunkedAt("{\"a\":\"" + broken.first(1) + "\"}", {4}),
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n" + broken.first(2),
    };
    for (const QByteArray& reply : replies) {
        SCOPED_TRACE(reply.toStdString());
        const Outcome out = feed(ReplyClass::largeReply, {reply});
        EXPECT_EQ(out.error, invalid);
    }
}

TEST(ReplyReaderTest, SampleStreamSplitInsideALine) {
    // A sample stream stops after two lines, wherever the chunk holding the second ends: the
    // third line, unfinished and cut inside a character, is dropped rather than the reply.
    const QByteArray lines = "{\"up\":1,\"down\":2}\n{\"up\":3,\"down\":4}\n{\"n\":\"节\"}\n";
    // The two full lines take 36 bytes and the character starts at 42, so the first chunk is 43
    // bytes long: both lines and seven bytes of the third, the last of them a third of a
    // character. Only the 36 bytes may come back.
    const QByteArray reply = chunkedAt(lines, {lines.indexOf("节") + 1});
    const Outcome out = feed(ReplyClass::sampleStream, bytewise(reply));
    EXPECT_EQ(out.error, std::nullopt);
    EXPECT_EQ(out.body, "{\"up\":1,\"down\":2}\n{\"up\":3,\"down\":4}\n");
}

TEST(ReplyReaderTest, TerminatorsSplitAcrossSegments) {
    // Sent bytewise, each "\r" and "\n" arrives alone, so the ends of the header block, the size
    // lines and the reply have to be found across calls to append.
    const QByteArray reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n";
    const Outcome out = feed(ReplyClass::largeReply, bytewise(reply));
    EXPECT_EQ(out.stoppedAfter, reply.size() - 1);
    EXPECT_EQ(out.body, QByteArray("hello"));
}

TEST(ReplyReaderTest, CapsPerClass) {
    struct Case {
        const char* name;
        ReplyClass replyClass;
        qsizetype bodyBytes;
        bool fits;
    };
    // The rows that must not fit have a body of exactly the cap, which the 19 bytes of status line
    // and blank line ahead of it carry over.
    const Case cases[] = {
        {"ordinary above its cap", ReplyClass::ordinary, replyCap(ReplyClass::ordinary), false},
        {"large reply of 20 MB", ReplyClass::largeReply, 20 * 1000 * 1000, true},
        {"large reply above 64 MiB", ReplyClass::largeReply, replyCap(ReplyClass::largeReply), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyReader reader(c.replyClass);
        bool stopped = reader.append("HTTP/1.1 200 OK\r\n\r\n");
        const QByteArray block(64 * 1024, 'x');
        // The last block is trimmed to the rest: 20,000,000 bytes are 305 blocks of 65,536 and one
        // of 11,520. The loop ends as soon as the reader stops, so nothing is appended after that.
        for (qsizetype sent = 0; sent < c.bodyBytes && !stopped; sent += block.size())
            stopped = reader.append(QByteArrayView(block).first(std::min(block.size(), c.bodyBytes - sent)));
        EXPECT_EQ(stopped, !c.fits); // a reply without framing that fits is read until close
        if (!stopped)
            reader.peerClosed();
        if (c.fits) {
            EXPECT_EQ(finishReply(reader).size(), c.bodyBytes);
        } else {
            EXPECT_THROW(finishReply(reader), ClashAPIError);
            // The reader may overshoot by the block that crossed the cap but must not go on
            // collecting. This can be read after finishReply because the reader was not moved
            // from.
            EXPECT_LE(reader.bytes().size(), replyCap(c.replyClass) + 64 * 1024);
        }
    }
}

TEST(ReplyReaderTest, SampleCutInsideACharacterIsInvalid) {
    // The 8 KiB cap cuts a three-byte character: the whole reply is refused.
    QByteArray reply = "HTTP/1.1 200 OK\r\n\r\n";
    // The 19 bytes of headers and 8172 letters make 8191, so the character's first byte is number
    // 8192 and its other two go into the second segment, which is never read.
    reply += QByteArray(8192 - reply.size() - 1, 'a');
    reply += "节";
    const Outcome out = feed(ReplyClass::sampleStream, {reply.first(8192), reply.mid(8192)});
    EXPECT_EQ(out.stoppedAfter, 0);
    EXPECT_EQ(out.error, invalid);
}

TEST(ReplyReaderTest, ErrorRepliesCarryTheCoreMessage) {
    struct Case {
        const char* name;
        QByteArray reply;
        qint64 status;
        QString message;
    };
    // In the chunked row the text before the message is 12 bytes, so the cut at 13 splits its
    // first character. chunkedAt always writes a 200 status line, which replace turns into the
    // 504.
    const Case cases[] = {
        {"JSON message with a Content-Length",
         "HTTP/1.1 400 Bad Request\r\nContent-Type: application/json\r\nContent-Length: 52\r\n\r\n"
         "{\"message\":\"Selector update error: proxy not exist\"}",
         400, "Selector update error: proxy not exist"},
        {"JSON message chunked inside a character",
         chunkedAt("{\"message\":\"节点 timeout\"}\n", {13}).replace("200 OK", "504 Gateway Timeout"), 504,
         "节点 timeout"},
        {"plain text", "HTTP/1.1 404 Not Found\r\nContent-Length: 18\r\n\r\n404 page not found", 404,
         "404 page not found"},
        {"no body", "HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n", 405, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ReplyReader reader(ReplyClass::ordinary);
        reader.append(c.reply);
        // Called whether or not append has already stopped, unlike in feed: a close after a
        // complete reply must not change its error.
        reader.peerClosed();
        try {
            finishReply(reader);
            // Reached only if finishReply returned. Without it, an error status taken for a
            // success would pass unnoticed.
            ADD_FAILURE() << "no error";
        } catch (const ClashAPIError& e) {
            EXPECT_EQ(e.errorCase(), http);
            EXPECT_EQ(e.statusCode(), c.status);
            EXPECT_EQ(e.message(), c.message);
            // With a message the status follows it, as in "404 page not found (HTTP 404)". Without
            // one the status stands alone, as in "HTTP error: 405".
            EXPECT_EQ(e.text(), c.message.isEmpty()
                                    ? QStringLiteral("HTTP error: %1").arg(c.status)
                                    : QStringLiteral("%1 (HTTP %2)").arg(c.message).arg(c.status));
            EXPECT_EQ(e.logText(), e.text().toStdString());
        }
    }
}

TEST(ReplyReaderTest, CoreMessagesAreOnePlainLine) {
    struct Case {
        const char* name;
        QByteArray body;
        QString message;
    };
    // The ellipsis counts towards the limit: one character fewer than kMaxCoreMessageLength is
    // kept, so the cut text is exactly that long.
    const QString longest = QString(kMaxCoreMessageLength - 1, QChar(u'x')) + QChar(0x2026);
    // The doubled backslashes reach the parser as JSON escapes, and the run of "\r\n\t" must give
    // a single space. The direction override is a real character in the body, and a space takes
    // its place. Bodies that are JSON without a usable message, HTML or not UTF-8 give an empty
    // string, not their raw text.
    const Case cases[] = {
        {"JSON message", R"({"message":"Body invalid"})", "Body invalid"},
        {"escapes decoded", R"({"message":"a \u0026 b \u003c c"})", "a & b < c"},
        {"line breaks and tabs become spaces", "{\"message\":\"one\\ntwo\\r\\n\\tthree\"}", "one two three"},
        {"direction overrides dropped", "{\"message\":\"abc\u202edef\"}", "abc def"},
        {"a message that is not text", R"({"message":42})", ""},
        {"JSON without a message", R"({"error":"x"})", ""},
        {"a JSON document cut short", R"({"message":"x)", ""},
        {"an HTML page", "<html><body>Bad Gateway</body></html>", ""},
        {"not UTF-8", "bad \xff byte", ""},
        {"plain text trimmed", "  path is not a absolute path\n", "path is not a absolute path"},
        {"long text cut", QByteArray(100000, 'x'), longest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(coreMessageIn(c.body), c.message);
    }
}
