// The control-API client's proxy-list operations: GET "/group" and "/proxies", decoded on the
// client's worker and assembled by ProxyGroupAssembly.

#include "menubar/api/ClashAPIClient.h"

#include "common/coreapi/FastJsonReader.h"
#include "common/coreapi/GroupRecords.h"
#include "common/coreapi/ProxyGroupAssembly.h"
#include "menubar/api/ClashAPIClientState.h"
#include "menubar/api/ProxyList.h"

#include <exception>
#include <memory>

namespace tarnwick::api {

namespace {

ApiRequest getRequest(QString path) {
    return ApiRequest{QStringLiteral("GET"), std::move(path), std::nullopt, std::nullopt};
}

} // namespace

QCoro::Task<QList<ProxyGroup>> ClashAPIClient::getProxyGroups() {
    std::shared_ptr<State> state = state_;
    // Both requests are queued at once; the worker runs them one after the other, reading both
    // replies' texts through one pool: the members of each group in "/proxies" are the lists of
    // "/group" again, shared rather than built a second time. The second decode takes the pool
    // and frees it there, on the worker.
    using Pool = std::unique_ptr<fastjson::StringPool>;
    const auto shared =
        std::make_shared<Pool>(std::make_unique<fastjson::StringPool>(fastjson::StringPool::Keys::copied));
    QCoro::Task<ProxyGroupsResponse> groupsCall = detail::callWith<ProxyGroupsResponse>(
        state, getRequest(QStringLiteral("/group")), [shared](const QByteArray& body) {
            return *shared ? ProxyGroupsResponse::fromJson(body, **shared)
                           : ProxyGroupsResponse::fromJson(body);
        });
    QCoro::Task<ProxiesResponse> proxiesCall = detail::callWith<ProxiesResponse>(
        state, getRequest(QStringLiteral("/proxies")), [shared, state = state.get()](const QByteArray& body) {
            const Pool pool = std::move(*shared);
            ProxiesResponse proxies =
                pool ? ProxiesResponse::fromJson(body, *pool) : ProxiesResponse::fromJson(body);
            state->noteDialers(proxies);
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

QCoro::Task<ProxyList> ClashAPIClient::getProxies() {
    // Made on the worker, where the decoded table is also dropped.
    return detail::callWith<ProxyList>(state_, getRequest(QStringLiteral("/proxies")),
                                       [state = state_.get()](const QByteArray& body) {
                                           const ProxiesResponse decoded = ProxiesResponse::fromJson(body);
                                           state->noteDialers(decoded);
                                           return ProxyList::of(decoded);
                                       });
}

} // namespace tarnwick::api
