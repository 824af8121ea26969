#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests: canned answers per path, request counts.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace tarnwick::test {

class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "image/png";
        bool sendLength = true; // without it the body ends when the connection closes
        bool hang = false;      // read the request, never answer
        bool trickle = false;   // send the body, then a space every 20 ms for as long as the client stays
    };

    LocalHttpServer();
    bool isListening() const { return server_.isListening(); }
    QString url(const QString& path) const;

    void setResponse(const QString& path, const Response& response) { routes_.insert(path, response); }
    int requestCount(const QString& path) const { return counts_.value(path); }
    int totalRequests() const;

private:
    void onNewConnection();

    QTcpServer server_;
    QHash<QString, Response> routes_;
    QHash<QString, int> counts_;
};

} // namespace tarnwick::test
