// The tray's proxy-list operations: GET "/group" and "/proxies", decoded on the client's worker
// and assembled by ProxyGroupAssembly.

#include "menubar/api/TrayOperations.h"

#include "common/coreapi/ClashAPIClientState.h"
#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/GroupRecords.h"
#include "common/coreapi/ProxyGroupAssembly.h"

#include <exception>
#include <memory>

namespace tarnwick::api {

namespace {

QCoro::Task<QList<ProxyGroup>> proxyGroupsTask(std::shared_ptr<ClashAPIClient::State> state) {
    // Both requests are queued at once; the worker runs them one after the other, reading both
    // replies' texts through one pool: the members of each group in "/proxies" are the lists of
    // "/group" again, shared rather than built a second time. The second decode takes the pool
    // and frees it there, on the worker.
    using Pool = std::unique_ptr<fastjson::StringPool>;
    const auto shared =
        std::make_shared<Pool>(std::make_unique<fastjson::StringPool>(fastjson::StringPool::Keys::copied));
    QCoro::Task<ProxyGroupsResponse> groupsCall = detail::fetch<ProxyGroupsResponse>(
        state, state->makeRequest(QStringLiteral("GET"), QStringLiteral("/group")),
        [shared](const QByteArray& body) {
            return *shared ? ProxyGroupsResponse::fromJson(body, **shared)
                           : ProxyGroupsResponse::fromJson(body);
        });
    QCoro::Task<ProxiesResponse> proxiesCall = detail::fetch<ProxiesResponse>(
        state, state->makeRequest(QStringLiteral("GET"), QStringLiteral("/proxies")),
        [shared, note = state->kept<detail::DialersNote>()](const QByteArray& body) {
            const Pool pool = std::move(*shared);
            ProxiesResponse proxies =
                pool ? ProxiesResponse::fromJson(body, *pool) : ProxiesResponse::fromJson(body);
            note->note(proxies);
            return proxies;
        });

    std::optional<ProxyGroupsResponse> groups;
    std::exception_ptr groupsError;
    try {
        groups = co_await std::move(groupsCall);
    } catch (...) {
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
    const ProxiesResponse proxies = co_await std::move(proxiesCall);
    co_return assembleProxyGroups(*groups, proxies);
}

} // namespace

QCoro::Task<QList<ProxyGroup>> getProxyGroups(const ClashAPIClient& client) {
    return proxyGroupsTask(client.state());
}

QCoro::Task<ProxyList> getProxies(const ClashAPIClient& client) {
    // Made on the worker, where the decoded table is also dropped.
    return detail::fetch<ProxyList>(
        client.state(), client.state()->makeRequest(QStringLiteral("GET"), QStringLiteral("/proxies")),
        [note = client.state()->kept<detail::DialersNote>()](const QByteArray& body) {
            const ProxiesResponse decoded = ProxiesResponse::fromJson(body);
            note->note(decoded);
            return ProxyList::of(decoded);
        });
}

} // namespace tarnwick::api
