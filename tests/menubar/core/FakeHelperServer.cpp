/*
 * Plays the helper service on a Unix socket, so that tests decide what a client gets back. The
 * constructor binds the socket and starts a thread, which takes one connection at a time, normally
 * reads one JSON object, records it and answers as the current mode says. Test and server thread
 * share the settings and recorded requests under one mutex. A pipe wakes the thread from its polls
 * when the server is destroyed.
 */
#include "tests/menubar/core/FakeHelperServer.h"

#include <QFile>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::test {

FakeHelperServer::FakeHelperServer(QString socketPath)
    : path_(std::move(socketPath)) {
    if (::pipe(wakeFds_) != 0)
        wakeFds_[0] = wakeFds_[1] = -1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray native = QFile::encodeName(path_);
    // The >= keeps a byte for the closing NUL, which the zeroed address supplies.
    if (native.size() >= static_cast<qsizetype>(sizeof address.sun_path)) {
        // Copied whole it would run past the address; the test fails on it, not the program.
        ADD_FAILURE() << "helper socket path of " << native.size()
                      << " bytes, more than a Unix socket takes: " << native.constData();
    } else {
        listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        std::memcpy(address.sun_path, native.constData(), static_cast<size_t>(native.size()));
        ::unlink(native.constData());
        ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::listen(listenFd_, 8);
    }
    // Started last: the socket is set up by then, so a client need not wait for the thread before
    // it connects.
    thread_ = std::thread([this] { serve(); });
}

FakeHelperServer::~FakeHelperServer() {
    // Set before the byte is written, so the woken thread sees it. The byte is never read: the
    // pipe stays readable and ends a poll in handle and then the one in serve. The descriptors are
    // closed after join, when the thread no longer uses them.
    stopping_ = true;
    if (::write(wakeFds_[1], "x", 1) != 1) {
        // The loop also ends at its next wake-up.
    }
    thread_.join();
    ::close(listenFd_);
    ::close(wakeFds_[0]);
    ::close(wakeFds_[1]);
    ::unlink(QFile::encodeName(path_).constData());
}

void FakeHelperServer::setReply(std::function<QByteArray(const QJsonObject&)> reply) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(reply);
}

void FakeHelperServer::replyWith(const QByteArray& bytes) {
    setReply([bytes](const QJsonObject&) { return bytes; });
}

void FakeHelperServer::setMode(Mode mode) {
    std::lock_guard lock(mutex_);
    mode_ = mode;
}

void FakeHelperServer::setPieceSize(int bytes) {
    std::lock_guard lock(mutex_);
    pieceSize_ = bytes;
}

QList<QByteArray> FakeHelperServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

QList<QJsonObject> FakeHelperServer::requestObjects() const {
    QList<QJsonObject> out;
    for (const QByteArray& bytes : requests())
        out.append(QJsonDocument::fromJson(bytes).object());
    return out;
}

void FakeHelperServer::serve() {
    while (!stopping_) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || (fds[1].revents & POLLIN))
            continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) {
            handle(fd);
            ::close(fd);
        }
    }
}

void FakeHelperServer::handle(int fd) {
    {
        std::lock_guard lock(mutex_);
        if (mode_ == Mode::AnswerUnread) {
            // reply_ runs here with the mutex held, so it must not call back into this server. The
            // request is neither read nor recorded.
            const QByteArray bytes = reply_ ? reply_(QJsonObject()) : QByteArray();
            (void)::send(fd, bytes.constData(), static_cast<size_t>(bytes.size()), MSG_NOSIGNAL);
            return;
        }
    }
    QByteArray request;
    char buffer[4096];
    // Like the helper: read until one whole JSON object or the end of the stream.
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        // Five silent seconds, or the end of the test, drop the connection without recording it.
        if (::poll(fds, 2, 5000) <= 0 || (fds[1].revents & POLLIN))
            return;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        request.append(buffer, n);
        if (QJsonDocument::fromJson(request).isObject())
            break;
    }
    Mode mode;
    int pieceSize;
    std::function<QByteArray(const QJsonObject&)> reply;
    {
        std::lock_guard lock(mutex_);
        // Recorded before the mode is looked at, so requests that get no answer count too. The
        // settings are copied so that the reply function and the sends run without the lock.
        requests_.append(request);
        mode = mode_;
        pieceSize = pieceSize_;
        reply = reply_;
    }
    if (mode == Mode::CloseAtOnce)
        return;
    if (mode == Mode::NeverAnswer) {
        pollfd wake{wakeFds_[0], POLLIN, 0};
        ::poll(&wake, 1, -1); // until the test ends
        return;
    }
    const QByteArray bytes = reply ? reply(QJsonDocument::fromJson(request).object()) : QByteArray();
    qsizetype sent = 0;
    // Ten bytes with a piece size of 4 go out as 4, 4 and 2; zero or less offers all the rest at
    // once. MSG_NOSIGNAL turns a client that has gone into an error here instead of a SIGPIPE.
    while (sent < bytes.size()) {
        const qsizetype piece =
            pieceSize > 0 ? std::min<qsizetype>(pieceSize, bytes.size() - sent) : bytes.size() - sent;
        const ssize_t n = ::send(fd, bytes.constData() + sent, static_cast<size_t>(piece), MSG_NOSIGNAL);
        if (n <= 0)
            return;
        sent += n;
    }
}

} // namespace tarnwick::test
