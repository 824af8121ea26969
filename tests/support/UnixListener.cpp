/*
 * Sets up a listening Unix socket with the pipe that wakes its polling thread, and sends replies.
 * The constructor either completes or closes what it opened and throws, so the destructor can
 * close all three descriptors unchecked. Nothing here reads the byte wake() writes, so wakeFd()
 * stays readable for later polls.
 */
#include "tests/support/UnixListener.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::test {

UnixListener::UnixListener(const QString& path, int backlog) {
    const QByteArray bytes = path.toUtf8();
    sockaddr_un address{};
    if (bytes.size() >= static_cast<qsizetype>(sizeof address.sun_path))
        throw std::runtime_error("test socket path too long");
    ::unlink(bytes.constData());
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, bytes.constData(), static_cast<size_t>(bytes.size()));
    listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Stops at the first failing step; descriptors not opened by then are still -1 and are skipped
    // below.
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, backlog) != 0 || ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        // Copied before the close() calls, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]}) {
            if (fd >= 0)
                ::close(fd);
        }
        throw std::runtime_error("test server: " + reason);
    }
}

UnixListener::~UnixListener() {
    for (int fd : {listenFd_, wakeFds_[0], wakeFds_[1]})
        ::close(fd);
}

void UnixListener::wake() {
    const char c = 'x';
    [[maybe_unused]] const ssize_t n = ::write(wakeFds_[1], &c, 1);
}

void sendAll(int fd, const QByteArray& bytes) {
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE.
        const ssize_t n =
            ::send(fd, bytes.constData() + sent, static_cast<size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n <= 0)
            break;
        sent += n;
    }
}

} // namespace tarnwick::test
