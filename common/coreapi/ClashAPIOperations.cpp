// The operations both apps ask alike.

#include "common/coreapi/ClashAPIClient.h"

#include "common/coreapi/ClashAPIClientState.h"
#include "common/coreapi/GroupDelays.h"
#include "common/json/JsonWriter.h"

#include <QJsonObject>

#include <algorithm>

namespace tarnwick::api {

namespace {

// Worker thread: a body that is no JSON object counts as no connections, and is logged.
ConnectionStats connectionStatsOf(const ClashAPIClient::State* state, const QByteArray& body) {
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

QCoro::Task<void> selectProxyTask(std::shared_ptr<ClashAPIClient::State> state, QString groupName,
                                  QString proxyName) {
    const ApiRequest request = state->makeRequest(
        QStringLiteral("PUT"), detail::pathWithName(*state, QStringLiteral("/proxies/"), groupName, {}),
        jsonBody(QStringLiteral("name"), proxyName));
    co_await detail::fetch(state, request, &detail::ignoreBody);
}

QCoro::Task<QMap<QString, qint64>> testGroupDelayTask(std::shared_ptr<ClashAPIClient::State> state,
                                                      QString groupName, QString testUrl, qint64 timeoutMs) {
    const QList<QueryItem> query{{QStringLiteral("url"), testUrl},
                                 {QStringLiteral("timeout"), QString::number(timeoutMs)}};
    std::optional<std::chrono::milliseconds> wait;
    if (state->settings.delayTestGrace)
        wait = std::chrono::milliseconds(std::max<qint64>(timeoutMs, 0)) + *state->settings.delayTestGrace;
    const QString path =
        detail::pathWithName(*state, QStringLiteral("/group/"), groupName, QStringLiteral("/delay"));
    const ApiRequest request = state->makeRequest(QStringLiteral("GET"), path, std::nullopt, query, wait);
    co_return co_await detail::fetch(state, request, &decodeDelayMap);
}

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

} // namespace

QCoro::Task<VersionResponse> ClashAPIClient::getVersion() {
    return detail::fetch(state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/version")),
                         &VersionResponse::fromJson);
}

QCoro::Task<ConnectionsResponse> ClashAPIClient::getConnections() {
    return detail::fetch(state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/connections")),
                         &ConnectionsResponse::fromJson);
}

QCoro::Task<ConnectionStats> ClashAPIClient::getConnectionStats() {
    return detail::fetch<ConnectionStats>(
        state_, state_->makeRequest(QStringLiteral("GET"), QStringLiteral("/connections")),
        [state = state_.get()](const QByteArray& body) { return connectionStatsOf(state, body); });
}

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

} // namespace tarnwick::api
