#pragma once
// The listening end of a test server on a Unix socket, with a pipe that wakes its serving thread
// when the server shuts down.

#include <QByteArray>
#include <QString>

namespace tarnwick::test {

class UnixListener {
public:
    // Listens on `path` (a leftover file there is removed first); throws when it cannot.
    UnixListener(const QString& path, int backlog);
    ~UnixListener();
    UnixListener(const UnixListener&) = delete;
    UnixListener& operator=(const UnixListener&) = delete;

    int fd() const { return listenFd_; }
    // Becomes readable once wake() has been called.
    int wakeFd() const { return wakeFds_[0]; }
    void wake();

private:
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
};

// Sends all of `bytes`, stopping early only when the peer has gone.
void sendAll(int fd, const QByteArray& bytes);

} // namespace tarnwick::test
