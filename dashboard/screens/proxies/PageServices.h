#pragma once
// What the proxies and providers pages are built with: where their core client comes from (none
// before the dashboard's first connection attempt), the toolbar's shared state, the image loader
// and clock of the group icons, and the shell's icon cache that learns the groups' addresses.

#include "common/async/Clock.h"
#include "common/images/ImageLoader.h"

#include <functional>
#include <memory>

namespace tarnwick::dashboard {

class ClashAPIClient;
class ProxyIconCache;
class ToolbarState;

namespace proxies {

using ApiClientSource = std::function<std::shared_ptr<ClashAPIClient>()>;

struct ProxiesPageServices {
    ApiClientSource client;
    ToolbarState& toolbar;
    ImageLoader& images;
    async::Clock& clock;
    // May be null (tests).
    ProxyIconCache* iconCache = nullptr;
};

} // namespace proxies
} // namespace tarnwick::dashboard
