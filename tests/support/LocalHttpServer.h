#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for download tests: canned answers by path, every request
// recorded.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

#include <chrono>
#include <optional>

namespace tarnwick::test {

class LocalHttpServer : public QObject {
    Q_OBJECT
public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Answer {
        int status = 200;
        Headers headers;
        QByteArray body;
        // Never answer (a stalled server).
        bool stall = false;
        // Answer only when `releaseHeld` is called (a slow server, released by the test).
        bool holdUntilReleased = false;
        // Send only the first bytes of the body, then close (a broken transfer).
        std::optional<qsizetype> cutAfter;
        // Declare this Content-Length instead of the body's size.
        std::optional<qint64> declaredLength;
        // Send the body one byte at a time at this pace, the last byte repeated for as long as the
        // client stays (a server that trickles but never finishes).
        std::optional<std::chrono::milliseconds> trickleEvery;
        // Declare no length: the body ends when the connection closes.
        bool sendLength = true;
        // Send the whole body without a length, then a space at this pace for as long as the
        // client stays.
        std::optional<std::chrono::milliseconds> padEvery;
    };

    // The short form for file downloads: a body of one content type.
    struct Response {
        int status = 200;
        QByteArray body;
        QByteArray contentType = "image/png";
        bool sendLength = true; // without it the body ends when the connection closes
        bool hang = false;      // read the request, never answer
        bool trickle = false;   // send the body, then a space every 20 ms for as long as the client stays
    };

    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        Headers headers;
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    LocalHttpServer();
    bool isListening() const { return server_.isListening(); }

    // "http://127.0.0.1:<port>" + path.
    QString url(const QString& pathAndQuery) const;
    // Answers for a path (the query is not part of it); unknown paths get 404.
    void setAnswer(const QByteArray& path, Answer answer);
    void setResponse(const QString& path, const Response& response);
    const QList<Request>& requests() const { return requests_; }
    // Requests for a path, whatever their query.
    int requestCount(const QString& path) const;
    int totalRequests() const { return static_cast<int>(requests_.size()); }
    // Answers the requests held so far.
    void releaseHeld();

private:
    void serve(class QTcpSocket* socket);
    void answerWith(class QTcpSocket* socket, const Request& request, const Answer& answer);

    QTcpServer server_;
    QHash<QByteArray, Answer> answers_;
    QList<Request> requests_;
    QList<QPair<QPointer<QTcpSocket>, Request>> held_;
};

} // namespace tarnwick::test
