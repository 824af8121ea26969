#pragma once
// A stand-in for the privileged helper's socket: records each request and answers as told.

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace tarnwick::test {

class FakeHelperServer {
public:
    enum class Mode {
        Reply,        // answer with the reply function's bytes, in one write or in small pieces
        NeverAnswer,  // read the request and keep the connection open without a word
        CloseAtOnce,  // read the request and close without a reply
        AnswerUnread, // answer at once without reading the request, then close (a refused peer)
    };

    // Listens on `socketPath` at once.
    explicit FakeHelperServer(QString socketPath);
    ~FakeHelperServer();
    FakeHelperServer(const FakeHelperServer&) = delete;
    FakeHelperServer& operator=(const FakeHelperServer&) = delete;

    // The reply to a request (runs on the server's thread).
    void setReply(std::function<QByteArray(const QJsonObject& request)> reply);
    void replyWith(const QByteArray& bytes);
    void setMode(Mode mode);
    // Writes replies in pieces of this many bytes (0: one write).
    void setPieceSize(int bytes);

    QList<QByteArray> requests() const;
    QList<QJsonObject> requestObjects() const;

private:
    void serve();
    void handle(int fd);

    QString path_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::thread thread_;
    mutable std::mutex mutex_;
    QList<QByteArray> requests_;
    std::function<QByteArray(const QJsonObject&)> reply_;
    Mode mode_ = Mode::Reply;
    int pieceSize_ = 0;
    std::atomic<bool> stopping_{false};
};

} // namespace tarnwick::test
