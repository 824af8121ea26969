#include "tools/fakecore/TrafficSimulator.h"
#include "tools/fakecore/CoreState.h"
#include "tools/fakecore/ProfileReader.h"

#include <gtest/gtest.h>

#include <set>

using namespace tarnwick::fakecore;

namespace {

bool endsWithLabel(const std::string& host, const std::string& suffix) {
    return host == suffix || (host.size() > suffix.size() && host.ends_with(suffix) &&
                              host[host.size() - suffix.size() - 1] == '.');
}

// The rule a connection must name: the first one, in profile order, that matches it.
const RuleDef* firstMatching(const Profile& profile, const SimConnection& c) {
    for (const RuleDef& r : profile.rules) {
        const bool hit = (r.kind == RuleKind::Match) || (r.kind == RuleKind::Domain && c.host == r.payload) ||
                         (r.kind == RuleKind::DomainSuffix && endsWithLabel(c.host, r.payload)) ||
                         (r.kind == RuleKind::DomainKeyword && c.host.find(r.payload) != std::string::npos) ||
                         (r.kind == RuleKind::DstPort && c.destinationPort == r.payload) ||
                         (r.kind == RuleKind::ProcessName && !c.process.empty() && c.process == r.payload);
        if (hit)
            return &r;
    }
    return nullptr;
}

} // namespace

// Rules of every kind the simulation looks up, overlapping so that a later rule of another kind
// also matches: each connection still names the first one, and its proxy comes from that rule.
TEST(FakeCoreTraffic, ConnectionsNameTheFirstRuleThatMatches) {
    std::string profile = "proxies:\n  - {name: hk, type: ss, server: 1.2.3.4, port: 443}\n"
                          "proxy-groups:\n  - {name: P, type: select, proxies: [hk]}\nrules:\n";
    for (int i = 0; i < 300; ++i) {
        const std::string n = std::to_string(i);
        const char* target = i % 2 ? "P" : "DIRECT";
        switch (i % 6) {
        case 0:
            profile += "  - DOMAIN-SUFFIX,site" + n + ".example.com," + target + "\n";
            break;
        case 1:
            profile += "  - DOMAIN,www.site" + std::to_string(i - 1) + ".example.com," + target + "\n";
            break;
        case 2:
            profile += "  - DOMAIN-KEYWORD,site" + std::to_string(i / 7) + "," + target + "\n";
            break;
        case 3:
            profile += "  - DOMAIN-SUFFIX,example.org," + std::string(target) + "\n";
            break;
        case 4:
            profile += "  - PROCESS-NAME,curl," + std::string(target) + "\n";
            break;
        default:
            profile += "  - DST-PORT,80," + std::string(target) + "\n";
        }
    }
    // A keyword longer than every host, and one that only the hosts no rule above took hold.
    profile += "  - DOMAIN-KEYWORD,a-keyword-longer-than-any-host-in-this-table.example.com,P\n"
               "  - DOMAIN-KEYWORD,e.c,DIRECT\n  - MATCH,P\n";
    CoreState state(7);
    state.apply(readProfile(profile, {"/w"}).profile);
    TrafficSimulator traffic;
    SimulationSettings settings;
    settings.seed = 7;
    settings.connections = 400;
    settings.churnPercent = 25;
    traffic.populate(state, settings);
    for (int tick = 0; tick < 3; ++tick)
        traffic.tick(state);
    int fromRules = 0;
    for (const SimConnection& c : traffic.connections()) {
        SCOPED_TRACE(c.host + ":" + c.destinationPort + " " + c.process);
        const RuleDef* expected = firstMatching(state.profile(), c);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(c.rule, expected->type);
        EXPECT_EQ(c.rulePayload, expected->payload);
        if (expected->kind != RuleKind::Match)
            ++fromRules;
    }
    // Half the hosts come from the rules, so most kinds above are met.
    EXPECT_GT(fromRules, 100);
}

// A group's current member is read once for each batch of new connections: connections opened
// after the user picked another node go through that node.
TEST(FakeCoreTraffic, NewConnectionsFollowTheGroupsCurrentMember) {
    CoreState state(5);
    state.apply(readProfile("proxies:\n  - {name: hk, type: ss, server: 1.2.3.4, port: 443}\n"
                            "  - {name: jp, type: ss, server: 5.6.7.8, port: 443}\n"
                            "proxy-groups:\n  - {name: P, type: select, proxies: [hk, jp]}\n"
                            "  - {name: A, type: url-test, proxies: [jp, hk]}\n"
                            "rules:\n  - DST-PORT,80,A\n  - MATCH,P\n",
                            {"/w"})
                    .profile);
    TrafficSimulator traffic;
    SimulationSettings settings;
    settings.seed = 5;
    settings.connections = 40;
    traffic.populate(state, settings);
    const auto leaves = [&](const char* group) {
        std::set<std::string> seen;
        for (const SimConnection& c : traffic.connections()) {
            if (!c.chains.empty() && c.chains.back() == group)
                seen.insert(c.chains.front());
        }
        return seen;
    };
    EXPECT_EQ(leaves("P"), std::set<std::string>{"hk"});
    EXPECT_EQ(leaves("A"), std::set<std::string>{*state.now(*state.find("A"))});

    ASSERT_EQ(state.select("P", "jp"), CoreState::SelectResult::Ok);
    ASSERT_EQ(state.select("A", "hk"), CoreState::SelectResult::Ok);
    traffic.closeAll();
    for (int tick = 0; tick < 4; ++tick)
        traffic.tick(state);
    ASSERT_EQ(traffic.connections().size(), 40u);
    EXPECT_EQ(leaves("P"), std::set<std::string>{"jp"});
    EXPECT_EQ(leaves("A"), std::set<std::string>{"hk"});
}

// Programs keep opening connections: after a close-all (or single closes) new ones come, a few
// per tick, up to the configured number, each with a log line, and the traffic moves again.
TEST(FakeCoreTraffic, ClosedConnectionsAreMadeUpForByNewOnes) {
    CoreState state(3);
    state.apply(readProfile("proxies: []\nrules:\n  - MATCH,DIRECT\n", {"/w"}).profile);
    TrafficSimulator traffic;
    SimulationSettings settings;
    settings.seed = 3;
    settings.connections = 12;
    traffic.populate(state, settings);
    std::set<std::string> closed;
    for (const SimConnection& c : traffic.connections())
        closed.insert(c.id);

    traffic.closeAll();
    ASSERT_TRUE(traffic.connections().empty());
    std::size_t previous = 0;
    for (int tick = 0; tick < 4; ++tick) {
        const std::vector<std::string> lines = traffic.tick(state);
        const std::size_t now = traffic.connections().size();
        EXPECT_EQ(now - previous, 3u) << "a quarter of the configured number per tick";
        EXPECT_EQ(lines.size(), now - previous);
        for (const std::string& line : lines)
            EXPECT_TRUE(line.starts_with("[TCP] ") || line.starts_with("[UDP] ")) << line;
        previous = now;
    }
    EXPECT_EQ(traffic.connections().size(), 12u);
    for (const SimConnection& c : traffic.connections())
        EXPECT_FALSE(closed.contains(c.id)) << "new connections, not the closed ones back";
    EXPECT_GT(traffic.downRate(), 0);

    // Full again: no more are opened, and a single close is made up for on the next tick.
    EXPECT_TRUE(traffic.tick(state).empty());
    EXPECT_EQ(traffic.connections().size(), 12u);
    traffic.close(traffic.connections().front().id);
    EXPECT_EQ(traffic.tick(state).size(), 1u);
    EXPECT_EQ(traffic.connections().size(), 12u);

    // None configured: none opened.
    settings.connections = 0;
    traffic.populate(state, settings);
    EXPECT_TRUE(traffic.tick(state).empty());
    EXPECT_TRUE(traffic.connections().empty());
}
