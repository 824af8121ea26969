/*
 * Renders the proxies, groups, providers and rules held by a CoreState as JSON text. The write
 * functions append one object to a JsonWriter owned by the caller, while the functions returning a
 * string create the writer, add the enclosing object where there is one and finish it. Single
 * proxies, the proxy map, the group list and the provider listings share writeProxy, so a field
 * changed there changes in all of them. Maps are written in key order, whereas the group list is
 * shuffled from a seed passed in.
 */
#include "tools/fakecore/StateJson.h"

#include "tools/fakecore/Seeded.h"

#include <algorithm>
#include <vector>

namespace tarnwick::fakecore {

namespace {

// Writes an array even when there are no entries, so the key before it never ends up without a
// value.
void writeHistory(JsonWriter& w, const std::deque<DelayEntry>& history) {
    w.beginArray();
    for (const auto& h : history)
        w.beginObject().field("time", h.time).field("delay", h.delay).endObject();
    w.endArray();
}

// LoadBalance belongs here but in neither of the two checks below: it has a test URL and expected
// status, but is written without "now" and "fixed".
bool hasTestUrl(const std::string& type) {
    return type == "URLTest" || type == "Fallback" || type == "LoadBalance";
}
// Selector has a current member but no test URL, so it appears only in this check.
bool hasNow(const std::string& type) {
    return type == "Selector" || type == "URLTest" || type == "Fallback";
}
bool hasFixed(const std::string& type) {
    return type == "URLTest" || type == "Fallback";
}

} // namespace

// The order of the calls is the order of the keys in the output, so a new field must go in at its
// sorted place: "testUrl" comes before "tfo", for example, because "e" sorts before "f". Fields
// that depend on the type are left out altogether, not written as null.
void writeProxy(JsonWriter& w, const CoreState& state, const ProxyEntry& p, const RenderOptions& options) {
    w.beginObject();
    w.field("alive", p.stats.alive);
    if (p.group)
        w.key("all").stringArray(p.all);
    w.field("dialer-proxy", p.def.dialerProxy);
    if (p.group && hasTestUrl(p.type))
        w.field("expectedStatus", p.expectedStatus);
    // Holds one set of results per test URL, each with its own alive flag and history. The object
    // is written even when it is empty.
    w.key("extra").beginObject();
    for (const auto& [url, stats] : p.extra) {
        w.key(url).beginObject().field("alive", stats.alive).key("history");
        writeHistory(w, stats.history);
        w.endObject();
    }
    w.endObject();
    if (p.group && hasFixed(p.type))
        w.field("fixed", p.fixed);
    if (p.group)
        w.field("hidden", p.hidden);
    w.key("history");
    writeHistory(w, p.stats.history);
    if (p.group)
        w.field("icon", p.icon);
    if (!p.group)
        w.field("id", p.id);
    w.field("interface", p.def.interfaceName);
    w.field("mptcp", p.def.mptcp);
    w.field("name", p.name);
    // A group without a current member gets an empty string, so the key is there for each type
    // that has it.
    if (p.group && hasNow(p.type))
        w.field("now", state.now(p).value_or(""));
    if (!p.group && options.laterShape)
        w.field("provider-name", p.def.providerName);
    w.field("routing-mark", p.def.routingMark);
    w.field("smux", p.def.smux);
    if (p.group && hasTestUrl(p.type))
        w.field("testUrl", p.testUrl);
    w.field("tfo", p.def.tfo);
    w.field("type", p.type);
    w.field("udp", p.def.udp);
    w.field("uot", p.def.uot);
    w.field("xudp", p.def.xudp);
    w.endObject();
}

std::string proxyJson(const CoreState& state, const ProxyEntry& proxy, const RenderOptions& options) {
    JsonWriter w;
    writeProxy(w, state, proxy, options);
    return w.finish();
}

std::string proxiesJson(const CoreState& state, const RenderOptions& options) {
    JsonWriter w(state.proxies().size() * 400 + 64);
    w.beginObject().key("proxies").beginObject();
    if (state.loaded()) {
        for (const auto& [name, proxy] : state.proxies()) {
            w.key(name);
            writeProxy(w, state, proxy, options);
        }
    }
    w.endObject().endObject();
    return w.finish();
}

// The order follows from the group names and the shuffle value alone, so repeating both repeats
// the order.
std::string groupsJson(const CoreState& state, const RenderOptions& options, std::uint64_t shuffle) {
    JsonWriter w;
    w.beginObject().key("proxies");
    if (!state.loaded()) {
        w.null();
    } else {
        std::vector<std::string> order = state.groupNames();
        SeededRandom rng(shuffle);
        // A Fisher-Yates shuffle from the back. With three names, slot 2 swaps with a slot drawn
        // by below(3), then slot 1 with one drawn by below(2). Stopping at i = 1 keeps i - 1 in
        // range and skips lists of none or one.
        for (std::size_t i = order.size(); i > 1; --i)
            std::swap(order[i - 1], order[rng.below(i)]);
        w.beginArray();
        for (const auto& name : order) {
            // A name without an entry is skipped, so the array can be shorter than the list of
            // names.
            if (const ProxyEntry* g = state.find(name))
                writeProxy(w, state, *g, options);
        }
        w.endArray();
    }
    w.endObject();
    return w.finish();
}

void writeProxyProvider(JsonWriter& w, const CoreState& state, const ProxyProviderEntry& pv,
                        const RenderOptions& options) {
    w.beginObject();
    w.field("name", pv.name);
    w.field("type", "Proxy");
    w.field("vehicleType", pv.vehicle);
    w.key("proxies").beginArray();
    // Members are written as full proxy objects in the provider's own order, and names that the
    // state does not know are dropped.
    for (const auto& name : pv.proxies) {
        if (const ProxyEntry* p = state.find(name))
            writeProxy(w, state, *p, options);
    }
    w.endArray();
    w.field("testUrl", pv.testUrl);
    w.field("expectedStatus", pv.expectedStatus);
    w.field("updatedAt", pv.updatedAt);
    // Without a subscription the key is missing, not null or filled with zeros.
    if (pv.hasSubscription) {
        w.key("subscriptionInfo")
            .beginObject()
            .field("Upload", pv.upload)
            .field("Download", pv.download)
            .field("Total", pv.total)
            .field("Expire", pv.expire)
            .endObject();
    }
    w.endObject();
}

std::string proxyProviderJson(const CoreState& state, const ProxyProviderEntry& provider,
                              const RenderOptions& options) {
    JsonWriter w;
    writeProxyProvider(w, state, provider, options);
    return w.finish();
}

std::string proxyProvidersJson(const CoreState& state, const RenderOptions& options) {
    JsonWriter w;
    w.beginObject().key("providers");
    // Null means that nothing is loaded, while a loaded profile without providers gives an empty
    // object.
    if (!state.loaded()) {
        w.null();
    } else {
        // Sorting pointers copies no entry and leaves the state's order alone. They must stay
        // valid until the loop below has rendered them.
        std::vector<const ProxyProviderEntry*> sorted;
        for (const auto& pv : state.proxyProviders())
            sorted.push_back(&pv);
        std::stable_sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
        w.beginObject();
        for (const auto* pv : sorted) {
            w.key(pv->name);
            writeProxyProvider(w, state, *pv, options);
        }
        w.endObject();
    }
    w.endObject();
    return w.finish();
}

// There is no check for a loaded profile here: with no rule providers the result is an empty
// object, never null.
std::string ruleProvidersJson(CoreState& state) {
    std::vector<const RuleProviderEntry*> sorted;
    for (const auto& rp : state.ruleProviders())
        sorted.push_back(&rp);
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](auto* a, auto* b) { return a->def.name < b->def.name; });
    JsonWriter w;
    w.beginObject().key("providers").beginObject();
    for (const auto* rp : sorted) {
        w.key(rp->def.name).beginObject();
        w.field("behavior", rp->def.behavior);
        w.field("format", rp->def.format);
        w.field("name", rp->def.name);
        w.field("ruleCount", rp->def.ruleCount);
        w.field("type", "Rule");
        w.field("vehicleType", rp->def.vehicle);
        w.field("updatedAt", rp->updatedAt);
        // Only inline providers list their entries; the others show just the count.
        if (rp->def.vehicle == "Inline")
            w.key("payload").stringArray(rp->def.payload);
        w.endObject();
    }
    w.endObject().endObject();
    return w.finish();
}

std::string rulesJson(const CoreState& state, std::uint64_t seed) {
    JsonWriter w;
    w.beginObject().key("rules").beginArray();
    if (state.loaded()) {
        for (const auto& r : state.profile().rules) {
            std::int64_t size = -1;
            // The remainder is 0 to 89999, so the size lies between 10 and 90009. It is derived
            // from seed, type and payload instead of a running generator, so a rule keeps its size
            // from one request to the next. Other rule types keep -1.
            if (r.type == "GeoIP" || r.type == "GeoSite")
                size = 10 + static_cast<std::int64_t>(seededHash(seed, r.type + r.payload, 3) % 90000);
            w.beginObject()
                .field("type", r.type)
                .field("payload", r.payload)
                .field("proxy", r.target)
                .field("size", size)
                .endObject();
        }
    }
    w.endArray().endObject();
    return w.finish();
}

} // namespace tarnwick::fakecore
