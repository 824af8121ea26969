/*
 * Checks how frameReply turns a Reply into the bytes sent, split into head, body and last. Small
 * bodies carry a length, larger ones are chunked, and the options force chunking or vary the
 * framing at random. The clock is passed in, so the Date header can be compared exactly.
 */
#include "tools/fakecore/HttpReply.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnwick::fakecore;

namespace {
// The same instant as in kDate, which carries its own line end so that it can be joined into an
// expected head.
const WallTime kNow = std::chrono::system_clock::from_time_t(1740114421);
const std::string kDate = "Date: Fri, 21 Feb 2025 05:07:01 GMT\r\n";
} // namespace

TEST(FakeCoreHttpReply, SmallBodiesCarryContentLength) {
    const WirePlan plan = frameReply(Reply::json("{\"a\":1}\n"), false, {}, kNow);
    EXPECT_EQ(plan.head,
              "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n" + kDate + "Content-Length: 8\r\n\r\n");
    EXPECT_EQ(plan.body, "{\"a\":1}\n");
    EXPECT_EQ(plan.last, "");
}

TEST(FakeCoreHttpReply, BodiesAboveTwoKilobytesAreChunkedInOneChunk) {
    // The limit itself still gets a length; one byte more is chunked. 2049 bytes are 801 in hex,
    // the size line expected below.
    const std::string at(kChunkingThreshold, 'x');
    EXPECT_NE(frameReply(Reply::json(at), false, {}, kNow).head.find("Content-Length: 2048"),
              std::string::npos);

    const std::string above(kChunkingThreshold + 1, 'x');
    // The second argument asks for the connection to be closed, which adds the Connection header.
    const WirePlan plan = frameReply(Reply::json(above), true, {}, kNow);
    EXPECT_EQ(plan.head, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                         "Transfer-Encoding: chunked\r\n" +
                             kDate + "\r\n");
    EXPECT_EQ(plan.body, "801\r\n" + above + "\r\n");
    EXPECT_EQ(plan.last, "0\r\n\r\n");
}

TEST(FakeCoreHttpReply, NoContentHasNeitherBodyNorLength) {
    const WirePlan plan = frameReply(Reply::noContent(), false, {}, kNow);
    EXPECT_EQ(plan.all(), "HTTP/1.1 204 No Content\r\n" + kDate + "\r\n");
}

TEST(FakeCoreHttpReply, EmptyErrorReplyHasZeroLength) {
    Reply r;
    r.status = 405;
    r.headers.push_back({"Allow", "GET"});
    // With no body, the zero length tells a client on an open connection that the reply is
    // complete.
    EXPECT_EQ(frameReply(r, false, {}, kNow).all(),
              "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\n" + kDate + "Content-Length: 0\r\n\r\n");
}

TEST(FakeCoreHttpReply, ForcedChunkingSplitsIntoChunksOfTheAskedSize) {
    FramingOptions options;
    // Ten bytes are far below the threshold, so chunking has to be forced. With size 4 they split
    // into 4, 4 and 2.
    options.alwaysChunked = true;
    options.chunkSize = 4;
    const WirePlan plan = frameReply(Reply::json("0123456789"), false, options, kNow);
    EXPECT_NE(plan.head.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(plan.body, "4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n");
    EXPECT_EQ(plan.last, "0\r\n\r\n");
}

TEST(FakeCoreHttpReply, UnknownStatusUsesGoText) {
    Reply r = Reply::error(599, "x");
    // 32 characters cover the status line, its line end and the first two letters of the next
    // header.
    EXPECT_EQ(frameReply(r, false, {}, kNow).head.substr(0, 32), "HTTP/1.1 599 status code 599\r\nCo");
}

TEST(FakeCoreHttpReply, LooseFramingCutsAnywhereAndReadsTheSame) {
    // Names as subscriptions carry them, in a body above the size that is always chunked.
    std::string body;
    for (int i = 0; i < 200; ++i)
        body += "{\"name\":\"🇭🇰 香港 Café " + std::to_string(i) + "\"}\n";
    // One generator serves all sixty replies through the pointer in options, so the framing can
    // change from reply to reply.
    SeededRandom random(7);
    FramingOptions options;
    options.loose = &random;
    std::set<std::size_t> chunkSizes;
    int chunkedReplies = 0;
    int withLength = 0;
    for (int i = 0; i < 60; ++i) {
        SCOPED_TRACE(i);
        const WirePlan plan = frameReply(Reply::json(body), false, options, kNow);
        if (plan.head.find("Transfer-Encoding: chunked\r\n") != std::string::npos) {
            ++chunkedReplies;
            EXPECT_EQ(plan.head.find("Content-Length"), std::string::npos);
            EXPECT_EQ(plan.last, "0\r\n\r\n");
            std::string joined;
            // Each round reads a size line, takes that many bytes and skips the closing line end.
            // For "3;x\r\nabc\r\n" the line ends at 3, the data starts at 5 and the next chunk at
            // 10.
            for (std::size_t pos = 0; pos < plan.body.size();) {
                const std::size_t eol = plan.body.find("\r\n", pos);
                // An extension after ";" ends the number.
                const std::size_t size = std::stoul(plan.body.substr(pos, eol - pos), nullptr, 16);
                // A zero size would end the body, and that chunk belongs in plan.last.
                ASSERT_GT(size, 0u);
                chunkSizes.insert(size);
                joined += plan.body.substr(eol + 2, size);
                pos = eol + 2 + size + 2;
            }
            EXPECT_EQ(joined, body);
        } else {
            ++withLength;
            EXPECT_NE(plan.head.find("Content-Length: " + std::to_string(body.size())), std::string::npos);
            EXPECT_EQ(plan.body, body);
        }
    }
    // Both framings must occur, or the checks of one branch above would not have run at all.
    EXPECT_GT(chunkedReplies, 0);
    EXPECT_GT(withLength, 0);
    EXPECT_TRUE(chunkSizes.count(1)) << "one-byte chunks among them";
    EXPECT_GT(chunkSizes.size(), 50u) << "boundaries anywhere, not at fixed steps";
}
