#pragma once
// The running core's proxy world: proxies, groups with their selections, delay histories,
// providers and rules, derived from a profile and kept across reloads where the core keeps them.

#include "tools/fakecore/Profile.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarnwick::fakecore {

inline constexpr const char* kDefaultTestUrl = "https://www.gstatic.com/generate_204";

struct DelayEntry {
    std::string time;
    int delay = 0; // 0 means the test failed
};

struct DelayStats {
    bool alive = true;
    std::deque<DelayEntry> history; // oldest first, at most 10
};

struct ProxyEntry {
    std::string name;
    std::string type; // the core's type text
    bool group = false;
    std::string id;                          // plain proxies only: a UUID that changes on every load
    ProxyDef def;                            // plain proxies: server, flags, provider
    DelayStats stats;                        // the main history
    std::map<std::string, DelayStats> extra; // per test URL
    int tests = 0;                           // simulated tests so far, for deterministic variation

    // Groups.
    std::vector<std::string> all;
    std::string selected; // Selector choice, may name a non-member
    std::string fixed;    // URLTest/Fallback pin
    std::string testUrl;
    std::string expectedStatus = "*";
    bool hidden = false;
    std::string icon;
};

struct ProxyProviderEntry {
    std::string name;
    std::string vehicle; // "HTTP", "File", "Inline", "Compatible"
    std::vector<std::string> proxies;
    std::string testUrl;
    std::string expectedStatus = "*";
    std::string updatedAt; // zero time for Compatible providers
    bool hasSubscription = false;
    std::int64_t upload = 0, download = 0, total = 0, expire = 0;
};

struct RuleProviderEntry {
    RuleProviderDef def;
    std::string updatedAt;
};

class CoreState {
public:
    explicit CoreState(std::uint64_t seed)
        : seed_(seed) {}

    // Rebuilds proxies, groups, providers and rules; selections and pins survive when the
    // member still exists (the core restores them from its cache file).
    void apply(Profile profile);
    bool loaded() const { return loaded_; }
    const Profile& profile() const { return profile_; }
    // Counts the profiles applied: what was derived from an earlier one's rules is stale.
    std::uint64_t revision() const { return revision_; }
    // PATCH /configs changes the running general settings (mode, ports, …) in place.
    void setGeneral(const GeneralConfig& general) { profile_.general = general; }

    const std::map<std::string, ProxyEntry>& proxies() const { return proxies_; }
    ProxyEntry* find(const std::string& name);
    const ProxyEntry* find(const std::string& name) const;
    // Every group, GLOBAL included, in profile order (GLOBAL last when the core made it).
    const std::vector<std::string>& groupNames() const { return groupOrder_; }

    // The member a group uses now; nullopt for groups without one (LoadBalance, Relay).
    std::optional<std::string> now(const ProxyEntry& group) const;
    // What `now` gave for each group, kept by the caller while the state does not change: a URL
    // test group of a thousand members is otherwise walked again for every connection.
    using CurrentMembers = std::unordered_map<const ProxyEntry*, std::optional<std::string>>;
    // The proxies a connection through `target` passes, leaf first, target last.
    std::vector<std::string> chain(const std::string& target, std::uint64_t pick = 0,
                                   CurrentMembers* known = nullptr) const;
    // The plain proxy at the end of the chain through `name`.
    const ProxyEntry* leaf(const std::string& name) const;

    enum class SelectResult { Ok, NotSelectable, NotMember };
    SelectResult select(const std::string& group, const std::string& member);
    // DELETE /proxies/{name}: clears a URLTest/Fallback pin; false for other kinds.
    bool unpin(const std::string& group);

    // Appends one delay result (0 = failed) to a proxy's history and to extra[url].
    void recordDelay(const std::string& name, const std::string& url, int delay, bool expectedOk,
                     const std::string& when);

    const std::vector<ProxyProviderEntry>& proxyProviders() const { return proxyProviders_; }
    ProxyProviderEntry* findProxyProvider(const std::string& name);
    std::vector<RuleProviderEntry>& ruleProviders() { return ruleProviders_; }
    RuleProviderEntry* findRuleProvider(const std::string& name);

private:
    void addBuiltin(const std::string& name, const std::string& type);
    void addGroup(const GroupDef& def);
    std::string newId();

    std::uint64_t seed_;
    std::uint64_t loads_ = 0;
    bool loaded_ = false;
    std::uint64_t revision_ = 0;
    Profile profile_;
    std::map<std::string, ProxyEntry> proxies_;
    std::vector<std::string> groupOrder_;
    std::map<std::string, std::string> savedSelections_;
    std::map<std::string, std::string> savedPins_;
    std::vector<ProxyProviderEntry> proxyProviders_;
    std::vector<RuleProviderEntry> ruleProviders_;
};

} // namespace tarnwick::fakecore
