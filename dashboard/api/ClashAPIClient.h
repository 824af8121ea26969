#pragma once
// The dashboard's client of the core's control API: one HTTP/1.1 exchange per call over the
// core's Unix socket on a fresh connection, run on the client's own worker thread one at a
// time; identical calls without a body that overlap share one exchange. Every exchange first
// checks that the socket is served by this user or root.

#include "common/coreapi/ConnectionStats.h"
#include "common/coreapi/EventStream.h"
#include "common/coreapi/QueryEncoding.h"
#include "common/coreapi/UnixSocketExchange.h"
#include "dashboard/api/ConnectionRecords.h"
#include "dashboard/api/LogRecords.h"
#include "dashboard/api/ProxyRecords.h"
#include "dashboard/api/StatusRecords.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QJsonObject>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tarnwick::dashboard {

using LogStream = api::EventStream<ClashLog>;

class ClashAPIClient {
public:
    // Opens nothing; each request connects anew. The dashboard passes the core's socket
    // (paths::coreSocketPath()) and no secret.
    explicit ClashAPIClient(QString socketPath, QString secret = {});
    // The core's socket of this user (paths::coreSocketPath()), no secret.
    ClashAPIClient();
    ~ClashAPIClient();
    ClashAPIClient(const ClashAPIClient&) = delete;
    ClashAPIClient& operator=(const ClashAPIClient&) = delete;

    const QString& socketPath() const;
    const QString& secret() const;
    // Tests stand in for SO_PEERCRED with this; set it before the first call.
    void setPeerUidReader(api::PeerUidReader reader);

    // The target is the path, then "?" and the items whose value is present and encodes
    // ("name=value", "&" between). A call without a body joins an identical one (method and
    // target) still in flight and gets its bytes or its error; calls with a body never join.
    // Call from one thread (the main thread). Throws api::ClashAPIError.
    QCoro::Task<QByteArray> request(QString method, QString path,
                                    std::optional<QByteArray> body = std::nullopt,
                                    std::optional<QList<api::QueryItem>> queryItems = std::nullopt,
                                    std::optional<std::chrono::milliseconds> ioTimeout = std::nullopt);

    // One exchange on the worker. `target` is the complete request target. Returns the body of
    // a 2xx reply (chunked bodies decoded, possibly empty). Throws api::ClashAPIError.
    QCoro::Task<QByteArray> performRequest(QString method, QString target, std::optional<QByteArray> body,
                                           std::optional<std::chrono::milliseconds> ioTimeout = std::nullopt);

    // The operations. Each throws the api::ClashAPIError of its request, or the
    // json::JsonDecodeError of a reply that does not decode (both logged), unless it says
    // otherwise. Replies are decoded on the worker. Names in paths are one encoded segment
    // each ("/" as "%2F").

    QCoro::Task<VersionResponse> getVersion();
    // The first of the "/memory" lines with memory in use or a limit, else the whole body as one
    // object (zeros included); invalidResponse when neither is a JSON object.
    QCoro::Task<MemoryInfo> getMemory();
    // When the process serving the socket started; none when that cannot be read.
    QCoro::Task<std::optional<QDateTime>> getServerStartTime();
    QCoro::Task<QMap<QString, ProxyNode>> getProxyNodes();
    QCoro::Task<ClashConfig> getConfigs();
    // PATCH "/configs" with `values` as one compact JSON object.
    QCoro::Task<void> patchConfigs(QJsonObject values);
    QCoro::Task<ConnectionsResponse> getConnections();
    // GET "/connections", its body handed to `read` on the worker (for a reader that keeps what
    // it read of the previous reply); the worker keeps the body's buffer for its next reply. A
    // json::JsonDecodeError from `read` is logged and rethrown.
    QCoro::Task<void> readConnections(std::function<void(const QByteArray&)> read);
    // GET "/rules" and GET "/providers/rules" at once; a rule-set rule whose payload names a
    // provider takes its rule count. The providers' failure is dropped.
    QCoro::Task<QList<RuleInfo>> getRules();
    // The providers whose vehicle type is exactly "HTTP", in name order.
    QCoro::Task<QList<ProxyProviderInfo>> getProxyProviders();
    // The nodes that are neither groups nor built-ins and come from no provider, in name order.
    QCoro::Task<QList<ProxyNode>> getLocalProxies();
    QCoro::Task<QList<RuleProviderInfo>> getRuleProviders();
    // PUT "/providers/proxies/<name>", PUT "/providers/rules/<name>"; no body.
    QCoro::Task<void> updateProxyProvider(QString providerName);
    QCoro::Task<void> updateRuleProvider(QString providerName);
    // Count and totals of "/connections" without records; zeros for a body that is not a JSON
    // object. Only the request can fail.
    QCoro::Task<api::ConnectionStats> getConnectionStats();
    // GET "/group" and GET "/proxies" at once, assembled into the display groups.
    QCoro::Task<QList<ProxyGroup>> getProxyGroups();
    // PUT "/proxies/<group>" with {"name": proxy}.
    QCoro::Task<void> selectProxy(QString groupName, QString proxyName);
    // GET "/group/<group>/delay?url=…&timeout=…"; the receive waits the time-out plus 5 s.
    QCoro::Task<QMap<QString, qint64>> testGroupDelay(QString groupName, QString testUrl, int timeoutMs);
    // GET "/providers/proxies/<name>/healthcheck"; never fails.
    QCoro::Task<void> healthCheckProvider(QString providerName);

    // GET "/logs?level=<level>" on a connection of its own (receives wake every second to
    // look for a cancellation). Each call opens another stream.
    LogStream streamLogs(ClashLogLevel level) const;

    // The client's endpoint, worker and requests in flight; defined for the files that
    // implement the operations.
    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarnwick::dashboard
