/*
 * Builds the table of proxies, groups and providers from a profile and answers which proxy a name
 * leads to. apply rebuilds that table on each load but leaves the maps of saved selections and
 * pins alone, so a choice comes back after a reload. select and unpin write both the live entry
 * and those maps. recordDelay stores test results, which now reads to choose members of URLTest
 * and Fallback groups, and chain follows these choices down to a leaf.
 */
#include "tools/fakecore/CoreState.h"

#include "tools/fakecore/GoTime.h"
#include "tools/fakecore/Seeded.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <chrono>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>

namespace tarnwick::fakecore {

namespace {

constexpr std::size_t kHistoryLimit = 10;
// Stands in for the delay of a proxy without a usable measurement, so that it ranks behind those
// with a smaller measured one.
constexpr int kUnknownDelay = 0xFFFF;

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A group's filters, compiled once for all the proxies they are tried on.
class GroupFilters {
public:
    explicit GroupFilters(const GroupDef& g) {
        if (!g.filter.empty()) {
            // Each part between backticks is a pattern of its own and one match is enough: "HK`SG"
            // lets both kinds through. An empty part, as after a trailing backtick, matches every
            // name.
            for (const auto& part : QString::fromStdString(g.filter).split('`'))
                filters_.emplace_back(part);
        }
        if (!g.excludeFilter.empty())
            exclude_ = QRegularExpression(QString::fromStdString(g.excludeFilter));
        if (!g.excludeType.empty())
            excludeTypes_ = QString::fromStdString(g.excludeType).split('|');
    }

    bool passes(const ProxyEntry& p) const {
        if (filters_.empty() && !exclude_ && excludeTypes_.isEmpty())
            return true;
        const QString name = QString::fromStdString(p.name);
        if (!filters_.empty() && std::none_of(filters_.begin(), filters_.end(),
                                              [&](const auto& re) { return re.match(name).hasMatch(); }))
            return false;
        if (exclude_ && exclude_->match(name).hasMatch())
            return false;
        // Whole type names are compared, ignoring case; part of a name excludes nothing.
        for (const auto& t : excludeTypes_) {
            if (t.compare(QString::fromStdString(p.type), Qt::CaseInsensitive) == 0)
                return false;
        }
        return true;
    }

private:
    std::vector<QRegularExpression> filters_;
    std::optional<QRegularExpression> exclude_;
    QStringList excludeTypes_;
};

// Once a URL has its own record only that one counts, even if its last test failed. A failed test
// is stored as 0, which would look like the fastest delay if it were returned as it is.
int lastDelay(const ProxyEntry& p, const std::string& url) {
    const auto it = p.extra.find(url);
    const DelayStats& stats = it != p.extra.end() ? it->second : p.stats;
    if (stats.history.empty() || stats.history.back().delay == 0)
        return kUnknownDelay;
    return stats.history.back().delay;
}

} // namespace

// The hash takes the seed, the load count and the current table size, so the same seed and the
// same run of profiles feed it the same numbers. Callers ask before they insert their entry: on
// load 1, DIRECT uses 1000003 and REJECT 1000004.
std::string CoreState::newId() {
    SeededRandom rng(seededHash(seed_, "id", loads_ * 1000003 + proxies_.size()));
    return rng.uuid();
}

void CoreState::addBuiltin(const std::string& name, const std::string& type) {
    ProxyEntry e;
    e.name = name;
    e.type = type;
    e.def.name = name;
    e.def.type = type;
    e.def.udp = true;
    e.id = newId();
    proxies_[name] = std::move(e);
}

void CoreState::addGroup(const GroupDef& def) {
    ProxyEntry e;
    e.name = def.name;
    e.type = def.type;
    e.group = true;
    e.def.name = def.name;
    e.def.type = def.type;
    e.def.udp = true;
    // Only the types that test their members get a URL, the default one when the profile gives
    // none.
    if (def.type == "URLTest" || def.type == "Fallback" || def.type == "LoadBalance") {
        e.testUrl = def.url.empty() ? kDefaultTestUrl : def.url;
        e.expectedStatus = def.expectedStatus;
    }
    e.hidden = def.hidden;
    e.icon = def.icon;
    proxies_[def.name] = std::move(e);
    groupOrder_.push_back(def.name);
}

// The order of steps matters: proxies, provider proxies and groups need their entries before
// members are collected, and saved choices are restored once the member lists are complete. The
// table is cleared first, so pointers from find do not survive this call.
void CoreState::apply(Profile profile) {
    profile_ = std::move(profile);
    ++revision_;
    proxies_.clear();
    groupOrder_.clear();
    proxyProviders_.clear();
    ruleProviders_.clear();
    ++loads_;

    addBuiltin("DIRECT", "Direct");
    addBuiltin("REJECT", "Reject");
    addBuiltin("REJECT-DROP", "RejectDrop");
    addBuiltin("COMPATIBLE", "Compatible");
    addBuiltin("PASS", "Pass");
    // Entries are stored by name, so a profile proxy called DIRECT replaces the builtin one.
    for (const auto& def : profile_.proxies) {
        ProxyEntry e;
        e.name = def.name;
        e.type = def.type;
        e.def = def;
        e.id = newId();
        proxies_[def.name] = std::move(e);
    }
    // A provider proxy wins over an entry of the same name.
    for (const auto& pv : profile_.proxyProviders) {
        for (const auto& def : pv.proxies) {
            ProxyEntry e;
            e.name = def.name;
            e.type = def.type;
            e.def = def;
            e.id = newId();
            proxies_[def.name] = std::move(e);
        }
    }
    bool userGlobal = false;
    for (const auto& g : profile_.groups) {
        addGroup(g);
        userGlobal = userGlobal || g.name == "GLOBAL";
    }

    for (const auto& g : profile_.groups) {
        std::vector<std::string> all;
        // A set beside the list: groups of thousands of members are not searched once per member.
        std::unordered_set<std::string_view> seen;
        // The views in seen point at strings inside profile_, which stay put; views of the copies
        // in all could dangle when that vector grows.
        const auto add = [&all, &seen](const std::string& name) {
            if (seen.insert(name).second)
                all.push_back(name);
        };
        // Explicit members go in first and unfiltered; the filters apply to included proxies only.
        // With proxies [A], all proxies included, filter "B" and a profile of A, B and C, the list
        // becomes A, B.
        for (const auto& m : g.proxies)
            add(m);
        const GroupFilters filters(g);
        if (g.includeAllProxies) {
            for (const auto& def : profile_.proxies) {
                if (filters.passes(proxies_[def.name]))
                    add(def.name);
            }
        }
        for (const auto& pv : profile_.proxyProviders) {
            if (!g.includeAllProviders && !contains(g.use, pv.name))
                continue;
            for (const auto& def : pv.proxies) {
                if (filters.passes(proxies_[def.name]))
                    add(def.name);
            }
        }
        // Keeps the list from being empty, so that now has a first member to fall back on.
        if (all.empty())
            all.push_back("COMPATIBLE");
        proxies_[g.name].all = std::move(all);
    }

    // The built-in GLOBAL offers DIRECT, REJECT and the profile's own proxies and groups; proxies
    // from providers are not listed.
    if (!userGlobal) {
        ProxyEntry global;
        global.name = "GLOBAL";
        global.type = "Selector";
        global.group = true;
        global.def.name = "GLOBAL";
        global.def.type = "Selector";
        global.def.udp = true;
        global.all = {"DIRECT", "REJECT"};
        for (const auto& def : profile_.proxies)
            global.all.push_back(def.name);
        for (const auto& g : profile_.groups)
            global.all.push_back(g.name);
        // Not in the list above unless the profile defines that name, so now answers with the
        // first member, DIRECT, until something is selected.
        global.selected = "COMPATIBLE";
        proxies_["GLOBAL"] = std::move(global);
        groupOrder_.push_back("GLOBAL");
    }

    for (const auto& name : groupOrder_) {
        ProxyEntry& g = proxies_[name];
        // A selection is restored without a membership check because now ignores one that is not
        // in the list; a pin is restored only for a present member. Both maps keep their entries,
        // so a choice returns when a later profile brings the member back.
        if (auto it = savedSelections_.find(name); it != savedSelections_.end() && g.type == "Selector")
            g.selected = it->second;
        if (auto it = savedPins_.find(name); it != savedPins_.end() &&
                                             (g.type == "URLTest" || g.type == "Fallback") &&
                                             contains(g.all, it->second))
            g.fixed = it->second;
    }

    const std::string loadedAt = nowRfc3339Nano();
    ProxyProviderEntry def;
    def.name = "default";
    def.vehicle = "Compatible";
    // Copies the member list of GLOBAL, so this has to come after GLOBAL and its members are in
    // place.
    def.proxies = proxies_["GLOBAL"].all;
    def.updatedAt = std::string(kZeroTime);
    proxyProviders_.push_back(def);
    for (const auto& g : profile_.groups) {
        // A group filled only through providers or includes gets no provider entry of its own.
        if (g.proxies.empty())
            continue;
        ProxyProviderEntry compat;
        compat.name = g.name;
        compat.vehicle = "Compatible";
        compat.proxies = g.proxies;
        compat.testUrl = proxies_[g.name].testUrl;
        compat.expectedStatus = g.expectedStatus;
        compat.updatedAt = std::string(kZeroTime);
        proxyProviders_.push_back(std::move(compat));
    }
    for (const auto& pv : profile_.proxyProviders) {
        ProxyProviderEntry e;
        e.name = pv.name;
        e.vehicle = pv.vehicle;
        for (const auto& p : pv.proxies)
            e.proxies.push_back(p.name);
        e.testUrl = pv.healthCheckUrl;
        e.expectedStatus = pv.expectedStatus;
        e.updatedAt = loadedAt;
        if (pv.vehicle == "HTTP") {
            // The subscription figures come from this hash, so they repeat for the same seed and
            // name; only the expiry also moves with the clock. The total is 50 to 499 GiB, upload
            // stays under a twentieth and download under half of it, and expiry is 10 to 364 days
            // ahead. With h % 450 at 50 the total is 100 GiB, upload is below 5 GiB and download
            // below 50 GiB.
            const std::uint64_t h = seededHash(seed_, pv.name, 9);
            constexpr std::int64_t kGiB = 1024LL * 1024 * 1024;
            e.hasSubscription = true;
            e.total = static_cast<std::int64_t>(50 + h % 450) * kGiB;
            e.upload = static_cast<std::int64_t>((h >> 12) % static_cast<std::uint64_t>(e.total / 20));
            e.download = static_cast<std::int64_t>((h >> 20) % static_cast<std::uint64_t>(e.total / 2));
            const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
            e.expire = now + static_cast<std::int64_t>(10 + (h >> 40) % 355) * 86400;
        }
        proxyProviders_.push_back(std::move(e));
    }
    for (const auto& rp : profile_.ruleProviders)
        ruleProviders_.push_back({rp, loadedAt});
    loaded_ = true;
}

ProxyEntry* CoreState::find(const std::string& name) {
    auto it = proxies_.find(name);
    return it == proxies_.end() ? nullptr : &it->second;
}

const ProxyEntry* CoreState::find(const std::string& name) const {
    auto it = proxies_.find(name);
    return it == proxies_.end() ? nullptr : &it->second;
}

// Gives nothing for a plain proxy, an empty group or a type without one current member, such as
// LoadBalance; chain then picks for itself. A pin counts only while its proxy is alive, and a
// group whose members are all dead still answers with its first.
std::optional<std::string> CoreState::now(const ProxyEntry& g) const {
    if (!g.group || g.all.empty())
        return std::nullopt;
    const auto alive = [this](const std::string& name) {
        const ProxyEntry* p = find(name);
        return p && p->stats.alive;
    };
    if (g.type == "Selector")
        return contains(g.all, g.selected) ? g.selected : g.all.front();
    if (g.type == "Fallback") {
        if (!g.fixed.empty() && alive(g.fixed))
            return g.fixed;
        for (const auto& m : g.all) {
            if (alive(m))
                return m;
        }
        return g.all.front();
    }
    if (g.type == "URLTest") {
        if (!g.fixed.empty() && alive(g.fixed))
            return g.fixed;
        std::string best = g.all.front();
        // Starting one above the unknown delay lets a live but unmeasured member beat the dead
        // ones. The strict comparison below keeps the earlier member on a tie: delays 120, 80 and
        // 80 choose the second.
        int bestDelay = kUnknownDelay + 1;
        for (const auto& m : g.all) {
            const ProxyEntry* p = find(m);
            if (!p || !p->stats.alive)
                continue;
            const int d = lastDelay(*p, g.testUrl);
            if (d < bestDelay) {
                bestDelay = d;
                best = m;
            }
        }
        return best;
    }
    return std::nullopt;
}

// Walks from the target inward and returns the path reversed: GLOBAL leading to Auto leading to A
// gives A, Auto, GLOBAL. The limit of 32 steps ends the walk when groups contain each other.
std::vector<std::string> CoreState::chain(const std::string& target, std::uint64_t pick,
                                          CurrentMembers* known) const {
    std::vector<std::string> outerFirst;
    std::string current = target;
    for (int depth = 0; depth < 32; ++depth) {
        outerFirst.push_back(current);
        const ProxyEntry* p = find(current);
        if (!p || !p->group || p->all.empty())
            break;
        std::optional<std::string> n;
        if (known) {
            // The answer is kept per group, an empty one included, so now runs once for each. A
            // caller must not reuse the map after a selection, a delay record or a reload, since
            // it would hold old answers.
            const auto [at, added] = known->try_emplace(p);
            if (added)
                at->second = now(*p);
            n = at->second;
        } else {
            n = now(*p);
        }
        // Without a current member, a Relay leads to its last member and other types use pick: 7
        // with three members gives index 1.
        if (n)
            current = *n;
        else if (p->type == "Relay")
            current = p->all.back();
        else
            current = p->all[pick % p->all.size()];
    }
    return {outerFirst.rbegin(), outerFirst.rend()};
}

// Null when the walk ends at a name that has no entry.
const ProxyEntry* CoreState::leaf(const std::string& name) const {
    const auto c = chain(name);
    return c.empty() ? nullptr : find(c.front());
}

CoreState::SelectResult CoreState::select(const std::string& group, const std::string& member) {
    ProxyEntry* g = find(group);
    if (!g || !g->group || (g->type != "Selector" && g->type != "URLTest" && g->type != "Fallback"))
        return SelectResult::NotSelectable;
    if (!contains(g->all, member))
        return SelectResult::NotMember;
    // The entry changes at once; the saved copy is what apply restores after a reload.
    if (g->type == "Selector") {
        g->selected = member;
        savedSelections_[group] = member;
    } else {
        g->fixed = member;
        savedPins_[group] = member;
    }
    return SelectResult::Ok;
}

// True means the group can be pinned, even if no pin was set.
bool CoreState::unpin(const std::string& group) {
    ProxyEntry* g = find(group);
    if (!g || !g->group || (g->type != "URLTest" && g->type != "Fallback"))
        return false;
    g->fixed.clear();
    savedPins_.erase(group);
    return true;
}

void CoreState::recordDelay(const std::string& name, const std::string& url, int delay, bool expectedOk,
                            const std::string& when) {
    ProxyEntry* p = find(name);
    if (!p)
        return;
    const auto push = [&](DelayStats& stats, int value, bool alive) {
        stats.alive = alive;
        stats.history.push_back({when, value});
        while (stats.history.size() > kHistoryLimit)
            stats.history.pop_front();
    };
    // The general record ignores the expected status, while the record for the URL counts a wrong
    // status as a failure. A delay of 80 with expectedOk false leaves the proxy alive with 80 in
    // general, but dead with 0 for that URL.
    push(p->stats, delay, delay > 0);
    push(p->extra[url], expectedOk ? delay : 0, delay > 0 && expectedOk);
}

// The first match wins, in the order apply adds them: "default", then groups, then the profile's
// providers. A group therefore hides a provider of the same name.
ProxyProviderEntry* CoreState::findProxyProvider(const std::string& name) {
    for (auto& p : proxyProviders_) {
        if (p.name == name)
            return &p;
    }
    return nullptr;
}

RuleProviderEntry* CoreState::findRuleProvider(const std::string& name) {
    for (auto& p : ruleProviders_) {
        if (p.def.name == name)
            return &p;
    }
    return nullptr;
}

} // namespace tarnwick::fakecore
