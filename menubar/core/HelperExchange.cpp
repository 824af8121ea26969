/*
 * Carries out one request over a Unix stream socket and blocks the calling thread until a reply
 * object is read or an error is thrown. exchangeWithHelper first checks that both paths exist,
 * then connects, sends compact JSON and reads the answer. One deadline, set before connecting,
 * bounds sending and receiving, which wait in poll and use non-blocking calls. If sending fails, a
 * complete reply already in the socket takes precedence over the send error.
 */
#include "menubar/core/HelperExchange.h"

#include "common/deadline/Deadline.h"
#include "common/i18n/Localization.h"

#include "menubar/core/HelperError.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <cstring>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::core {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Owns the descriptor and closes it on every way out, exceptions included. Copying is deleted
// because two owners would close the same number twice, the second time perhaps on an unrelated
// file. A negative fd is allowed and not closed.
class Socket {
public:
    explicit Socket(int fd)
        : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Uses the returned pointer because the GNU strerror_r may return a static text and leave buffer
// untouched.
QString systemError(int error) {
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// Waits until the socket is ready for `events`; false when the deadline passed first. A poll
// that times out goes round again: only the clock says the deadline has passed.
bool waitReady(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        const int left = pollTimeoutUntil(deadline);
        if (left == 0)
            return false;
        pollfd pfd{fd, events, 0};
        const int ready = ::poll(&pfd, 1, left);
        if (ready == 0 || (ready < 0 && errno == EINTR))
            continue;
        // POLLERR and POLLHUP also count as ready; the send or recv that follows then reports the
        // actual error or end of stream.
        return ready > 0;
    }
}

void connectWithin(int fd, const QString& socketPath, std::chrono::milliseconds timeout) {
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must leave room for the terminating zero that the zeroed address supplies: with
    // Linux's 108-byte sun_path, 107 bytes fit and 108 are refused. An embedded NUL would cut the
    // name short.
    if (path.isEmpty() || static_cast<size_t>(path.size()) >= sizeof address.sun_path || path.contains('\0'))
        throw HelperError::connectionFailed(QStringLiteral("unusable socket path ") + socketPath);
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    // A Unix connect waits for room in the listen queue no longer than the send time-out.
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        throw HelperError::connectionFailed(QStringLiteral("connect failed: ") + systemError(errno));
}

void sendAll(int fd, const QByteArray& bytes, SteadyClock::time_point deadline) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        if (!waitReady(fd, POLLOUT, deadline))
            throw HelperError::connectionFailed(QStringLiteral("sending the request timed out"));
        // send may take only part of the bytes, hence the offset. MSG_DONTWAIT keeps the waiting
        // in waitReady, under the deadline, and MSG_NOSIGNAL turns a closed peer into EPIPE
        // instead of a SIGPIPE, which by default ends the process.
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent),
                                 MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            throw HelperError::connectionFailed(QStringLiteral("send failed: ") + systemError(errno));
        sent += n;
    }
}

std::optional<QJsonObject> parseObject(const QByteArray& bytes) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Reads until the helper closes or one whole JSON object has arrived.
QJsonObject receiveReply(int fd, SteadyClock::time_point deadline) {
    QByteArray reply;
    char buffer[4096];
    for (;;) {
        if (!waitReady(fd, POLLIN, deadline))
            throw HelperError::invalidResponse(QStringLiteral("no complete reply in time"));
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n < 0)
            throw HelperError::invalidResponse(QStringLiteral("receive failed: ") + systemError(errno));
        if (n == 0)
            break;
        reply.append(buffer, n);
        if (reply.size() > kMaxHelperReplyBytes)
            throw HelperError::invalidResponse(
                QStringLiteral("reply larger than %1 bytes").arg(kMaxHelperReplyBytes));
        // A complete object ends in a brace, so other states skip the parse. The brace alone
        // proves nothing: {"a":{"b":1} ends in one but does not parse, and reading goes on.
        if (reply.trimmed().endsWith('}')) {
            if (auto object = parseObject(reply))
                return *object;
        }
    }
    if (reply.isEmpty())
        throw HelperError::endedWithoutAnswer(QStringLiteral("the helper closed without a reply"));
    if (auto object = parseObject(reply))
        return *object;
    throw HelperError::invalidResponse(QStringLiteral("the reply is not a JSON object"));
}

// A reply that is already complete in the socket, read without waiting.
std::optional<QJsonObject> replyAlreadySent(int fd) {
    QByteArray reply;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR)
            continue;
        // End of stream, no waiting data, an error and the size cap all just stop the loop,
        // because the caller still holds the send error to rethrow. An incomplete object parses to
        // none.
        if (n <= 0 || reply.size() + n > kMaxHelperReplyBytes)
            break;
        reply.append(buffer, n);
    }
    return reply.isEmpty() ? std::nullopt : parseObject(reply);
}

// The helper's reason for a failure: "error", or "message" for the commands that answer under
// it (setSystemProxy), else a fixed text.
QString failureText(const QJsonObject& reply) {
    // A key that is absent or not a string falls through to the next; an empty string counts as a
    // string and is returned.
    for (const char* key : {"error", "message"}) {
        const QJsonValue value = reply.value(QLatin1String(key));
        if (value.isString())
            return value.toString();
    }
    return i18n::localized(QStringLiteral("common.unknown_error"));
}

bool pathExists(const QString& path) {
    struct stat st {};
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

QJsonObject exchangeWithHelper(const HelperEndpoint& endpoint, const QJsonObject& request) {
    // Tested first, so a socket file left behind without the helper executable is reported as
    // notInstalled.
    if (!pathExists(endpoint.helperPath))
        throw HelperError::notInstalled();
    if (!pathExists(endpoint.socketPath))
        throw HelperError::notRunning();

    const Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.fd() < 0)
        throw HelperError::connectionFailed(QStringLiteral("socket failed: ") + systemError(errno));
    const auto deadline = SteadyClock::now() + endpoint.timeout;
    connectWithin(socket.fd(), endpoint.socketPath, endpoint.timeout);
    QJsonObject reply;
    try {
        sendAll(socket.fd(), QJsonDocument(request).toJson(QJsonDocument::Compact), deadline);
        reply = receiveReply(socket.fd(), deadline);
    } catch (const HelperError& e) {
        // The helper answers a peer it refuses at once and closes, possibly before the request
        // was written: its answer is still waiting to be read.
        if (e.errorCase() != HelperError::Case::connectionFailed)
            throw;
        // Within the try only sendAll throws connectionFailed; the failures of receiveReply are
        // invalidResponse and were rethrown above.
        const auto early = replyAlreadySent(socket.fd());
        if (!early)
            throw;
        reply = *early;
    }

    // Only a boolean false counts as failure; a reply without "success", or with another type
    // there, is returned as it is.
    const QJsonValue success = reply.value(QStringLiteral("success"));
    if (success.isBool() && !success.toBool())
        throw HelperError::commandFailed(failureText(reply), reply);
    return reply;
}

} // namespace tarnwick::core
