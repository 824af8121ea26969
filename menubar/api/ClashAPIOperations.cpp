// The control-API client's endpoint operations (the group assembly is in ProxyGroupOperations.cpp).

#include "menubar/api/ClashAPIClient.h"

#include "common/json/JsonWriter.h"
#include "menubar/api/ClashAPIClientState.h"
#include "menubar/api/ReplyDecoders.h"

#include <QJsonObject>

namespace tarnwick::api {

namespace {

// For requests without a body; a fixed query would have to be part of `path`.
ApiRequest get(QString path) {
    return ApiRequest{QStringLiteral("GET"), std::move(path), std::nullopt, std::nullopt};
}

// "/<prefix>/<encoded name><suffix>". A name that is not valid text is refused (and logged)
// rather than sent mangled.
QString pathWithName(const QString& prefix, const QString& name, const QString& suffix) {
    // With prefix "/group/", encoded name "HK" and suffix "/delay" the path is "/group/HK/delay".
    const std::optional<QString> encoded = encodePathSegment(name);
    if (!encoded) {
        const ClashAPIError error = ClashAPIError::invalidURL(QStringLiteral("name is not valid UTF-16"));
        logWarning(QStringLiteral("API"), prefix + QStringLiteral(" request refused: ") +
                                              QString::fromStdString(error.logText()) + QStringLiteral(" (") +
                                              error.detail() + QLatin1Char(')'));
        // The callers are coroutines, so this reaches whoever awaits the operation, just as a
        // failed request does, and nothing is sent.
        throw error;
    }
    return prefix + *encoded + suffix;
}

// Worker thread: a body that is no JSON object counts as no connections, and is logged.
ConnectionStats connectionStatsOf(const QByteArray& body) {
    const std::optional<ConnectionStats> stats = scanConnections(body);
    if (!stats) {
        logWarning(QStringLiteral("API"),
                   QStringLiteral("GET /connections reply is not a JSON object (%1 bytes); counted as none")
                       .arg(body.size()));
    }
    // An object that lists no connections comes back from the scan as a value, so it is not
    // logged; the zeros here stand in only for a body that could not be scanned.
    return stats.value_or(ConnectionStats{});
}

// A one-member JSON object, compact, with "/" written as "\/".
QByteArray jsonBody(const QString& key, const QString& value) {
    // Going through QJsonObject escapes quotes and backslashes in the value, so a proxy name or
    // file path cannot break the JSON.
    return json::canonicalJson(QJsonObject{{key, value}});
}

} // namespace

QCoro::Task<VersionResponse> ClashAPIClient::getVersion() {
    // The result type follows from the decoder's signature. This function is no coroutine itself:
    // it hands on the task of the call, whose frame has its own reference to the state.
    return detail::call(state_, get(QStringLiteral("/version")), &VersionResponse::fromJson);
}

QCoro::Task<TrafficResponse> ClashAPIClient::getTraffic() {
    return detail::call(state_, get(QStringLiteral("/traffic")), &pickTrafficSample);
}

QCoro::Task<MemoryResponse> ClashAPIClient::getMemory() {
    return detail::call(state_, get(QStringLiteral("/memory")), &pickMemorySample);
}

QCoro::Task<ClashConfig> ClashAPIClient::getConfigs() {
    return detail::call(state_, get(QStringLiteral("/configs")), &ClashConfig::fromJson);
}

QCoro::Task<ProxiesResponse> ClashAPIClient::getProxyNodes() {
    // `callWith` takes the result type explicitly, because a lambda with a capture does not
    // convert to the function pointer that `call` expects.
    return detail::callWith<ProxiesResponse>(state_, get(QStringLiteral("/proxies")),
                                             [state = state_.get()](const QByteArray& body) {
                                                 ProxiesResponse proxies = ProxiesResponse::fromJson(body);
                                                 // Noted before the nodes are returned, so a caller
                                                 // that has them finds this reply's dialers, or newer
                                                 // ones, in lastProxyDialers(). A body that fails to
                                                 // decode throws one line earlier and leaves the
                                                 // previous dialers in place.
                                                 state->noteDialers(proxies);
                                                 return proxies;
                                             });
}

QCoro::Task<ProxyDialersRead> ClashAPIClient::getProxyDialers() {
    // Read entry by entry on the worker: only the small sets are kept, and the megabytes of records
    // a heavy profile's list decodes into are never all held at once (read every minute, they
    // would keep the heap that much larger).
    return detail::callWith<ProxyDialersRead>(state_, get(QStringLiteral("/proxies")),
                                              [state = state_.get()](const QByteArray& body) {
                                                  // Each stored read carries a count one higher than
                                                  // the one before, even when the dialers are the
                                                  // same, so two reads can be told apart.
                                                  return state->noteDialers(ProxyDialers::fromJson(body));
                                              });
}

ProxyDialersRead ClashAPIClient::lastProxyDialers() const {
    // Sends no request and does not wait for the worker's queue; the state's lock makes it fit to
    // call while the worker is storing a newer read.
    return state_->latestDialers();
}

QCoro::Task<ConnectionsResponse> ClashAPIClient::getConnections() {
    return detail::call(state_, get(QStringLiteral("/connections")), &ConnectionsResponse::fromJson);
}

QCoro::Task<ConnectionStats> ClashAPIClient::getConnectionStats() {
    return detail::call(state_, get(QStringLiteral("/connections")), &connectionStatsOf);
}

QCoro::Task<void> ClashAPIClient::readConnections(std::function<void(const QByteArray&)> read) {
    // The reply goes through a variable of the decoder's result type, which cannot be void, so the
    // wrapper returns a bool nobody uses. `read` gets the worker's own buffer: a QByteArray copy
    // kept past the call still shares it, and the next reply then cannot reuse that memory.
    auto readBody = [read = std::move(read)](const QByteArray& body) {
        read(body);
        return true;
    };
    QCoro::Task<bool> call =
        detail::callWith<bool>(state_, get(QStringLiteral("/connections")), std::move(readBody));
    // Awaited here to drop the bool; what `read` or the request threw passes through to the
    // caller.
    co_await std::move(call);
}

QCoro::Task<void> ClashAPIClient::selectProxy(QString groupName, QString proxyName) {
    // The frame of this coroutine does not keep the client alive, so the state is copied first and
    // no member is touched after the co_await.
    std::shared_ptr<State> state = state_;
    // Only the group name is part of the path and can be refused; the proxy name travels in the
    // JSON body.
    const ApiRequest request{QStringLiteral("PUT"),
                             pathWithName(QStringLiteral("/proxies/"), groupName, QString()),
                             jsonBody(QStringLiteral("name"), proxyName), std::nullopt};
    // The content of the reply does not matter, even when it is empty: returning without an
    // exception is the sign of success.
    co_await detail::call(state, request, &detail::ignoreBody);
}

QCoro::Task<QMap<QString, qint64>> ClashAPIClient::testGroupDelay(QString groupName, QString testUrl,
                                                                  qint64 timeoutMs) {
    std::shared_ptr<State> state = state_;
    // `timeoutMs` is a limit handed to the core, 5000 going out as "5000". The client's wait on
    // the socket is bounded separately, by the endpoint's ioTimeout.
    const QList<QueryItem> query{{QStringLiteral("url"), testUrl},
                                 {QStringLiteral("timeout"), QString::number(timeoutMs)}};
    const ApiRequest request{QStringLiteral("GET"),
                             pathWithName(QStringLiteral("/group/"), groupName, QStringLiteral("/delay")),
                             std::nullopt, query};
    co_return co_await detail::call(state, request, &decodeDelayMap);
}

QCoro::Task<void> ClashAPIClient::healthCheckProvider(QString providerName) {
    std::shared_ptr<State> state = state_;
    try {
        // The path is built inside the try, so a refused provider name is swallowed like a failed
        // request. The caller cannot tell either from a check that succeeded.
        const ApiRequest request = get(pathWithName(QStringLiteral("/providers/proxies/"), providerName,
                                                    QStringLiteral("/healthcheck")));
        co_await detail::call(state, request, &detail::ignoreBody);
    } catch (const std::exception&) {
        // Already logged; a health check is best effort.
    }
}

QCoro::Task<QList<ProviderSubscriptionInfo>> ClashAPIClient::getProxyProviders() {
    return detail::call(state_, get(QStringLiteral("/providers/proxies")), &decodeProviderSubscriptions);
}

QCoro::Task<void> ClashAPIClient::reloadConfig(QString configPath) {
    // As in selectProxy, the state is held by this frame, so the reload is seen through even if
    // the client is released.
    std::shared_ptr<State> state = state_;
    // The query is part of the path: no query items.
    const ApiRequest request{QStringLiteral("PUT"), QStringLiteral("/configs?force=true"),
                             jsonBody(QStringLiteral("path"), configPath), std::nullopt};
    co_await detail::call(state, request, &detail::ignoreBody);
}

} // namespace tarnwick::api
