#include "tests/support/RoutedSocketServer.h"
#include "tests/support/SocketRequestReader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::test {

namespace {

// Longest a connection waits for its request; only reached when a test is broken.
constexpr int kRoutedSocketServerPeerWaitMs = 20000;

QByteArray requestLine(const QByteArray& request) {
    const qsizetype end = request.indexOf("\r\n");
    const QByteArray line = end < 0 ? request : request.left(end);
    const qsizetype lastSpace = line.lastIndexOf(' ');
    return lastSpace < 0 ? line : line.left(lastSpace); // without " HTTP/1.1"
}

} // namespace

RoutedSocketServer::RoutedSocketServer(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    sockaddr_un address{};
    if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        throw std::runtime_error("test socket path too long");
    ::unlink(bytes.constData());
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("test server: ") + std::strerror(errno));
    thread_ = std::thread([this] { run(); });
}

RoutedSocketServer::~RoutedSocketServer() {
    const char c = 'x';
    [[maybe_unused]] const ssize_t n = ::write(wakeFds_[1], &c, 1);
    thread_.join();
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]})
        ::close(fd);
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
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (fds[1].revents & POLLIN)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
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
        requests_.append(request);
        reply = routes_.value(requestLine(request),
                              "HTTP/1.1 404 Not Found\r\nContent-Length: 19\r\n\r\n404 page not found\n");
    }
    qsizetype sent = 0;
    while (sent < reply.size()) {
        const ssize_t n =
            ::send(fd, reply.constData() + sent, static_cast<size_t>(reply.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
}

QByteArray okJson(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray chunkedJson(const QByteArray& body) {
    QByteArray reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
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
