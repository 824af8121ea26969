#pragma once
// The client of the core's control API that both apps use: one HTTP/1.1 exchange per call over
// the core's Unix socket on a fresh connection, run on the client's own worker thread one call at
// a time, each reply decoded on that worker. Its ClientSettings hold what each app sets apart
// (limits, log, peer check, shared calls). Here are the operations both apps ask alike; each app
// adds its own over `state()` in its api folder.

#include "common/coreapi/ClientSettings.h"
#include "common/coreapi/ConfigRecords.h"
#include "common/coreapi/ConnectionRecords.h"
#include "common/coreapi/ConnectionStats.h"
#include "common/coreapi/ProviderRecords.h"
#include "common/coreapi/ProxyGroup.h"
#include "common/coreapi/ProxyRecords.h"
#include "common/coreapi/QueryEncoding.h"
#include "common/coreapi/SampleRecords.h"
#include "common/coreapi/StatusRecords.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::api {

class ClashAPIClient {
public:
    // Opens nothing; each request connects anew.
    explicit ClashAPIClient(ClientSettings settings);
    ~ClashAPIClient();
    ClashAPIClient(const ClashAPIClient&) = delete;
    ClashAPIClient& operator=(const ClashAPIClient&) = delete;

    const QString& socketPath() const;
    const QString& secret() const;
    const ClientSettings& settings() const;

    // The body of a 2xx reply (chunked bodies decoded; possibly empty). The target is the path,
    // then "?" and the items whose value is present ("name=value", "&" between). Throws
    // ClashAPIError, after logging it. `ioTimeout` replaces the settings' for this call. Calls
    // reach the worker in the order they are made (identical ones may share an exchange, see
    // ClientSettings); a call in flight finishes even when the client is released meanwhile.
    QCoro::Task<QByteArray> request(QString method, QString path,
                                    std::optional<QByteArray> body = std::nullopt,
                                    std::optional<QList<QueryItem>> queryItems = std::nullopt,
                                    std::optional<std::chrono::milliseconds> ioTimeout = std::nullopt);

    // The operations below throw the ClashAPIError of their request, or json::JsonDecodeError
    // when the reply does not decode; both are logged. Like `request`, they outlive the client.
    // Names in paths are one encoded segment each ("/" as "%2F"); a name that is not valid text
    // is refused (invalidURL, logged) rather than sent mangled.

    QCoro::Task<VersionResponse> getVersion();
    QCoro::Task<ConnectionsResponse> getConnections();
    // Count and totals of GET "/connections" read without building records; zeros for a body
    // that is not a JSON object (logged). Only the request can fail.
    QCoro::Task<ConnectionStats> getConnectionStats();
    // GET "/connections" with its body handed to `read` on the client's worker, which keeps the
    // parsers and the buffer for large replies. Throws what `read` throws (a
    // json::JsonDecodeError is logged) and the request's ClashAPIError.
    QCoro::Task<void> readConnections(std::function<void(const QByteArray&)> read);
    // PUT "/proxies/<group>" with {"name": proxy}.
    QCoro::Task<void> selectProxy(QString groupName, QString proxyName);
    // GET "/group/<group>/delay?url=…&timeout=…": the delays of the members that answered.
    QCoro::Task<QMap<QString, qint64>> testGroupDelay(QString groupName, QString testUrl, qint64 timeoutMs);
    // GET "/providers/proxies/<provider>/healthcheck"; never fails (a failure is only logged).
    QCoro::Task<void> healthCheckProvider(QString providerName);
    // DELETE "/connections".
    QCoro::Task<void> closeAllConnections();
    // GET "/configs", read by `keys`, else by the settings' `configKeys`.
    QCoro::Task<ClashConfig> getConfigs(std::optional<ConfigKeys> keys = std::nullopt);
    // PATCH "/configs" with `values` as one compact JSON object.
    QCoro::Task<void> patchConfigs(QJsonObject values);
    // GET "/memory", its sample picked by the settings' `memorySamples` (SampleReplies.h); the
    // lenient rule fails with invalidResponse when neither a line nor the body is an object.
    QCoro::Task<MemoryResponse> getMemory();
    // GET "/proxies".
    QCoro::Task<ProxiesResponse> getProxyNodes();
    // GET "/group" and GET "/proxies" at once, joined by the settings' `groups` into the groups
    // in display order. The group list's failure is the one reported.
    QCoro::Task<QList<ProxyGroup>> getProxyGroups();
    // GET "/providers/proxies", read by the settings' `providers`.
    QCoro::Task<ProxyProvidersResponse> getProxyProviders();

    // The client's settings, worker and calls in flight (ClashAPIClientState.h), for the apps'
    // own operations. Holding it keeps a call going after the client is released.
    struct State;
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::api
