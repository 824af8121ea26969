// Group assembly over decoded input: a "/group" and a "/proxies" reply (the input cut in two at
// its first NUL byte), each decoded, then joined into the menu's groups and the dashboard's.
#include "common/coreapi/GroupRecords.h"
#include "common/coreapi/ProxyGroupAssembly.h"
#include "common/coreapi/ProxyRecords.h"
#include "common/json/JsonDecodeError.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/api/ProxyList.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    const qsizetype cut = input.indexOf('\0');
    if (cut < 0)
        return 0;
    try {
        const auto groups = api::ProxyGroupsResponse::fromJson(input.left(cut));
        const auto proxies = api::ProxiesResponse::fromJson(input.mid(cut + 1));
        api::assembleProxyGroups(groups, proxies, api::kMenuGroups);
        api::assembleProxyGroups(groups, proxies, api::kDashboardGroups);
        api::buildProxies(proxies);
    } catch (const json::JsonDecodeError&) {
    }
    return 0;
}
