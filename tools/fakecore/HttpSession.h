#pragma once
// One client connection on the control socket: keep-alive request loop, framing, streams, and the
// wire misbehaviour tests ask for.

#include "tools/fakecore/Behaviour.h"
#include "tools/fakecore/HttpReply.h"
#include "tools/fakecore/HttpRequestParser.h"

#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>
#include <string>

class QLocalSocket;

namespace tarnwick::fakecore {

class RequestLog;

class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual Reply handle(const HttpRequest& request) = 0;
};

class HttpSession : public QObject {
    Q_OBJECT
public:
    // Takes ownership of the socket.
    HttpSession(QLocalSocket* socket, RequestHandler& handler, const Behaviour& behaviour, RequestLog* log,
                QObject* parent = nullptr);
    ~HttpSession() override;

signals:
    void closed();

private:
    struct Step {
        enum class Kind { Write, Pause, Close, Call } kind;
        std::string bytes;
        int ms = 0;
        std::function<void()> call;
    };

    void onReadyRead();
    void pump();
    void respond(Reply reply, bool closing, bool misbehave);
    void deliver(const Reply& reply, bool closing, bool misbehave);
    void beginStream(std::shared_ptr<StreamSource> source, bool closing, bool misbehave);
    void onStreamLine(const QByteArray& json);
    void finishReply(bool closing);

    // Queues the bytes of a reply with the requested splitting, pauses and truncation.
    void queueSegments(std::vector<std::pair<std::string, int>> segments, bool misbehave);
    void queueWrite(std::string bytes, bool misbehave);
    void push(Step step) { queue_.push_back(std::move(step)); }
    void runQueue();

    QLocalSocket* socket_;
    RequestHandler& handler_;
    const Behaviour& behaviour_;
    RequestLog* log_;
    HttpRequestParser parser_;
    bool busy_ = false;
    bool closing_ = false;
    bool streaming_ = false;
    bool streamHeadSent_ = false;
    bool streamClosing_ = false;
    bool streamMisbehaves_ = false;
    std::size_t bytesSent_ = 0; // of the current reply, for the early close
    std::shared_ptr<StreamSource> stream_;
    std::deque<Step> queue_;
    bool running_ = false;
    bool waiting_ = false;
    SeededRandom loose_; // the loose framing's choices on this connection
};

} // namespace tarnwick::fakecore
