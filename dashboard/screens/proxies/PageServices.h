#pragma once
// What the proxies and providers pages are built with: where their core client comes from (none
// before the dashboard's first connection attempt), the toolbar's choices, the proxy mode and the
// page's kept preferences, the image loader
// and clock of the group icons, and the shell's icon cache that learns the groups' addresses.

#include "common/async/Clock.h"
#include "common/images/ImageLoader.h"
#include "dashboard/screens/proxies/model/ModelParts.h"

#include <functional>
#include <memory>

namespace tarnwick::api {
class ClashAPIClient;
} // namespace tarnwick::api

namespace tarnwick::dashboard {

class ProxyIconCache;
class PageFilters;
class ProxiesPreferences;
class TrayMirror;

namespace proxies {

struct ProxiesPageServices {
    ApiClientSource client;
    PageFilters& filters;
    // The proxy mode: GLOBAL shows only in global mode.
    TrayMirror& mirror;
    ProxiesPreferences& preferences;
    ImageLoader& images;
    async::Clock& clock;
    // May be null (tests).
    ProxyIconCache* iconCache = nullptr;
};

} // namespace proxies
} // namespace tarnwick::dashboard
