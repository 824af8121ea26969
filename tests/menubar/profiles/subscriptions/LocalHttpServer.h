#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for subscription tests: canned answers by path, every
// request recorded.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QTcpServer>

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
        // Send only the first bytes of the body, then close (a broken transfer).
        std::optional<qsizetype> cutAfter;
        // Declare this Content-Length instead of the body's size.
        std::optional<qint64> declaredLength;
        // Send the body one byte at a time at this pace, the last byte repeated for as long as the
        // client stays (a server that trickles but never finishes).
        std::optional<std::chrono::milliseconds> trickleEvery;
    };

    struct Request {
        QByteArray method;
        QByteArray target; // path and query as sent
        Headers headers;
        std::optional<QByteArray> header(const QByteArray& name) const;
    };

    LocalHttpServer();

    // "http://127.0.0.1:<port>" + path.
    QString url(const QString& pathAndQuery) const;
    // Answers for a path (the query is not part of it); unknown paths get 404.
    void setAnswer(const QByteArray& path, Answer answer);
    const QList<Request>& requests() const { return requests_; }

private:
    void serve(class QTcpSocket* socket);

    QTcpServer server_;
    QHash<QByteArray, Answer> answers_;
    QList<Request> requests_;
};

} // namespace tarnwick::test
