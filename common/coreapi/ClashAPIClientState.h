#pragma once
// Inside the control-API client: its state and the calls that run one exchange and decode its
// reply on the worker, logging what fails. For the files that implement operations, the apps'
// own included.

#include "common/async/SerialWorker.h"
#include "common/coreapi/ClashAPIClient.h"
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/KeptObjects.h"
#include "common/json/JsonDecodeError.h"

#include <QHash>

#include <coroutine>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace tarnwick::api {

namespace detail {

// One exchange that later identical calls wait for. Owner thread only.
struct Inflight {
    bool done = false;
    QByteArray bytes;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
};

} // namespace detail

struct ClashAPIClient::State {
    explicit State(ClientSettings s)
        : settings(std::move(s))
        , endpoint(settings.endpoint())
        , worker(QStringLiteral("ClashAPIClient"))
        , keptObjects(settings.keptObjects ? settings.keptObjects : std::make_shared<KeptObjects>()) {}

    const ClientSettings settings;
    const SocketEndpoint endpoint;
    async::SerialWorker worker;
    // Exchanges that identical calls may join, by method and target. Owner thread only.
    QHash<QString, std::shared_ptr<detail::Inflight>> inflight;

    // The request as the settings read its reply.
    ApiRequest makeRequest(QString method, QString path, std::optional<QByteArray> body = std::nullopt,
                           std::optional<QList<QueryItem>> queryItems = std::nullopt,
                           std::optional<std::chrono::milliseconds> ioTimeout = std::nullopt) const;

    // Any thread: one line to the settings' log.
    void log(bool failed, const QString& line) const {
        if (settings.log)
            settings.log(failed, line);
    }
    void logRequestFailure(const ApiRequest& request, const ClashAPIError& error) const;
    // `what` names the request ("GET /proxies").
    void logDecodeFailure(const QString& what, const json::JsonDecodeError& error) const;

    // Worker thread, after `body` was read: its buffer stays with the worker for the next reply
    // (unless a decoded value still shares it); after a large reply, free memory goes back to
    // the system a pause later when the settings say so.
    void keepBuffer(QByteArray& body) const;

    // What an app's own operations keep for the life of the client, or of the clients that
    // share the settings' object (KeptObjects.h).
    template <typename T> std::shared_ptr<T> kept() { return keptObjects->get<T>(); }
    const std::shared_ptr<KeptObjects> keptObjects;
};

namespace detail {

// "<method> <path>", the query left out.
QString describeRequest(const ApiRequest& request);

// Worker thread: the exchange alone.
QByteArray exchangeOnWorker(const ClashAPIClient::State* state, ApiRequest request);

// Worker thread: the same for request bytes made already (the endpoint's secret in them), read
// as `policy` says, each send and receive waiting the endpoint's time-out.
QByteArray exchangeHeadOnWorker(const ClashAPIClient::State* state, QByteArrayView head,
                                const ReplyPolicy& policy);

// Worker thread: the same on `connection`, kept open from one call to the next (its head made
// with ConnectionUse::keep).
QByteArray exchangeKeptOnWorker(const ClashAPIClient::State* state, KeptConnection& connection,
                                QByteArrayView head, const ReplyPolicy& policy);

// Owner thread: the exchange of `request`, joined with an identical one in flight when the
// settings share calls and the request has no body. Logs a failure.
QCoro::Task<QByteArray> exchange(std::shared_ptr<ClashAPIClient::State> state, ApiRequest request);

// Worker thread: the exchange, then `decode` of its body, run on the worker's kept parser: a
// large reply read every second reuses memory already paged in. Decoders reach the state by a
// plain pointer (the call's frame holds it): a decoder that held the last reference would end
// the worker on its own thread.
template <typename Decode, typename R = std::invoke_result_t<Decode&, const QByteArray&>>
R exchangeAndDecode(const ClashAPIClient::State* state, ApiRequest request, Decode decode) {
    QByteArray body = exchangeOnWorker(state, std::move(request));
    R result = decode(std::as_const(body));
    state->keepBuffer(body);
    return result;
}

// Worker thread: exchangeHeadOnWorker, then `decode` of its body, as exchangeAndDecode.
template <typename Decode, typename R = std::invoke_result_t<Decode&, const QByteArray&>>
R exchangeHeadAndDecode(const ClashAPIClient::State* state, QByteArrayView head, const ReplyPolicy& policy,
                        Decode decode) {
    QByteArray body = exchangeHeadOnWorker(state, head, policy);
    R result = decode(std::as_const(body));
    state->keepBuffer(body);
    return result;
}

// Worker thread: exchangeKeptOnWorker, then `decode` of its body, as exchangeAndDecode.
template <typename Decode, typename R = std::invoke_result_t<Decode&, const QByteArray&>>
R exchangeKeptAndDecode(const ClashAPIClient::State* state, KeptConnection& connection, QByteArrayView head,
                        const ReplyPolicy& policy, Decode decode) {
    QByteArray body = exchangeKeptOnWorker(state, connection, head, policy);
    R result = decode(std::as_const(body));
    state->keepBuffer(body);
    return result;
}

// Worker thread: `decode` of a body already read.
template <typename Decode, typename R = std::invoke_result_t<Decode&, const QByteArray&>>
R decodeAndKeepBuffer(const ClashAPIClient::State* state, QByteArray& body, Decode decode) {
    R result = decode(std::as_const(body));
    state->keepBuffer(body);
    return result;
}

// Decodes `body` on the client's worker; a JsonDecodeError is logged and rethrown. Pass the body
// moved: a copy kept by the caller would keep its buffer from being reused.
template <typename R, typename Decode>
QCoro::Task<R> decodeOnWorker(std::shared_ptr<ClashAPIClient::State> state, QString what, QByteArray body,
                              Decode decode) {
    try {
        co_return co_await state->worker.run(&decodeAndKeepBuffer<Decode, R>, state.get(), std::move(body),
                                             decode);
    } catch (const json::JsonDecodeError& error) {
        state->logDecodeFailure(what, error);
        throw;
    }
}

// Runs `request` and decodes its reply with `decode(body)` on the client's worker (a copy of
// `decode` runs there): one worker call, or the shared exchange and then the decode when the
// settings share calls. Failures are logged and rethrown. `state` is held by the frame, so the
// call finishes even when the client is released meanwhile.
template <typename R, typename Decode>
QCoro::Task<R> fetch(std::shared_ptr<ClashAPIClient::State> state, ApiRequest request, Decode decode) {
    const QString what = describeRequest(request);
    if (!state->settings.shareIdenticalCalls) {
        try {
            co_return co_await state->worker.run(&exchangeAndDecode<Decode, R>, state.get(), request, decode);
        } catch (const ClashAPIError& error) {
            state->logRequestFailure(request, error);
            throw;
        } catch (const json::JsonDecodeError& error) {
            state->logDecodeFailure(what, error);
            throw;
        }
    }
    QByteArray body = co_await exchange(state, request);
    co_return co_await decodeOnWorker<R>(state, what, std::move(body), decode);
}

template <typename R>
QCoro::Task<R> fetch(std::shared_ptr<ClashAPIClient::State> state, ApiRequest request,
                     R (*decode)(const QByteArray&)) {
    return fetch<R, R (*)(const QByteArray&)>(std::move(state), std::move(request), decode);
}

inline QByteArray rawBody(const QByteArray& body) {
    return body;
}

inline bool ignoreBody(const QByteArray&) {
    return true;
}

// "<prefix><encoded name><suffix>", the name one path segment. A name that is not valid text is
// refused (logged, ClashAPIError invalidURL) rather than sent mangled.
QString pathWithName(const ClashAPIClient::State& state, const QString& prefix, const QString& name,
                     const QString& suffix);

} // namespace detail

} // namespace tarnwick::api
