/*
 * Checks the state behind the fake core: group membership, selection, delay results and chains.
 * Each test reads a YAML profile with readProfile and applies it to a CoreState, then changes the
 * state through select, unpin and recordDelay. What a group currently points to is derived from
 * its members, its pin and the recorded delays, so the order of those calls decides the results.
 */
#include "tools/fakecore/CoreState.h"
#include "tools/fakecore/ProfileReader.h"

#include <gtest/gtest.h>

using namespace tarnwick::fakecore;

namespace {

// Proxy contains the group Auto, which gives chains of more than one step, and the filter of Empty
// matches nothing, so that group ends up without members of its own.
const char* const kProfile = R"(
proxies:
  - {name: hk, type: ss, server: 1.2.3.4, port: 443}
  - {name: jp, type: ss, server: 5.6.7.8, port: 443}
  - {name: us, type: ss, server: 9.9.9.9, port: 443}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Auto, hk, jp]}
  - {name: Auto, type: url-test, proxies: [hk, jp, us]}
  - {name: Safe, type: fallback, proxies: [jp, us]}
  - {name: Empty, type: select, use: [p], filter: nothing-matches}
proxy-providers:
  p: {type: inline, payload: [{name: p1, type: ss, server: 1.1.1.1, port: 1}]}
)";

class FakeCoreState : public ::testing::Test {
protected:
    void SetUp() override { state.apply(readProfile(kProfile, {"/w"}).profile); }
    std::string now(const std::string& group) { return state.now(*state.find(group)).value_or("<none>"); }

    CoreState state{1};
};

} // namespace

TEST_F(FakeCoreState, GlobalListsBuiltinsProxiesThenGroupsAndShowsDirect) {
    const ProxyEntry* global = state.find("GLOBAL");
    ASSERT_NE(global, nullptr);
    EXPECT_EQ(global->type, "Selector");
    EXPECT_EQ(global->all, (std::vector<std::string>{"DIRECT", "REJECT", "hk", "jp", "us", "Proxy", "Auto",
                                                     "Safe", "Empty"}));
    EXPECT_EQ(now("GLOBAL"), "DIRECT");
    EXPECT_EQ(state.groupNames().back(), "GLOBAL");
    EXPECT_TRUE(state.find("p1")); // provider proxies are listed, not GLOBAL members
    // A group left without members gets COMPATIBLE as its only one, so its list is not empty.
    EXPECT_EQ(state.find("Empty")->all, (std::vector<std::string>{"COMPATIBLE"}));
}

TEST_F(FakeCoreState, SelectionsAndPinsSurviveAReload) {
    EXPECT_EQ(state.select("Proxy", "jp"), CoreState::SelectResult::Ok);
    // Selecting in an automatic group pins the member, which is then visible in "fixed".
    EXPECT_EQ(state.select("Auto", "us"), CoreState::SelectResult::Ok);
    EXPECT_EQ(state.select("hk", "jp"), CoreState::SelectResult::NotSelectable);
    // "us" exists but is reachable only through Auto; membership counts for direct members alone.
    EXPECT_EQ(state.select("Proxy", "us"), CoreState::SelectResult::NotMember);
    const std::string oldId = state.find("hk")->id;

    state.apply(readProfile(kProfile, {"/w"}).profile);
    EXPECT_EQ(now("Proxy"), "jp");
    EXPECT_EQ(state.find("Auto")->fixed, "us");
    EXPECT_NE(state.find("hk")->id, oldId); // ids change on every load

    EXPECT_TRUE(state.unpin("Auto"));
    // Only a group that can be pinned reports success; a plain select group returns false.
    EXPECT_FALSE(state.unpin("Proxy"));
    EXPECT_EQ(state.find("Auto")->fixed, "");
}

TEST_F(FakeCoreState, AutomaticGroupsFollowDelayResults) {
    const std::string url = kDefaultTestUrl;
    EXPECT_EQ(now("Auto"), "hk"); // nothing tested yet: the first member
    state.recordDelay("hk", url, 300, true, "t");
    state.recordDelay("jp", url, 80, true, "t");
    state.recordDelay("us", url, 0, false, "t");
    // Auto takes the lowest delay among the living members, 80 for jp against 300 for hk. The 0 of
    // us belongs to a failed test and does not count as fastest.
    EXPECT_EQ(now("Auto"), "jp");
    // Safe takes the first living member in its own order, whatever the delays are.
    EXPECT_EQ(now("Safe"), "jp");
    state.recordDelay("jp", url, 0, false, "t");
    EXPECT_EQ(now("Safe"), "jp"); // no member alive: the first one
    EXPECT_EQ(now("Auto"), "hk");

    // A pin holds while its member is alive.
    state.recordDelay("us", url, 50, true, "t");
    // With us at 50 and hk at 300, Auto would move to us by itself, so staying on hk shows that
    // the pin is what holds it.
    ASSERT_EQ(state.select("Auto", "hk"), CoreState::SelectResult::Ok);
    EXPECT_EQ(now("Auto"), "hk");
}

TEST_F(FakeCoreState, HistoryKeepsTheLastTenResults) {
    for (int i = 1; i <= 12; ++i)
        state.recordDelay("hk", "https://x.example/", i, true, "t" + std::to_string(i));
    const ProxyEntry* hk = state.find("hk");
    ASSERT_EQ(hk->stats.history.size(), 10u);
    // Twelve results go in and ten are kept, so delays 1 and 2 drop out and 3 is the oldest.
    EXPECT_EQ(hk->stats.history.front().delay, 3);
    // Results are also kept per test address, with the newest at the back.
    EXPECT_EQ(hk->extra.at("https://x.example/").history.back().time, "t12");
}

TEST_F(FakeCoreState, ChainsRunFromLeafToOuterGroup) {
    // Proxy points to Auto and Auto to hk; the chain lists these steps in reverse, leaf first.
    EXPECT_EQ(state.chain("Proxy"), (std::vector<std::string>{"hk", "Auto", "Proxy"}));
    ASSERT_EQ(state.select("Proxy", "jp"), CoreState::SelectResult::Ok);
    EXPECT_EQ(state.chain("Proxy"), (std::vector<std::string>{"jp", "Proxy"}));
    EXPECT_EQ(state.chain("DIRECT"), (std::vector<std::string>{"DIRECT"}));
    EXPECT_EQ(state.leaf("Proxy")->name, "jp");
}

// Members named first keep their place; what include-all and the providers add after them is
// filtered per group ("`" separates alternatives) and never listed twice.
TEST(FakeCoreStateMembers, IncludedProxiesAreFilteredAndListedOnce) {
    const char* const profile = R"(
proxies:
  - {name: hk-1, type: ss, server: 1.2.3.4, port: 443}
  - {name: jp-1, type: vmess, server: 5.6.7.8, port: 443, uuid: x}
  - {name: hk-2 expired, type: ss, server: 1.2.3.5, port: 443}
  - {name: us-1, type: trojan, server: 9.9.9.9, port: 443}
  - {name: jp-2, type: ss, server: 5.6.7.9, port: 443}
proxy-providers:
  p: {type: inline, payload: [{name: hk-p, type: ss, server: 1.1.1.1, port: 1},
                              {name: jp-p, type: vmess, server: 1.1.1.2, port: 1, uuid: x}]}
proxy-groups:
  - {name: Asia, type: select, proxies: [jp-2, DIRECT, jp-2], include-all: true,
     filter: "^hk`^jp", exclude-filter: expired, exclude-type: vmess|trojan}
  - {name: All, type: select, proxies: [us-1], include-all-proxies: true}
)";
    CoreState state(1);
    state.apply(readProfile(profile, {"/w"}).profile);
    // DIRECT does not match the filter but stays, because it was named directly, and the repeated
    // jp-2 is dropped. Of the rest, jp-1 and jp-p fall to the type exclusion, "hk-2 expired" to
    // the name exclusion, and us-1 matches neither alternative.
    EXPECT_EQ(state.find("Asia")->all, (std::vector<std::string>{"jp-2", "DIRECT", "hk-1", "hk-p"}));
    // include-all-proxies adds the profile's own proxies but not those of the provider, and us-1
    // keeps its first place without being repeated.
    EXPECT_EQ(state.find("All")->all,
              (std::vector<std::string>{"us-1", "hk-1", "jp-1", "hk-2 expired", "jp-2"}));
}
