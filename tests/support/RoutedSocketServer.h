#pragma once
// A small stand-in core for client tests: serves any number of connections on a Unix socket,
// one at a time, answering each request from a table of canned replies by method and target,
// and records every request it read.

#include "tests/support/UnixListener.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

#include <mutex>
#include <thread>

namespace tarnwick::test {

class RoutedSocketServer {
public:
    explicit RoutedSocketServer(const QString& path);
    ~RoutedSocketServer();
    RoutedSocketServer(const RoutedSocketServer&) = delete;
    RoutedSocketServer& operator=(const RoutedSocketServer&) = delete;

    // Answers "<method> <target>" with the whole reply `reply`; unknown requests get a 404.
    void route(const QByteArray& method, const QByteArray& target, const QByteArray& reply);
    // Every request read so far, head and body, in order.
    QList<QByteArray> requests() const;
    // How many requests had this request line ("GET /group").
    int count(const QByteArray& method, const QByteArray& target) const;

private:
    void run();
    void serve(int fd);

    UnixListener listener_;
    mutable std::mutex mutex_;
    QMap<QByteArray, QByteArray> routes_;
    QList<QByteArray> requests_;
    std::thread thread_;
};

QByteArray okJson(const QByteArray& body);      // 200 with Content-Length
QByteArray chunkedJson(const QByteArray& body); // 200, chunked, in 1 KiB chunks
QByteArray noContent();                         // 204
QByteArray errorJson(int status, const QByteArray& message);

} // namespace tarnwick::test
