/*
 * Wraps the plain socket calls of one exchange: open a descriptor, set its time-outs, connect it,
 * send the request, then receive the reply into a ReplyReader. The functions share no state and
 * leave closing the descriptor to the caller. Failures come back as return values, not exceptions,
 * so each caller picks its own error.
 */
#include "common/coreapi/SocketIo.h"

#include "common/coreapi/UnixSocketExchange.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>

namespace tarnwick::api {

int openUnixSocket() {
    return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

int connectUnixSocket(int fd, QByteArrayView path) {
    if (path.size() > kMaxSocketPathBytes || path.contains('\0'))
        return EINVAL; // would be cut short, naming another socket than the one given
    // The zeroed struct supplies the path's closing zero byte, since memcpy copies just the path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), static_cast<size_t>(path.size()));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return errno;
    return 0;
}

int sendAllBytes(int fd, QByteArrayView bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n =
            ::send(fd, bytes.data() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return -1;
        sent += n;
    }
    return 0;
}

void setSocketTimeouts(int fd, std::chrono::milliseconds timeout) {
    timeval tv{};
    // 1500 ms becomes 1 s and 500000 µs; a zero timeval would switch the time-out off instead of
    // returning at once.
    tv.tv_sec = static_cast<time_t>(timeout.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

ReceiveEnd receiveReply(int fd, ReplyReader& reader) {
    for (;;) {
        const qsizetype size = reader.nextRoomSize();
        char* room = reader.receiveRoom(size);
        const ssize_t n = ::recv(fd, room, static_cast<size_t>(size), 0);
        // Saved before reader.received(0), which may make calls that change errno.
        const int error = errno;
        if (n <= 0) {
            // The room handed out is settled with zero bytes even when nothing came, before a
            // retry asks for new room.
            reader.received(0);
            if (n < 0 && error == EINTR)
                continue;
            if (n < 0)
                return error == EAGAIN || error == EWOULDBLOCK ? ReceiveEnd::timedOut : ReceiveEnd::failed;
            reader.peerClosed();
            return ReceiveEnd::peerClosed;
        }
        if (reader.received(n))
            return ReceiveEnd::readerDone;
    }
}

QString systemErrorText(int error) {
    char buffer[256];
    // GNU strerror_r: returns the text, which may or may not be in `buffer`.
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

} // namespace tarnwick::api
