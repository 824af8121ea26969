/*
 * Accepts connections on the loopback address, collects each request until its head is complete,
 * and answers from a table of canned responses keyed by path. Everything runs on signals, so the
 * owning thread's event loop must be turning for a client to get an answer. Requests are counted
 * per path as they are parsed, whatever answer follows.
 */
#include "tests/menubar/appservices/LocalHttpServer.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace tarnwick::test {

LocalHttpServer::LocalHttpServer() {
    // Port 0 lets the system pick a free port, which url() reads back; isListening() tells whether
    // this worked.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, &LocalHttpServer::onNewConnection);
}

QString LocalHttpServer::url(const QString& path) const {
    return "http://127.0.0.1:" + QString::number(server_.serverPort()) + path;
}

int LocalHttpServer::totalRequests() const {
    int total = 0;
    for (int n : counts_)
        total += n;
    return total;
}

void LocalHttpServer::onNewConnection() {
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // The head may arrive in pieces, so bytes gather here across readyRead calls until the
        // blank line ends it.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            QString path = requestLine.size() >= 2 ? QString::fromLatin1(requestLine[1]) : QString();
            path = path.left(path.indexOf('?')); // answers by path; the query only makes another address
            // Counted before the lookup, so unknown paths and hanging answers count too.
            counts_[path] += 1;
            const auto route = routes_.constFind(path);
            Response response =
                route != routes_.constEnd() ? route.value() : Response{404, "not found", "text/plain"};
            if (response.hang)
                return;
            QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + " Answer\r\n";
            head += "Content-Type: " + response.contentType + "\r\n";
            // A trickled body grows past its size, so no length can be promised.
            if (response.sendLength && !response.trickle)
                head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
            head += "Connection: close\r\n\r\n";
            socket->write(head + response.body);
            if (response.trickle) {
                // Owned by the socket, so the ticking ends when the disconnected socket is
                // deleted.
                auto* timer = new QTimer(socket);
                connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
                timer->start(20);
                return;
            }
            socket->disconnectFromHost();
        });
    }
}

} // namespace tarnwick::test

#include "moc_LocalHttpServer.cpp"
