#pragma once
// Inside the dashboard's control-API client: its state, shared with the operations' files.

#include "common/async/SerialWorker.h"
#include "common/json/JsonDecodeError.h"
#include "dashboard/api/ClashAPIClient.h"

#include <QHash>

#include <coroutine>
#include <exception>
#include <functional>
#include <vector>

namespace tarnwick::dashboard {

namespace detail {

// One exchange that later identical calls wait for. Owner thread only.
struct Inflight {
    bool done = false;
    QByteArray bytes;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

void logDecodeFailure(const QString& what, const json::JsonDecodeError& error);

} // namespace detail

struct ClashAPIClient::State {
    explicit State(api::SocketEndpoint e)
        : endpoint(std::move(e))
        , worker(QStringLiteral("ClashAPIClient")) {}

    api::SocketEndpoint endpoint;
    async::SerialWorker worker;
    QHash<QString, std::shared_ptr<detail::Inflight>> inflight;
};

namespace detail {

// Worker thread: `decode(bytes)`, then the body's buffer stays with the worker, which received
// it, for its next reply (unless the decoded value still shares it). A list polled every second
// is then received into memory already paged in; what piled up besides goes back to the system
// a pause after a large reply, not after each one.
template <typename R> R decodeAndKeepBuffer(QByteArray& bytes, R (*decode)(const QByteArray&));
// Worker thread: the same for a reader that keeps its result itself.
void readAndKeepBuffer(QByteArray& bytes, const std::function<void(const QByteArray&)>& read);
// Worker thread: after `bytes` was read.
void keepBufferAfterReading(QByteArray& bytes);

// Decodes `bytes` on the client's worker; a JsonDecodeError is logged and rethrown. Pass the
// body moved: a copy kept by the caller would keep its buffer from being reused.
template <typename R>
QCoro::Task<R> decodeOnWorker(std::shared_ptr<ClashAPIClient::State> state, QString what, QByteArray bytes,
                              R (*decode)(const QByteArray&)) {
    try {
        co_return co_await state->worker.run(&decodeAndKeepBuffer<R>, std::move(bytes), decode);
    } catch (const json::JsonDecodeError& error) {
        logDecodeFailure(what, error);
        throw;
    }
}

} // namespace detail

} // namespace tarnwick::dashboard

#include "common/coreapi/FreeMemory.h"
#include "common/coreapi/ReplyBuffer.h"

namespace tarnwick::dashboard::detail {

inline void keepBufferAfterReading(QByteArray& bytes) {
    const qsizetype size = bytes.size();
    api::keepReplyBuffer(std::move(bytes));
    if (size >= api::kLargeTransientBytes)
        api::returnFreeMemorySoon(api::kReturnFreeMemoryPause);
}

template <typename R> R decodeAndKeepBuffer(QByteArray& bytes, R (*decode)(const QByteArray&)) {
    R result = decode(std::as_const(bytes));
    keepBufferAfterReading(bytes);
    return result;
}

inline void readAndKeepBuffer(QByteArray& bytes, const std::function<void(const QByteArray&)>& read) {
    read(std::as_const(bytes));
    keepBufferAfterReading(bytes);
}

} // namespace tarnwick::dashboard::detail
