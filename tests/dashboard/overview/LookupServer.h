#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for the look-up tests: canned answers by path (an absolute
// target, as a proxy receives it, is routed by its path), the targets it was asked for, and a
// silent mode that reads requests and never answers.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QTcpServer>

namespace tarnwick::test {

class LookupServer : public QObject {
    Q_OBJECT
public:
    struct Answer {
        int status = 200;
        QByteArray body;
    };

    LookupServer();
    QString base() const { return "http://127.0.0.1:" + QString::number(port()); }
    quint16 port() const { return server_.serverPort(); }
    void answer(const QString& path, Answer answer) { answers_.insert(path, std::move(answer)); }
    void setSilent(bool silent) { silent_ = silent; }
    // Request lines' methods and targets, in arrival order ("GET /ip").
    const QList<QString>& requests() const { return requests_; }

private:
    void onNewConnection();

    QTcpServer server_;
    QHash<QString, Answer> answers_;
    QList<QString> requests_;
    bool silent_ = false;
};

} // namespace tarnwick::test
