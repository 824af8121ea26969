/*
 * Carries one request over a Unix socket opened for it alone. performExchange builds the request
 * head before it opens the socket, then sets the time-outs, connects, sends head and body, and
 * passes what arrives to a ReplyReader. A failure up to the last send throws on the spot. A
 * failure while receiving only ends the reading, and finishReply judges what the reader holds.
 */
#include "menubar/api/UnixSocketExchange.h"

#include "menubar/api/ClashAPIError.h"
#include "menubar/api/HttpReply.h"
#include "menubar/api/RequestBytes.h"
#include "menubar/api/SocketIo.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::api {

namespace {

constexpr qsizetype kReceiveBufferSize = 65536;

// Closes the descriptor when the scope ends, so a throw from connecting, sending or finishReply
// cannot leak it. Not copyable, because two copies would close the same number twice.
class SocketHandle {
public:
    explicit SocketHandle(int fd)
        : fd_(fd) {}
    ~SocketHandle() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    SocketHandle(const SocketHandle&) = delete;
    SocketHandle& operator=(const SocketHandle&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Splits the time-out into whole seconds and microseconds: 1500 ms becomes 1 s and 500000 µs. For
// these socket options, zero in both fields means waiting without limit.
void setTimeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void connectTo(int fd, const QString& socketPath) {
    // The limit counts UTF-8 bytes, not characters: 60 two-byte letters make 120 bytes and are
    // refused.
    const QByteArray path = socketPath.toUtf8();
    if (path.size() > kMaxSocketPathBytes)
        throw ClashAPIError::socketError(QStringLiteral("Socket path too long: ") + socketPath);
    if (const int error = connectUnixSocket(fd, path))
        throw ClashAPIError::socketError(QStringLiteral("Failed to connect: ") + systemErrorText(error));
}

void sendAll(int fd, QByteArrayView bytes) {
    if (const int error = sendAllBytes(fd, bytes)) {
        throw ClashAPIError::connectionFailed(error > 0
                                                  ? QStringLiteral("send failed: ") + systemErrorText(error)
                                                  : QStringLiteral("send wrote nothing"));
    }
}

// Receives until the reader has enough, the core closes, an error or the receive time-out.
void receive(int fd, ReplyReader& reader) {
    QByteArray buffer(kReceiveBufferSize, Qt::Uninitialized);
    for (;;) {
        const ssize_t n = ::recv(fd, buffer.data(), static_cast<size_t>(buffer.size()), 0);
        // A signal interrupted the wait, which is no failure of the connection, so the read is
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        // Only an orderly close is reported to the reader; an error or a time-out leaves the loop
        // without that mark.
        if (n == 0)
            reader.peerClosed();
        if (n <= 0)
            return;
        if (reader.append(QByteArrayView(buffer.constData(), n)))
            return;
    }
}

} // namespace

QByteArray performExchange(const SocketEndpoint& endpoint, const ApiRequest& request) {
    const QString target = requestTarget(request.path, request.queryItems);
    const QByteArray head = buildRequestHead(request.method, target, endpoint.secret, request.body);

    const int fd = openUnixSocket();
    if (fd < 0)
        throw ClashAPIError::socketError(QStringLiteral("Failed to create socket"));
    // Takes the descriptor before the first call that can throw.
    const SocketHandle socket(fd);
    setTimeouts(fd, endpoint.ioTimeout);
    connectTo(fd, endpoint.socketPath);

    sendAll(fd, head);
    if (request.body)
        sendAll(fd, *request.body);

    ReplyReader reader(replyClassFor(request.path));
    receive(fd, reader);
    return finishReply(std::move(reader));
}

} // namespace tarnwick::api
