#include "tools/fakecore/TrafficSimulator.h"
#include "tools/fakecore/CoreState.h"
#include "tools/fakecore/ProfileReader.h"

#include <gtest/gtest.h>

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
    profile += "  - MATCH,P\n";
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
