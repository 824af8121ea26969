#pragma once
// A one-connection-at-a-time Unix socket server for wire tests: records the exact request bytes
// and answers with scripted segments, optionally pausing between them.

#include "tests/support/UnixListener.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tarnwick::test {

class ScriptedSocketServer {
public:
    struct Segment {
        QByteArray bytes;
        std::chrono::milliseconds pauseBefore{0};
    };
    enum class Ending {
        close,         // close right after the last segment
        waitForClient, // keep the connection open until the client closes it
        closeAtOnce,   // close as soon as the connection is accepted, reading nothing
    };
    struct Script {
        QList<Segment> segments;
        Ending ending = Ending::close;
    };

    // Listens on `path` (a leftover file there is removed first).
    explicit ScriptedSocketServer(const QString& path);
    ~ScriptedSocketServer();
    ScriptedSocketServer(const ScriptedSocketServer&) = delete;
    ScriptedSocketServer& operator=(const ScriptedSocketServer&) = delete;

    // Serves the next connection with `script` on a background thread.
    void serve(Script script);
    // Waits for the served connection to end and returns the request bytes it read.
    QByteArray takeRequest();
    // Waits until the served connection's request has been read; false after `timeout`.
    bool waitForRequest(std::chrono::milliseconds timeout);
    int acceptedConnections() const { return accepted_.load(); }
    // With Ending::waitForClient: whether the client closed the connection (rather than the
    // server giving up waiting for it).
    bool clientClosed() const { return clientClosed_.load(); }

private:
    void run(Script script);
    bool waitReadable(int fd);

    UnixListener listener_;
    std::thread thread_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> clientClosed_{false};
    std::mutex mutex_;
    std::condition_variable requestRead_;
    bool hasRequest_ = false;
    QByteArray request_;
};

// A script that sends `reply` in one segment and closes.
ScriptedSocketServer::Script replyWith(const QByteArray& reply);

// The head of a 200 reply whose JSON body comes in chunks (the core's streams and large lists).
QByteArray chunkedJsonHead();

// `data` as one chunk of a chunked body: its size in hex, CRLF, the data, CRLF.
QByteArray chunk(const QByteArray& data);

} // namespace tarnwick::test
