#pragma once
// The tray app's client of the core's control API: one HTTP/1.1 exchange per call over the
// core's Unix socket, run on the client's own worker thread, one call at a time; one
// operation per endpoint, each reply decoded off the calling thread.

#include "common/coreapi/ConnectionRecords.h"
#include "common/coreapi/ConnectionStats.h"
#include "common/coreapi/ProxyRecords.h"
#include "common/coreapi/UnixSocketExchange.h"
#include "menubar/api/ConfigRecords.h"
#include "menubar/api/ControllerRecords.h"
#include "menubar/api/ProviderSubscriptionInfo.h"
#include "menubar/api/ProxyDialers.h"
#include "menubar/api/ProxyList.h"
#include "menubar/api/StatusRecords.h"

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>

namespace tarnwick::api {

class ClashAPIClient {
public:
    // Opens nothing; each request connects anew. `ioTimeout` bounds each send and receive.
    ClashAPIClient(QString socketPath, QString secret, std::chrono::milliseconds ioTimeout = kSocketTimeout);
    ~ClashAPIClient();
    ClashAPIClient(const ClashAPIClient&) = delete;
    ClashAPIClient& operator=(const ClashAPIClient&) = delete;

    const QString& socketPath() const;
    const QString& secret() const;

    // The body of a 2xx reply (chunked bodies decoded; possibly empty). Throws ClashAPIError,
    // after logging it. Calls run in the order they are made; a call in flight finishes even
    // when the client is released meanwhile.
    QCoro::Task<QByteArray> request(QString method, QString path,
                                    std::optional<QByteArray> body = std::nullopt,
                                    std::optional<QList<QueryItem>> queryItems = std::nullopt);

    // The operations below throw the ClashAPIError of their request, or json::JsonDecodeError
    // when the reply does not decode; both are logged. Like `request`, they outlive the client.

    QCoro::Task<VersionResponse> getVersion();
    // The first sample with a non-zero rate among the two that GET "/traffic" reads, else the first.
    QCoro::Task<TrafficResponse> getTraffic();
    // The first sample with memory in use among the two of GET "/memory", else the first (the
    // core's first sample is always zero).
    QCoro::Task<MemoryResponse> getMemory();
    QCoro::Task<ClashConfig> getConfigs();
    QCoro::Task<ProxiesResponse> getProxyNodes();
    // GET "/proxies" kept only as which proxies dial through another one.
    QCoro::Task<ProxyDialersRead> getProxyDialers();
    // The dialers of the client's latest "/proxies" reply, read by any of the operations that
    // read it (getProxyNodes, getProxies, getProxyGroups, getProxyDialers); none before the first.
    ProxyDialersRead lastProxyDialers() const;
    // GET "/proxies" as the controller's proxy list, each group with its members as children.
    QCoro::Task<ProxyList> getProxies();
    // GET "/group" and GET "/proxies" joined into the menu's groups in display order.
    QCoro::Task<QList<ProxyGroup>> getProxyGroups();
    QCoro::Task<ConnectionsResponse> getConnections();
    // Count and totals of GET "/connections" read without building records; zeros for a body
    // that is not a JSON object. Only the request can fail.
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
    // The subscription figures of the HTTP providers, by provider name in ascending order.
    QCoro::Task<QList<ProviderSubscriptionInfo>> getProxyProviders();
    // PUT "/configs?force=true" with {"path": configPath}.
    QCoro::Task<void> reloadConfig(QString configPath);

    // The client's endpoint and worker; defined for the files that implement the operations.
    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::api
