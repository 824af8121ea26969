#pragma once
// Waiting for a QNetworkReply inside a coroutine. QCoro's wait on `finished` never resumes when
// the reply is deleted first (its QNetworkAccessManager deletes the replies in flight when it
// goes), which leaves the task suspended for good; this wait also ends then.

#include <QMetaObject>
#include <QNetworkReply>
#include <QPointer>

#include <coroutine>

namespace tarnwick::net {

// The task's hold on its reply: deleted later once the task is done with it, unless Qt deleted
// it already.
class ReplyHolder {
public:
    explicit ReplyHolder(QNetworkReply* reply)
        : reply_(reply) {}
    ~ReplyHolder();
    ReplyHolder(const ReplyHolder&) = delete;
    ReplyHolder& operator=(const ReplyHolder&) = delete;

    // Null once the reply is gone.
    QNetworkReply* get() const { return reply_.data(); }

private:
    QPointer<QNetworkReply> reply_;
};

// `co_await replyFinished(reply)`: true when the reply has finished (resumed through a queued
// call, as QCoro does), false when it was destroyed first (resumed at once, inside its
// destruction: touch nothing of it and end the task).
class ReplyFinished {
public:
    explicit ReplyFinished(QNetworkReply* reply)
        : reply_(reply) {}
    ~ReplyFinished() { disconnect(); }
    // Movable only before it is awaited (the connections made then point at this object).
    ReplyFinished(ReplyFinished&&) noexcept = default;
    ReplyFinished& operator=(ReplyFinished&&) = delete;
    ReplyFinished(const ReplyFinished&) = delete;
    ReplyFinished& operator=(const ReplyFinished&) = delete;

    bool await_ready() const noexcept { return !reply_ || reply_->isFinished(); }
    void await_suspend(std::coroutine_handle<> handle);
    bool await_resume() const noexcept { return reply_ && reply_->isFinished(); }

private:
    void disconnect();

    QPointer<QNetworkReply> reply_;
    QMetaObject::Connection finished_;
    QMetaObject::Connection destroyed_;
};

inline ReplyFinished replyFinished(QNetworkReply* reply) {
    return ReplyFinished(reply);
}

} // namespace tarnwick::net
