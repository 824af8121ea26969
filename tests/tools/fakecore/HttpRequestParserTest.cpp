/*
 * Feeds raw bytes to HttpRequestParser and checks what next returns: NeedMore, Request or Failed.
 * feed only adds input; each next call takes at most one request out and fills request or failure.
 * The tests cover split and pipelined input, chunked bodies, the error replies and the size
 * limits.
 */
#include "tools/fakecore/HttpRequestParser.h"

#include <gtest/gtest.h>

using namespace tarnwick::fakecore;

namespace {

class FakeCoreRequestParser : public ::testing::Test {
protected:
    // The result goes into the shared members, so a test reads request before it calls next again.
    HttpRequestParser::Result next() { return parser.next(request, failure); }

    HttpRequestParser parser;
    HttpRequest request;
    HttpParseFailure failure;
};

} // namespace

TEST_F(FakeCoreRequestParser, RequestArrivingByteByByteIsParsedOnce) {
    const std::string bytes = "PUT /proxies/GLOBAL HTTP/1.1\r\nHost: localhost\r\nConnection: "
                              "close\r\nContent-Type: application/json\r\n"
                              "Content-Length: 16\r\n\r\n{\"name\":\"hk-01\"}";
    // Stops one byte short: each prefix must be incomplete, and the last byte, fed below,
    // completes the 16-byte body.
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        parser.feed(bytes.substr(i, 1));
        ASSERT_EQ(next(), HttpRequestParser::Result::NeedMore) << "after byte " << i;
    }
    parser.feed(bytes.substr(bytes.size() - 1));
    ASSERT_EQ(next(), HttpRequestParser::Result::Request);
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.target, "/proxies/GLOBAL");
    EXPECT_EQ(request.body, "{\"name\":\"hk-01\"}");
    ASSERT_EQ(request.headers.size(), 4u);
    // Headers keep their order of arrival, so index 2 is the third one sent.
    EXPECT_EQ(request.headers[2].name, "Content-Type");
    EXPECT_TRUE(request.wantsClose());
    // Nothing is left over that could be taken for the start of another request.
    EXPECT_EQ(parser.buffered(), 0u);
}

TEST_F(FakeCoreRequestParser, PipelinedRequestsComeOutInOrder) {
    // One feed holds two whole requests and the start of a third. Each next call must stop at the
    // end of its own request and keep the rest.
    parser.feed(
        "GET /version HTTP/1.1\r\nHost: x\r\n\r\nDELETE /connections HTTP/1.1\r\nHost: x\r\n\r\nGET /r");
    ASSERT_EQ(next(), HttpRequestParser::Result::Request);
    EXPECT_EQ(request.target, "/version");
    // HTTP/1.1 keeps the connection open unless a Connection header says otherwise.
    EXPECT_FALSE(request.wantsClose());
    ASSERT_EQ(next(), HttpRequestParser::Result::Request);
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_EQ(next(), HttpRequestParser::Result::NeedMore);
}

TEST_F(FakeCoreRequestParser, ChunkedBodyIsDecoded) {
    // Sizes are hex: 5 covers {"mod and a, which is ten, covers e":"rule"}. The text after ";" is
    // an extension and does not reach the body.
    parser.feed("PATCH /configs HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n{\"mod\r\n"
                "a;ext=1\r\ne\":\"rule\"}\r\n0\r\n\r\n");
    ASSERT_EQ(next(), HttpRequestParser::Result::Request);
    EXPECT_EQ(request.body, "{\"mode\":\"rule\"}");
}

TEST_F(FakeCoreRequestParser, Http10WithoutHostIsAcceptedAndCloses) {
    // HTTP/1.0 has no required Host header and closes by default, so the bare request line is
    // enough.
    parser.feed("GET /version HTTP/1.0\r\n\r\n");
    ASSERT_EQ(next(), HttpRequestParser::Result::Request);
    EXPECT_TRUE(request.wantsClose());
}

TEST(FakeCoreRequestParserFailures, BadRequestsGetTheServerReply) {
    // status is compared with the failure itself and firstLine with the reply up to its first line
    // end. Some replies add a reason after the status text, others do not.
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        std::string firstLine;
    };
    const Case cases[] = {
        {"missing host", "GET /version HTTP/1.1\r\n\r\n", 400,
         "HTTP/1.1 400 Bad Request: missing required Host header"},
        {"two hosts", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400,
         "HTTP/1.1 400 Bad Request: too many Host headers"},
        {"malformed request line", "GET\r\nHost: a\r\n\r\n", 400, "HTTP/1.1 400 Bad Request"},
        {"space in target", "GET /a b HTTP/1.1\r\nHost: a\r\n\r\n", 400, "HTTP/1.1 400 Bad Request"},
        {"header without colon", "GET / HTTP/1.1\r\nHost a\r\n\r\n", 400, "HTTP/1.1 400 Bad Request"},
        {"unknown protocol", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", 505,
         "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version"},
        {"unknown transfer coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n", 501,
         "HTTP/1.1 501 Not Implemented"},
        {"conflicting lengths",
         "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400,
         "HTTP/1.1 400 Bad Request"},
        {"bad length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n", 400,
         "HTTP/1.1 400 Bad Request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new parser for each case, because a failure is permanent.
        HttpRequestParser parser;
        HttpRequest request;
        HttpParseFailure failure;
        parser.feed(c.bytes);
        ASSERT_EQ(parser.next(request, failure), HttpRequestParser::Result::Failed);
        EXPECT_EQ(failure.status, c.status);
        const std::string reply = failure.replyBytes();
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), c.firstLine);
        // The line ends on both sides make sure that a whole header line matches. The server
        // closes because the start of the next request is unknown after a parse error.
        EXPECT_NE(reply.find("\r\nConnection: close\r\n"), std::string::npos);
        // A failed parser stays failed.
        EXPECT_EQ(parser.next(request, failure), HttpRequestParser::Result::Failed);
    }
}

TEST(FakeCoreRequestParserFailures, OversizedInputIsRefused) {
    // Small limits, so that short inputs can cross them.
    HttpRequestParser::Limits limits;
    limits.maxHeaderBytes = 256;
    limits.maxBodyBytes = 1024;
    {
        HttpRequestParser parser(limits);
        HttpRequest request;
        HttpParseFailure failure;
        // The header block has no end here: the parser must refuse it once it passes 256 bytes
        // instead of waiting for the blank line.
        parser.feed("GET / HTTP/1.1\r\nHost: a\r\nX-Long: " + std::string(300, 'x'));
        EXPECT_EQ(parser.next(request, failure), HttpRequestParser::Result::Failed);
        EXPECT_EQ(failure.status, 431);
    }
    {
        HttpRequestParser parser(limits);
        HttpRequest request;
        HttpParseFailure failure;
        // The declared 4096 bytes exceed the limit of 1024, so the request fails before a single
        // body byte arrives.
        parser.feed("PUT /configs HTTP/1.1\r\nHost: a\r\nContent-Length: 4096\r\n\r\n");
        EXPECT_EQ(parser.next(request, failure), HttpRequestParser::Result::Failed);
        EXPECT_EQ(failure.status, 413);
    }
    {
        HttpRequestParser parser(limits);
        HttpRequest request;
        HttpParseFailure failure;
        // 800 is hex for 2048, above the limit, so the size line alone is enough to refuse the
        // body.
        parser.feed("PUT /configs HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n");
        EXPECT_EQ(parser.next(request, failure), HttpRequestParser::Result::Failed);
        EXPECT_EQ(failure.status, 413);
    }
}
