/*
 * Plays the core's HTTP interface on a local socket, with replies the test sets in advance. Bytes
 * gather per connection until a request is complete; it is then recorded, and either answered or
 * kept waiting until releaseHeld(). An answer is looked for among the raw routes first, then among
 * the set replies; after that come the built-in traffic stream and a 404. The static and free
 * functions at the end build the JSON and the raw replies that tests feed in.
 */
#include "tests/support/CoreStandIn.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace tarnwick::test {

namespace {

// Gives keys such as "GET /proxies". Replies and holds use the path without its query, routes the
// full target.
QString key(const QString& method, const QString& path) {
    return method + QLatin1Char(' ') + path;
}

// A status not listed gets a filler phrase; the number before it carries the meaning.
QByteArray reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    default:
        return "Status";
    }
}

} // namespace

CoreStandIn::CoreStandIn(QString socketPath, QObject* parent)
    : QObject(parent)
    , socketPath_(std::move(socketPath)) {
    connect(&server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Drops the buffer with its socket. A later socket at the same address would otherwise
            // start with the remains of an old request.
            connect(socket, &QObject::destroyed, this, [this, socket] { buffers_.remove(socket); });
        }
    });
}

CoreStandIn::~CoreStandIn() {
    server_.close();
    // The server owns the sockets it hands out. They are cut off from this object and deleted
    // here, so no handler runs on it while it is being taken apart.
    for (QLocalSocket* socket : server_.findChildren<QLocalSocket*>()) {
        QObject::disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
}

bool CoreStandIn::listen() {
    // A socket file left by an earlier run would make listen() fail with the address in use.
    QLocalServer::removeServer(socketPath_);
    return server_.listen(socketPath_);
}

void CoreStandIn::setReply(const QString& method, const QString& path, Reply reply) {
    replies_.insert(key(method, path), {std::move(reply)});
}

// Replies are used in order and the last one repeats: with a 503 and then a 200, the first request
// gets 503 and every later one 200. The list needs at least one entry, since answer() takes its
// first.
void CoreStandIn::setReplies(const QString& method, const QString& path, QList<Reply> replies) {
    replies_.insert(key(method, path), std::move(replies));
}

void CoreStandIn::removeReply(const QString& method, const QString& path) {
    replies_.remove(key(method, path));
}

// `reply` goes out byte for byte, so it must hold the status line and headers too. `target`
// includes the query, if there is one.
void CoreStandIn::route(const QByteArray& method, const QByteArray& target, const QByteArray& reply) {
    routes_.insert(key(QString::fromLatin1(method), QString::fromLatin1(target)), reply);
}

// A held request is still recorded and signalled; only its answer waits.
void CoreStandIn::hold(const QString& method, const QString& path) {
    held_.insert(key(method, path), true);
}

void CoreStandIn::releaseHeld() {
    held_.clear();
    // The list is taken over before the first answer, so the loop doesn't walk a list that could
    // change. Replies are looked up now, so one set while the request waited counts.
    const auto waiting = std::exchange(waiting_, {});
    for (const auto& [socket, request] : waiting) {
        // Null when the client's socket has been deleted in the meantime.
        if (socket)
            answer(socket, request);
    }
}

void CoreStandIn::pushTraffic(const QByteArray& lines) {
    // Chunk sizes are hexadecimal: 26 bytes are announced as "1a". Empty `lines` would give
    // "0\r\n\r\n", the mark that ends a stream.
    const QByteArray chunk = QByteArray::number(lines.size(), 16) + "\r\n" + lines + "\r\n";
    for (const QPointer<QLocalSocket>& socket : trafficStreams_) {
        if (socket) {
            socket->write(chunk);
            socket->flush();
        }
    }
}

void CoreStandIn::endTrafficStreams() {
    for (const QPointer<QLocalSocket>& socket : std::exchange(trafficStreams_, {})) {
        if (socket) {
            socket->write("0\r\n\r\n");
            socket->flush();
            socket->disconnectFromServer();
        }
    }
}

int CoreStandIn::openTrafficStreams() const {
    int open = 0;
    // Streams whose client has left stay in the list, as null or unconnected entries, so the
    // list's size would count too many.
    for (const QPointer<QLocalSocket>& socket : trafficStreams_)
        open += socket && socket->state() == QLocalSocket::ConnectedState ? 1 : 0;
    return open;
}

int CoreStandIn::count(const QString& method, const QString& path) const {
    return int(matching(method, path).size());
}

QList<CoreStandIn::Request> CoreStandIn::matching(const QString& method, const QString& path) const {
    // A path with a query must match the whole target; one without matches whatever query the
    // request had.
    const bool withQuery = path.contains(QLatin1Char('?'));
    QList<Request> found;
    for (const Request& request : requests_) {
        if (request.method == method && (withQuery ? request.target : request.path) == path)
            found.append(request);
    }
    return found;
}

QList<QByteArray> CoreStandIn::rawRequests() const {
    QList<QByteArray> raw;
    for (const Request& request : requests_)
        raw.append(request.raw);
    return raw;
}

void CoreStandIn::readFrom(QLocalSocket* socket) {
    QByteArray& buffer = buffers_[socket];
    buffer += socket->readAll();
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    // An incomplete request stays in the buffer, and the next readyRead adds to it.
    if (headEnd < 0)
        return;
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    qsizetype contentLength = 0;
    for (const QByteArray& line : lines.mid(1)) {
        const QByteArray trimmed = line.trimmed();
        // Header names are compared in lower case; 15 is the length of "content-length:". Without
        // this header the body counts as empty.
        if (trimmed.toLower().startsWith("content-length:"))
            contentLength = trimmed.mid(15).trimmed().toLongLong();
    }
    // The 4 is the blank line's "\r\n\r\n" between head and body.
    if (buffer.size() < headEnd + 4 + contentLength)
        return;
    const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
    Request request;
    request.method = QString::fromLatin1(requestLine.value(0));
    request.target = QString::fromLatin1(requestLine.value(1));
    request.path = request.target.section(QLatin1Char('?'), 0, 0);
    request.body = buffer.mid(headEnd + 4, contentLength);
    request.raw = buffer.left(headEnd + 4 + contentLength);
    // Clears the whole buffer, so a connection carries one request at a time and bytes beyond it
    // are not kept.
    buffer.clear();
    // Recorded before it is answered, so a client that has its reply already finds the request
    // counted.
    requests_.append(request);
    if (held_.value(key(request.method, request.path)))
        waiting_.append({QPointer<QLocalSocket>(socket), request});
    else
        answer(socket, request);
    Q_EMIT requestReceived();
}

void CoreStandIn::answer(QLocalSocket* socket, const Request& request) {
    if (const auto routed = routes_.constFind(key(request.method, request.target));
        routed != routes_.cend()) {
        socket->write(routed.value());
        socket->flush();
        socket->disconnectFromServer();
        return;
    }
    const auto found = replies_.find(key(request.method, request.path));
    if (found == replies_.end()) {
        // Reached only when no reply is set for this path. Just the head is sent and the
        // connection stays open for pushTraffic() and endTrafficStreams().
        if (request.method == QLatin1String("GET") && request.path == QLatin1String("/traffic")) {
            socket->write(
                "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
            socket->flush();
            trafficStreams_.append(QPointer<QLocalSocket>(socket));
            return;
        }
        send(socket, Reply{404, "404 page not found\n"});
        return;
    }
    QList<Reply>& list = found.value();
    // Takes replies off the list until one is left, which is then copied and stays for every later
    // request.
    const Reply reply = list.size() > 1 ? list.takeFirst() : list.first();
    send(socket, reply);
}

void CoreStandIn::send(QLocalSocket* socket, const Reply& reply) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reason(reply.status) + "\r\n";
    head += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(reply.body.size()) +
            "\r\nConnection: close\r\n\r\n";
    socket->write(head + reply.body);
    socket->flush();
    // Closes only after the bytes still waiting have been written.
    socket->disconnectFromServer();
}

// Each group is a list of name, type, comma-separated members and, optionally, the current choice,
// such as {"Auto", "Selector", "a,b", "a"}. Without the fourth entry "now" is left out. The result
// is an array, so the groups keep their order.
QByteArray CoreStandIn::groupListJson(const QList<QStringList>& groups) {
    QJsonArray list;
    for (const QStringList& group : groups) {
        QJsonObject node{{"name", group.value(0)},
                         {"type", group.value(1)},
                         {"all", QJsonArray::fromStringList(group.value(2).split(QLatin1Char(',')))},
                         {"hidden", false},
                         {"icon", ""}};
        if (!group.value(3).isEmpty())
            node.insert("now", group.value(3));
        list.append(node);
    }
    return QJsonDocument(QJsonObject{{"proxies", list}}).toJson(QJsonDocument::Compact);
}

// Takes the same group lists but builds an object keyed by name, in which members have rows of
// their own.
QByteArray CoreStandIn::proxyTableJson(const QList<QStringList>& groups, const QHash<QString, int>& delays) {
    QJsonObject table;
    QJsonArray globalMembers;
    for (const QStringList& group : groups) {
        globalMembers.append(group.value(0));
        QJsonObject node{{"name", group.value(0)},
                         {"type", group.value(1)},
                         {"all", QJsonArray::fromStringList(group.value(2).split(QLatin1Char(',')))},
                         {"history", QJsonArray()}};
        if (!group.value(3).isEmpty())
            node.insert("now", group.value(3));
        table.insert(group.value(0), node);
        for (const QString& member : group.value(2).split(QLatin1Char(','))) {
            // A name that already has a row keeps it, so a group used as a member isn't turned
            // into a plain proxy. If the group comes later in the list, its own insert replaces
            // the member's row.
            if (table.contains(member))
                continue;
            QJsonArray history;
            // A member without a given delay gets an empty history, as if it had not been tested.
            if (delays.contains(member))
                history.append(
                    QJsonObject{{"time", "2025-02-21T13:07:01.5203+08:00"}, {"delay", delays.value(member)}});
            table.insert(member,
                         QJsonObject{{"name", member}, {"type", "Shadowsocks"}, {"history", history}});
        }
    }
    // GLOBAL lists the groups but not their members, and its choice is the first group, or DIRECT
    // when there are none.
    table.insert("GLOBAL",
                 QJsonObject{{"name", "GLOBAL"},
                             {"type", "Selector"},
                             {"all", globalMembers},
                             {"now", globalMembers.isEmpty() ? QJsonValue("DIRECT") : globalMembers.first()},
                             {"history", QJsonArray()}});
    return QJsonDocument(QJsonObject{{"proxies", table}}).toJson(QJsonDocument::Compact);
}

QByteArray okJson(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QByteArray chunkedJson(const QByteArray& body) {
    QByteArray reply =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Splits the body so a client has to join it again: 2500 bytes become chunks of 1024, 1024 and
    // 452, announced as 400, 400 and 1c4. An empty body leaves only the closing chunk.
    for (qsizetype at = 0; at < body.size(); at += 1024) {
        const QByteArray chunk = body.mid(at, 1024);
        reply += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
    }
    return reply + "0\r\n\r\n";
}

QByteArray noContent() {
    return "HTTP/1.1 204 No Content\r\n\r\n";
}

QByteArray errorJson(int status, const QByteArray& message) {
    // The message goes into the JSON text unescaped, so it must not hold quotes, backslashes or
    // line breaks.
    const QByteArray body = R"({"message":")" + message + "\"}\n";
    return "HTTP/1.1 " + QByteArray::number(status) +
           " Error\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\n\r\n" + body;
}

} // namespace tarnwick::test

#include "moc_CoreStandIn.cpp"
