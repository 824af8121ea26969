#pragma once
// The shell script that starts the core after the administrator prompt: the core runs as the
// user, through setpriv, with only the network capabilities it needs, never as root.

#include <QString>
#include <QStringList>

#include <sys/types.h>

namespace tarnwick::core {

struct AdminStartRequest {
    QString setprivPath;
    uid_t uid = 0;
    gid_t gid = 0;
    QString socketPath;
    QString workDirectory;
    QString corePath;
    QStringList arguments;
    QString logFile;
    QString pidFile;
};

// The script text, run as the single argument of "/bin/sh -c". Every outside value is
// shell-quoted. As the user, it removes a leftover socket, writes the core's PID to the PID file
// (with a line end), opens the log for appending and becomes the core; the root part only waits,
// up to 40 × 0.25 s, for the control socket to appear.
QString adminStartScript(const AdminStartRequest& request);

} // namespace tarnwick::core
