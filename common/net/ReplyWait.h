#pragma once
// Waiting for a QNetworkReply inside a coroutine. QCoro's wait on `finished` never resumes when
// the reply is deleted first (its QNetworkAccessManager deletes the replies in flight when it
// goes), which leaves the task suspended for good; this wait also ends then.

#include "common/async/SignalOrDestroyed.h"

#include <QNetworkReply>
#include <QPointer>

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

// `co_await replyFinished(reply)`: true when the reply has finished, false when it was destroyed
// first (touch nothing of it then and end the task).
using ReplyFinished = async::SignalOrDestroyed<QNetworkReply, void (QNetworkReply::*)()>;

inline ReplyFinished replyFinished(QNetworkReply* reply) {
    return ReplyFinished(reply, &QNetworkReply::finished, reply && reply->isFinished());
}

} // namespace tarnwick::net
