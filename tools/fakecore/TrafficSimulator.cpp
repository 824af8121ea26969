/*
 * Simulates a table of network connections whose contents follow from a seed and the current
 * profile. populate fills the table and must come first, since it stores the settings and seeds
 * the generator that later calls continue. Each tick then replaces some connections, reopens
 * closed ones and adds one round of transfer to the counters. New connections come from make,
 * which picks a host, finds the first rule matching it through a cached index and follows the
 * rule's target to a proxy. connectionsJson and memorySample only read the result.
 */
#include "tools/fakecore/TrafficSimulator.h"

#include "tools/fakecore/GoJson.h"

#include <QHostAddress>
#include <QString>

#include <algorithm>
#include <chrono>

namespace tarnwick::fakecore {

namespace {

struct Program {
    const char* name;
    const char* path;
};

// The empty last entry stands for a connection whose program is unknown; process rules never match
// it.
constexpr Program kPrograms[] = {
    {"firefox", "/usr/lib/firefox/firefox"},
    {"chrome", "/opt/google/chrome/chrome"},
    {"curl", "/usr/bin/curl"},
    {"git-remote-https", "/usr/lib/git-core/git-remote-https"},
    {"spotify", "/usr/share/spotify/spotify"},
    {"telegram-desktop", "/usr/bin/telegram-desktop"},
    {"code", "/usr/share/code/code"},
    {"thunderbird", "/usr/lib/thunderbird/thunderbird"},
    {"apt", "/usr/lib/apt/methods/https"},
    {"", ""},
};

// Reserved example names only: simulated traffic never names a real service.
constexpr const char* kHosts[] = {
    "www.example.com",      "api.example.com",      "cdn.example.com",    "mail.example.com",
    "video.example.com",    "img.example.com",      "wiki.example.org",   "news.example.org",
    "docs.example.org",     "packages.example.org", "mirror.example.org", "time.example.org",
    "chat.example.net",     "music.example.net",    "static.example.net", "ocsp.example.net",
    "git.example.net",      "objects.example.net",  "search.example.com", "forum.example.com",
    "registry.example.net", "updates.example.org",  "shop.example.com",   "stream.example.net",
};

bool isIpLiteral(const std::string& text) {
    QHostAddress a;
    return a.setAddress(QString::fromStdString(text));
}

// hostDraw draws below 5 to index this list, so the two must change together. The empty entry
// yields the bare suffix.
const char* const kSuffixPrefixes[] = {"www.", "api.", "cdn.", "static.", ""};
// Marks a rule without a draw. It lies outside the prefix list and must never be used as an index.
constexpr std::uint8_t kNoPrefix = 0xff;

// The random draw a rule's host takes (a prefix for a domain suffix), in rule order; kNoPrefix
// for the others.
std::uint8_t hostDraw(const RuleDef& r, SeededRandom& rng) {
    // Exactly one draw for a suffix rule and none for the others: make counts on this when it
    // skips ahead in the generator.
    if (r.kind == RuleKind::DomainSuffix)
        return static_cast<std::uint8_t>(rng.below(5));
    return kNoPrefix;
}

std::string hostForRule(const RuleDef& r, std::uint8_t draw) {
    if (r.kind == RuleKind::Domain)
        return r.payload;
    if (r.kind == RuleKind::DomainSuffix)
        return kSuffixPrefixes[draw] + r.payload;
    if (r.kind == RuleKind::DomainKeyword)
        return r.payload + ".example.net";
    if (r.kind == RuleKind::GeoSite && r.payload.size() == 2)
        return "www.example." + r.payload;
    return {};
}

// Whether hostForRule gives a host, without building it.
bool hasHost(const RuleDef& r, std::uint8_t draw) {
    if (r.kind == RuleKind::Domain)
        return !r.payload.empty();
    if (r.kind == RuleKind::DomainSuffix)
        return !r.payload.empty() || *kSuffixPrefixes[draw] != '\0';
    if (r.kind == RuleKind::DomainKeyword)
        return true;
    return r.kind == RuleKind::GeoSite && r.payload.size() == 2;
}

bool suffixMatch(const std::string& host, const std::string& suffix) {
    // The dot check keeps matches on label borders: "a.example.org" matches "example.org", but
    // "notexample.org" does not.
    return host == suffix || (host.size() > suffix.size() &&
                              host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                              host[host.size() - suffix.size() - 1] == '.');
}

bool ruleSetMatches(const RuleProviderDef& rp, const std::string& host) {
    for (std::string entry : rp.payload) {
        if (rp.behavior == "Classical") {
            const auto comma = entry.find(',');
            if (comma == std::string::npos)
                continue;
            const std::string kind = entry.substr(0, comma);
            // Takes the text between the first and second comma. In "DOMAIN,a.example.org,x" the
            // commas are at 6 and 20, so the length is 13. Without a second comma the length
            // becomes huge and substr stops at the end of the entry.
            const std::string value = entry.substr(comma + 1, entry.find(',', comma + 1) - comma - 1);
            if ((kind == "DOMAIN" && host == value) || (kind == "DOMAIN-SUFFIX" && suffixMatch(host, value)))
                return true;
            continue;
        }
        if (rp.behavior != "Domain")
            continue;
        // Both prefixes are treated alike: the name itself matches, and so do its subdomains at
        // any depth.
        if (entry.rfind("+.", 0) == 0 || entry.rfind("*.", 0) == 0) {
            if (suffixMatch(host, entry.substr(2)))
                return true;
        } else if (!entry.empty() && entry.front() == '.') {
            // Here the host must be longer than the entry: ".example.org" matches "a.example.org"
            // but not "example.org".
            if (host.size() > entry.size() &&
                host.compare(host.size() - entry.size(), entry.size(), entry) == 0)
                return true;
        } else if (host == entry) {
            return true;
        }
    }
    return false;
}

// Defines what a match is for each rule kind. firstMatching calls it only for network and rule set
// rules and answers the other kinds by lookup, so a change to one of those must be made in both
// places.
bool matches(const RuleDef& r, const CoreState& state, const SimConnection& c, const std::string& process) {
    if (r.kind == RuleKind::Match)
        return true;
    if (r.kind == RuleKind::Domain)
        return c.host == r.payload;
    if (r.kind == RuleKind::DomainSuffix)
        return suffixMatch(c.host, r.payload);
    if (r.kind == RuleKind::DomainKeyword)
        return c.host.find(r.payload) != std::string::npos;
    if (r.kind == RuleKind::GeoSite)
        return r.payload.size() == 2 && suffixMatch(c.host, r.payload);
    if (r.kind == RuleKind::DstPort)
        return r.payload == c.destinationPort;
    if (r.kind == RuleKind::Network)
        return QString::fromStdString(r.payload).compare(QString::fromStdString(c.network),
                                                         Qt::CaseInsensitive) == 0;
    if (r.kind == RuleKind::ProcessName)
        return !process.empty() && r.payload == process;
    if (r.kind == RuleKind::RuleSet) {
        for (const auto& rp : state.profile().ruleProviders) {
            // The first provider with this name decides, even if its answer is no. A name without
            // a provider matches nothing.
            if (rp.name == r.payload)
                return ruleSetMatches(rp, c.host);
        }
    }
    return false;
}

// An address stays as it is, then the first address in the profile's hosts entry wins, and
// otherwise one is derived from seed and name. The same host therefore resolves alike for each
// connection.
std::string resolve(const CoreState& state, std::uint64_t seed, const std::string& host) {
    if (host.empty())
        return {};
    if (isIpLiteral(host))
        return host;
    const auto& hosts = state.profile().hosts;
    if (auto it = hosts.find(host); it != hosts.end() && !it->second.empty())
        return it->second.front();
    return simulatedIpv4(seed, host);
}

} // namespace

const TrafficSimulator::RuleIndex& TrafficSimulator::ruleIndex(const CoreState& state) {
    // The index is rebuilt only when the revision differs, so a rule change must come with a new
    // revision to be seen. The reference returned is to a member that the next rebuild overwrites.
    if (index_.revision == state.revision())
        return index_;
    index_ = RuleIndex();
    index_.revision = state.revision();
    const auto& rules = state.profile().rules;
    for (std::uint32_t i = 0; i < rules.size(); ++i) {
        const RuleDef& r = rules[i];
        if (r.kind == RuleKind::DomainSuffix && r.payload.empty())
            index_.hostsKnown = false; // its host is there or not by its draw
        // Draw 0 serves for any draw, since a suffix with text has a host whatever the prefix. For
        // an empty suffix this does not hold, which is why hostsKnown is cleared above.
        if (hasHost(r, 0)) {
            index_.withHost.push_back(i);
            // Counts the suffix rules before this one, so it must run before the increment below.
            // Rules of kind suffix, domain, suffix give 0, 1, 1 and a total of 2.
            index_.drawsBefore.push_back(static_cast<std::uint32_t>(index_.suffixDraws));
        }
        if (r.kind == RuleKind::DomainSuffix)
            ++index_.suffixDraws;
        switch (r.kind) {
        case RuleKind::Match:
            index_.firstMatch = std::min(index_.firstMatch, i);
            break;
        case RuleKind::Domain:
            // emplace keeps an existing key, so for duplicate payloads the maps hold the earliest
            // rule, the one that wins.
            index_.domain.emplace(r.payload, i);
            break;
        case RuleKind::DomainSuffix:
            index_.suffix.emplace(r.payload, i);
            break;
        case RuleKind::GeoSite:
            if (r.payload.size() == 2)
                index_.geoSite.emplace(r.payload, i);
            break;
        case RuleKind::DstPort:
            index_.dstPort.emplace(r.payload, i);
            break;
        case RuleKind::ProcessName:
            index_.process.emplace(r.payload, i);
            break;
        case RuleKind::DomainKeyword:
            if (index_.keyword.emplace(r.payload, i).second)
                index_.keywordLengths.push_back(r.payload.size());
            break;
        case RuleKind::Network:
        case RuleKind::RuleSet:
            // These cannot be found by a plain key: one ignores case, the other searches a
            // provider's entries. They are kept in rule order for a scan.
            index_.inOrder.push_back(i);
            break;
        case RuleKind::Other:
            break;
        }
    }
    // Ascending order lets firstMatching stop at the first length longer than the host, and
    // dropping repeats saves scanning the host twice for one length.
    std::sort(index_.keywordLengths.begin(), index_.keywordLengths.end());
    index_.keywordLengths.erase(std::unique(index_.keywordLengths.begin(), index_.keywordLengths.end()),
                                index_.keywordLengths.end());
    return index_;
}

// The index of the first rule that `matches`, or UINT32_MAX.
std::uint32_t TrafficSimulator::firstMatching(const CoreState& state, const SimConnection& c,
                                              const std::string& process) {
    const RuleIndex& index = ruleIndex(state);
    const auto& rules = state.profile().rules;
    // Starts from the first catch-all rule and is only ever lowered, so the order of the lookups
    // below does not affect the result.
    std::uint32_t best = index.firstMatch;
    const auto lookup = [&best](const std::unordered_map<std::string, std::uint32_t>& map,
                                const std::string& key) {
        if (const auto it = map.find(key); it != map.end())
            best = std::min(best, it->second);
    };
    lookup(index.domain, c.host);
    lookup(index.dstPort, c.destinationPort);
    if (!process.empty())
        lookup(index.process, process);
    // A suffix matches the host itself or the host's tail after one of its dots.
    for (std::size_t from = 0;;) {
        // For "a.b.de" the tails are "a.b.de", "b.de" and "de"; only the last is short enough to
        // be tried as a two-letter site.
        const std::string tail = c.host.substr(from);
        lookup(index.suffix, tail);
        if (tail.size() == 2)
            lookup(index.geoSite, tail);
        const std::size_t dot = c.host.find('.', from);
        if (dot == std::string::npos)
            break;
        from = dot + 1;
    }
    // The first keyword rule whose keyword the host holds: the least of its pieces' rules.
    for (const std::size_t length : index.keywordLengths) {
        if (length > c.host.size())
            break;
        // An empty keyword is contained in any host, so one lookup at position 0 is enough for it.
        const std::size_t last = length == 0 ? 0 : c.host.size() - length;
        for (std::size_t at = 0; at <= last; ++at)
            lookup(index.keyword, c.host.substr(at, length));
    }
    for (const std::uint32_t i : index.inOrder) {
        // A rule after the best one so far cannot win, so the costlier checks end here.
        if (i >= best)
            break;
        if (matches(rules[i], state, c, process)) {
            best = i;
            break;
        }
    }
    return best;
}

void TrafficSimulator::populate(const CoreState& state, const SimulationSettings& settings) {
    // The settings must be stored before the loop, because make reads the inbound data and the
    // seed from them. Reseeding the generator makes the same seed repeat the same draws.
    settings_ = settings;
    rng_ = SeededRandom(mix64(settings.seed ^ 0xC0FFEEull));
    connections_.clear();
    connections_.reserve(static_cast<std::size_t>(settings.connections));
    uploadTotal_ = downloadTotal_ = lastUp_ = lastDown_ = 0;
    ticks_ = 0;
    // Shared by the make calls of this run and dropped afterwards, so nothing in it is carried
    // over to a later state.
    CoreState::CurrentMembers current;
    for (int i = 0; i < settings.connections; ++i) {
        // Starting ages of 1 to 600 seconds give the table a past; the totals start as the sum of
        // what these connections have already moved.
        connections_.push_back(make(state, rng_, rng_.between(1, 600), current));
        uploadTotal_ += connections_.back().upload;
        downloadTotal_ += connections_.back().download;
    }
}

// The sequence of draws is part of the result: adding, removing or moving one changes this
// connection and those made after it for a given seed.
SimConnection TrafficSimulator::make(const CoreState& state, SeededRandom& rng, std::int64_t ageSeconds,
                                     CoreState::CurrentMembers& current) {
    SimConnection c;
    c.id = rng.uuid();
    const bool udp = rng.chance(10);
    c.network = udp ? "udp" : "tcp";
    const bool plainHttp = !udp && rng.chance(20);
    c.destinationPort = plainHttp ? "80" : "443";
    c.type = udp ? "Socks5" : (plainHttp ? "HTTP" : "HTTPS");
    c.sourcePort = std::to_string(rng.between(49152, 65535));
    c.inboundPort = std::to_string(settings_.inboundPort);
    c.inboundName = settings_.inboundName;
    c.dnsMode = settings_.fakeIp ? "fake-ip" : "normal";
    const Program& program = kPrograms[rng.below(sizeof kPrograms / sizeof kPrograms[0])];
    c.processPath = program.path;
    c.process = program.name;

    // Half the hosts come from the profile's own rules, so that rules see hits.
    const auto& rules = state.profile().rules;
    const RuleIndex& index = ruleIndex(state);
    // The draws are those of building every rule's host in order; only the chosen one is built.
    if (index.hostsKnown) {
        // Skips the draws of all suffix rules at once, while the copy remembers where they began.
        // If the chosen rule has one suffix rule before it, the copy skips one draw and hostDraw
        // takes the second, just as if each rule had been drawn in turn.
        const SeededRandom before = rng;
        rng.skip(index.suffixDraws);
        if (!index.withHost.empty() && rng.chance(50)) {
            const std::size_t pick = rng.below(index.withHost.size());
            const RuleDef& rule = rules[index.withHost[pick]];
            std::uint8_t draw = kNoPrefix;
            if (rule.kind == RuleKind::DomainSuffix) {
                SeededRandom at = before;
                at.skip(index.drawsBefore[pick]);
                draw = hostDraw(rule, at);
            }
            c.host = hostForRule(rule, draw);
        } else
            c.host = kHosts[rng.below(sizeof kHosts / sizeof kHosts[0])];
    } else {
        // Slow path for profiles with an empty suffix rule, where the draw decides whether there
        // is a host at all. Each rule must be drawn before the choice. The list is a member so
        // that its memory is reused.
        std::vector<std::pair<std::uint32_t, std::uint8_t>>& withHost = hostScratch_;
        withHost.clear();
        for (std::size_t i = 0; i < rules.size(); ++i) {
            const std::uint8_t draw = hostDraw(rules[i], rng);
            if (hasHost(rules[i], draw))
                withHost.emplace_back(static_cast<std::uint32_t>(i), draw);
        }
        if (!withHost.empty() && rng.chance(50)) {
            const auto& [at, draw] = withHost[rng.below(withHost.size())];
            c.host = hostForRule(rules[at], draw);
        } else
            c.host = kHosts[rng.below(sizeof kHosts / sizeof kHosts[0])];
    }

    const std::string& mode = state.profile().general.mode;
    // Stays in force for a mode other than global or rule, and when no rule matches. The rule
    // fields are filled only in rule mode.
    std::string target = "DIRECT";
    if (mode == "global") {
        target = "GLOBAL";
    } else if (mode == "rule") {
        // firstMatching returns UINT32_MAX when nothing matches, which this bound turns away.
        if (const std::uint32_t first = firstMatching(state, c, program.name); first < rules.size()) {
            const RuleDef& r = rules[first];
            target = r.target;
            c.rule = r.type;
            c.rulePayload = r.payload;
        }
    }
    c.chains = state.chain(target, rng.next(), &current);
    // The front of the chain is the proxy finally used and the back is where the route started.
    const ProxyEntry* leaf = c.chains.empty() ? nullptr : state.find(c.chains.front());
    // The core drops rejected connections at once; they never show in the table.
    if (!leaf || leaf->type == "Reject" || leaf->type == "RejectDrop" || leaf->type == "Pass" ||
        leaf->type == "Compatible") {
        // Such a connection is shown as a direct one instead. The rule fields are cleared too,
        // since the rule found led to a target that is no longer in the chain.
        c.chains = {"DIRECT"};
        c.rule.clear();
        c.rulePayload.clear();
        leaf = state.find("DIRECT");
    }
    const std::string address = resolve(state, settings_.seed, c.host);
    // A direct connection reaches the host itself, so both addresses agree. Through a proxy the
    // remote end is the proxy's server, and the host's own address is given only for UDP.
    if (leaf && leaf->type == "Direct") {
        c.destinationIP = address;
        c.remoteDestination = address;
    } else if (leaf) {
        c.destinationIP = udp ? address : "";
        c.remoteDestination = resolve(state, settings_.seed, leaf->def.server);
    }

    c.upRate = rng.chance(30) ? 0 : rng.between(100, 20'000);
    c.downRate = rng.chance(20) ? 0 : rng.between(1'000, 500'000);
    // The bytes moved so far follow from rate and age: 200 over 60 seconds gives 12000, plus a
    // random rest of up to 4096. At age 0 only the rest remains.
    c.upload = c.upRate * ageSeconds + rng.between(0, 4096);
    c.download = c.downRate * ageSeconds + rng.between(0, 65536);
    // Based on the real clock, so start times differ between runs even with the same seed.
    const auto started = std::chrono::system_clock::now() - std::chrono::seconds(ageSeconds) -
                         std::chrono::nanoseconds(rng.between(0, 999'999'999));
    // Subtracting nanoseconds can give a finer time type than the clock's own, so it is cast back.
    c.start = rfc3339Nano(std::chrono::time_point_cast<std::chrono::system_clock::duration>(started));
    return c;
}

// Opens connections first and counts transfer last, so new ones already take part in this tick's
// rates. Returns one log line for each connection opened.
std::vector<std::string> TrafficSimulator::tick(const CoreState& state) {
    ++ticks_;
    std::vector<std::string> lines;
    CoreState::CurrentMembers current;
    if (settings_.churnPercent > 0 && !connections_.empty()) {
        // Integer division would give 0 for 5 percent of 10 connections; the minimum of 1 keeps
        // small tables changing too.
        const std::size_t replace = std::max<std::size_t>(
            1, connections_.size() * static_cast<std::size_t>(settings_.churnPercent) / 100);
        for (std::size_t k = 0; k < replace; ++k) {
            // A slot may be drawn more than once in a tick. The totals are not reduced for the
            // connection it held.
            const std::size_t at = rng_.below(connections_.size());
            connections_[at] = make(state, rng_, 0, current);
            lines.push_back(logLine(connections_[at]));
        }
    }
    // Programs keep opening connections: closed ones (one or all) are made up for within a few
    // ticks, so a close-all empties the table only for a moment, as with a real core.
    const auto target = static_cast<std::size_t>(std::max(settings_.connections, 0));
    if (connections_.size() < target) {
        // Opens at most a quarter of the target per tick, but at least one, and never beyond the
        // target. An emptied table with a target of 40 gets 10 per tick and is full again after
        // four.
        const std::size_t open = std::min(target - connections_.size(), std::max<std::size_t>(1, target / 4));
        for (std::size_t k = 0; k < open; ++k) {
            connections_.push_back(make(state, rng_, 0, current));
            lines.push_back(logLine(connections_.back()));
        }
    }
    lastUp_ = lastDown_ = 0;
    for (auto& c : connections_) {
        c.upload += c.upRate;
        c.download += c.downRate;
        lastUp_ += c.upRate;
        lastDown_ += c.downRate;
    }
    uploadTotal_ += lastUp_;
    downloadTotal_ += lastDown_;
    return lines;
}

// An unknown id changes nothing. The totals keep the bytes of the closed connection, and later
// ticks fill the gap.
void TrafficSimulator::close(const std::string& id) {
    connections_.erase(std::remove_if(connections_.begin(), connections_.end(),
                                      [&id](const SimConnection& c) { return c.id == id; }),
                       connections_.end());
}

// The connection is not added to the table or the totals, but it advances the shared generator, so
// a call here changes what later ticks produce.
SimConnection TrafficSimulator::transient(const CoreState& state) {
    CoreState::CurrentMembers current;
    return make(state, rng_, 0, current);
}

std::string TrafficSimulator::logLine(const SimConnection& c) {
    std::string line = c.network == "udp" ? "[UDP] " : "[TCP] ";
    line += "127.0.0.1:" + c.sourcePort + " --> " + c.host + ":" + c.destinationPort;
    if (!c.rule.empty())
        line += " match " + c.rule + "(" + c.rulePayload + ")";
    line += " using ";
    // A longer chain is shown as "Group[Node]", from back and front; the steps between are left
    // out.
    if (c.chains.size() > 1)
        line += c.chains.back() + "[" + c.chains.front() + "]";
    else if (!c.chains.empty())
        line += c.chains.front();
    return line;
}

std::string TrafficSimulator::connectionsJson(std::int64_t memory) const {
    JsonWriter w(connections_.size() * 900 + 128);
    w.beginObject();
    w.field("downloadTotal", downloadTotal_);
    w.field("uploadTotal", uploadTotal_);
    w.key("connections");
    // An empty table is written as null, not as an empty array.
    if (connections_.empty()) {
        w.null();
    } else {
        const std::string uid = std::to_string(settings_.uid);
        w.beginArray();
        for (const auto& c : connections_) {
            w.beginObject();
            w.field("id", c.id);
            w.key("metadata").beginObject();
            w.field("network", c.network);
            w.field("type", c.type);
            w.field("sourceIP", "127.0.0.1");
            w.field("destinationIP", c.destinationIP);
            w.key("sourceGeoIP").null();
            w.key("destinationGeoIP").null();
            w.field("sourceIPASN", "");
            w.field("destinationIPASN", "");
            w.field("sourcePort", c.sourcePort);
            w.field("destinationPort", c.destinationPort);
            w.field("inboundIP", "127.0.0.1");
            w.field("inboundPort", c.inboundPort);
            w.field("inboundName", c.inboundName);
            w.field("inboundUser", "");
            w.field("host", c.host);
            w.field("dnsMode", c.dnsMode);
            // Written raw so that it appears as a number without quotes. It is the same for each
            // row, so the text is made once before the loop.
            w.key("uid").raw(uid);
            w.field("process", c.process);
            w.field("processPath", c.processPath);
            w.field("specialProxy", "");
            w.field("specialRules", "");
            w.field("remoteDestination", c.remoteDestination);
            w.field("dscp", 0);
            w.field("sniffHost", "");
            w.endObject();
            w.field("upload", c.upload);
            w.field("download", c.download);
            w.field("start", c.start);
            w.key("chains").stringArray(c.chains);
            w.field("rule", c.rule);
            w.field("rulePayload", c.rulePayload);
            w.endObject();
        }
        w.endArray();
    }
    w.field("memory", memory);
    w.endObject();
    return w.finish();
}

std::uint64_t TrafficSimulator::memorySample(int index) const {
    if (index == 0)
        return 0;
    constexpr std::uint64_t kBase = 28ull * 1024 * 1024;
    // Adds 600 bytes per connection and a seeded variation below 4 MiB to a base of 28 MiB. With
    // 100 connections the value is at least 29360128 + 60000 = 29420128. The same index and table
    // size give the same sample again.
    return kBase + connections_.size() * 600 +
           seededHash(settings_.seed, "memory", static_cast<std::uint64_t>(index)) % (4ull * 1024 * 1024);
}

} // namespace tarnwick::fakecore
