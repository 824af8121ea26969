/*
 * Does the blocking socket work behind an event stream: connects, sends the request head, then
 * receives one chunk at a time and lets the parser cut it into lines. openStream must succeed
 * before readLines is called on the same StreamSocket. The descriptor and the cancel flag share
 * one mutex, so another thread can interrupt a receive through stopReading while closing stays a
 * separate, later step.
 */
#include "dashboard/api/EventStream.h"

#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/RequestBytes.h"
#include "common/coreapi/SocketIo.h"
#include "common/log/ReportSink.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace tarnwick::dashboard::detail {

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

void StreamSocket::stopReading() {
    std::lock_guard lock(mutex);
    // Setting the flag under the lock that guards fd leaves no gap: either openStream sees the
    // flag before it publishes its descriptor, or the descriptor is already here and is shut down.
    cancelled = true;
    if (fd >= 0)
        ::shutdown(fd, SHUT_RDWR);
}

void StreamSocket::closeSocket() {
    int closing = -1;
    {
        std::lock_guard lock(mutex);
        // Taking the descriptor out under the lock makes a second call find -1 and do nothing, and
        // a later stopReading cannot shut down a number that has been closed.
        closing = std::exchange(fd, -1);
    }
    if (closing >= 0)
        ::close(closing);
}

void openStream(const StreamOptions& options, StreamSocket& socket) {
    const QByteArray head = api::buildStreamRequestHead(options.target, options.endpoint.secret);
    if (options.endpoint.socketPath.toUtf8().size() > api::kMaxSocketPathBytes)
        throw api::ClashAPIError::socketError(QStringLiteral("Socket path too long"));
    const int fd = api::openUnixSocket();
    if (fd < 0)
        throw api::ClashAPIError::socketError(QStringLiteral("Failed to create socket"));
    {
        // Until it is stored in the socket the descriptor belongs to this function, which must
        // close it itself on a cancellation. Once stored, closeSocket releases it, also when a
        // later step here throws.
        std::lock_guard lock(socket.mutex);
        if (socket.cancelled) {
            ::close(fd);
            throw api::ClashAPIError::connectionFailed(QStringLiteral("cancelled before connecting"));
        }
        socket.fd = fd;
    }
    if (options.receiveTimeout) {
        timeval tv{};
        // timeval splits the time into seconds and microseconds: 1500 ms gives tv_sec 1 and
        // tv_usec 500000.
        tv.tv_sec = static_cast<time_t>(options.receiveTimeout->count() / 1000);
        tv.tv_usec = static_cast<suseconds_t>((options.receiveTimeout->count() % 1000) * 1000);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    api::connectEndpoint(fd, options.endpoint, QStringLiteral("Socket path too long"));
    if (const int error = api::sendAllBytes(fd, head)) {
        throw api::ClashAPIError::connectionFailed(error > 0 ? QStringLiteral("send failed: ") +
                                                                   api::systemErrorText(error)
                                                             : QStringLiteral("send wrote nothing"));
    }
}

ReadOutcome readLines(StreamSocket& socket, api::EventStreamParser& parser) {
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
        const QString reason = n == 0 ? QStringLiteral("the core closed the connection")
                                      : QStringLiteral("receive failed: ") + api::systemErrorText(errno);
        // Losing the connection while the head is still being read is an error, unless a
        // cancellation caused it. After the head it is an ordinary end with a reason.
        if (parser.state() == api::EventStreamParser::State::readingHead && !socket.isCancelled())
            throw api::ClashAPIError::connectionFailed(reason + QStringLiteral(" before the header block"));
        outcome.done = true;
        outcome.reason = reason;
        return outcome;
    }
    outcome.lines = parser.feed(QByteArrayView(buffer, n));
    if (parser.state() == api::EventStreamParser::State::ended) {
        outcome.done = true;
        outcome.reason = parser.endReason();
    }
    // A cancellation during the receive ends reading, though lines already framed are still
    // returned.
    if (socket.isCancelled())
        outcome.done = true;
    return outcome;
}

void logStreamEnd(const QString& name, const QString& reason, bool failed) {
    const QString line = name + (failed ? QStringLiteral(" failed: ") : QStringLiteral(" ended: ")) + reason;
    log::report(failed ? log::Level::Warning : log::Level::Info, "API", line.toStdString());
}

} // namespace tarnwick::dashboard::detail
