// The /providers and /rules endpoints: listings, updates and health checks.
#include "tools/fakecore/ControlApi.h"
#include "tools/fakecore/GoTime.h"

#include <algorithm>
#include <chrono>

namespace tarnwick::fakecore {

namespace {
// Time-out passed to each proxy test of a provider health check, since this endpoint reads none
// from the query.
constexpr int kHealthCheckTimeoutMs = 5000;

bool listed(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}
} // namespace

// Dispatches on the number of path segments: 2 is the listing, 3 one provider, 4 its health check
// or one of its proxies, 5 that proxy's health check.
Reply ControlApi::proxyProviders(Call& call) {
    const auto& s = call.segments;
    const std::string& m = call.method();
    CoreState& state = host_.state();
    if (s.size() == 2) {
        if (m != "GET")
            return methodNotAllowed("GET");
        return Reply::json(proxyProvidersJson(state, renderOptions()));
    }
    // The name is decoded only after the path was split, so an encoded slash inside it does not
    // create another segment.
    const auto name = percentDecode(s[2]);
    if (!name)
        return bodyInvalid();
    ProxyProviderEntry* provider = state.loaded() ? state.findProxyProvider(*name) : nullptr;
    if (!provider)
        return resourceNotFound();
    if (s.size() == 3) {
        if (m == "GET")
            return Reply::json(proxyProviderJson(state, *provider, renderOptions()));
        if (m == "PUT") {
            // A provider of this vehicle accepts the PUT but keeps its old time stamp.
            if (provider->vehicle != "Compatible")
                provider->updatedAt = nowRfc3339Nano();
            return Reply::noContent();
        }
        return methodNotAllowed("GET, PUT");
    }
    // Tested before the proxy lookup, so this literal segment wins over a proxy of the same name.
    if (s.size() == 4 && s[3] == "healthcheck") {
        if (m != "GET")
            return methodNotAllowed("GET");
        Reply reply = Reply::noContent();
        if (provider->testUrl.empty())
            return reply;
        struct Result {
            std::string proxy;
            int delay;
            bool expectedOk;
        };
        // An expected status that does not parse falls back to the default one instead of failing
        // the check.
        const auto expected = ExpectedStatus::parse(provider->expectedStatus).value_or(ExpectedStatus{});
        std::vector<Result> results;
        for (const auto& proxy : provider->proxies) {
            const DelayOutcome outcome = delays_.test(proxy, provider->testUrl, kHealthCheckTimeoutMs);
            // The reply waits for the slowest test, not the sum, as if all ran at once: waits of
            // 80, 300 and 120 ms give 300.
            reply.delayMs = std::max(reply.delayMs, outcome.waitMs);
            const bool ok = outcome.kind == DelayOutcome::Kind::Ok;
            results.push_back({proxy, ok ? outcome.delay : 0, ok && expected.accepts(outcome.status)});
        }
        // Nothing is recorded here; the hook does that later. It copies the results and the URL
        // because the locals are gone by then, while the state is held by pointer and must outlive
        // the reply.
        reply.beforeSend = [state = &state, results, url = provider->testUrl] {
            const std::string when = nowRfc3339Nano();
            for (const auto& r : results)
                state->recordDelay(r.proxy, url, r.delay, r.expectedOk, when);
        };
        return reply;
    }
    const auto proxyName = percentDecode(s[3]);
    if (!proxyName)
        return bodyInvalid();
    // Membership is checked first, so a proxy that exists but belongs to another provider is not
    // found here.
    ProxyEntry* proxy = listed(provider->proxies, *proxyName) ? state.find(*proxyName) : nullptr;
    if (!proxy)
        return resourceNotFound();
    if (s.size() == 4) {
        if (m != "GET")
            return methodNotAllowed("GET");
        return Reply::json(proxyJson(state, *proxy, renderOptions()));
    }
    if (s.size() == 5 && s[4] == "healthcheck") {
        if (m != "GET")
            return methodNotAllowed("GET");
        return proxyDelay(*proxyName, call);
    }
    return notFound();
}

// The provider is looked up before the method is checked, so an unknown name gives the not-found
// reply even for a wrong method.
Reply ControlApi::ruleProviders(Call& call) {
    const auto& s = call.segments;
    const std::string& m = call.method();
    CoreState& state = host_.state();
    if (s.size() == 2) {
        if (m != "GET")
            return methodNotAllowed("GET");
        return Reply::json(ruleProvidersJson(state));
    }
    if (s.size() != 3)
        return notFound();
    const auto name = percentDecode(s[2]);
    if (!name)
        return bodyInvalid();
    RuleProviderEntry* provider = state.loaded() ? state.findRuleProvider(*name) : nullptr;
    if (!provider)
        return resourceNotFound();
    if (m != "PUT")
        return methodNotAllowed("PUT");
    // An update only moves the time stamp; no rules are fetched or changed.
    provider->updatedAt = nowRfc3339Nano();
    return Reply::noContent();
}

Reply ControlApi::rules(Call& call) {
    if (call.method() != "GET")
        return methodNotAllowed("GET");
    return Reply::json(rulesJson(host_.state(), host_.behaviour().seed));
}

} // namespace tarnwick::fakecore
