/*
 * Answers HTTP requests on a Unix socket from a table of canned replies, using one background
 * thread. run() polls the listening socket and the wake pipe together and hands each accepted
 * connection to serve(), which records the request and sends the matching reply. The table and the
 * recorded requests are shared with the test's thread under mutex_, so routes can be added while
 * the server runs. The free functions at the end build complete replies to put in the table.
 */
#include "tests/support/RoutedSocketServer.h"
#include "tests/support/SocketRequestReader.h"
#include "tests/support/UnixListener.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {

namespace {

// Longest a connection waits for its request; only reached when a test is broken.
constexpr int kRoutedSocketServerPeerWaitMs = 20000;

// Cuts at the last space of the first line, so "GET /group HTTP/1.1" becomes "GET /group", the
// form route() uses for its keys.
QByteArray requestLine(const QByteArray& request) {
    const qsizetype end = request.indexOf("\r\n");
    const QByteArray line = end < 0 ? request : request.left(end);
    const qsizetype lastSpace = line.lastIndexOf(' ');
    return lastSpace < 0 ? line : line.left(lastSpace); // without " HTTP/1.1"
}

} // namespace

RoutedSocketServer::RoutedSocketServer(const QString& path)
    : listener_(path, 16) {
    thread_ = std::thread([this] { run(); });
}

RoutedSocketServer::~RoutedSocketServer() {
    // The poll in run() has no time-out, so without this byte the join could wait for ever.
    listener_.wake();
    thread_.join();
}

void RoutedSocketServer::route(const QByteArray& method, const QByteArray& target, const QByteArray& reply) {
    std::lock_guard lock(mutex_);
    routes_.insert(method + ' ' + target, reply);
}

QList<QByteArray> RoutedSocketServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

int RoutedSocketServer::count(const QByteArray& method, const QByteArray& target) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const QByteArray& request : requests_) {
        if (requestLine(request) == method + ' ' + target)
            ++n;
    }
    return n;
}

void RoutedSocketServer::run() {
    for (;;) {
        pollfd fds[2] = {{listener_.fd(), POLLIN, 0}, {listener_.wakeFd(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        // Checked before the listening socket, so a shutdown wins over connections still in the
        // backlog.
        if (fds[1].revents & POLLIN)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        serve(fd);
        ::close(fd);
    }
}

void RoutedSocketServer::serve(int fd) {
    const QByteArray request = readHttpRequest(fd, [](int socket) {
        pollfd pfd{socket, POLLIN, 0};
        return ::poll(&pfd, 1, kRoutedSocketServerPeerWaitMs) > 0;
    });
    QByteArray reply;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply goes out, so a client that has its answer already finds the
        // request counted. The lock is released before sending.
        requests_.append(request);
        reply = routes_.value(requestLine(request),
                              "HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\n\r\n404 page not found\n");
    }
    sendAll(fd, reply);
}

QByteArray okJson(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray chunkedJson(const QByteArray& body) {
    QByteArray reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // A body of 2500 bytes goes out as 1024, 1024 and 452 bytes, with the sizes written as 400,
    // 400 and 1c4.
    for (qsizetype at = 0; at < body.size(); at += 1024) {
        const QByteArray chunk = body.mid(at, 1024);
        reply += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return reply + "0\r\n\r\n";
}

QByteArray noContent() {
    return "HTTP/1.1 204 No Content\r\n\r\n";
}

QByteArray errorJson(int status, const QByteArray& message) {
    const QByteArray body = R"({"message":")" + message + "\"}\n";
    return "HTTP/1.1 " + QByteArray::number(status) +
           " Error\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

} // namespace tarnwick::test
