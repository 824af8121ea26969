#pragma once
// One blocking HTTP/1.1 exchange with the core over its Unix socket: connect, send, read, close.

#include "menubar/api/QueryEncoding.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace tarnwick::api {

// Each single send or receive waits at most this long.
inline constexpr std::chrono::milliseconds kSocketTimeout{15000};

// Longest socket path in bytes: the path and its zero byte must fit the 104-byte path field.
inline constexpr qsizetype kMaxSocketPathBytes = 103;

struct SocketEndpoint {
    QString socketPath;
    QString secret; // empty: no Authorization header
    std::chrono::milliseconds ioTimeout = kSocketTimeout;
};

struct ApiRequest {
    QString method;
    QString path; // may already carry a query string
    std::optional<QByteArray> body;
    std::optional<QList<QueryItem>> queryItems;
};

// Runs the whole exchange on the calling thread and returns the body of a 2xx reply. Throws
// ClashAPIError: socketError when the socket cannot be made, the path is too long (no connect
// is tried) or connect fails; connectionFailed when a send fails (never a SIGPIPE); the reply
// errors of finishReply. The socket is closed on every way out.
QByteArray performExchange(const SocketEndpoint& endpoint, const ApiRequest& request);

} // namespace tarnwick::api
