#include "common/net/ReplyWait.h"

namespace tarnwick::net {

ReplyHolder::~ReplyHolder() {
    if (reply_)
        reply_->deleteLater();
}

void ReplyFinished::await_suspend(std::coroutine_handle<> handle) {
    QNetworkReply* reply = reply_.data();
    finished_ = QObject::connect(
        reply, &QNetworkReply::finished, reply,
        [this, handle] {
            disconnect();
            handle.resume();
        },
        Qt::QueuedConnection);
    // Direct: when the manager deletes the reply, no event loop may run again.
    destroyed_ = QObject::connect(reply, &QObject::destroyed, [this, handle] {
        disconnect();
        handle.resume();
    });
}

void ReplyFinished::disconnect() {
    QObject::disconnect(finished_);
    QObject::disconnect(destroyed_);
}

} // namespace tarnwick::net
