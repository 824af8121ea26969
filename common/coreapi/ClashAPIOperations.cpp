// The operations both apps ask alike.

#include "common/coreapi/ClashAPIClient.h"

#include "common/coreapi/ClashAPIClientState.h"
#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/GroupDelays.h"
#include "common/coreapi/GroupRecords.h"
#include "common/coreapi/SampleReplies.h"
#include "common/json/JsonWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <exception>

namespace tarnwick::api {

namespace {

// Worker thread: a body that is no JSON object counts as no connections, and is logged.
ConnectionStats connectionStatsOf(const ClashAPIClient::State* state, const QByteArray& body) {
    // The scan gives no value for a body that is not an object, which keeps that case apart from
    // an object with no connections: both return zeros, but only the first is logged.
    const std::optional<ConnectionStats> stats = scanConnections(body);
    if (!stats) {
        state->log(true,
                   QStringLiteral("GET /connections reply is not a JSON object (%1 bytes); counted as none")
                       .arg(body.size()));
    }
    return stats.value_or(ConnectionStats{});
}

// A one-member JSON object, compact, with "/" written as "\/".
QByteArray jsonBody(const QString& key, const QString& value) {
    return json::canonicalJson(QJsonObject{{key, value}});
}

// The tasks here are free coroutines that take the state and strings by value. Their frames then
// own what they use after a suspension, where a member coroutine would keep only a bare `this`.
QCoro::Task<void> selectProxyTask(std::shared_ptr<ClashAPIClient::State> state, QString groupName,
                                  QString proxyName) {
    // The group name goes through pathWithName and can be refused before anything is sent; the
    // proxy name travels in the body and skips that check.
    const ApiRequest request = state->makeRequest(
        QStringLiteral("PUT"), detail::pathWithName(*state, QStringLiteral("/proxies/"), groupName, {}),
        jsonBody(QStringLiteral("name"), proxyName));
    co_await detail::fetch(state, request, &detail::ignoreBody);
}

QCoro::Task<QMap<QString, qint64>> testGroupDelayTask(std::shared_ptr<ClashAPIClient::State> state,
                                                      QString groupName, QString testUrl, qint64 timeoutMs) {
    const QList<QueryItem> query{{QStringLiteral("url"), testUrl},
                                 {QStringLiteral("timeout"), QString::number(timeoutMs)}};
    // Left empty, the settings' own time-out applies.
    std::optional<std::chrono::milliseconds> wait;
    // The core may use the whole test time before it answers, so the socket must wait longer. With
    // a grace of 2 s, a timeoutMs of 5000 waits 7000 ms; a negative one counts as 0 here and waits
    // the grace alone, though the query still carries it unchanged.
    if (state->settings.delayTestGrace)
        wait = std::chrono::milliseconds(std::max<qint64>(timeoutMs, 0)) + *state->settings.delayTestGrace;
    const QString path =
        detail::pathWithName(*state, QStringLiteral("/group/"), groupName, QStringLiteral("/delay"));
    const ApiRequest request = state->makeRequest(QStringLiteral("GET"), path, std::nullopt, query, wait);
    co_return co_await detail::fetch(state, request, &decodeDelayMap);
}

// The request is built inside the try, so a refused provider name is swallowed like a failed
// exchange.
QCoro::Task<void> healthCheckTask(std::shared_ptr<ClashAPIClient::State> state, QString providerName) {
    try {
        const ApiRequest request = state->makeRequest(
            QStringLiteral("GET"), detail::pathWithName(*state, QStringLiteral("/providers/proxies/"),
                                                        providerName, QStringLiteral("/healthcheck")));
        co_await detail::fetch(state, request, &detail::ignoreBody);
    } catch (const std::exception&) {
        // Already logged; a health check is best effort.
    }
}

// For calls whose reply body does not matter: any 2xx is success and nothing is decoded. When the
// settings share calls, a DELETE may join an identical one in flight, while a PATCH has a body and
// gets its own exchange.
QCoro::Task<void> sendTask(std::shared_ptr<ClashAPIClient::State> state, QString method, QString path,
                           std::optional<QByteArray> body) {
    // Kept apart from the call below: arguments are evaluated in no fixed order, so `state` could
    // be moved away before makeRequest used it.
    ApiRequest request = state->makeRequest(std::move(method), std::move(path), std::move(body));
    co_await detail::exchange(std::move(state), std::move(request));
}

MemoryResponse memoryOrFail(const QByteArray& body) {
    if (std::optional<MemoryResponse> memory = readMemoryLeniently(body))
        return *memory;
    throw ClashAPIError::invalidResponse(QStringLiteral("no memory sample in the /memory reply"));
}

// Runs the exchange and the decode as two steps instead of using fetch. On its shared path fetch
// logs only a JsonDecodeError from the decoder, so the ClashAPIError of memoryOrFail would pass
// unlogged there.
QCoro::Task<MemoryResponse> lenientMemoryTask(std::shared_ptr<ClashAPIClient::State> state) {
    // Outside the try because exchange logs its own failures; inside, they would be logged twice.
    QByteArray body = co_await detail::exchange(
        state, state->makeRequest(QStringLiteral("GET"), QStringLiteral("/memory")));
    try {
        co_return co_await state->worker.run(&memoryOrFail, body);
    } catch (const ClashAPIError& error) {
        state->log(true, QStringLiteral("GET /memory failed: ") + QString::fromStdString(error.logText()));
        throw;
    }
}

// Called from the decoders, so the settings' callback runs on the worker, before the caller gets
// the proxies. An exception from it fails the call.
void noteProxies(ClashAPIClient::State* state, const ProxiesResponse& proxies) {
    if (state->settings.proxiesRead)
        state->settings.proxiesRead(*state->keptObjects, proxies);
}

QCoro::Task<QList<ProxyGroup>> proxyGroupsTask(std::shared_ptr<ClashAPIClient::State> state) {
    // Both requests are queued at once; the worker runs them one after the other, reading both
    // replies' texts through one pool: the members of each group in "/proxies" are the lists of
    // "/group" again, shared rather than built a second time. The second decode takes the pool
    // and frees it there, on the worker. Decoders reach the state by a plain pointer: the call's
    // frame holds it.
    using Pool = std::unique_ptr<fastjson::StringPool>;
    // fetch copies its decoder, so the decoders must be copyable: the shared_ptr allows that and
    // lets every copy see the same pool.
    const auto shared =
        std::make_shared<Pool>(std::make_unique<fastjson::StringPool>(fastjson::StringPool::Keys::copied));
    // A QCoro task starts when it is called, not when awaited, so both requests are under way
    // before the first co_await below.
    QCoro::Task<ProxyGroupsResponse> groupsCall = detail::fetch<ProxyGroupsResponse>(
        state, state->makeRequest(QStringLiteral("GET"), QStringLiteral("/group")),
        [shared](const QByteArray& body) {
            // The pool can be gone already: with shared calls, "/proxies" may join an exchange
            // that began earlier and be decoded first. The groups are then read without it.
            return *shared ? ProxyGroupsResponse::fromJson(body, **shared)
                           : ProxyGroupsResponse::fromJson(body);
        });
    QCoro::Task<ProxiesResponse> proxiesCall = detail::fetch<ProxiesResponse>(
        state, state->makeRequest(QStringLiteral("GET"), QStringLiteral("/proxies")),
        [shared, plain = state.get()](const QByteArray& body) {
            const Pool pool = std::move(*shared);
            ProxiesResponse proxies =
                pool ? ProxiesResponse::fromJson(body, *pool) : ProxiesResponse::fromJson(body);
            noteProxies(plain, proxies);
            return proxies;
        });

    std::optional<ProxyGroupsResponse> groups;
    std::exception_ptr groupsError;
    try {
        groups = co_await std::move(groupsCall);
    } catch (...) {
        // C++ allows no co_await in a catch handler, so the error is kept and the other call is
        // awaited after it.
        groupsError = std::current_exception();
    }
    if (groupsError) {
        // The "/group" failure is the one reported; the other call still ends before this does.
        try {
            co_await std::move(proxiesCall);
        } catch (...) {
        }
        std::rethrow_exception(groupsError);
    }
    // With the groups read, a "/proxies" failure does reach the caller, since the groups cannot be
    // assembled without it.
    const ProxiesResponse proxies = co_await std::move(proxiesCall);
    co_return assembleProxyGroups(*groups, proxies, state->settings.groups);
}

} // namespace

// A plain function pointer lets fetch deduce the result type; the calls that pass a lambda must
// name it.
QCoro::Task<VersionResponse> ClashAPIClient::getVersion() {
    return detail::fetch(state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/version")),
                         &VersionResponse::fromJson);
}

QCoro::Task<ConnectionsResponse> ClashAPIClient::getConnections() {
    return detail::fetch(state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/connections")),
                         &ConnectionsResponse::fromJson);
}

// Asks for the same target as getConnections, so with shared calls the two may use one exchange,
// each decoding the body for itself.
QCoro::Task<ConnectionStats> ClashAPIClient::getConnectionStats() {
    return detail::fetch<ConnectionStats>(
        state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/connections")),
        [state = state_.get()](const QByteArray& body) { return connectionStatsOf(state, body); });
}

// The worker runs a copy of `read`, so results must leave it through a pointer or reference, not
// through values it captured. The wrapper returns true because the decode helpers store a result,
// which cannot be void. `this` is used only before the co_await, so the client may be released
// during the call.
QCoro::Task<void> ClashAPIClient::readConnections(std::function<void(const QByteArray&)> read) {
    auto readBody = [read = std::move(read)](const QByteArray& body) {
        read(body);
        return true;
    };
    QCoro::Task<bool> call = detail::fetch<bool>(
        state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/connections")),
        std::move(readBody));
    co_await std::move(call);
}

QCoro::Task<void> ClashAPIClient::selectProxy(QString groupName, QString proxyName) {
    return selectProxyTask(state_, std::move(groupName), std::move(proxyName));
}

QCoro::Task<QMap<QString, qint64>> ClashAPIClient::testGroupDelay(QString groupName, QString testUrl,
                                                                  qint64 timeoutMs) {
    return testGroupDelayTask(state_, std::move(groupName), std::move(testUrl), timeoutMs);
}

QCoro::Task<void> ClashAPIClient::healthCheckProvider(QString providerName) {
    return healthCheckTask(state_, std::move(providerName));
}

QCoro::Task<void> ClashAPIClient::closeAllConnections() {
    return sendTask(state_, QStringLiteral("DELETE"), QStringLiteral("/connections"), std::nullopt);
}

// Given keys replace the settings' keys as a whole; the two are not merged. The choice is made at
// the call and travels with the decoder.
QCoro::Task<ClashConfig> ClashAPIClient::getConfigs(std::optional<ConfigKeys> keys) {
    return detail::fetch<ClashConfig>(
        state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/configs")),
        [keys = keys.value_or(state_->settings.configKeys)](const QByteArray& body) {
            return ClashConfig::fromJson(body, keys);
        });
}

// An empty object is still sent, as "{}".
QCoro::Task<void> ClashAPIClient::patchConfigs(QJsonObject values) {
    return sendTask(state_, QStringLiteral("PATCH"), QStringLiteral("/configs"),
                    QJsonDocument(values).toJson(QJsonDocument::Compact));
}

QCoro::Task<MemoryResponse> ClashAPIClient::getMemory() {
    if (state_->settings.memorySamples == MemorySamples::lenient)
        return lenientMemoryTask(state_);
    return detail::fetch(state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/memory")),
                         &pickMemorySample);
}

QCoro::Task<ProxyProvidersResponse> ClashAPIClient::getProxyProviders() {
    return detail::fetch<ProxyProvidersResponse>(
        state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/providers/proxies")),
        [reading = state_->settings.providers](const QByteArray& body) {
            return ProxyProvidersResponse::fromJson(body, reading);
        });
}

// Reports to the proxiesRead callback just as getProxyGroups does, so both ways of reading
// "/proxies" keep it informed.
QCoro::Task<ProxiesResponse> ClashAPIClient::getProxyNodes() {
    return detail::fetch<ProxiesResponse>(
        state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/proxies")),
        [plain = state_.get()](const QByteArray& body) {
            ProxiesResponse proxies = ProxiesResponse::fromJson(body);
            noteProxies(plain, proxies);
            return proxies;
        });
}

QCoro::Task<QList<ProxyGroup>> ClashAPIClient::getProxyGroups() {
    return proxyGroupsTask(state_);
}

} // namespace tarnwick::api
