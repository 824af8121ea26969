// Every reply reader of the dashboard's own operations on the same bytes: the records of
// "/configs", "/proxies", "/group", "/providers/…", "/rules" and "/connections", the memory
// sample, the provider date, the filtered lists, the connection rows and the
// group assembly (with the bytes as both "/group" and "/proxies"), the local proxies (with the
// bytes as both "/proxies" and "/providers/proxies").
#include "common/coreapi/ProxyGroupAssembly.h"
#include "common/coreapi/SampleReplies.h"
#include "common/json/JsonDecodeError.h"
#include "dashboard/api/ConnectionObject.h"
#include "dashboard/api/CoreStatus.h"
#include "dashboard/api/ReplyReading.h"
#include "fuzz/support/FuzzSupport.h"

using namespace tarnwick;
using namespace tarnwick::dashboard;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body = fuzz::bytesOf(data, size);
    const auto attempt = [](auto&& decode) { fuzz::attempt<json::JsonDecodeError>(decode); };
    attempt([&] { ClashConfig::fromCamelCaseJson(body); });
    attempt([&] { ProxiesResponse::fromJson(body); });
    attempt([&] { ProxyGroupsResponse::fromJson(body); });
    attempt([&] { ProxyProvidersResponse::fromJson(body); });
    attempt([&] { RuleProvidersResponse::fromJson(body); });
    attempt([&] { RulesResponse::fromJson(body); });
    attempt([&] { httpProviders(ProxyProvidersResponse::fromJson(body)); });
    attempt([&] { localProxies(body); });
    attempt([&] { localProxies(body, body); });
    attempt([&] {
        const api::ConnectionsResponse r = api::ConnectionsResponse::fromJson(body);
        for (const api::ConnectionInfo& c : r.connections.value_or(QList<api::ConnectionInfo>()))
            (void)ConnectionObject(c, 1, 1);
    });
    attempt([&] { api::assembleProxyGroupsFromReplies(body, body, api::kDashboardGroups); });
    api::readMemoryLeniently(body);
    parseProviderDate(QString::fromUtf8(body));
    return 0;
}
