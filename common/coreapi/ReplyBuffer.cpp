#include "common/coreapi/ReplyBuffer.h"

#include <utility>

namespace tarnwick::api {

namespace {

QByteArray& threadBuffer() {
    static thread_local QByteArray buffer;
    return buffer;
}

} // namespace

QByteArray takeReplyBuffer() {
    QByteArray buffer = std::exchange(threadBuffer(), QByteArray());
    buffer.resize(0); // keeps the allocation
    return buffer;
}

void keepReplyBuffer(QByteArray&& body) {
    if (!body.isDetached() || body.capacity() > kKeepReplyBufferUpTo)
        return;
    QByteArray& kept = threadBuffer();
    if (kept.capacity() <= body.capacity())
        kept = std::move(body);
}

} // namespace tarnwick::api
