#pragma once
// Whether a core that answers on the control socket may be adopted: the socket and the process
// serving it must belong to this user or to root.

#include <QString>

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

} // namespace tarnwick::api
