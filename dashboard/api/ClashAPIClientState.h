#pragma once
// Inside the dashboard's control-API client: its state, shared with the operations' files.

#include "common/async/SerialWorker.h"
#include "common/json/JsonDecodeError.h"
#include "dashboard/api/ClashAPIClient.h"

#include <QHash>

#include <coroutine>
#include <exception>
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

// Worker thread: `decode(bytes)`, then large transients go back to the system, now and a moment
// later.
template <typename R> R decodeAndRelease(QByteArray bytes, R (*decode)(const QByteArray&));

// Decodes `bytes` on the client's worker; a JsonDecodeError is logged and rethrown.
template <typename R>
QCoro::Task<R> decodeOnWorker(std::shared_ptr<ClashAPIClient::State> state, QString what, QByteArray bytes,
                              R (*decode)(const QByteArray&)) {
    try {
        co_return co_await state->worker.run(&decodeAndRelease<R>, bytes, decode);
    } catch (const json::JsonDecodeError& error) {
        logDecodeFailure(what, error);
        throw;
    }
}

} // namespace detail

} // namespace tarnwick::dashboard

#include "common/coreapi/FreeMemory.h"

namespace tarnwick::dashboard::detail {

template <typename R> R decodeAndRelease(QByteArray bytes, R (*decode)(const QByteArray&)) {
    const qsizetype size = bytes.size();
    std::optional<R> result;
    result.emplace(decode(bytes));
    bytes = QByteArray();
    if (size >= api::kLargeTransientBytes) {
        api::returnFreeMemory();
        // Again once the caller has turned the records into its own and dropped them.
        api::returnFreeMemorySoon();
    }
    return std::move(*result);
}

} // namespace tarnwick::dashboard::detail
