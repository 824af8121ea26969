#include "common/coreapi/ReplyBuffer.h"

#include "common/coreapi/FreeMemory.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tarnwick::api {

namespace {

// A thread's kept buffer, where the return of free memory can reach it: a thread that went quiet
// after a large reply (the start's group load) never comes back to let its buffer go.
struct KeptBuffer {
    std::mutex mutex;
    QByteArray buffer;
    // When a reply last filled a quarter or more of the room of the buffer it came in.
    std::chrono::steady_clock::time_point filledAt;
};

struct KeptBuffers {
    std::mutex mutex;
    std::vector<std::weak_ptr<KeptBuffer>> threads;
};

KeptBuffers& keptBuffers() {
    static auto* all = new KeptBuffers; // outlives the threads that end after main
    return *all;
}

KeptBuffer& threadKept() {
    static thread_local const std::shared_ptr<KeptBuffer> kept = [] {
        auto made = std::make_shared<KeptBuffer>();
        KeptBuffers& all = keptBuffers();
        const std::lock_guard lock(all.mutex);
        std::erase_if(all.threads, [](const std::weak_ptr<KeptBuffer>& thread) { return thread.expired(); });
        all.threads.push_back(made);
        return made;
    }();
    return *kept;
}

qsizetype& threadLimit() {
    static thread_local qsizetype limit = kKeepReplyBufferUpTo;
    return limit;
}

} // namespace

qsizetype keptReplyBufferLimit() {
    return threadLimit();
}

void setKeptReplyBufferLimit(qsizetype bytes) {
    threadLimit() = bytes;
}

QByteArray takeReplyBuffer() {
    KeptBuffer& kept = threadKept();
    QByteArray buffer;
    {
        const std::lock_guard lock(kept.mutex);
        buffer = std::exchange(kept.buffer, QByteArray());
    }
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
    KeptBuffer& kept = threadKept();
    std::unique_lock lock(kept.mutex);
    // A large buffer stays while large replies keep coming; one that only small replies have
    // used since the pause goes (the start's group load, then a poll of a few connections).
    if (body.size() >= body.capacity() / 4) {
        kept.filledAt = now;
    } else if (body.capacity() > kKeepIdleReplyBufferUpTo && now - kept.filledAt >= kReturnFreeMemoryPause) {
        lock.unlock();
        body = QByteArray();
        returnFreeMemorySoon(); // freed within the heap, where it stays resident until returned
        return;
    }
    if (kept.buffer.capacity() > body.capacity())
        return;
    std::swap(kept.buffer, body);
    const bool large = kept.buffer.capacity() > kKeepIdleReplyBufferUpTo;
    lock.unlock();
    body = QByteArray(); // the one it replaces goes now, outside the lock, and the caller's is moved
    // Looked at again after the pause, in case no reply comes to this thread any more.
    if (large)
        checkIdleReplyBuffersSoon(kReturnFreeMemoryPause);
}

IdleReplyBuffers dropIdleReplyBuffers(std::chrono::steady_clock::time_point now) {
    std::vector<std::shared_ptr<KeptBuffer>> threads;
    {
        KeptBuffers& all = keptBuffers();
        const std::lock_guard lock(all.mutex);
        for (const std::weak_ptr<KeptBuffer>& thread : all.threads) {
            if (std::shared_ptr<KeptBuffer> kept = thread.lock())
                threads.push_back(std::move(kept));
        }
    }
    IdleReplyBuffers idle;
    for (const std::shared_ptr<KeptBuffer>& kept : threads) {
        QByteArray dropped;
        {
            const std::lock_guard lock(kept->mutex);
            if (kept->buffer.capacity() <= kKeepIdleReplyBufferUpTo)
                continue;
            const auto since = now - kept->filledAt;
            if (since < kReturnFreeMemoryPause) {
                const auto left = kReturnFreeMemoryPause - since;
                if (!idle.nextIn || left < *idle.nextIn)
                    idle.nextIn = left;
                continue;
            }
            dropped = std::exchange(kept->buffer, QByteArray());
        }
        idle.dropped = true;
    }
    return idle;
}

} // namespace tarnwick::api
