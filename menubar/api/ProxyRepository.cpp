/*
 * Answers from the cache when the caller allows it, else awaits the client and caches what it
 * returns.
 */
#include "menubar/api/ProxyRepository.h"

namespace tarnwick::api {

ProxyRepository::ProxyRepository(std::shared_ptr<ClashAPIClient> apiClient,
                                 std::shared_ptr<CacheManager> cacheManager)
    : apiClient_(std::move(apiClient))
    , cacheManager_(std::move(cacheManager)) {}

QCoro::Task<QList<ProxyGroup>> ProxyRepository::getProxyGroups(GroupsRead read) {
    // Held by the frame: nothing of `this` is touched after the first suspension.
    std::shared_ptr<ClashAPIClient> client = apiClient_;
    std::shared_ptr<CacheManager> cache = cacheManager_;
    if (read == GroupsRead::cacheAllowed) {
        // A cached empty list is a hit too; only a missing entry leads to a fetch.
        if (std::optional<QList<ProxyGroup>> cached = cache->get<QList<ProxyGroup>>(kProxyGroupsKey))
            co_return *cached;
    }
    // Nothing here joins overlapping misses: each awaits its own call, and the last to finish sets
    // the cache.
    QList<ProxyGroup> groups = co_await client->getProxyGroups();
    cache->set(kProxyGroupsKey, groups, kProxyGroupsTimeToLive);
    co_return groups;
}

} // namespace tarnwick::api
