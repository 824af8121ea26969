/*
 * Drives KeptConnection against a scripted server on a Unix socket to check when two look-ups
 * share a connection, when a second one is opened and when the look-up fails. The server thread
 * takes its connections in order and answers from a fixed list of replies, counting accepts and
 * recording requests under a mutex. The test thread makes the exchanges and then reads those
 * counts through locked getters. Bodies alone can't tell reuse from a reconnect, so the accept
 * count decides it.
 */
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/RequestBytes.h"
#include "common/coreapi/UnixSocketExchange.h"

#include "tests/support/SocketRequestReader.h"
#include "tests/support/TempDir.h"
#include "tests/support/UnixListener.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::api;
using namespace tarnwick::test;

namespace {

// Serves connections one after the other, each with its own list of replies: one reply to each
// request read on it, then the connection is closed.
class KeepAliveServer {
public:
    using Replies = QList<QByteArray>;

    KeepAliveServer(const QString& path, QList<Replies> connections)
        : listener_(path, 8)
        , thread_([this, connections = std::move(connections)] { run(connections); }) {}
    // The wake has to come before the join: the thread may be sitting in a poll of up to 20
    // seconds, and the wake descriptor is what makes waitReadable() give up at once.
    ~KeepAliveServer() {
        listener_.wake();
        thread_.join();
    }

    int accepted() {
        std::lock_guard lock(mutex_);
        return accepted_;
    }
    QList<QByteArray> requests() {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    // Gives false on a timeout, on a poll error and on a wake, and a wake wins even if fd is ready
    // too. A hang-up or an error on fd counts as readable, so that the read after it can find the
    // end of the connection.
    bool waitReadable(int fd) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {listener_.wakeFd(), POLLIN, 0}};
        return ::poll(fds, 2, 20000) > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) &&
               !(fds[1].revents & POLLIN);
    }

    // Connections are served strictly one at a time: the next is accepted once the current one has
    // used up its replies or has ended. A list of two connections therefore needs the client to
    // let go of the first.
    void run(const QList<Replies>& connections) {
        for (const Replies& replies : connections) {
            if (!waitReadable(listener_.fd()))
                return;
            const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            {
                std::lock_guard lock(mutex_);
                ++accepted_;
            }
            for (const QByteArray& reply : replies) {
                const QByteArray request = readHttpRequest(fd, [this](int s) { return waitReadable(s); });
                // An empty request ends this connection, though not the server. The "reply said it
                // closes" case relies on it: the first connection still has a reply to give, and
                // the second is accepted after the client drops the first.
                if (request.isEmpty())
                    break;
                {
                    std::lock_guard lock(mutex_);
                    // Recorded before the reply goes out, so a client that already has its answer
                    // is sure to find its request in requests().
                    requests_.append(request);
                }
                sendAll(fd, reply);
            }
            // With no replies the loop above doesn't run, so the request is read here and isn't
            // added to requests_. Reading it first lets the client finish sending before the
            // close.
            if (replies.isEmpty())
                readHttpRequest(fd, [this](int s) { return waitReadable(s); }); // read, never answered
            ::close(fd);
        }
    }

    UnixListener listener_;
    std::mutex mutex_;
    // accepted_ and requests_ are written by the server thread and read by the test thread, both
    // under mutex_.
    int accepted_ = 0;
    QList<QByteArray> requests_;
    // Declared last because members are built in this order: the thread starts using the listener,
    // the mutex and the counters as soon as it exists.
    std::thread thread_;
};

// The length counts the bytes of body, so "\"b\"" gives 3, and whatever a test appends to the
// result lies beyond the reply's end. extraHeader must bring its own line ending.
QByteArray sized(const QByteArray& status, const QByteArray& body, const QByteArray& extraHeader = {}) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\n" + extraHeader +
           "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

const ReplyPolicy kPolicy{ReplyClass::ordinary, replyCap(ReplyClass::ordinary), kMaxDecodedChunkedBytes};

// Builds the whole request by putting the name between the two halves of the query: "a" gives
// /dns/query?name=a&type=A.
QByteArray lookUp(const QString& name) {
    const QueryValueRequestHead head("GET", "/dns/query?name=", "&type=A", "", ConnectionUse::keep);
    QByteArray bytes;
    head.build(bytes, name);
    return bytes;
}

} // namespace

TEST(KeptConnection, AskingToKeepTheConnectionIsTheOnlyChange) {
    const QByteArray kept =
        buildRequestHead("GET", "/dns/query?name=a&type=A", "", std::nullopt, ConnectionUse::keep);
    QByteArray closing = buildRequestHead("GET", "/dns/query?name=a&type=A", "", std::nullopt);
    // replace() edits closing in place, so one changed header has to make it equal to kept byte
    // for byte. The next check holds the look-up head to the same bytes.
    EXPECT_EQ(closing.replace("Connection: close", "Connection: keep-alive"), kept);
    EXPECT_EQ(lookUp("a"), kept);
}

// Two look-ups in a row: which connections they took, by how the core framed and ended its
// replies. A kept connection the core closed is replaced without an error.
TEST(KeptConnection, StaysOpenOnlyWhileTheCoreKeepsIt) {
    using Replies = KeepAliveServer::Replies;
    // One chunk of 3 bytes, then the chunk of size 0 that ends the body. It decodes to the same
    // "a" in quotes that the sized reply carries.
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\n\"a\"\r\n0\r\n\r\n";
    const QByteArray b = sized("200 OK", "\"b\"");
    struct Case {
        const char* name;
        QList<Replies> connections;
        int accepted;
    };
    // The outer list holds connections, the inner one the replies given on each. An accepted count
    // of 1 means the second look-up reused the first connection, 2 that it opened another.
    const Case cases[] = {
        {"both on one connection", {{sized("200 OK", "\"a\""), b}}, 1},
        {"a chunked reply keeps it", {{chunked, b}}, 1},
        {"the core closed it after the first reply", {{sized("200 OK", "\"a\"")}, {b}}, 2},
        // The first connection would serve the second request too: the client must not ask.
        {"the reply said it closes", {{sized("200 OK", "\"a\"", "Connection: close\r\n"), b}, {b}}, 2},
        {"bytes beyond the reply's end", {{sized("200 OK", "\"a\"") + "garbage", b}, {b}}, 2},
        {"a body read until the core closed",
         {{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n\"a\""}, {b}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made before the server and the connection so that it goes last: the client closes, the
        // server thread is joined, and then the directory is dropped.
        TempDir dir;
        const QString path = dir.filePath("core.sock");
        KeepAliveServer server(path, c.connections);
        KeptConnection connection(SocketEndpoint{path, {}, std::chrono::milliseconds(5000)});
        EXPECT_EQ(connection.exchange(lookUp("a.example"), kPolicy), "\"a\"");
        EXPECT_EQ(connection.exchange(lookUp("b.example"), kPolicy), "\"b\"");
        EXPECT_EQ(server.accepted(), c.accepted);
        const QList<QByteArray> requests = server.requests();
        // Must stop the test on failure, as the next lines index the list. Two requests also means
        // that no look-up was answered twice.
        ASSERT_EQ(requests.size(), 2);
        EXPECT_TRUE(requests[0].startsWith("GET /dns/query?name=a.example&type=A HTTP/1.1\r\n"));
        EXPECT_TRUE(requests[1].startsWith("GET /dns/query?name=b.example&type=A HTTP/1.1\r\n"));
    }
}

// An error reply is an error, and the connection it came on still serves the next look-up.
TEST(KeptConnection, AnErrorStatusLeavesTheConnectionInUse) {
    TempDir dir;
    const QString path = dir.filePath("core.sock");
    // The 500 reply states its length, so its end is known and the same connection can carry the
    // second reply.
    KeepAliveServer server(
        path, {{sized("500 Internal Server Error", R"({"message":"no"})"), sized("200 OK", "\"b\"")}});
    KeptConnection connection(SocketEndpoint{path, {}, std::chrono::milliseconds(5000)});
    try {
        connection.exchange(lookUp("a.example"), kPolicy);
        ADD_FAILURE() << "a 500 reply was taken as a body";
    } catch (const ClashAPIError& error) {
        EXPECT_EQ(error.errorCase(), ClashAPIError::Case::httpError);
    }
    EXPECT_TRUE(connection.isOpen());
    EXPECT_EQ(connection.exchange(lookUp("b.example"), kPolicy), "\"b\"");
    EXPECT_EQ(server.accepted(), 1);
}

// A core that closes without an answer fails the look-up: on a new connection at once, on a
// kept one after a single new try.
TEST(KeptConnection, ANewConnectionClosedWithoutAnswerFails) {
    using Replies = KeepAliveServer::Replies;
    {
        TempDir dir;
        const QString path = dir.filePath("core.sock");
        // One connection with an empty reply list: the request is read and the connection closed.
        KeepAliveServer server(path, {Replies{}});
        KeptConnection connection(SocketEndpoint{path, {}, std::chrono::milliseconds(5000)});
        EXPECT_THROW(connection.exchange(lookUp("a.example"), kPolicy), ClashAPIError);
        EXPECT_FALSE(connection.isOpen());
        EXPECT_EQ(server.accepted(), 1);
    }
    {
        TempDir dir;
        const QString path = dir.filePath("core.sock");
        // The first connection closes after its one reply, so the second look-up finds the kept
        // connection gone. Its new try lands on the second connection, which closes without an
        // answer, and that gives the error and a count of 2.
        KeepAliveServer server(path, {{sized("200 OK", "\"a\"")}, Replies{}});
        KeptConnection connection(SocketEndpoint{path, {}, std::chrono::milliseconds(5000)});
        EXPECT_EQ(connection.exchange(lookUp("a.example"), kPolicy), "\"a\"");
        EXPECT_THROW(connection.exchange(lookUp("b.example"), kPolicy), ClashAPIError);
        EXPECT_FALSE(connection.isOpen());
        EXPECT_EQ(server.accepted(), 2);
    }
}

TEST(KeptConnection, NoCoreListening) {
    TempDir dir;
    // The directory exists but nothing is bound to this path, so the connect itself fails and a
    // socketError is expected.
    KeptConnection connection(
        SocketEndpoint{dir.filePath("absent.sock"), {}, std::chrono::milliseconds(5000)});
    try {
        connection.exchange(lookUp("a.example"), kPolicy);
        ADD_FAILURE() << "no error without a core";
    } catch (const ClashAPIError& error) {
        EXPECT_EQ(error.errorCase(), ClashAPIError::Case::socketError);
    }
    EXPECT_FALSE(connection.isOpen());
}
