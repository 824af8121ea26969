// What a decoding thread keeps from one reply to the next: its reply buffer and its parsers. A
// reused buffer or parser must never let a reply see bytes or values of the one before.
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/ConnectionStats.h"
#include "common/coreapi/FreeMemory.h"
#include "common/coreapi/HttpReply.h"
#include "common/coreapi/PaddedJson.h"
#include "common/coreapi/ReplyBuffer.h"
#include "common/coreapi/ThreadParsers.h"
#include "common/coreapi/Utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <string>
#include <thread>

using namespace tarnwick::api;

namespace {

QByteArray contentLengthReply(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray chunkedReply(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + QByteArray::number(body.size(), 16) +
           "\r\n" + body + "\r\n0\r\n\r\n";
}

QByteArray receivedInto(QByteArray buffer, const QByteArray& reply) {
    ReplyReader reader(ReplyClass::largeReply);
    reader.reuseBuffer(std::move(buffer));
    EXPECT_TRUE(reader.append(reply));
    return finishReply(std::move(reader));
}

TEST(ReplyMemory, AReusedReplyBufferHoldsOnlyTheNewBody) {
    const QByteArray large = QByteArray(R"({"connections":[)") + QByteArray(100000, ' ') + "]}";
    QByteArray first = receivedInto({}, contentLengthReply(large));
    ASSERT_EQ(first, large);
    const qsizetype room = first.capacity();

    for (const auto& [name, reply, body] :
         {std::tuple{"shorter, by length", contentLengthReply(R"({"a":1})"), QByteArray(R"({"a":1})")},
          std::tuple{"shorter, chunked", chunkedReply(R"({"b":2})"), QByteArray(R"({"b":2})")},
          std::tuple{"empty", contentLengthReply(""), QByteArray()}}) {
        keepReplyBuffer(std::move(first));
        QByteArray buffer = takeReplyBuffer();
        EXPECT_EQ(buffer.size(), 0) << name;
        EXPECT_GE(buffer.capacity(), room) << name;
        first = receivedInto(std::move(buffer), reply);
        EXPECT_EQ(first, body) << name;
        EXPECT_EQ(first.capacity(), room) << name << ": received where the last reply lay";
    }
}

// As the socket exchange receives: into rooms of a receive's size handed out by the reader, the
// body handed out as the exchange hands it out.
QByteArray receivedInRooms(const QByteArray& reply, const char** firstRoom = nullptr,
                           ReplyClass replyClass = ReplyClass::largeReply) {
    ReplyReader reader(replyClass);
    reader.reuseBuffer(takeReplyBuffer());
    for (qsizetype at = 0; at < reply.size();) {
        const qsizetype size = reader.nextRoomSize();
        char* room = reader.receiveRoom(size);
        if (at == 0 && firstRoom)
            *firstRoom = room;
        const qsizetype n = std::min(size, reply.size() - at);
        std::memcpy(room, reply.constData() + at, size_t(n));
        at += n;
        if (reader.received(n))
            break;
    }
    return ownBody(finishReply(std::move(reader)));
}

// A reply polled every second is a few bytes longer each time: it is received into the room the
// one before left, and its body stays where it was received (a large body is one chunk).
TEST(ReplyMemory, AReplyALittleLongerIsReceivedWhereTheOneBeforeLay) {
    (void)takeReplyBuffer();
    const auto body = [](int extra) {
        return QByteArray(R"({"connections":[)") + QByteArray(1000000 + extra, ' ') + "]}";
    };
    QByteArray first = receivedInRooms(chunkedReply(body(0)));
    ASSERT_EQ(first, body(0));
    const qsizetype room = first.capacity();
    const char* start = nullptr;
    for (const int extra : {10, 200, 3000}) {
        keepReplyBuffer(std::move(first));
        const char* received = nullptr;
        const QByteArray reply = chunkedReply(body(extra));
        first = receivedInRooms(reply, &received);
        ASSERT_EQ(first, body(extra)) << extra;
        EXPECT_EQ(first.capacity(), room) << extra << ": no new buffer";
        EXPECT_EQ(first.constData(), received + reply.indexOf(R"({"connections")"))
            << extra << ": the body was not moved";
        if (!start)
            start = received;
        EXPECT_EQ(received, start) << extra << ": received from the buffer's start";
    }
    // A body of many chunks is gathered behind its first one.
    QByteArray chunks = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (const char* piece : {R"({"a":)", "[1,2", "]}"})
        chunks += QByteArray::number(qsizetype(std::strlen(piece)), 16) + "\r\n" + piece + "\r\n";
    keepReplyBuffer(std::move(first));
    first = receivedInRooms(chunks + "0\r\n\r\n");
    EXPECT_EQ(first, R"({"a":[1,2]})");
    keepReplyBuffer(std::move(first));
    const char* received = nullptr;
    first = receivedInRooms(chunkedReply(body(3000)), &received);
    EXPECT_EQ(first, body(3000));
    EXPECT_EQ(received, start);

    // A small body handed on whole (a raw reply kept by its caller) leaves the buffer behind.
    keepReplyBuffer(std::move(first));
    const QByteArray handedOn = receivedInRooms(contentLengthReply(R"({"version":"1"})"));
    EXPECT_EQ(handedOn, R"({"version":"1"})");
    EXPECT_LT(handedOn.capacity(), kOwnArrayForBodiesUpTo);
    first = receivedInRooms(chunkedReply(body(3000)), &received);
    EXPECT_EQ(first, body(3000));
    EXPECT_EQ(received, start) << "the next large reply finds the buffer";
}

// A kept buffer's own room is received into in large pieces, never past its allocation or the
// reply's cap; a new buffer in the usual ones.
TEST(ReplyMemory, ReceivesAskForTheKeptBuffersRoomWithoutGrowingIt) {
    (void)takeReplyBuffer();
    ReplyReader fresh(ReplyClass::largeReply);
    fresh.reuseBuffer(takeReplyBuffer());
    EXPECT_EQ(fresh.nextRoomSize(), kReceiveRoomBytes);

    QByteArray kept;
    kept.reserve(4 * kLargeReceiveRoomBytes);
    ReplyReader reader(ReplyClass::largeReply);
    reader.reuseBuffer(std::move(kept));
    const char* const start = reader.receiveRoom(reader.nextRoomSize());
    reader.received(0);
    qsizetype rooms = 0;
    for (qsizetype size = reader.nextRoomSize(); reader.bytes().size() + size <= 4 * kLargeReceiveRoomBytes;
         size = reader.nextRoomSize()) {
        EXPECT_GE(size, kReceiveRoomBytes);
        EXPECT_LE(size, kLargeReceiveRoomBytes);
        char* room = reader.receiveRoom(size);
        EXPECT_EQ(room, start + reader.bytes().size() - size) << "the buffer moved";
        std::memset(room, ' ', size_t(size));
        reader.received(size);
        ++rooms;
    }
    EXPECT_LE(rooms, 5) << "four megabytes in pieces of about a megabyte";
    EXPECT_EQ(reader.nextRoomSize(), kReceiveRoomBytes) << "the allocation's end: the usual room";

    ReplyReader capped(ReplyClass::ordinary);
    QByteArray roomy;
    roomy.reserve(replyCap(ReplyClass::ordinary) + 4 * kLargeReceiveRoomBytes);
    capped.reuseBuffer(std::move(roomy));
    EXPECT_LE(capped.nextRoomSize(), std::max(kReceiveRoomBytes, replyCap(ReplyClass::ordinary)));
}

// `body` in chunks of `chunk` bytes, as a core sends it that cuts its writes small.
QByteArray smallChunksReply(const QByteArray& body, qsizetype chunk) {
    QByteArray reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
    for (qsizetype at = 0; at < body.size(); at += chunk) {
        const qsizetype n = std::min(chunk, body.size() - at);
        reply += QByteArray::number(n, 16) + "\r\n" + body.sliced(at, n) + "\r\n";
    }
    return reply + "0\r\n\r\n";
}

// How often the reader's buffer changed its room while more than `from` bytes were in it.
struct Received {
    QByteArray body;
    int growths = 0;
};

Received receivedCountingGrowth(const QByteArray& reply, qsizetype from) {
    ReplyReader reader(ReplyClass::largeReply);
    reader.reuseBuffer(takeReplyBuffer());
    Received result;
    for (qsizetype at = 0; at < reply.size();) {
        const qsizetype before = reader.bytes().capacity();
        const qsizetype size = reader.nextRoomSize();
        char* room = reader.receiveRoom(size);
        const qsizetype n = std::min(size, reply.size() - at);
        std::memcpy(room, reply.constData() + at, size_t(n));
        at += n;
        const bool done = reader.received(n);
        if (reader.bytes().capacity() != before && at > from)
            ++result.growths;
        if (done)
            break;
    }
    result.body = finishReply(std::move(reader));
    return result;
}

// A large body in small chunks has no size to reserve for. Grown a quarter at a time, it left
// each step's buffer behind, written through and resident, tens of megabytes at 50,000
// connections: past its first megabyte it grows eightfold, and the thread keeps the buffer it
// ends in for the next reply.
TEST(ReplyMemory, ABodyInSmallChunksGrowsOncePastItsFirstMegabyte) {
    (void)takeReplyBuffer();
    const QByteArray body = QByteArray(R"({"connections":[)") + QByteArray(6 * 1024 * 1024, ' ') + "]}";
    const QByteArray reply = smallChunksReply(body, 1000);
    Received first = receivedCountingGrowth(reply, 1024 * 1024);
    ASSERT_EQ(first.body, body);
    EXPECT_EQ(first.growths, 1);
    EXPECT_LE(first.body.capacity(), 4 * body.size()) << "a buffer the body fills a quarter of";
    keepReplyBuffer(std::move(first.body));
    const Received next = receivedCountingGrowth(reply, 0);
    EXPECT_EQ(next.body, body);
    EXPECT_EQ(next.growths, 0) << "received into the kept buffer";

    // Near the cap, the cap.
    (void)takeReplyBuffer();
    const qsizetype cap = replyCap(ReplyClass::largeReply);
    const QByteArray nearCap = QByteArray(cap - 4 * 1024 * 1024, ' ');
    const Received large = receivedCountingGrowth(smallChunksReply(nearCap, 65536), 1024 * 1024);
    EXPECT_EQ(large.body.size(), nearCap.size());
    EXPECT_EQ(large.growths, 2);
    EXPECT_LE(large.body.capacity(), cap + 1024);

    // The core's own split: a small first chunk, then the rest in one, reserved at its size.
    (void)takeReplyBuffer();
    QByteArray split =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n800\r\n" + body.first(2048) + "\r\n";
    split += QByteArray::number(body.size() - 2048, 16) + "\r\n" + body.sliced(2048) + "\r\n0\r\n\r\n";
    const Received rest = receivedCountingGrowth(split, 0);
    EXPECT_EQ(rest.body, body);
    EXPECT_LE(rest.growths, 1);
    EXPECT_LE(rest.body.capacity(), body.size() + body.size() / 4 + 1024);

    // A later chunk that announces more than the cap gets no room for it: the cap ends the reply.
    (void)takeReplyBuffer();
    QByteArray huge = smallChunksReply(body.first(2 * 1024 * 1024), 1000);
    huge.chop(5); // the last chunk
    EXPECT_THROW(receivedCountingGrowth(huge + "7fffffffffff\r\nabc", 0), ClashAPIError);

    // A body in one chunk is still given its own size and a quarter.
    (void)takeReplyBuffer();
    const Received whole = receivedCountingGrowth(chunkedReply(body), 1024 * 1024);
    EXPECT_EQ(whole.body, body);
    EXPECT_EQ(whole.growths, 0);
    EXPECT_LE(whole.body.capacity(), body.size() + body.size() / 4 + 1024);
}

// Between two polls of a large reply come others whose body is made anew ("/memory"'s first
// samples, a reply without a body): the buffer they were received into serves the next one.
TEST(ReplyMemory, RepliesWithABodyOfTheirOwnLeaveTheBufferBehind) {
    (void)takeReplyBuffer();
    const QByteArray large = QByteArray(R"({"connections":[)") + QByteArray(1000000, ' ') + "]}";
    QByteArray first = receivedInRooms(chunkedReply(large));
    keepReplyBuffer(std::move(first));
    const char* start = nullptr; // where a large reply lands once the buffer has its room
    first = receivedInRooms(chunkedReply(large), &start);
    ASSERT_EQ(first, large);
    const QByteArray samples = QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n") +
                               "d\r\n{\"inuse\":10}\n\r\nd\r\n{\"inuse\":20}\n\r\n";
    for (const auto& [name, replyClass, reply, body] :
         {std::tuple{"stream samples", ReplyClass::sampleStream, samples,
                     QByteArray("{\"inuse\":10}\n{\"inuse\":20}\n")},
          std::tuple{"no body", ReplyClass::ordinary, QByteArray("HTTP/1.1 204 No Content\r\n\r\n"),
                     QByteArray()}}) {
        keepReplyBuffer(std::move(first));
        EXPECT_EQ(receivedInRooms(reply, nullptr, replyClass), body) << name;
        const char* received = nullptr;
        first = receivedInRooms(chunkedReply(large), &received);
        EXPECT_EQ(first, large) << name;
        EXPECT_EQ(received, start) << name << ": the large reply finds the buffer";
    }
}

TEST(ReplyMemory, OnlyABufferNothingElseSharesIsKept) {
    (void)takeReplyBuffer();
    QByteArray body(1000, 'x');
    const QByteArray handedOn = body; // a decoded value that is the body itself
    keepReplyBuffer(std::move(body));
    EXPECT_EQ(takeReplyBuffer().capacity(), 0) << "a shared body stays with its owner";

    QByteArray tooLarge;
    tooLarge.reserve(kKeepReplyBufferUpTo + 1);
    keepReplyBuffer(std::move(tooLarge));
    EXPECT_EQ(takeReplyBuffer().capacity(), 0);

    QByteArray kept(1000, 'y');
    keepReplyBuffer(std::move(kept));
    QByteArray smaller(10, 'z');
    keepReplyBuffer(std::move(smaller));
    EXPECT_GE(takeReplyBuffer().capacity(), 1000) << "the larger of two is kept";

    // Each thread has its own.
    QByteArray mine(500, 'm');
    keepReplyBuffer(std::move(mine));
    qsizetype other = -1;
    std::thread([&] { other = takeReplyBuffer().capacity(); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_GE(takeReplyBuffer().capacity(), 500);
}

// The start's group load leaves a buffer of megabytes that the polls of a few connections after
// it use a corner of: it goes once they alone have used it for a pause. One that large replies
// fill now and then stays, and so does a smaller one.
TEST(ReplyMemory, ALargeBufferOnlySmallRepliesUseGoesAfterAPause) {
    using namespace std::chrono_literals;
    (void)takeReplyBuffer();
    const auto start = std::chrono::steady_clock::now();
    const auto smallReplyIn = [](QByteArray buffer) {
        buffer.append("{}");
        return buffer;
    };
    keepReplyBuffer(QByteArray(2 * kKeepIdleReplyBufferUpTo, 'x'), start);
    keepReplyBuffer(smallReplyIn(takeReplyBuffer()), start + kReturnFreeMemoryPause - 1s);
    QByteArray buffer = takeReplyBuffer();
    EXPECT_GE(buffer.capacity(), 2 * kKeepIdleReplyBufferUpTo) << "within the pause";
    buffer.append(QByteArray(kKeepIdleReplyBufferUpTo, 'y')); // a large reply again
    keepReplyBuffer(std::move(buffer), start + kReturnFreeMemoryPause);
    keepReplyBuffer(smallReplyIn(takeReplyBuffer()), start + 2 * kReturnFreeMemoryPause - 1s);
    EXPECT_GE(takeReplyBuffer().capacity(), 2 * kKeepIdleReplyBufferUpTo) << "filled within the pause";

    keepReplyBuffer(QByteArray(2 * kKeepIdleReplyBufferUpTo, 'x'), start);
    keepReplyBuffer(smallReplyIn(takeReplyBuffer()), start + kReturnFreeMemoryPause);
    EXPECT_EQ(takeReplyBuffer().capacity(), 0) << "small replies alone for the pause";

    QByteArray modest;
    modest.reserve(kKeepIdleReplyBufferUpTo);
    keepReplyBuffer(smallReplyIn(std::move(modest)), start + 10 * kReturnFreeMemoryPause);
    EXPECT_GE(takeReplyBuffer().capacity(), kKeepIdleReplyBufferUpTo);
}

// The start's group load runs on a worker that may get no other call for the rest of the day: its
// buffer of megabytes goes after the pause all the same, looked at from another thread. A smaller
// buffer stays, and so does one filled within the pause.
TEST(ReplyMemory, AQuietThreadsLargeBufferGoesAfterThePause) {
    using namespace std::chrono_literals;
    (void)takeReplyBuffer();
    const auto start = std::chrono::steady_clock::now();
    std::promise<void> kept;
    std::promise<void> looked;
    qsizetype left = -1;
    std::thread worker([&] {
        keepReplyBuffer(QByteArray(2 * kKeepIdleReplyBufferUpTo, 'x'), start);
        kept.set_value();
        looked.get_future().wait();
        left = takeReplyBuffer().capacity();
    });
    kept.get_future().wait();
    QByteArray modest;
    modest.reserve(kKeepIdleReplyBufferUpTo);
    modest.append("{}");
    keepReplyBuffer(std::move(modest), start);

    const IdleReplyBuffers early = dropIdleReplyBuffers(start + kReturnFreeMemoryPause - 1s);
    EXPECT_FALSE(early.dropped);
    ASSERT_TRUE(early.nextIn.has_value());
    EXPECT_EQ(*early.nextIn, std::chrono::steady_clock::duration(1s)) << "looked at again when it is idle";
    const IdleReplyBuffers due = dropIdleReplyBuffers(start + kReturnFreeMemoryPause);
    EXPECT_TRUE(due.dropped);
    EXPECT_FALSE(due.nextIn.has_value());
    looked.set_value();
    worker.join();
    EXPECT_EQ(left, 0) << "the quiet thread's buffer went";
    EXPECT_GE(takeReplyBuffer().capacity(), kKeepIdleReplyBufferUpTo) << "a buffer within the bound stays";

    keepReplyBuffer(QByteArray(2 * kKeepIdleReplyBufferUpTo, 'x'), start);
    QByteArray buffer = takeReplyBuffer();
    buffer.append(QByteArray(kKeepIdleReplyBufferUpTo, 'y')); // a large reply within the pause
    keepReplyBuffer(std::move(buffer), start + kReturnFreeMemoryPause);
    EXPECT_FALSE(dropIdleReplyBuffers(start + kReturnFreeMemoryPause + 1s).dropped);
    EXPECT_GE(takeReplyBuffer().capacity(), 2 * kKeepIdleReplyBufferUpTo);
}

// The process's large-document parser, kept after the start's group load, goes once no read
// has taken it for a while; one taken lately stays.
TEST(ReplyMemory, AnIdleLargeDocumentParserGoes) {
    { const DomParserLease lease(kThreadParserDocumentsUpTo + 1); }
    ASSERT_GT(DomParserLease::sharedCapacity(), 0u);
    dropIdleSharedParsers(std::chrono::hours(1));
    EXPECT_GT(DomParserLease::sharedCapacity(), 0u) << "taken lately";
    dropIdleSharedParsers(std::chrono::seconds(0));
    EXPECT_EQ(DomParserLease::sharedCapacity(), 0u);
    { const DomParserLease lease(kThreadParserDocumentsUpTo + 1); }
    EXPECT_GT(DomParserLease::sharedCapacity(), 0u) << "made again for the next large document";
}

// Twenty thousand connections are a reply of about 15 MB: its count walks it connection by
// connection, without a parser that indexes the whole of it (four bytes per byte).
TEST(ReplyMemory, ALargeReplyIsCountedWithoutAnIndexOfTheWhole) {
    QByteArray body = R"({"downloadTotal":7,"uploadTotal":3,"connections":[)";
    const QByteArray one = R"({"id":"c","metadata":{"host":")" + QByteArray(60, 'h') + R"("},"upload":1})";
    const int count = int(2 * kThreadParserDocumentsUpTo / one.size());
    for (int i = 0; i < count; ++i)
        body += (i ? "," : "") + one;
    body += R"(],"memory":0})";
    ASSERT_GT(body.size(), kThreadParserDocumentsUpTo);
    dropIdleSharedParsers(std::chrono::seconds(0));
    EXPECT_EQ(countConnections(body), (ConnectionStats{count, 7, 3}));
    EXPECT_EQ(OnDemandParserLease::sharedCapacity(), 0u);
    EXPECT_LT(OnDemandParserLease::threadParser().capacity(), size_t(kThreadParserDocumentsUpTo));
}

TEST(ReplyMemory, TheThreadsParsersAreReusedWithRoomAndDroppedAfterAnOversizedReply) {
    const auto connections = [](int count) {
        QByteArray body = R"({"connections":[)";
        for (int i = 0; i < count; ++i)
            body += (i ? "," : "") + QByteArray(R"({"id":"c)") + QByteArray::number(i) + R"("})";
        return body + R"(],"downloadTotal":7,"uploadTotal":3})";
    };
    const QByteArray large = connections(20000);
    EXPECT_EQ(countConnections(large), (ConnectionStats{20000, 7, 3}));
    const size_t kept = OnDemandParserLease::threadParser().capacity();
    EXPECT_GT(kept, size_t(large.size())) << "room above the reply that grew it";
    // Smaller and slightly larger replies read in the same buffers, and each is read whole.
    for (const int count : {10, 20500, 0, 15000}) {
        EXPECT_EQ(countConnections(connections(count)), (ConnectionStats{count, 7, 3})) << count;
        EXPECT_EQ(OnDemandParserLease::threadParser().capacity(), kept) << count;
    }
    EXPECT_EQ(countConnections("{\"connections\":[{}"), ConnectionStats{}) << "a cut reply after a whole one";

    {
        const DomParserLease lease(1000);
        simdjson::dom::element root;
        ASSERT_EQ(lease.parser().parse(simdjson::padded_string(std::string_view(R"({"x":[1,2]})"))).get(root),
                  simdjson::SUCCESS);
    }
    const size_t domKept = DomParserLease::threadParser().capacity();
    EXPECT_GE(domKept, 1000u);
    { const DomParserLease lease(500); }
    EXPECT_EQ(DomParserLease::threadParser().capacity(), domKept);
    // A large document is read by the process's large-document parser, which is kept; one above
    // the bound gets buffers that go with it. Neither touches the thread's own.
    { const DomParserLease lease(kThreadParserDocumentsUpTo + 1); }
    EXPECT_GT(DomParserLease::sharedCapacity(), size_t(kThreadParserDocumentsUpTo));
    { const DomParserLease lease(kKeepParserBuffersUpTo + 1); }
    EXPECT_EQ(DomParserLease::sharedCapacity(), 0u);
    EXPECT_EQ(DomParserLease::threadParser().capacity(), domKept);
}

// A reply polled every second grows by a few bytes as its counters gain digits: each parse goes
// into the tape the first one had, small documents on the thread's parser and large ones on the
// process's, instead of a fresh tape paged in for every new largest document.
TEST(ReplyMemory, ADocumentThatGrowsALittleIsParsedIntoTheSameTape) {
    for (const qsizetype lead : {qsizetype(0), kThreadParserDocumentsUpTo}) {
        const std::uint64_t* tape = nullptr;
        for (int digits = 1; digits <= 4; ++digits) {
            const QByteArray body = QByteArray(lead, ' ') + R"({"connections":[{"id":"a","upload":)" +
                                    QByteArray(digits, '7') + "}]}";
            const DomParserLease lease(body.size());
            simdjson::dom::element root;
            ASSERT_EQ(lease.parser().parse(PaddedJson(body).view()).get(root), simdjson::SUCCESS);
            if (!tape)
                tape = lease.parser().doc.tape.get();
            EXPECT_EQ(lease.parser().doc.tape.get(), tape) << lead << " + " << digits << " digits";
        }
    }
}

// The workers of a process that read large documents keep one parser between them, not one each;
// two reading at once each get their own and read their own document, and the roomier parser
// stays.
TEST(ReplyMemory, LargeDocumentsOfAllThreadsShareOneKeptParser) {
    const auto document = [](int count, char letter) {
        std::string text = "[";
        for (int i = 0; i < count; ++i)
            text += (i ? ",\"" : "\"") + std::string(20, letter) + std::to_string(i) + "\"";
        return simdjson::padded_string(text + "]");
    };
    const simdjson::padded_string first = document(60000, 'a');
    const simdjson::padded_string second = document(90000, 'b');
    ASSERT_GT(qsizetype(first.size()), kThreadParserDocumentsUpTo);
    const auto lastOf = [](const DomParserLease& lease, const simdjson::padded_string& text) {
        simdjson::dom::array items;
        EXPECT_EQ(lease.parser().parse(text).get(items), simdjson::SUCCESS);
        std::string_view last;
        for (simdjson::dom::element item : items)
            last = item.get_string().value_unsafe();
        return std::string(last);
    };

    const simdjson::dom::parser* kept = nullptr;
    {
        const DomParserLease lease(qsizetype(first.size()));
        kept = &lease.parser();
        EXPECT_EQ(lastOf(lease, first), std::string(20, 'a') + "59999");
    }
    const simdjson::dom::parser* otherThreads = nullptr;
    std::thread([&] {
        const DomParserLease lease(qsizetype(first.size()));
        otherThreads = &lease.parser();
    }).join();
    EXPECT_EQ(otherThreads, kept) << "another thread reads in the kept parser";

    {
        const DomParserLease mine(qsizetype(first.size()));
        std::string theirs;
        const simdjson::dom::parser* theirParser = nullptr;
        std::thread([&] {
            const DomParserLease lease(qsizetype(second.size()));
            theirParser = &lease.parser();
            theirs = lastOf(lease, second);
        }).join();
        EXPECT_NE(theirParser, &mine.parser()) << "held by this thread: the other gets its own";
        EXPECT_EQ(theirs, std::string(20, 'b') + "89999");
        EXPECT_EQ(lastOf(mine, first), std::string(20, 'a') + "59999");
    }
    EXPECT_GE(DomParserLease::sharedCapacity(), second.size()) << "the roomier of the two stays";
}

TEST(ReplyMemory, Utf8CheckFollowsTheStandard) {
    const struct {
        const char* name;
        QByteArray bytes;
        bool valid;
    } cases[] = {
        {"ASCII", "{\"a\":1}", true},
        {"empty", "", true},
        {"two, three and four bytes", "\xc3\xa9 \xe9\xa6\x99 \xf0\x9f\x98\x80", true},
        {"highest code point", "\xf4\x8f\xbf\xbf", true},
        {"above U+10FFFF", "\xf4\x90\x80\x80", false},
        {"overlong two bytes", "\xc0\xaf", false},
        {"overlong three bytes", "\xe0\x80\xaf", false},
        {"surrogate", "\xed\xa0\x80", false},
        {"lone continuation", "\x80", false},
        {"cut at the end", "abc\xe9\xa6", false},
        {"invalid byte", "\xff", false},
        {"long ASCII then a fault", QByteArray(200, 'a') + "\xc3" + QByteArray(100, 'b'), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isValidUtf8(c.bytes), c.valid) << c.name;
}

} // namespace
