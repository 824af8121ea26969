/*
 * Accepts local connections, reads each request up to the blank line after its headers, and
 * answers with what the test set for that path. Control runs from newConnection to serve, which
 * records the request and picks its answer, then to answerWith, which writes it. Held requests
 * stop in between until releaseHeld. Everything is driven by socket signals and timers, so the
 * event loop of the server's thread must run for a client to get a reply.
 */
#include "tests/support/LocalHttpServer.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <utility>

namespace tarnwick::test {

namespace {

QByteArray pathOf(const QByteArray& target) {
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

} // namespace

std::optional<QByteArray> LocalHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return std::nullopt;
}

LocalHttpServer::LocalHttpServer() {
    // Port 0 lets the system pick a free port; url reads it back.
    server_.listen(QHostAddress::LocalHost, 0);
    connect(&server_, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = server_.nextPendingConnection()) {
            socket->setParent(this);
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
        }
    });
}

QString LocalHttpServer::url(const QString& pathAndQuery) const {
    return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(pathAndQuery);
}

void LocalHttpServer::setAnswer(const QByteArray& path, Answer answer) {
    answers_.insert(path, std::move(answer));
}

// Maps `trickle` to padEvery, not trickleEvery: the body goes out at once and only spaces follow.
// The key must carry no query, since serve looks answers up by the bare path.
void LocalHttpServer::setResponse(const QString& path, const Response& response) {
    Answer answer{response.status, {{"Content-Type", response.contentType}}, response.body};
    answer.stall = response.hang;
    answer.sendLength = response.sendLength;
    if (response.trickle)
        answer.padEvery = std::chrono::milliseconds(20);
    setAnswer(path.toUtf8(), std::move(answer));
}

int LocalHttpServer::requestCount(const QString& path) const {
    const QByteArray wanted = path.toUtf8();
    return static_cast<int>(std::count_if(requests_.cbegin(), requests_.cend(),
                                          [&](const Request& r) { return pathOf(r.target) == wanted; }));
}

void LocalHttpServer::serve(QTcpSocket* socket) {
    // A head may arrive in pieces: "GET /a HTTP/1.1\r\nHo" has no blank line yet, so it is kept on
    // the socket and joined with the next read.
    QByteArray pending = socket->property("pending").toByteArray() + socket->readAll();
    const qsizetype end = pending.indexOf("\r\n\r\n");
    if (end < 0) {
        socket->setProperty("pending", pending);
        return;
    }
    socket->setProperty("pending", QByteArray());
    const QList<QByteArray> lines = pending.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    Request request{first.value(0), first.value(1), {}};
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    // Recorded before the answer is chosen, so stalled, held and unknown requests count too.
    requests_.append(request);

    const Answer answer =
        answers_.value(pathOf(request.target), Answer{404, {{"Content-Type", "text/plain"}}, "not found"});
    if (answer.stall)
        return;
    if (answer.holdUntilReleased) {
        // The QPointer turns null if the client leaves and its socket is deleted; releaseHeld then
        // skips the entry.
        held_.append({QPointer<QTcpSocket>(socket), request});
        return;
    }
    answerWith(socket, request, answer);
}

void LocalHttpServer::releaseHeld() {
    const auto held = std::exchange(held_, {});
    for (const auto& [socket, request] : held) {
        if (!socket)
            continue;
        // Looked up again, so an answer set while the request was held is the one sent.
        Answer answer = answers_.value(pathOf(request.target));
        answer.holdUntilReleased = false;
        answerWith(socket, request, answer);
    }
}

void LocalHttpServer::answerWith(QTcpSocket* socket, const Request& request, const Answer& answer) {
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
    for (const auto& [key, value] : answer.headers)
        reply += key + ": " + value + "\r\n";
    // padEvery leaves the length out even when sendLength is set, as the body must have no
    // announced end.
    if (answer.sendLength && !answer.padEvery)
        reply += "Content-Length: " + QByteArray::number(answer.declaredLength.value_or(answer.body.size())) +
                 "\r\n";
    reply += "Connection: close\r\n\r\n";
    if (answer.padEvery) {
        socket->write(reply + answer.body);
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [socket] { socket->write(" "); });
        timer->start(*answer.padEvery);
        return;
    }
    if (answer.trickleEvery && request.method != "HEAD") {
        socket->write(reply);
        auto* timer = new QTimer(socket);
        // Stops advancing at the last byte: "abc" goes out as a, b, c, c, c and so on.
        connect(timer, &QTimer::timeout, socket, [socket, body = answer.body, sent = qsizetype(0)]() mutable {
            socket->write(body.mid(std::min(sent++, body.size() - 1), 1));
        });
        // The socket is only deleted later, from the event loop; until then the timer must not
        // write to it.
        connect(socket, &QTcpSocket::disconnected, timer, &QTimer::stop);
        timer->start(*answer.trickleEvery);
        return;
    }
    // HEAD gets the same headers without the body. With cutAfter 4 and a body of 10, the length
    // still says 10 but 4 bytes follow before the close.
    if (request.method != "HEAD")
        reply += answer.cutAfter ? answer.body.left(*answer.cutAfter) : answer.body;
    socket->write(reply);
    socket->disconnectFromHost();
}

} // namespace tarnwick::test

#include "moc_LocalHttpServer.cpp"
