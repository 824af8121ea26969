/*
 * Connects to a Unix socket to learn who serves it. checkCoreSocket compares the owner of the
 * file, then the uid of the process at the other end, with the given uid and root, and returns the
 * first reason for refusal. socketServerStartTime takes the peer's pid from the same kind of
 * connection and combines that process's start ticks with the boot time from /proc. Both open a
 * connection of their own and close it before returning.
 */
#include "common/coreapi/CoreSocketTrust.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace tarnwick::api {

namespace {

QString systemError(int error) {
    // This is the GNU strerror_r, which may return a text outside `buffer`; the returned pointer
    // must be used, not the buffer.
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

} // namespace

CoreSocketCheck checkCoreSocket(const QString& socketPath, uid_t uid) {
    const QByteArray path = QFile::encodeName(socketPath);
    struct stat st {};
    // lstat looks at the link itself, so a symbolic link to a socket is refused by the file type
    // test that follows.
    if (::lstat(path.constData(), &st) != 0)
        return {false,
                QStringLiteral("cannot inspect ") + socketPath + QStringLiteral(": ") + systemError(errno)};
    if (!S_ISSOCK(st.st_mode))
        return {false, socketPath + QStringLiteral(" is not a socket")};
    if (st.st_uid != uid && st.st_uid != 0)
        return {false, socketPath + QStringLiteral(" belongs to uid ") + QString::number(st.st_uid)};

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equality is refused as well, which leaves room for the closing zero byte: with the 108 bytes
    // of Linux, a path of 107 fits and one of 108 does not. The zero itself comes from the
    // value-initialised address.
    if (static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return {false, QStringLiteral("socket path too long: ") + socketPath};
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {false, QStringLiteral("socket failed: ") + systemError(errno)};
    // On Linux the send time-out also bounds connect, so a server whose backlog is full holds the
    // caller for about two seconds at most.
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    // Each branch below fills the result instead of returning, so the one close covers them all,
    // and errno is turned into text before close can change it.
    CoreSocketCheck result;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        result = {false, QStringLiteral("connect failed: ") + systemError(errno)};
    } else {
        ucred peer{};
        socklen_t size = sizeof peer;
        // The file's owner need not be the user whose process listens on it, so the peer's uid is
        // checked separately.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
            result = {false, QStringLiteral("no peer credentials: ") + systemError(errno)};
        else if (peer.uid != uid && peer.uid != 0)
            result = {false, QStringLiteral("the socket is served by uid ") + QString::number(peer.uid)};
        else
            result = {true, QString()};
    }
    ::close(fd);
    return result;
}

CoreSocketCheck checkCoreSocket(const QString& socketPath) {
    return checkCoreSocket(socketPath, ::getuid());
}

// With a boot time of 1000, 250 ticks and 100 ticks per second the result is 1002: the division
// drops the half second.
std::optional<qint64> processStartSeconds(const QByteArray& statText, qint64 bootSeconds,
                                          long ticksPerSecond) {
    // "pid (name) state ppid …": the name may hold spaces and parentheses, the fields after its
    // last ")" do not. "starttime" is field 22, the 20th after the name.
    const qsizetype nameEnd = statText.lastIndexOf(')');
    // The rate is a divisor, and sysconf reports failure as -1, so zero and negative rates end
    // here.
    if (nameEnd < 0 || ticksPerSecond <= 0)
        return std::nullopt;
    // simplified() removes the space after the name and the final newline, which puts the state at
    // index 0 and the start time at index 19.
    const QList<QByteArray> fields = statText.mid(nameEnd + 1).simplified().split(' ');
    if (fields.size() < 20)
        return std::nullopt;
    bool ok = false;
    const qulonglong ticks = fields[19].toULongLong(&ok);
    if (!ok)
        return std::nullopt;
    return bootSeconds + qint64(ticks / qulonglong(ticksPerSecond));
}

std::optional<QDateTime> socketServerStartTime(const QString& socketPath) {
    const QByteArray path = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (static_cast<size_t>(path.size()) >= sizeof address.sun_path)
        return std::nullopt;
    std::memcpy(address.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::nullopt;
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ucred peer{};
    socklen_t size = sizeof peer;
    // The chain stops at the first failing call, so `peer` is read only after getsockopt has
    // filled it. A pid of 0 names no process to look up.
    const bool known = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                       ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid > 0;
    ::close(fd);
    if (!known)
        return std::nullopt;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(peer.pid));
    QFile system(QStringLiteral("/proc/stat"));
    if (!stat.open(QIODevice::ReadOnly) || !system.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray statText = stat.readAll();
    std::optional<qint64> boot;
    // The file is read whole before splitting, as files in /proc report a size of 0. The number
    // starts after the six characters of "btime ".
    for (const QByteArray& line : system.readAll().split('\n')) {
        if (line.startsWith("btime ")) {
            bool ok = false;
            const qint64 seconds = line.mid(6).trimmed().toLongLong(&ok);
            if (ok)
                boot = seconds;
        }
    }
    if (!boot)
        return std::nullopt;
    const std::optional<qint64> start = processStartSeconds(statText, *boot, ::sysconf(_SC_CLK_TCK));
    if (!start)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(*start);
}

} // namespace tarnwick::api
