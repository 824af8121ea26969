#pragma once
// Which process holds a Unix socket path open, found through /proc (what "lsof -t" reports).

#include <QString>

#include <optional>

namespace tarnwick::core {

// The lowest PID among the processes this user may inspect that hold a socket bound to `path`;
// none when there is none or /proc cannot be read. Blocking: it walks every process's fds.
std::optional<qint32> findSocketOwnerPID(const QString& path);

} // namespace tarnwick::core
