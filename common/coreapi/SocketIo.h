#pragma once
// Plain POSIX steps shared by the request exchange and the stream reader: connecting to a
// Unix socket path and sending every byte without SIGPIPE.

#include <QByteArrayView>
#include <QString>

namespace tarnwick::api {

// A new Unix stream socket (close-on-exec), or -1 with errno set.
int openUnixSocket();

// Connects `fd` to the socket at `path` (UTF-8, at most kMaxSocketPathBytes, no zero byte).
// Returns 0, or the errno of the failure.
int connectUnixSocket(int fd, QByteArrayView path);

// Sends all of `bytes`, retrying after signals. Returns 0, the errno of a failed send, or -1
// when a send wrote nothing. A peer that has gone gives EPIPE, never a signal.
int sendAllBytes(int fd, QByteArrayView bytes);

// The system's text for an errno value.
QString systemErrorText(int error);

} // namespace tarnwick::api
