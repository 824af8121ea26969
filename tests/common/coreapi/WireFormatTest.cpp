/*
 * Checks the bytes exchanged with the core: request targets and heads on the way out, reply heads
 * and chunked bodies on the way in, and the size cap chosen by path. Chunked bodies are read in
 * two ways with different answers to bad input. decodeChunked takes a body as it is and returns
 * the whole chunks before the trouble, while ChunkedBodyScanner follows a growing buffer and
 * reports it as in progress, complete or malformed. Most tests are tables whose case name is
 * traced, so a failure tells which row broke.
 */
#include "common/coreapi/ChunkedBody.h"
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/HttpReply.h"
#include "common/coreapi/QueryEncoding.h"
#include "common/coreapi/RequestBytes.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick::api;

TEST(RequestTarget, Table) {
    struct Case {
        const char* name;
        QString path;
        std::optional<QList<QueryItem>> items;
        const char* target;
    };
    // The question mark depends on the list not being empty, not on what survives, so a single
    // item without a value leaves "/x?". In a value, & and = are escaped since they would start
    // another item or split this one, while : / and ? stay as they are. Other characters go out as
    // UTF-8 bytes, so é becomes %C3%A9.
    const Case cases[] = {
        {"no items", "/version", std::nullopt, "/version"},
        {"empty list adds nothing", "/version", QList<QueryItem>{}, "/version"},
        {"only item without value leaves a lone ?", "/x", QList<QueryItem>{{"a", std::nullopt}}, "/x?"},
        {"item without value dropped", "/x", QList<QueryItem>{{"a", std::nullopt}, {"b", "1"}}, "/x?b=1"},
        {"delay test address with its own query", "/group/G/delay",
         QList<QueryItem>{{"url", "http://t.example/p?a=1&b=2"}, {"timeout", "5000"}},
         "/group/G/delay?url=http://t.example/p?a%3D1%26b%3D2&timeout=5000"},
        {"space and non-ASCII", "/x", QList<QueryItem>{{"q", "a b é节"}}, "/x?q=a%20b%20%C3%A9%E8%8A%82"},
        {"plus and hash escaped", "/x", QList<QueryItem>{{"q", "a+b#c"}}, "/x?q=a%2Bb%23c"},
        {"kept characters", "/x", QList<QueryItem>{{"q", "-._~!$'()*,;:@/?"}}, "/x?q=-._~!$'()*,;:@/?"},
        {"percent escaped", "/x", QList<QueryItem>{{"q", "100%"}}, "/x?q=100%25"},
        {"lone surrogate skipped", "/x", QList<QueryItem>{{"q", QString(QChar(0xD800))}, {"r", "1"}},
         "/x?r=1"},
        {"path query kept", "/configs?force=true", std::nullopt, "/configs?force=true"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(requestTarget(c.path, c.items), QString::fromUtf8(c.target));
    }
}

// The head made from fixed parts is byte for byte the one built for the whole target.
TEST(QueryValueRequestHead, SameBytesAsTheWholeRequest) {
    // The empty host has to give an empty value rather than drop the item. The last host begins
    // with a complete surrogate pair, which can be encoded, unlike a lone half.
    const QString hosts[] = {
        "a.example", "ünï.example", "x y",          "a&b=c",
        "",          "100%+#",      "节点.example", QString(QChar(0xD83D)) + QChar(0xDE00) + ".example"};
    for (const QString& secret : {QString(), QStringLiteral("s3cret")}) {
        // The prefix and suffix are given already encoded, so only the host is escaped for each
        // request.
        const QueryValueRequestHead fixed("GET", "/dns/query?name=", "&type=A", secret);
        // One buffer serves all hosts. It starts out longer than needed, so a build that appends
        // or leaves an old tail behind fails the comparison.
        QByteArray out = "left from the last request, longer than the next one's bytes";
        for (const QString& host : hosts) {
            SCOPED_TRACE(host.toStdString() + " with secret " + secret.toStdString());
            const QString target =
                requestTarget("/dns/query", QList<QueryItem>{{"name", host}, {"type", "A"}});
            ASSERT_TRUE(fixed.build(out, host));
            EXPECT_EQ(out, buildRequestHead("GET", target, secret, std::nullopt));
        }
    }
}

TEST(QueryValueRequestHead, RefusesWhatTheWholeRequestRefuses) {
    const QueryValueRequestHead fixed("GET", "/dns/query?name=", "&type=A", "");
    QByteArray out;
    // A host that can't be encoded makes build return false, because sending the request without
    // its name would ask something else. A secret with a line break throws from the constructor,
    // before there is a host at all.
    EXPECT_FALSE(fixed.build(out, QString(QChar(0xD800)))) << "a lone surrogate is left out of the target";
    EXPECT_THROW(QueryValueRequestHead("GET", "/x?q=", "", "s\r\nX-Evil: 1"), ClashAPIError);
}

TEST(ReplyHeadParse, Table) {
    struct Case {
        const char* name;
        QByteArray head;
        std::optional<qint64> status;
        bool chunked;
        std::optional<qint64> contentLength;
    };
    // The status line needs three fields split at single spaces. "HTTP/1.1 200 " passes because
    // its last space leaves an empty third field, "HTTP/1.1 200" has only two, and a double space
    // makes the code field empty. Header names match whole and in any case, and chunked is found
    // within a list such as "gzip, Chunked".
    const Case cases[] = {
        {"plain", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", 200, false, 5},
        {"reason of several words", "HTTP/1.1 404 Not Found\r\n\r\n", 404, false, std::nullopt},
        {"two fields only", "HTTP/1.1 200\r\n\r\n", std::nullopt, false, std::nullopt},
        {"empty reason", "HTTP/1.1 200 \r\n\r\n", 200, false, std::nullopt},
        {"two spaces leave an empty code", "HTTP/1.1  200 OK\r\n\r\n", std::nullopt, false, std::nullopt},
        {"nothing", "", std::nullopt, false, std::nullopt},
        {"header names in any case",
         "HTTP/1.1 200 OK\r\nCONTENT-LENGTH: 7\r\ntransfer-ENCODING: gzip, Chunked\r\n\r\n", 200, true, 7},
        {"a name that only starts alike", "HTTP/1.1 200 OK\r\nContent-Length-X: 7\r\n\r\n", 200, false,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReplyHead head = parseReplyHead(c.head);
        EXPECT_EQ(head.status, c.status);
        EXPECT_EQ(head.chunked, c.chunked);
        EXPECT_EQ(head.contentLength, c.contentLength);
    }
}

TEST(DecodeChunked, Table) {
    struct Case {
        const char* name;
        QByteArray body;
        QByteArray decoded;
    };
    // Reading stops at the first size that can't be read or chunk that isn't all there, and what
    // came before is kept: "2, ab, 9, hello" gives "ab", as 9 bytes are announced and 5 follow. A
    // missing last chunk is no error, so a stream that is still running can be decoded. The size
    // 7fffffffffffffff is a valid number, but adding a position to it would overflow.
    const Case cases[] = {
        {"empty", "", ""},
        {"one chunk then the last", "5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"two chunks, upper-case hex", "3\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", "abc0123456789"},
        {"size padded with white space", " 3 \r\nabc\r\n0\r\n\r\n", "abc"},
        {"plus sign accepted", "+3\r\nabc\r\n0\r\n\r\n", "abc"},
        {"minus sign unreadable", "-3\r\nabc\r\n", ""},
        {"extensions ignored", "5;x=1\r\nhello\r\n2 ; y=\"a;b\"\r\n!!\r\n0;z\r\n\r\n", "hello!!"},
        {"an extension without a size", ";x=1\r\nhello\r\n", ""},
        {"first chunk short", "9\r\nhello", ""},
        {"later chunk short keeps earlier", "2\r\nab\r\n9\r\nhello", "ab"},
        {"no last chunk", "2\r\nab\r\n", "ab"},
        {"no CR LF at all", "{\"up\":1}\n", ""},
        {"size beyond any position", "7fffffffffffffff\r\nab\r\n", ""},
        {"size overflowing 64 bits", "10000000000000000\r\nab\r\n", ""},
        {"empty size line", "\r\nab\r\n", ""},
        {"lines of a stream", "9\r\n{\"up\":1}\n\r\n9\r\n{\"up\":2}\n\r\n", "{\"up\":1}\n{\"up\":2}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeChunked(c.body), c.decoded);
        // In place, behind a header block that the decoding overwrites.
        QByteArray buffer = "HTTP/1.1 200 OK\r\n\r\n" + c.body;
        // The header block is 19 bytes long, 15 for the status line and 4 for the two line ends.
        // The decoded body must start at index 0 with nothing of the head or the framing left.
        decodeChunkedInPlace(buffer, 19);
        EXPECT_EQ(buffer, c.decoded);
    }
}

TEST(DecodeChunked, StopsGatheringPastTheLimit) {
    QByteArray body;
    for (int i = 0; i < 4; ++i)
        body += "4\r\nabcd\r\n";
    // The limit is checked between chunks: 4 bytes are not above 6, so the second chunk is taken
    // whole and the result holds 8. Callers can therefore get more than the limit.
    EXPECT_EQ(decodeChunked(body, 6), "abcdabcd"); // stops once it holds more than 6
    decodeChunkedInPlace(body, 0, 6);
    EXPECT_EQ(body, "abcdabcd");
}

TEST(LooksChunked, Table) {
    struct Case {
        const char* name;
        QByteArray body;
        bool chunked;
    };
    // Only a size line ended by a bare line feed counts, and the search for it covers the first 20
    // bytes of a body of at least 5. In the last case 19 digits leave room for just one byte of a
    // three-byte character, so the window ends in broken UTF-8.
    const Case cases[] = {
        {"size ended by a bare line feed", "1a\n{\"x\":1}", true},
        {"size ended by CR LF", "1a\r\n{\"x\":1}", false},
        {"spaces and tabs trimmed", " \t1a \n....", true},
        {"fewer than 5 bytes", "1\nab", false},
        {"no line feed within 20 bytes", "123456789012345678901\n", false},
        {"JSON", "{\"a\":1}\n", false},
        {"empty first line", "\n12345", false},
        {"cut UTF-8 in the first 20 bytes", QByteArray("1234567890123456789") + "\xe8\x8a\x82\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(looksChunked(c.body), c.chunked);
    }
}

TEST(ParseChunkSize, Table) {
    struct Case {
        const char* name;
        QByteArray line;
        std::optional<qint64> size;
    };
    // The size is hex with at most one leading plus, with white space allowed around it but not
    // inside, and everything from the first semicolon on is ignored. The largest value is
    // 7fffffffffffffff, and one more is refused rather than wrapped to a negative size. Some
    // literals are split in two because a \x escape takes in every hex digit after it, so "\xa0"
    // followed directly by "1a" would be read as one escape. The NUL case passes its length, as
    // the text would otherwise end at the NUL.
    const Case cases[] = {
        {"lower-case hex", "1a", 26},
        {"upper-case hex", "FF", 255},
        {"zero", "0", 0},
        {"leading zeros", "0000a", 10},
        {"plus sign", "+10", 16},
        {"ASCII white space around", " \t\v\f\r1a\t ", 26},
        {"extension", "1a;name=value", 26},
        {"extension after white space", "1a ; x=\"a;b\"", 26},
        {"empty extension", "4;", 4},
        {"no-break space around (UTF-8)",
         "\xc2\xa0"
         "1a\xc2\xa0",
         26},
        {"em space after", "1a\xe2\x80\x83", 26},
        {"largest size", "7fffffffffffffff", std::numeric_limits<qint64>::max()},
        {"empty", "", std::nullopt},
        {"white space only", " \t ", std::nullopt},
        {"extension only", ";x=1", std::nullopt},
        {"plus alone", "+", std::nullopt},
        {"two signs", "++1", std::nullopt},
        {"minus", "-1", std::nullopt},
        {"0x prefix", "0x1a", std::nullopt},
        {"not hex", "1g", std::nullopt},
        {"space inside", "1 a", std::nullopt},
        {"white space between sign and digits", "+ 1", std::nullopt},
        {"NUL byte", QByteArray("1\0", 2), std::nullopt},
        {"overflow", "8000000000000000", std::nullopt},
        {"far past 64 bits", "10000000000000000", std::nullopt},
        {"full-width digit", "\xef\xbc\x91", std::nullopt},
        {"byte beyond ASCII inside",
         "1\xc2\xa0"
         "2",
         std::nullopt},
        {"invalid UTF-8 after", "1a\xff", std::nullopt},
        {"invalid UTF-8 inside",
         "1\xff"
         "a",
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parseChunkSize(c.line), c.size);
    }
}

// A size line and its extensions may arrive a byte at a time; the size is read once the line is whole.
TEST(ChunkedBodyScannerTest, SizeLineSplitAcrossReads) {
    // 1A is hex for the 26 bytes that follow, and the extensions on the first and last size lines
    // must not reach the data.
    const QByteArray body = "1A;ext=\"v\"\r\n" + QByteArray(26, 'x') + "\r\n3\r\nabc\r\n0;last\r\n\r\n";
    for (const qsizetype step : {1, 2, 3, 7}) {
        SCOPED_TRACE(step);
        ChunkedBodyScanner scanner;
        QByteArray data;
        ChunkedBodyScanner::State state = ChunkedBodyScanner::State::inProgress;
        // Each call gets the buffer from its start, not just the new bytes, and the scanner
        // remembers how far it has read. Data is appended across calls, so a byte scanned twice
        // would appear twice. The last step may pass the end of the body, hence the min.
        for (qsizetype n = step; state == ChunkedBodyScanner::State::inProgress; n += step)
            state = scanner.scan(QByteArrayView(body).first(std::min(n, body.size())), &data);
        EXPECT_EQ(state, ChunkedBodyScanner::State::complete);
        EXPECT_EQ(data, QByteArray(26, 'x') + "abc");
        // The count covers the framing as well as the data, up to and including the final blank
        // line.
        EXPECT_EQ(scanner.consumed(), body.size());
    }
}

TEST(ChunkedBodyScannerTest, RefusesUnreadableSizes) {
    struct Case {
        const char* name;
        QByteArray body;
    };
    // Where decodeChunked keeps the chunks before a bad size, the scanner reports the body as
    // malformed. It also refuses 7fffffffffffffff, which parseChunkSize accepts. The 5,000-byte
    // lines have no end yet, and waiting for one would let a size line grow without bound.
    const Case cases[] = {
        {"bad hex", "zz\r\n"},
        {"bad hex in a later chunk", "2\r\nab\r\n2g\r\nab\r\n"},
        {"minus", "-2\r\nab\r\n"},
        {"empty size line", "\r\nab\r\n"},
        {"size past 64 bits", "10000000000000000\r\n"},
        {"size no buffer could hold", "7fffffffffffffff\r\n"},
        {"size line of 5,000 bytes", QByteArray(5000, '1')},
        {"extension of 5,000 bytes", "1;" + QByteArray(5000, 'x')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkedBodyScanner scanner;
        EXPECT_EQ(scanner.scan(c.body), ChunkedBodyScanner::State::malformed);
    }
}

TEST(ChunkedBodyScannerTest, FollowsFramingByteByByte) {
    const QByteArray body = "4\r\nab\ncd\r\n3\r\n\nx\n\r\n0\r\nTrailer: 1\r\n\r\n";
    ChunkedBodyScanner scanner;
    for (qsizetype n = 1; n < body.size(); ++n) {
        SCOPED_TRACE(n);
        // The zero size alone doesn't complete the body: the trailer line and the blank line after
        // it have to arrive too.
        ASSERT_EQ(scanner.scan(QByteArrayView(body).first(n)), ChunkedBodyScanner::State::inProgress);
    }
    EXPECT_EQ(scanner.scan(body), ChunkedBodyScanner::State::complete);
    // Only line feeds inside the data count, one in the first chunk and two in the second, not
    // those that end size lines or the trailer.
    EXPECT_EQ(scanner.lineFeeds(), 3);

    ChunkedBodyScanner bad;
    EXPECT_EQ(bad.scan("zz\r\n"), ChunkedBodyScanner::State::malformed);
    ChunkedBodyScanner endless;
    EXPECT_EQ(endless.scan(QByteArray(5000, '1')), ChunkedBodyScanner::State::malformed);
}

TEST(RequestHead, RefusesPartsThatWouldChangeTheRequest) {
    struct Case {
        const char* name;
        QString method;
        QString target;
        QString secret;
    };
    // Parts of a request head are separated by spaces and line breaks, so one inside a part would
    // change how the request is read. "/proxies/a b" would give the request line a fourth field,
    // and a break in the secret would start another header.
    const Case cases[] = {
        {"space in the target", "GET", "/proxies/a b", ""},
        {"line break in the target", "GET", "/x\r\nX-Evil: 1", ""},
        {"empty target", "GET", "", ""},
        {"method with a space", "GET /x", "/x", ""},
        {"empty method", "", "/x", ""},
        {"line break in the secret", "GET", "/x", "s\r\nX-Evil: 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            buildRequestHead(c.method, c.target, c.secret, std::nullopt);
            ADD_FAILURE() << "accepted";
        } catch (const ClashAPIError& e) {
            // Every refusal has the same error case, whichever part caused it.
            EXPECT_EQ(e.errorCase(), ClashAPIError::Case::invalidURL);
            EXPECT_FALSE(e.detail().contains("X-Evil")); // the secret never reaches the log
        }
    }
}

TEST(ReplyClassFor, Table) {
    struct Case {
        const char* path;
        ReplyClass expected;
    };
    // Most paths have to match whole: "/proxies" is large but "/proxies/GLOBAL" is ordinary, and a
    // trailing slash makes "/traffic/" ordinary too. The provider health check is large although
    // it lies below "/providers/proxies".
    const Case cases[] = {
        {"/proxies", ReplyClass::largeReply},
        {"/connections", ReplyClass::largeReply},
        {"/group", ReplyClass::largeReply},
        {"/providers/proxies", ReplyClass::largeReply},
        {"/providers/proxies/sub/healthcheck", ReplyClass::largeReply},
        {"/traffic", ReplyClass::sampleStream},
        {"/memory", ReplyClass::sampleStream},
        {"/proxies/GLOBAL", ReplyClass::ordinary},
        {"/group/G/delay", ReplyClass::ordinary},
        {"/configs?force=true", ReplyClass::ordinary},
        {"/version", ReplyClass::ordinary},
        {"/traffic/", ReplyClass::ordinary},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(replyClassFor(c.path), c.expected);
    }
    // The caps are in bytes, 67108864 for a large reply against 8192 for a sample stream, so a
    // path put in the wrong class would get a very different limit.
    EXPECT_EQ(replyCap(ReplyClass::largeReply), 64 * 1024 * 1024);
    EXPECT_EQ(replyCap(ReplyClass::sampleStream), 8192);
}
