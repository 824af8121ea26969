#pragma once
// Which process holds a socket, found through /proc (what "lsof" reports): a Unix socket path, or
// a TCP port some program listens on.

#include <QByteArray>
#include <QSet>
#include <QString>

#include <optional>

namespace tarnwick::core {

// The lowest PID among the processes this user may inspect that hold a socket bound to `path`;
// none when there is none or /proc cannot be read. Blocking: it walks every process's fds.
std::optional<qint32> findSocketOwnerPID(const QString& path);

struct PortHolder {
    QString name;
    qint32 pid = 0;
    bool operator==(const PortHolder&) const = default;
};

// The process listening on TCP `port`, when it is this user's (another user's process shows no
// descriptors); none when it cannot be seen. Blocking, as above.
std::optional<PortHolder> findTcpPortHolder(int port);

// The inodes of the sockets listening on `port` in a /proc/net/tcp or tcp6 table; malformed rows
// are skipped.
QSet<quint64> listeningTcpInodes(const QByteArray& table, int port);

} // namespace tarnwick::core
