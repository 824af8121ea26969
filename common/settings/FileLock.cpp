/*
 * Opens the lock file and blocks until flock grants the exclusive lock, which the object then owns
 * through its descriptor.
 */
#include "common/settings/FileLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick::settings {

FileLock::FileLock(const QString& lockPath) {
    const QByteArray native = QFile::encodeName(lockPath);
    // A signal can interrupt the open or the wait with EINTR, which is no failure, so both are
    // retried.
    do {
        fd_ = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0)
        throw FileLockError("Cannot open lock file " + lockPath.toStdString() + ": " + std::strerror(errno));
    int rc;
    do {
        rc = ::flock(fd_, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // close may overwrite errno. No destructor runs after a throwing constructor, so the
        // descriptor is closed here.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        throw FileLockError("Cannot lock " + lockPath.toStdString() + ": " + std::strerror(error));
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0)
        ::close(fd_); // closing releases the lock
}

} // namespace tarnwick::settings
