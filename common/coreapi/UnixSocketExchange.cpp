#include "common/coreapi/UnixSocketExchange.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/HttpReply.h"
#include "common/coreapi/ReplyBuffer.h"
#include "common/coreapi/RequestBytes.h"
#include "common/coreapi/SocketIo.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::api {

namespace {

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

void setTimeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

void sendAll(int fd, QByteArrayView bytes) {
    if (const int error = sendAllBytes(fd, bytes)) {
        throw ClashAPIError::connectionFailed(error > 0
                                                  ? QStringLiteral("send failed: ") + systemErrorText(error)
                                                  : QStringLiteral("send wrote nothing"));
    }
}

// Receives until the reader has enough, the core closes, an error or the receive time-out. The
// bytes go straight into the reader's buffer: a reply of megabytes read every second is not
// copied once more on its way in.
void receive(int fd, ReplyReader& reader) {
    for (;;) {
        const qsizetype size = reader.nextRoomSize();
        char* room = reader.receiveRoom(size);
        const ssize_t n = ::recv(fd, room, static_cast<size_t>(size), 0);
        const int error = errno;
        if (n <= 0) {
            reader.received(0);
            if (n < 0 && error == EINTR)
                continue;
            if (n == 0)
                reader.peerClosed();
            return;
        }
        if (reader.received(n))
            return;
    }
}

const QString kNoPeerCredentials = QStringLiteral("No peer credentials on the core's socket");
const QString kForeignPeer = QStringLiteral("The core's socket is served by uid ");

// Connects, sends `head` and `body`, and reads the reply with `reader`.
QByteArray exchangeBytes(const SocketEndpoint& endpoint, std::chrono::milliseconds ioTimeout,
                         QByteArrayView head, const std::optional<QByteArray>& body, ReplyReader reader) {
    const int fd = openUnixSocket();
    if (fd < 0)
        throw ClashAPIError::socketError(QStringLiteral("Failed to create socket"));
    const SocketHandle socket(fd);
    setTimeouts(fd, ioTimeout);
    connectEndpoint(fd, endpoint, QStringLiteral("Socket path too long: "));

    sendAll(fd, head);
    if (body)
        sendAll(fd, *body);

    reader.reuseBuffer(takeReplyBuffer());
    receive(fd, reader);
    try {
        return ownBody(finishReply(std::move(reader)));
    } catch (const ClashAPIError&) {
        keepReplyBuffer(reader.takeBytes()); // an error reply leaves the thread its buffer too
        throw;
    }
}

} // namespace

std::optional<uid_t> readPeerUid(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return peer.uid;
}

void connectEndpoint(int fd, const SocketEndpoint& endpoint, const QString& tooLongPrefix) {
    const QByteArray path = endpoint.socketPath.toUtf8();
    if (path.size() > kMaxSocketPathBytes)
        throw ClashAPIError::socketError(tooLongPrefix + endpoint.socketPath);
    if (const int error = connectUnixSocket(fd, path))
        throw ClashAPIError::socketError(QStringLiteral("Failed to connect: ") + systemErrorText(error));
    checkPeer(fd, endpoint);
}

void checkPeer(int fd, const SocketEndpoint& endpoint) {
    if (!endpoint.trustedUid)
        return;
    const std::optional<uid_t> peer = endpoint.peerUid ? endpoint.peerUid(fd) : std::nullopt;
    if (!peer)
        throw ClashAPIError::socketError(kNoPeerCredentials);
    if (*peer != *endpoint.trustedUid && *peer != 0)
        throw ClashAPIError::socketError(kForeignPeer + QString::number(*peer));
}

bool isUntrustedPeer(const ClashAPIError& error) {
    return error.errorCase() == ClashAPIError::Case::socketError &&
           (error.message() == kNoPeerCredentials || error.message().startsWith(kForeignPeer));
}

QByteArray performExchange(const SocketEndpoint& endpoint, const ApiRequest& request) {
    const QString target = requestTarget(request.path, request.queryItems);
    const QByteArray head = buildRequestHead(request.method, target, endpoint.secret, request.body);
    ReplyReader reader = request.policy ? ReplyReader(request.policy->replyClass, request.policy->cap,
                                                      request.policy->decodedLimit)
                                        : ReplyReader(replyClassFor(request.path));
    return exchangeBytes(endpoint, request.ioTimeout.value_or(endpoint.ioTimeout), head, request.body,
                         std::move(reader));
}

QByteArray performRawExchange(const SocketEndpoint& endpoint, QByteArrayView requestBytes,
                              const ReplyPolicy& policy) {
    return exchangeBytes(endpoint, endpoint.ioTimeout, requestBytes, std::nullopt,
                         ReplyReader(policy.replyClass, policy.cap, policy.decodedLimit));
}

} // namespace tarnwick::api
