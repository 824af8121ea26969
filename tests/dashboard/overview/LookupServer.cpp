/*
 * Answers HTTP requests from a table of canned replies, driven by the event loop. Each connection
 * gathers bytes in its own buffer until the blank line after the headers, then records the request
 * and, unless the server is silent, sends one reply and closes. A request body is not waited for.
 */
#include "tests/dashboard/overview/LookupServer.h"

#include <QTcpSocket>
#include <QUrl>

#include <memory>

namespace tarnwick::test {

LookupServer::LookupServer() {
    // Port 0 lets the system pick a free one, so several servers can run side by side.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &LookupServer::onNewConnection);
}

void LookupServer::onNewConnection() {
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            if (buffer->indexOf("\r\n\r\n") < 0)
                return;
            const QList<QByteArray> line = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            const QString method = line.value(0);
            const QString target = line.size() >= 2 ? QString::fromLatin1(line[1]) : QString();
            // Recorded before the silent check, so a test can count requests that get no answer.
            requests_.append(method + ' ' + target);
            if (silent_)
                return;
            const QString path = target.startsWith('/') ? target : QUrl(target).path();
            const Answer answer = answers_.value(path, Answer{404, "not found"});
            QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Answer\r\n";
            reply += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
            reply += "Connection: close\r\n\r\n";
            // A HEAD reply keeps the Content-Length of the body it leaves out.
            if (method != "HEAD")
                reply += answer.body;
            socket->write(reply);
            socket->disconnectFromHost();
        });
    }
}

} // namespace tarnwick::test

#include "moc_LookupServer.cpp"
