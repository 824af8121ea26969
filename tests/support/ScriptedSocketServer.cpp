/*
 * Plays one scripted HTTP exchange for each serve() call on a background thread. run() accepts a
 * connection, reads the request, publishes it under mutex_ and signals waitForRequest(), then
 * sends the segments and ends as the script says. takeRequest() joins that thread, so it returns
 * after the exchange is over, while waitForRequest() can return in the middle of it.
 */
#include "tests/support/ScriptedSocketServer.h"
#include "tests/support/SocketRequestReader.h"
#include "tests/support/UnixListener.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tarnwick::test {

namespace {
// Longest a scripted connection waits for its peer; only reached when a test is broken.
constexpr int kPeerWaitMs = 20000;
} // namespace

ScriptedSocketServer::ScriptedSocketServer(const QString& path)
    : listener_(path, 8) {}

ScriptedSocketServer::~ScriptedSocketServer() {
    listener_.wake();
    if (thread_.joinable())
        thread_.join();
}

void ScriptedSocketServer::serve(Script script) {
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard lock(mutex_);
        // Cleared before the new thread starts, so that waitForRequest() cannot be satisfied by
        // the previous exchange.
        hasRequest_ = false;
    }
    thread_ = std::thread([this, script = std::move(script)]() mutable { run(std::move(script)); });
}

bool ScriptedSocketServer::waitForRequest(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return requestRead_.wait_for(lock, timeout, [this] { return hasRequest_; });
}

QByteArray ScriptedSocketServer::takeRequest() {
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    return request_;
}

// True also on hang-up or error, so that the caller's next call on `fd` sees the condition. False
// on a time-out, and once the wake pipe is readable, even if `fd` is ready too.
bool ScriptedSocketServer::waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {listener_.wakeFd(), POLLIN, 0}};
    const int n = ::poll(fds, 2, kPeerWaitMs);
    return n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN);
}

void ScriptedSocketServer::run(Script script) {
    if (!waitReadable(listener_.fd()))
        return;
    const int fd = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    ++accepted_;
    // hasRequest_ stays false on this path, so waitForRequest() would run to its time-out.
    if (script.ending == Ending::closeAtOnce) {
        ::close(fd);
        return;
    }

    // The request: its header block, then as many body bytes as Content-Length says.
    const QByteArray request = readHttpRequest(fd, [this](int socket) { return waitReadable(socket); });
    {
        std::lock_guard lock(mutex_);
        request_ = request;
        hasRequest_ = true;
    }
    requestRead_.notify_all();

    for (const Segment& segment : script.segments) {
        if (segment.pauseBefore.count() > 0)
            std::this_thread::sleep_for(segment.pauseBefore);
        sendAll(fd, segment.bytes);
    }
    if (script.ending == Ending::waitForClient) {
        char buffer[4096];
        ssize_t n = 0;
        while (waitReadable(fd) && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
        }
        clientClosed_ = n == 0 || (n < 0 && errno == ECONNRESET);
    }
    ::close(fd);
}

ScriptedSocketServer::Script replyWith(const QByteArray& reply) {
    return {{{reply}}, ScriptedSocketServer::Ending::close};
}

QByteArray chunkedJsonHead() {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
}

// Empty `data` gives "0\r\n\r\n", the chunk that ends a chunked body.
QByteArray chunk(const QByteArray& data) {
    return QByteArray::number(data.size(), 16) + "\r\n" + data + "\r\n";
}

} // namespace tarnwick::test
