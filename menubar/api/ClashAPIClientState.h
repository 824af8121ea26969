#pragma once
// Inside the control-API client: its state and the call that runs one exchange, decodes the
// reply on the worker and logs what fails. Shared by the files that implement its operations.

#include "common/async/SerialWorker.h"
#include "common/coreapi/ClashAPIError.h"
#include "common/coreapi/ReplyBuffer.h"
#include "common/json/JsonDecodeError.h"
#include "menubar/api/ClashAPIClient.h"
#include "menubar/api/ProxyDialers.h"
#include "menubar/services/Logger.h"

#include <mutex>
#include <utility>

namespace tarnwick::api {

struct ClashAPIClient::State {
    explicit State(SocketEndpoint e)
        : endpoint(std::move(e))
        , worker(QStringLiteral("ClashAPIClient")) {}

    const SocketEndpoint endpoint;
    async::SerialWorker worker;

    // Worker thread, after each "/proxies" reply decoded: its dialers become the latest read.
    // Decoders reach it by a plain pointer (the call's frame holds the state): a decoder that
    // held the last reference would end the worker on its own thread.
    ProxyDialersRead noteDialers(const ProxiesResponse& proxies) {
        return noteDialers(ProxyDialers::of(proxies));
    }
    ProxyDialersRead noteDialers(ProxyDialers read) {
        auto dialers = std::make_shared<const ProxyDialers>(std::move(read));
        const std::lock_guard lock(dialersMutex);
        lastDialers = ProxyDialersRead{lastDialers.read + 1, std::move(dialers)};
        return lastDialers;
    }
    ProxyDialersRead latestDialers() const {
        const std::lock_guard lock(dialersMutex);
        return lastDialers;
    }

private:
    mutable std::mutex dialersMutex;
    ProxyDialersRead lastDialers;
};

namespace detail {

void logRequestFailure(const ApiRequest& request, const ClashAPIError& error);
void logDecodeFailure(const ApiRequest& request, const json::JsonDecodeError& error);

// Worker thread: the exchange, then `decode` of its body. The body's buffer goes back to the
// worker for the next reply (unless the decoded value still shares it), and the decode runs on
// the worker's kept parser: a large reply read every second reuses memory already paged in.
template <typename Decode, typename R = std::invoke_result_t<Decode&, const QByteArray&>>
R exchangeAndDecode(SocketEndpoint endpoint, ApiRequest request, Decode decode) {
    QByteArray body = performExchange(endpoint, request);
    R result = decode(std::as_const(body));
    keepReplyBuffer(std::move(body));
    return result;
}

// Runs one request and decodes its reply on the client's worker with `decode(body)`, a copy
// of which runs there. `state` is held by the frame, so the call finishes even when the client
// is released meanwhile.
template <typename R, typename Decode>
QCoro::Task<R> callWith(std::shared_ptr<ClashAPIClient::State> state, ApiRequest request, Decode decode) {
    try {
        co_return co_await state->worker.run(&exchangeAndDecode<Decode>, state->endpoint, request, decode);
    } catch (const ClashAPIError& error) {
        logRequestFailure(request, error);
        throw;
    } catch (const json::JsonDecodeError& error) {
        logDecodeFailure(request, error);
        throw;
    }
}

template <typename R>
QCoro::Task<R> call(std::shared_ptr<ClashAPIClient::State> state, ApiRequest request,
                    R (*decode)(const QByteArray&)) {
    return callWith<R>(std::move(state), std::move(request), decode);
}

inline QByteArray rawBody(const QByteArray& body) {
    return body;
}

inline bool ignoreBody(const QByteArray&) {
    return true;
}

} // namespace detail

} // namespace tarnwick::api
