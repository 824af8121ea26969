#pragma once
// JSON renderings of the proxy world: /proxies, /group, /providers/*, /rules records.

#include "tools/fakecore/CoreState.h"
#include "tools/fakecore/GoJson.h"

#include <cstdint>
#include <string>

namespace tarnwick::fakecore {

struct RenderOptions {
    bool laterShape = false; // adds "provider-name" to plain proxies
};

// One proxy or group object with the core's sorted keys.
void writeProxy(JsonWriter& w, const CoreState& state, const ProxyEntry& proxy, const RenderOptions& options);
std::string proxyJson(const CoreState& state, const ProxyEntry& proxy, const RenderOptions& options);
// {"proxies":{…}} keyed by name; {"proxies":{}} before a profile is applied.
std::string proxiesJson(const CoreState& state, const RenderOptions& options);
// {"proxies":[…]} in a shuffled order (the core lists groups from a map); null before loading.
std::string groupsJson(const CoreState& state, const RenderOptions& options, std::uint64_t shuffle);

void writeProxyProvider(JsonWriter& w, const CoreState& state, const ProxyProviderEntry& provider,
                        const RenderOptions& options);
std::string proxyProviderJson(const CoreState& state, const ProxyProviderEntry& provider,
                              const RenderOptions& options);
std::string proxyProvidersJson(const CoreState& state, const RenderOptions& options);
std::string ruleProvidersJson(CoreState& state);
std::string rulesJson(const CoreState& state, std::uint64_t seed);

} // namespace tarnwick::fakecore
