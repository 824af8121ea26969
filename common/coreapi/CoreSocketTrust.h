#pragma once
// Whether a core that answers on the control socket may be adopted: the socket and the process
// serving it must belong to this user or to root.

#include <QDateTime>
#include <QString>

#include <optional>

#include <sys/types.h>

namespace tarnwick::api {

struct CoreSocketCheck {
    bool trusted = false;
    QString reason; // why not, for the log
};

// Checks the socket file's owner (not following links), then connects and checks the server's
// peer credentials (SO_PEERCRED). `uid` is this user's.
CoreSocketCheck checkCoreSocket(const QString& socketPath, uid_t uid);
CoreSocketCheck checkCoreSocket(const QString& socketPath);

// When the process serving the socket started (its peer's process in /proc), to the second;
// none when the socket does not answer or the process cannot be read.
std::optional<QDateTime> socketServerStartTime(const QString& socketPath);

// The start of the process a /proc/<pid>/stat text describes, from its "starttime" field (in
// `ticksPerSecond` since boot) and the boot time in seconds since 1970; none for a text without it.
std::optional<qint64> processStartSeconds(const QByteArray& statText, qint64 bootSeconds,
                                          long ticksPerSecond);

} // namespace tarnwick::api
