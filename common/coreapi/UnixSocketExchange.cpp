/*
 * Runs blocking request and reply exchanges over a Unix socket. The one-shot functions prepare a
 * ReplyReader and meet in exchangeBytes, which connects, checks the peer, sends, receives and
 * closes; KeptConnection takes the same steps but holds its descriptor between calls. Reply
 * buffers are borrowed from the thread and handed back when the reply turns out to be an error. A
 * halt is checked before connecting and watched during the transfer, and errors it causes become
 * ExchangeHalted. The watch must end before its descriptor is closed.
 */
#include "common/coreapi/UnixSocketExchange.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/ExchangeHalt.h"
#include "common/coreapi/HttpReply.h"
#include "common/coreapi/ReplyBuffer.h"
#include "common/coreapi/RequestBytes.h"
#include "common/coreapi/SocketIo.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <utility>

namespace tarnwick::api {

namespace {

// Sole owner of a descriptor, with -1 meaning nothing to close. Copying is off because two owners
// would close the same number twice, and by then it may belong to another file.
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
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Takes the result of sendAllBytes: a positive value is an errno with a system text, while -1
// means a send made no progress and there is no errno to describe.
ClashAPIError sendFailure(int error) {
    return ClashAPIError::connectionFailed(error > 0
                                               ? QStringLiteral("send failed: ") + systemErrorText(error)
                                               : QStringLiteral("send wrote nothing"));
}

void sendAll(int fd, QByteArrayView bytes) {
    if (const int error = sendAllBytes(fd, bytes))
        throw sendFailure(error);
}

// A new connection to the endpoint with the time-outs set; closed again when connecting fails.
int connectedSocket(const SocketEndpoint& endpoint, std::chrono::milliseconds ioTimeout) {
    const int fd = openUnixSocket();
    if (fd < 0)
        throw ClashAPIError::socketError(QStringLiteral("Failed to create socket"));
    SocketHandle socket(fd);
    // Set before connecting, so that the send time-out also bounds a connect that waits on a full
    // backlog.
    setSocketTimeouts(fd, ioTimeout);
    try {
        connectEndpoint(fd, endpoint, QStringLiteral("Socket path too long: "));
    } catch (const ClashAPIError&) {
        // A read that passed the halt's check just before a stop on purpose may reach the socket
        // only once the core has gone: that is the halt's end, not the core's failure.
        if (endpoint.halt && endpoint.halt->isHalted())
            throw ExchangeHalted();
        throw;
    }
    // Past every throw: ownership goes to the caller, and the handle's destructor finds -1.
    return socket.release();
}

// The reply read into `reader` as its body, or its error; the thread keeps the buffer either way.
QByteArray finishReceived(ReplyReader&& reader) {
    try {
        return ownBody(finishReply(std::move(reader)));
    } catch (const ClashAPIError&) {
        // `reader` refers to the caller's object, so it still exists here after the throw.
        keepReplyBuffer(reader.takeBytes()); // an error reply leaves the thread its buffer too
        throw;
    }
}

// isUntrustedPeer recognises a refused peer by these two texts, so no other socketError may equal
// the first or begin with the second.
const QString kNoPeerCredentials = QStringLiteral("No peer credentials on the core's socket");
const QString kForeignPeer = QStringLiteral("The core's socket is served by uid ");

// Connects, sends `head` and `body`, and reads the reply with `reader`.
QByteArray exchangeBytes(const SocketEndpoint& endpoint, std::chrono::milliseconds ioTimeout,
                         QByteArrayView head, const std::optional<QByteArray>& body, ReplyReader reader) {
    if (endpoint.halt && endpoint.halt->isHalted())
        throw ExchangeHalted();
    const SocketHandle socket(connectedSocket(endpoint, ioTimeout));
    const int fd = socket.fd();
    // Declared after `socket` and so destroyed before it: a halt can't act on a descriptor number
    // that is already closed and perhaps reused.
    const ExchangeHalt::Watch watch(endpoint.halt.get(), fd);
    try {
        sendAll(fd, head);
        if (body)
            sendAll(fd, *body);

        // Taken only once the sends are through, so a failed send has no buffer to give back.
        reader.reuseBuffer(takeReplyBuffer());
        receiveReply(fd, reader);
        return finishReceived(std::move(reader));
    } catch (const ClashAPIError&) {
        // Cut short by the halt, not by the core.
        if (watch.halted())
            throw ExchangeHalted();
        throw;
    }
}

} // namespace

// For a connecting client, the kernel reports the credentials the server had when it called
// listen.
std::optional<uid_t> readPeerUid(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return std::nullopt;
    return peer.uid;
}

void connectEndpoint(int fd, const SocketEndpoint& endpoint, const QString& tooLongPrefix) {
    const QByteArray path = endpoint.socketPath.toUtf8();
    // The limit counts UTF-8 bytes, not characters: 102 ASCII letters and one "ü" make 104 bytes
    // and are refused. A path with a zero byte passes here and fails with EINVAL in
    // connectUnixSocket.
    if (path.size() > kMaxSocketPathBytes)
        throw ClashAPIError::socketError(tooLongPrefix + endpoint.socketPath);
    if (const int error = connectUnixSocket(fd, path))
        throw ClashAPIError::socketError(QStringLiteral("Failed to connect: ") + systemErrorText(error));
    checkPeer(fd, endpoint);
}

// With trustedUid 1000, a server running as 1000 or 0 passes and one running as 1001 is refused. A
// null peerUid counts as unreadable credentials, so a missing reader refuses the connection
// instead of skipping the check.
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

// No separate body is sent, so `requestBytes` must already hold the whole request.
QByteArray performRawExchange(const SocketEndpoint& endpoint, QByteArrayView requestBytes,
                              const ReplyPolicy& policy) {
    return exchangeBytes(endpoint, endpoint.ioTimeout, requestBytes, std::nullopt,
                         ReplyReader(policy.replyClass, policy.cap, policy.decodedLimit));
}

KeptConnection::KeptConnection(SocketEndpoint endpoint)
    : endpoint_(std::move(endpoint)) {}

KeptConnection::~KeptConnection() {
    close();
}

// When connecting throws, fd_ keeps its -1 and the next exchange starts afresh. Call it only while
// closed, or the old descriptor is lost.
void KeptConnection::open() {
    fd_ = connectedSocket(endpoint_, endpoint_.ioTimeout);
}

// Resetting fd_ along with the close makes a second call harmless, such as the destructor's after
// a failed exchange.
void KeptConnection::close() {
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

// Takes at most two passes. If a reused connection proves dead, the attempt has neither body nor
// error, the socket is closed and the loop goes round. The second pass opens a new one, where
// exchangeOnce sets a body or an error in every case.
QByteArray KeptConnection::exchange(QByteArrayView head, const ReplyPolicy& policy) {
    for (;;) {
        if (endpoint_.halt && endpoint_.halt->isHalted()) {
            close();
            throw ExchangeHalted();
        }
        // Read before open(), after which isOpen() would be true for a new connection too.
        const bool reused = isOpen();
        if (!reused)
            open();
        Attempt attempt;
        try {
            attempt = exchangeOnce(head, policy, reused);
        } catch (const ExchangeHalted&) {
            // Unwinding has already ended the watch in exchangeOnce, so the socket may be closed.
            close();
            throw;
        }
        // Closed only here, once nothing watches the socket any more.
        if (attempt.close)
            close();
        if (attempt.error)
            std::rethrow_exception(attempt.error);
        if (attempt.body)
            return std::move(*attempt.body);
        // The core closed the kept connection before it read the request (it may drop idle
        // ones): sent again on a new connection, once (that one is not reused).
    }
}

KeptConnection::Attempt KeptConnection::exchangeOnce(QByteArrayView head, const ReplyPolicy& policy,
                                                     bool reused) {
    const ExchangeHalt::Watch watch(endpoint_.halt.get(), fd_);
    Attempt attempt;
    // On a reused connection a failed send leaves `error` unset, which asks exchange() to send
    // again; on a new one it is final.
    if (const int error = sendAllBytes(fd_, head)) {
        attempt.close = true;
        if (watch.halted())
            attempt.error = std::make_exception_ptr(ExchangeHalted());
        else if (!reused)
            attempt.error = std::make_exception_ptr(sendFailure(error));
        return attempt;
    }
    ReplyReader reader(policy.replyClass, policy.cap, policy.decodedLimit);
    reader.reuseBuffer(takeReplyBuffer());
    const ReceiveEnd end = receiveReply(fd_, reader);
    // Tested ahead of the resend case: a halt can look like a peer that closed, and must not lead
    // to a new connection. It also wins over a reply that arrived in full.
    if (watch.halted()) {
        keepReplyBuffer(reader.takeBytes());
        attempt.close = true;
        attempt.error = std::make_exception_ptr(ExchangeHalted());
        return attempt;
    }
    // A time-out is left out because the core may still be working on the request. Once any byte
    // has come the request was read, so that reply is judged as it stands.
    if (reused && reader.bytes().isEmpty() && (end == ReceiveEnd::peerClosed || end == ReceiveEnd::failed)) {
        keepReplyBuffer(reader.takeBytes());
        attempt.close = true;
        return attempt;
    }
    // Settled before the reader is moved from. Bytes left over from an unfinished reply would be
    // taken for the start of the next one.
    attempt.close = end != ReceiveEnd::readerDone || !reader.leavesConnectionOpen();
    try {
        attempt.body = finishReceived(std::move(reader));
    } catch (...) {
        // An error reply does not by itself close the connection: if it was read to its end and
        // leaves the connection open, the next exchange reuses it.
        attempt.error = std::current_exception();
    }
    return attempt;
}

} // namespace tarnwick::api
