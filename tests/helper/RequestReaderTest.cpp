// Reading one request from a connection: split writes, end of stream, size and time limits.
#include "helper/RequestReader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using namespace tarnwick::helper;
using namespace std::chrono_literals;

namespace {

// Feeds readRequest from one end of a connected socket pair and checks the status and the bytes it
// returns. The tests write into the other end, fds[1], and either leave it open, so that the
// reader must find another reason to stop, or close it to produce an end of stream. Each test has
// its own pair, which TearDown closes.
class RequestReaderTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
    void TearDown() override {
        ::close(fds[0]);
        if (fds[1] >= 0)
            ::close(fds[1]);
    }
    void send(const std::string& bytes) const {
        ASSERT_EQ(::write(fds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    void closeWriter() {
        ::close(fds[1]);
        // Tells TearDown that this end is closed already; a second close could hit an unrelated
        // descriptor that was given the same number.
        fds[1] = -1;
    }
    int fds[2] = {-1, -1};
};

} // namespace

TEST_F(RequestReaderTest, JoinsARequestWrittenInPiecesWhileTheReaderWaits) {
    send(R"({"command":)");
    // The second piece may arrive before or after the reader starts to wait; the result must be
    // the same.
    std::thread writer([this] { send(R"("getVersion"})"); });
    const RequestRead read = readRequest(fds[0], 65536, 5s);
    writer.join();
    EXPECT_EQ(read.status, RequestRead::Status::Complete);
    EXPECT_EQ(read.bytes, R"({"command":"getVersion"})");
}

TEST_F(RequestReaderTest, StopsAtTheEndOfTheValueWithoutWaitingForEndOfStream) {
    // The writing end stays open, so a reader that waited for the end of the stream would run into
    // the 5 s limit instead.
    send(R"({"command":"getVersion"})");
    const RequestRead read = readRequest(fds[0], 65536, 5s);
    EXPECT_EQ(read.status, RequestRead::Status::Complete);
}

TEST_F(RequestReaderTest, ReportsEndOfStreamWithWhatArrived) {
    send(R"({"command")");
    closeWriter();
    const RequestRead read = readRequest(fds[0], 65536, 5s);
    EXPECT_EQ(read.status, RequestRead::Status::EndOfStream);
    EXPECT_EQ(read.bytes, R"({"command")");
}

TEST_F(RequestReaderTest, EmptyConnectionIsEndOfStreamWithNoBytes) {
    closeWriter();
    const RequestRead read = readRequest(fds[0], 65536, 5s);
    EXPECT_EQ(read.status, RequestRead::Status::EndOfStream);
    EXPECT_TRUE(read.bytes.empty());
}

TEST_F(RequestReaderTest, StopsAtTheSizeLimit) {
    // 202 bytes of a value that never ends, against a limit of 100.
    send("[\"" + std::string(200, 'x'));
    const RequestRead read = readRequest(fds[0], 100, 5s);
    EXPECT_EQ(read.status, RequestRead::Status::TooLarge);
    EXPECT_EQ(read.bytes.size(), 100u);
}

TEST_F(RequestReaderTest, AValueEndingExactlyAtTheLimitIsComplete) {
    // 2 + 96 + 2 = 100 bytes: a value completed by the last byte allowed is not too large.
    const std::string request = "[\"" + std::string(96, 'x') + "\"]";
    ASSERT_EQ(request.size(), 100u);
    send(request);
    EXPECT_EQ(readRequest(fds[0], 100, 5s).status, RequestRead::Status::Complete);
}

TEST_F(RequestReaderTest, GivesUpOnASilentClientAtTheDeadline) {
    send("{");
    const RequestRead read = readRequest(fds[0], 65536, 200ms);
    EXPECT_EQ(read.status, RequestRead::Status::TimedOut);
    EXPECT_EQ(read.bytes, "{");
}

TEST_F(RequestReaderTest, NeverGivesUpBeforeTheDeadline) {
    // A poll told the time left in whole milliseconds cut down wakes up to one early: many short
    // deadlines, timed in nanoseconds, show none ends before it.
    for (int round = 0; round < 25; ++round) {
        const auto started = std::chrono::steady_clock::now();
        const RequestRead read = readRequest(fds[0], 65536, 20ms);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(read.status, RequestRead::Status::TimedOut);
        // The comparison is made in the clock's own unit, without rounding, so even a fraction of
        // a millisecond too early fails.
        ASSERT_GE(took, 20ms) << "round " << round;
    }
}
