#pragma once
// A scripted core on a Unix socket for tests of the control-API client and what is built on it:
// canned replies per request (a status and body, or a whole reply as given), requests recorded,
// requests held until released, and a "/traffic" stream the test feeds sample by sample. It
// serves on the thread that made it: a test waits on the event loop (runTask, QSignalSpy::wait).

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QLocalServer>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>

namespace tarnwick::test {

class CoreStandIn : public QObject {
    Q_OBJECT
public:
    struct Reply {
        int status = 200;
        QByteArray body;
    };
    struct Request {
        QString method;
        QString target; // path and query as sent
        QString path;   // without the query
        QByteArray body;
        QByteArray raw; // head and body as read
    };

    explicit CoreStandIn(QString socketPath, QObject* parent = nullptr);
    ~CoreStandIn() override;

    // False when the socket cannot be bound.
    bool listen();
    QString socketPath() const { return socketPath_; }

    // Replies for "METHOD path"; a list is used in order, its last entry repeating. Unknown
    // requests get 404. GET "/traffic" without a reply opens a stream fed by pushTraffic.
    void setReply(const QString& method, const QString& path, Reply reply);
    void setReplies(const QString& method, const QString& path, QList<Reply> replies);
    void removeReply(const QString& method, const QString& path);
    // The whole reply `reply`, as given, for "METHOD target" (the path with its query as sent);
    // it goes before a reply set by path. For replies a status and body cannot say (chunked).
    void route(const QByteArray& method, const QByteArray& target, const QByteArray& reply);
    // Requests for "METHOD path" wait unanswered until releaseHeld.
    void hold(const QString& method, const QString& path);
    void releaseHeld();

    // Writes one chunk (e.g. several JSON lines) to every open traffic stream.
    void pushTraffic(const QByteArray& lines);
    void endTrafficStreams();
    int openTrafficStreams() const;

    const QList<Request>& requests() const { return requests_; }
    // Every request as read, head and body, in order.
    QList<QByteArray> rawRequests() const;
    // The requests for "METHOD path", or for "METHOD target" when `path` carries a query.
    int count(const QString& method, const QString& path) const;
    QList<Request> matching(const QString& method, const QString& path) const;

    // JSON of "/group" and "/proxies" for groups given as name, type, members, choice; members
    // with a delay in `delays` get one history entry.
    static QByteArray groupListJson(const QList<QStringList>& groups);
    static QByteArray proxyTableJson(const QList<QStringList>& groups,
                                     const QHash<QString, int>& delays = {});

Q_SIGNALS:
    void requestReceived();

private:
    void readFrom(QLocalSocket* socket);
    void answer(QLocalSocket* socket, const Request& request);
    static void send(QLocalSocket* socket, const Reply& reply);

    QString socketPath_;
    QLocalServer server_;
    QHash<QString, QList<Reply>> replies_;
    QHash<QString, QByteArray> routes_;
    QHash<QString, bool> held_;
    QList<std::pair<QPointer<QLocalSocket>, Request>> waiting_;
    QList<QPointer<QLocalSocket>> trafficStreams_;
    QHash<QLocalSocket*, QByteArray> buffers_;
    QList<Request> requests_;
};

QByteArray okJson(const QByteArray& body);      // 200 with Content-Length
QByteArray chunkedJson(const QByteArray& body); // 200, chunked, in 1 KiB chunks
QByteArray noContent();                         // 204
QByteArray errorJson(int status, const QByteArray& message);

} // namespace tarnwick::test
