// A "/proxies" reply: the fast decoder, then the controller's proxy list built from it.
#include "common/coreapi/ProxyRecords.h"
#include "common/json/JsonDecodeError.h"
#include "fuzz/support/FuzzSupport.h"
#include "menubar/api/ProxyList.h"

using namespace tarnwick;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        const api::ProxiesResponse proxies = api::ProxiesResponse::fromJson(fuzz::bytesOf(data, size));
        api::buildProxies(proxies);
    } catch (const json::JsonDecodeError&) {
    }
    return 0;
}
