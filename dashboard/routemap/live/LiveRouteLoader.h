#pragma once
// Gathers the live range's three inputs (the core's connections and proxies, every stored proxy
// location) and turns them into routes. Never fails: anything that goes wrong gives no routes.

#include "dashboard/routemap/live/LiveRoutes.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace tarnwick::api {
class ClashAPIClient;
} // namespace tarnwick::api

namespace tarnwick::dashboard {
namespace traffic {
class TrafficStatsReader;
}
} // namespace tarnwick::dashboard

namespace tarnwick::routemap {

// The two core requests the live range makes; the dashboard's client serves them, tests fake them.
class LiveCoreSource {
public:
    virtual ~LiveCoreSource() = default;
    virtual QCoro::Task<api::ConnectionsResponse> getConnections() = 0;
    virtual QCoro::Task<QMap<QString, dashboard::ProxyNode>> getProxyNodes() = 0;
};

class ClashLiveCoreSource final : public LiveCoreSource {
public:
    explicit ClashLiveCoreSource(std::shared_ptr<api::ClashAPIClient> client);
    QCoro::Task<api::ConnectionsResponse> getConnections() override;
    QCoro::Task<QMap<QString, dashboard::ProxyNode>> getProxyNodes() override;

private:
    std::shared_ptr<api::ClashAPIClient> client_;
};

// Both requests run at once; when one fails the other is awaited and dropped. The reader must
// outlive the task (the composition root owns it); `source` may be null (no client yet).
QCoro::Task<LiveRouteData> loadLiveRouteData(std::shared_ptr<LiveCoreSource> source,
                                             dashboard::traffic::TrafficStatsReader* reader);

} // namespace tarnwick::routemap
