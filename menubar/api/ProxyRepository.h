#pragma once
// The read path of the proxy-group list: served from the cache while it is younger than five
// seconds, when the caller allows it; otherwise fetched from the core and cached.

#include "menubar/api/CacheManager.h"
#include "menubar/api/TrayOperations.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace tarnwick::api {

// Where a read of the proxy groups may be answered from.
enum class GroupsRead {
    // The core, always; its answer refreshes the cache.
    fromCore,
    // The cache while its list is fresh, else the core.
    cacheAllowed,
};

class ProxyRepository {
public:
    static inline const QString kProxyGroupsKey = QStringLiteral("repository:proxyGroups");
    static constexpr double kProxyGroupsTimeToLive = 5.0;

    ProxyRepository(std::shared_ptr<ClashAPIClient> apiClient, std::shared_ptr<CacheManager> cacheManager);

    // Every fetch refreshes the cache. A failed fetch throws the client's error and leaves the
    // cache as it was. Finishes even when the repository is released.
    QCoro::Task<QList<ProxyGroup>> getProxyGroups(GroupsRead read);

private:
    std::shared_ptr<ClashAPIClient> apiClient_;
    std::shared_ptr<CacheManager> cacheManager_;
};

} // namespace tarnwick::api
