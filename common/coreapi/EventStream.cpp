/*
 * Opens an event stream over a Unix socket and reads it piece by piece. openStream connects,
 * checks the peer and sends the request head; readLines then does one receive per call and feeds
 * the parser, reporting lines and whether the stream is over. StreamSocket shares the descriptor
 * and the cancel flag between threads under its mutex, so stopReading can interrupt a read in
 * progress. closeSocket gives the descriptor up after reading has stopped.
 */
#include "common/coreapi/EventStream.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/RequestBytes.h"
#include "common/coreapi/SocketIo.h"
#include "common/error/Error.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tarnwick::api::detail {

namespace {
constexpr size_t kReceiveBufferSize = 4096;
} // namespace

bool StreamSocket::isCancelled() {
    std::lock_guard lock(mutex);
    return cancelled;
}

int StreamSocket::socket() {
    std::lock_guard lock(mutex);
    return fd;
}

// shutdown wakes a blocked recv but keeps the descriptor number taken, so the reading thread
// cannot end up on an unrelated file that reused it. The flag is set even without a socket, for
// openStream to find.
void StreamSocket::stopReading() {
    std::lock_guard lock(mutex);
    cancelled = true;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void StreamSocket::closeSocket() {
    int closing = -1;
    {
        std::lock_guard lock(mutex);
        // Taking the descriptor out under the lock makes a second call find -1 and do nothing, and
        // keeps stopReading from shutting down a closed number.
        closing = std::exchange(fd, -1);
    }
    if (closing >= 0)
        ::close(closing);
}

void openStream(const StreamOptions& options, StreamSocket& socket) {
    // Made before the socket exists, so a throw here leaves nothing to close.
    const QByteArray head = buildStreamRequestHead(options.target, options.endpoint.secret);
    if (options.endpoint.socketPath.toUtf8().size() > kMaxSocketPathBytes)
        throw ClashAPIError::socketError(QStringLiteral("Socket path too long"));
    const int fd = openUnixSocket();
    if (fd < 0)
        throw ClashAPIError::socketError(QStringLiteral("Failed to create socket"));
    {
        std::lock_guard lock(socket.mutex);
        // Test and store share one lock: a cancellation comes either before, and is seen here, or
        // after, and finds the descriptor to shut down.
        if (socket.cancelled) {
            ::close(fd);
            throw ClashAPIError::connectionFailed(QStringLiteral("cancelled before connecting"));
        }
        // From here the descriptor belongs to `socket`; the throws below leave it open for
        // closeSocket.
        socket.fd = fd;
    }
    if (options.receiveTimeout) {
        // Milliseconds are split in two: 1500 becomes 1 second and 500000 microseconds.
        timeval tv{};
        tv.tv_sec = static_cast<time_t>(options.receiveTimeout->count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((options.receiveTimeout->count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    if (const int error = connectUnixSocket(fd, options.endpoint.socketPath.toUtf8()))
        throw ClashAPIError::connectionFailed(QStringLiteral("connect failed: ") + systemErrorText(error));
    // This must stay ahead of the send, because the head is built with the endpoint's secret.
    checkPeer(fd, options.endpoint);
    // A positive result is an errno value; any other nonzero one means that no bytes were written.
    if (const int error = sendAllBytes(fd, head)) {
        throw ClashAPIError::connectionFailed(error > 0
                                                  ? QStringLiteral("send failed: ") + systemErrorText(error)
                                                  : QStringLiteral("send wrote nothing"));
    }
}

ReadOutcome readLines(StreamSocket& socket, EventStreamParser& parser) {
    ReadOutcome outcome;
    if (socket.isCancelled()) {
        outcome.done = true;
        return outcome;
    }
    char buffer[kReceiveBufferSize];
    ssize_t n = 0;
    do {
        n = ::recv(socket.socket(), buffer, sizeof buffer, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return outcome; // the receive time-out: look for a cancellation and read again
    if (n <= 0) {
        // The text is made first, while errno still holds recv's error.
        const QString reason = n == 0 ? QStringLiteral("the core closed the connection")
                                      : QStringLiteral("receive failed: ") + systemErrorText(errno);
        // An end before the header block is a failed connection and throws, unless a cancellation
        // caused it; later ends are returned as an outcome with a reason.
        if (parser.state() == EventStreamParser::State::readingHead && !socket.isCancelled())
            throw ClashAPIError::connectionFailed(reason + QStringLiteral(" before the header block"));
        outcome.done = true;
        outcome.reason = reason;
        return outcome;
    }
    // The lines are kept even when the same bytes end the stream, so a caller must handle them
    // before acting on `done`.
    outcome.lines = parser.feed(QByteArrayView(buffer, n));
    if (parser.state() == EventStreamParser::State::ended) {
        outcome.done = true;
        outcome.reason = parser.endReason();
    }
    if (socket.isCancelled())
        outcome.done = true;
    return outcome;
}

void logStreamEnd(const StreamOptions& options, const QString& reason, bool failed) {
    if (options.log)
        options.log(failed, options.name +
                                (failed ? QStringLiteral(" failed: ") : QStringLiteral(" ended: ")) + reason);
}

// The cast needs the error passed by reference: a copy made as std::exception would lose the API
// error's detail.
QString failureText(const std::exception& error) {
    if (const auto* apiError = dynamic_cast<const ClashAPIError*>(&error)) {
        QString text = QString::fromStdString(apiError->logText());
        if (!apiError->detail().isEmpty())
            text += QStringLiteral(" (") + apiError->detail() + QLatin1Char(')');
        return text;
    }
    return QString::fromStdString(logTextOf(error));
}

} // namespace tarnwick::api::detail
