/*
 * Asks the core for its connections and proxies, then reads the stored proxy locations and hands
 * all three to buildLiveRouteData. ClashLiveCoreSource adapts the API client to the two requests.
 * A std::exception from one of the awaited steps is logged and ends in an empty result instead of
 * reaching the caller.
 */
#include "dashboard/routemap/live/LiveRouteLoader.h"

#include "common/log/ReportSink.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/traffic/TrafficStatsReader.h"

#include <exception>

namespace tarnwick::routemap {

ClashLiveCoreSource::ClashLiveCoreSource(std::shared_ptr<api::ClashAPIClient> client)
    : client_(std::move(client)) {}

QCoro::Task<api::ConnectionsResponse> ClashLiveCoreSource::getConnections() {
    // The local copy lives in the coroutine frame and keeps the client alive until the reply
    // arrives, even if this object is destroyed while the request is pending.
    std::shared_ptr<api::ClashAPIClient> client = client_;
    co_return co_await client->getConnections();
}

QCoro::Task<QMap<QString, dashboard::ProxyNode>> ClashLiveCoreSource::getProxyNodes() {
    std::shared_ptr<api::ClashAPIClient> client = client_;
    auto asking = client->getProxyNodes();
    api::ProxiesResponse reply = co_await std::move(asking);
    co_return std::move(reply.proxies);
}

namespace {

// Awaits a request whose result is no longer wanted, so it ends before the load does.
template <typename T> QCoro::Task<void> drain(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception&) {
        // Logged by the client; the load has already failed for the other request's reason.
    }
}

void reportFailure(const char* what, const std::exception& error) {
    log::report(log::Level::Warning, "RouteMap",
                std::string("Live routes: ") + what + " failed: " + error.what());
}

} // namespace

QCoro::Task<LiveRouteData> loadLiveRouteData(std::shared_ptr<LiveCoreSource> source,
                                             dashboard::traffic::TrafficStatsReader* reader) {
    if (!source)
        co_return LiveRouteData{};
    // Both start here and run side by side until awaited.
    QCoro::Task<api::ConnectionsResponse> connectionsTask = source->getConnections();
    QCoro::Task<QMap<QString, dashboard::ProxyNode>> proxiesTask = source->getProxyNodes();
    api::ConnectionsResponse connections;
    // Carries the failure out of the handler, because co_await is not allowed inside a catch block
    // and the other request must still be awaited.
    bool connectionsFailed = false;
    try {
        connections = co_await std::move(connectionsTask);
    } catch (const std::exception& error) {
        reportFailure("connections request", error);
        connectionsFailed = true;
    }
    if (connectionsFailed) {
        co_await drain(std::move(proxiesTask));
        co_return LiveRouteData{};
    }
    QMap<QString, dashboard::ProxyNode> proxies;
    try {
        proxies = co_await std::move(proxiesTask);
    } catch (const std::exception& error) {
        reportFailure("proxies request", error);
        co_return LiveRouteData{};
    }

    QList<ProxyLocationRecord> records;
    // A null reader or a database that does not open leaves records empty and is not reported
    // here; buildLiveRouteData then finds no locations and gives no routes.
    if (reader) {
        reader->openDatabase();
        if (reader->isOpen()) {
            try {
                records = co_await reader->fetchAllProxyLocations();
            } catch (const std::exception& error) {
                reportFailure("stored locations read", error);
                co_return LiveRouteData{};
            }
        }
    }
    // Stands in when the reply carries no connection list, which counts as having no connections.
    const QList<api::ConnectionInfo> noConnections;
    co_return buildLiveRouteData(connections.connections ? *connections.connections : noConnections, proxies,
                                 records);
}

} // namespace tarnwick::routemap
