#include "menubar/app/InstanceLock.h"

#include "common/paths/AppPaths.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace tarnwick::app {

namespace {

QString errnoText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The holder's pid as it wrote it; 0 when the file says nothing usable.
pid_t readHolder(int fd) {
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    bool ok = false;
    const long pid = QByteArray(text, static_cast<qsizetype>(n)).trimmed().toLong(&ok);
    return ok && pid > 0 ? static_cast<pid_t>(pid) : 0;
}

} // namespace

QString InstanceLock::defaultPath() {
    return paths::runtimeDirectory() + QStringLiteral("/tarnwick.lock");
}

InstanceLock::~InstanceLock() {
    release();
}

InstanceLock::Outcome InstanceLock::take(const QString& path) {
    release();
    holder_ = 0;
    problem_.clear();
    const QByteArray file = QFile::encodeName(path);
    // Never through a link: the runtime folder is the user's own, but a link there is not ours.
    const int fd = ::open(file.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        problem_ = path + QStringLiteral(": ") + errnoText(errno);
        return Outcome::failed;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK)
            holder_ = readHolder(fd);
        ::close(fd);
        if (error == EWOULDBLOCK)
            return Outcome::heldByAnother;
        problem_ = path + QStringLiteral(": ") + errnoText(error);
        return Outcome::failed;
    }
    const std::string pid = std::to_string(::getpid()) + "\n";
    // The id is only what a refused start names: the lock holds without it.
    const bool written = ::ftruncate(fd, 0) == 0 &&
                         ::pwrite(fd, pid.data(), pid.size(), 0) == static_cast<ssize_t>(pid.size());
    if (!written)
        problem_ = path + QStringLiteral(": the process id was not written: ") + errnoText(errno);
    fd_ = fd;
    return Outcome::taken;
}

void InstanceLock::release() {
    if (fd_ < 0)
        return;
    ::close(fd_);
    fd_ = -1;
}

} // namespace tarnwick::app
