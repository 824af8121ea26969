#include "tools/fakecore/HttpReply.h"

#include <gtest/gtest.h>

using namespace tarnwick::fakecore;

namespace {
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
    const std::string at(kChunkingThreshold, 'x');
    EXPECT_NE(frameReply(Reply::json(at), false, {}, kNow).head.find("Content-Length: 2048"),
              std::string::npos);

    const std::string above(kChunkingThreshold + 1, 'x');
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
    EXPECT_EQ(frameReply(r, false, {}, kNow).all(),
              "HTTP/1.1 405 Method Not Allowed\r\nAllow: GET\r\n" + kDate + "Content-Length: 0\r\n\r\n");
}

TEST(FakeCoreHttpReply, ForcedChunkingSplitsIntoChunksOfTheAskedSize) {
    FramingOptions options;
    options.alwaysChunked = true;
    options.chunkSize = 4;
    const WirePlan plan = frameReply(Reply::json("0123456789"), false, options, kNow);
    EXPECT_NE(plan.head.find("Transfer-Encoding: chunked"), std::string::npos);
    EXPECT_EQ(plan.body, "4\r\n0123\r\n4\r\n4567\r\n2\r\n89\r\n");
    EXPECT_EQ(plan.last, "0\r\n\r\n");
}

TEST(FakeCoreHttpReply, UnknownStatusUsesGoText) {
    Reply r = Reply::error(599, "x");
    EXPECT_EQ(frameReply(r, false, {}, kNow).head.substr(0, 32), "HTTP/1.1 599 status code 599\r\nCo");
}
