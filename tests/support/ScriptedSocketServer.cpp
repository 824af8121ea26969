#include "tests/support/ScriptedSocketServer.h"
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
// Longest a scripted connection waits for its peer; only reached when a test is broken.
constexpr int kPeerWaitMs = 20000;
} // namespace

ScriptedSocketServer::ScriptedSocketServer(const QString& path) {
    const QByteArray bytes = path.toUtf8();
    sockaddr_un address{};
    if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        throw std::runtime_error("test socket path too long");
    ::unlink(bytes.constData());
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("test server: ") + std::strerror(errno));
}

ScriptedSocketServer::~ScriptedSocketServer() {
    if (wakeFds_[1] >= 0) {
        const char c = 'x';
        [[maybe_unused]] const ssize_t n = ::write(wakeFds_[1], &c, 1);
    }
    if (thread_.joinable())
        thread_.join();
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) {
        if (fd >= 0)
            ::close(fd);
    }
}

void ScriptedSocketServer::serve(Script script) {
    if (thread_.joinable())
        thread_.join();
    {
        std::lock_guard lock(mutex_);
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

bool ScriptedSocketServer::waitReadable(int fd) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, kPeerWaitMs);
    return n > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !(fds[1].revents & POLLIN);
}

void ScriptedSocketServer::run(Script script) {
    if (!waitReadable(listenFd_))
        return;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    ++accepted_;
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
        qsizetype sent = 0;
        while (sent < segment.bytes.size()) {
            const ssize_t n = ::send(fd, segment.bytes.constData() + sent,
                                     static_cast<size_t>(segment.bytes.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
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

} // namespace tarnwick::test
