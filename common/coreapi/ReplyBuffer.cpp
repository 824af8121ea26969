#include "common/coreapi/ReplyBuffer.h"

#include "common/coreapi/FreeMemory.h"

#include <chrono>
#include <utility>

namespace tarnwick::api {

namespace {

QByteArray& threadBuffer() {
    static thread_local QByteArray buffer;
    return buffer;
}

qsizetype& threadLimit() {
    static thread_local qsizetype limit = kKeepReplyBufferUpTo;
    return limit;
}

// When a reply last filled a quarter or more of the room of the buffer it came in.
std::chrono::steady_clock::time_point& threadFilledAt() {
    static thread_local std::chrono::steady_clock::time_point filledAt;
    return filledAt;
}

} // namespace

qsizetype keptReplyBufferLimit() {
    return threadLimit();
}

void setKeptReplyBufferLimit(qsizetype bytes) {
    threadLimit() = bytes;
}

QByteArray takeReplyBuffer() {
    QByteArray buffer = std::exchange(threadBuffer(), QByteArray());
    buffer.resize(0); // keeps the allocation
    // A body handed on without the head before it starts behind it: the next reply gets the room
    // from the allocation's start.
    if (auto& d = buffer.data_ptr(); d.freeSpaceAtBegin() > 0 && !d.needsDetach()) {
        d.setBegin(d.data() - d.freeSpaceAtBegin());
        *d.data() = '\0';
    }
    return buffer;
}

QByteArray ownBody(QByteArray&& body) {
    if (body.size() > kOwnArrayForBodiesUpTo || body.capacity() <= 4 * kOwnArrayForBodiesUpTo)
        return std::move(body);
    QByteArray own(body.constData(), body.size());
    keepReplyBuffer(std::move(body));
    return own;
}

void keepReplyBuffer(QByteArray&& body, std::chrono::steady_clock::time_point now) {
    if (!body.isDetached() || body.capacity() > threadLimit())
        return;
    // A large buffer stays while large replies keep coming; one that only small replies have
    // used since the pause goes (the start's group load, then a poll of a few connections).
    if (body.size() >= body.capacity() / 4) {
        threadFilledAt() = now;
    } else if (body.capacity() > kKeepIdleReplyBufferUpTo &&
               now - threadFilledAt() >= kReturnFreeMemoryPause) {
        body = QByteArray();
        returnFreeMemorySoon(); // freed within the heap, where it stays resident until returned
        return;
    }
    QByteArray& kept = threadBuffer();
    if (kept.capacity() <= body.capacity())
        kept = std::move(body);
}

} // namespace tarnwick::api
