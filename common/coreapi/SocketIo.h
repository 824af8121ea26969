#pragma once
// Plain POSIX steps shared by the request exchanges and the stream reader: connecting to a
// Unix socket path, the time-outs, sending every byte without SIGPIPE and receiving a reply.

#include <QByteArrayView>
#include <QString>

#include <chrono>

namespace tarnwick::api {

class ReplyReader;

// A new Unix stream socket (close-on-exec), or -1 with errno set.
int openUnixSocket();

// Connects `fd` to the socket at `path` (UTF-8, at most kMaxSocketPathBytes, no zero byte).
// Returns 0, or the errno of the failure.
int connectUnixSocket(int fd, QByteArrayView path);

// Sends all of `bytes`, retrying after signals. Returns 0, the errno of a failed send, or -1
// when a send wrote nothing. A peer that has gone gives EPIPE, never a signal.
int sendAllBytes(int fd, QByteArrayView bytes);

// Each single send and receive on `fd` waits at most `timeout`.
void setSocketTimeouts(int fd, std::chrono::milliseconds timeout);

// How receiving a reply ended.
enum class ReceiveEnd {
    readerDone, // the reader has what it needs
    peerClosed, // the core closed the connection in order
    timedOut,   // nothing came within the receive time-out
    failed,     // a receive failed
};

// Receives into the reader's buffer until it has enough, the core closes, an error or the
// receive time-out. The bytes go straight into the reader's buffer: a reply of megabytes read
// every second is not copied once more on its way in.
ReceiveEnd receiveReply(int fd, ReplyReader& reader);

// The system's text for an errno value.
QString systemErrorText(int error);

} // namespace tarnwick::api
