// One sample's rows: deltas against the previous sample, the four categories, rule keys, remote
// addresses, and connections an earlier run already counted.
#include "menubar/stats/ConnectionSampling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <map>

using namespace tarnwick;
using namespace tarnwick::stats;
using api::ConnectionInfo;
using api::ConnectionMetadata;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using trafficdb::TrafficCategory;

namespace {

// Chains, rule and metadata stay unset. Such a connection is tallied under the proxy DIRECT and
// the rule MATCH, and adds no process, interface or hostname row.
ConnectionInfo connection(const QString& id, qint64 up, qint64 down) {
    ConnectionInfo c;
    c.id = id;
    c.upload = up;
    c.download = down;
    return c;
}

// "category name up/down" for every traffic row, and "key count up/down" for every rule row.
std::vector<std::string> trafficText(const SampleRows& rows) {
    // The rows keep the order of the sample, so a test that uses ElementsAre on this text also
    // checks the order of the categories.
    std::vector<std::string> out;
    for (const auto& r : rows.traffic)
        out.push_back(std::string(trafficdb::rawText(r.category)) + " " + r.name + " " +
                      std::to_string(r.upload) + "/" + std::to_string(r.download));
    return out;
}

std::vector<std::string> ruleText(const SampleRows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows.rules)
        out.push_back(r.ruleKey + " " + std::to_string(r.count) + " " + std::to_string(r.upload) + "/" +
                      std::to_string(r.download));
    return out;
}

class ConnectionSamplingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // C1: a proxied browser connection with everything set.
        c1 = connection("c1", 100, 1000);
        // The first entry is the proxy that the traffic is charged to. "Proxy" after it gets no
        // row of its own.
        c1.chains = QList<QString>{"hk-01", "Proxy"};
        c1.rule = "DomainSuffix";
        c1.rulePayload = "google.com";
        ConnectionMetadata m;
        m.processPath = "/usr/lib/firefox/firefox";
        m.sourceIP = "192.168.1.20";
        m.host = "www.google.com";
        m.destinationIP = "142.250.1.1";
        m.remoteDestination = "203.0.113.7";
        c1.metadata = m;
        // C2: no chains, no rule, no metadata.
        c2 = connection("c2", 50, 0);
    }
    ConnectionInfo c1, c2;
};

TEST_F(ConnectionSamplingTest, FirstSampleCountsWholeCountersInEveryCategory) {
    const SampleRows rows = tallySample({c1, c2}, {}, 1700000000);
    const std::vector<std::string> text = trafficText(rows);
    // The two proxy rows come first but in no fixed order, so they are wildcards here and are
    // compared as a set just below. The other categories have one row each, from c1, and their
    // order is fixed.
    EXPECT_THAT(text, ElementsAre(::testing::_, ::testing::_, "process firefox 100/1000",
                                  "interface 192.168.1.20 100/1000", "hostname www.google.com 100/1000"));
    EXPECT_THAT(std::vector<std::string>(text.begin(), text.begin() + 2),
                UnorderedElementsAre("proxy hk-01 100/1000", "proxy DIRECT 50/0"));
    EXPECT_THAT(ruleText(rows), UnorderedElementsAre("DomainSuffix::google.com 1 100/1000", "MATCH 1 50/0"));
    // c2 contributes no address: it has no metadata and counts as DIRECT.
    EXPECT_THAT(rows.remoteAddresses,
                ElementsAre(std::pair<std::string, std::string>("hk-01", "203.0.113.7")));
    for (const auto& r : rows.traffic)
        EXPECT_EQ(r.timestamp, 1700000000);
    EXPECT_EQ(rows.snapshot.size(), 2);
}

TEST_F(ConnectionSamplingTest, LaterSamplesCountDeltasAndClampEachDirection) {
    const SampleRows first = tallySample({c1, c2}, {}, 10);
    ConnectionInfo c1Later = c1;
    c1Later.upload = 160;   // +60
    c1Later.download = 900; // went down: 0, and the lower value is the new base
    ConnectionInfo c3 = connection("c3", 7, 3);
    c3.metadata = ConnectionMetadata{};
    // An empty host counts as missing, so the hostname row falls back to the destination address,
    // 198.51.100.9.
    c3.metadata->host = "";
    c3.metadata->destinationIP = "198.51.100.9";
    // A rule that is set but empty gives an empty key, whereas an unset rule gives MATCH.
    c3.rule = "";
    c3.rulePayload = "";
    const SampleRows second = tallySample({c1Later, c2, c3}, first.snapshot, 11);
    EXPECT_THAT(trafficText(second),
                UnorderedElementsAre("proxy hk-01 60/0", "proxy DIRECT 7/3", "process firefox 60/0",
                                     "interface 192.168.1.20 60/0", "hostname www.google.com 60/0",
                                     "hostname 198.51.100.9 7/3"));
    // An empty rule stays empty; C2 moved nothing and adds no count.
    EXPECT_THAT(ruleText(second), UnorderedElementsAre("DomainSuffix::google.com 1 60/0", " 1 7/3"));
    // The base follows the counter down. The next reply's 950 then counts as 950 - 900 = 50;
    // measured against the earlier 1000 it would be clamped to 0.
    EXPECT_EQ(second.snapshot.value("c1").download, 900);
    // c2 moved nothing, yet it must stay in the snapshot, or its whole 50 would be counted again
    // in the next sample.
    EXPECT_TRUE(second.snapshot.contains("c2"));

    ConnectionInfo c1Grown = c1Later;
    c1Grown.download = 950;
    const SampleRows third = tallySample({c1Grown}, second.snapshot, 12);
    EXPECT_THAT(ruleText(third), ElementsAre("DomainSuffix::google.com 1 0/50"));
    EXPECT_FALSE(third.snapshot.contains("c2")); // closed connections are forgotten
}

TEST_F(ConnectionSamplingTest, SumsPerNameAndCountsConnectionsPerRule) {
    // The four connections are copies of c1 with 100/1000 each, so a name or rule they share adds
    // up to 400/4000.
    ConnectionInfo a = c1, b = c1;
    a.id = "a";
    b.id = "b";
    b.metadata->processPath = "/opt/firefox/"; // trailing slash ignored
    b.metadata->remoteDestination = "203.0.113.8";
    ConnectionInfo direct = c1;
    direct.id = "d";
    // The copied metadata still holds a remote address, so its absence from the map below comes
    // from the chain and not from missing data.
    direct.chains = QList<QString>{"DIRECT"};
    ConnectionInfo rejected = c1;
    rejected.id = "r";
    rejected.chains = QList<QString>{"REJECT"};
    const SampleRows rows = tallySample({a, b, direct, rejected}, {}, 1);
    EXPECT_THAT(trafficText(rows), ::testing::Contains("process firefox 400/4000"));
    // The count is the number of connections that moved under the key in this sample, here 4.
    EXPECT_THAT(ruleText(rows), ElementsAre("DomainSuffix::google.com 4 400/4000"));
    // The later connection's address wins; DIRECT and REJECT never enter the map.
    EXPECT_THAT(rows.remoteAddresses,
                ElementsAre(std::pair<std::string, std::string>("hk-01", "203.0.113.8")));
}

TEST_F(ConnectionSamplingTest, ConnectionsCountedByAnEarlierRunAreABaseline) {
    ConnectionInfo old = c1, fresh = c2;
    old.start = "2023-11-14T22:13:10.123456789+00:00"; // 1699999990
    fresh.start = "2023-11-14T22:13:30.5Z";            // 1700000010
    ConnectionInfo undated = connection("u", 5, 5);    // no start: counted
    // The last argument is the baseline time. old started 10 seconds before it and is left out,
    // fresh started 10 seconds after it and counts. With undated the row becomes 50 + 5 up and 0 +
    // 5 down.
    const SampleRows rows = tallySample({old, fresh, undated}, {}, 1700000020, 1700000000);
    EXPECT_THAT(trafficText(rows), UnorderedElementsAre("proxy DIRECT 55/5"));
    EXPECT_EQ(rows.snapshot.size(), 3); // the baseline is noted for the next delta
    // The snapshot holds the full counter of the skipped connection, so a later sample charges
    // just its growth.
    EXPECT_EQ(rows.snapshot.value("c1").upload, 100);
}

// A core that sends counters below zero or near the largest count must not wrap a delta or a sum
// into a negative row (found by fuzzing).
TEST(ConnectionSamplingLimitsTest, NegativeAndHugeCountersNeitherWrapNorGoNegative) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    // Two uploads of kMax would overflow when added, so the sum stops at kMax. The download of -7
    // counts as 0, which leaves 5 + 0 = 5.
    const SampleRows first = tallySample({connection("a", kMax, 5), connection("b", kMax, -7)}, {}, 1);
    EXPECT_THAT(trafficText(first), ElementsAre("proxy DIRECT " + std::to_string(kMax) + "/5"));
    EXPECT_THAT(ruleText(first), ElementsAre("MATCH 2 " + std::to_string(kMax) + "/5"));
    // The negative counter is stored as 0. Stored as -7, it would turn the next reading of 1 into
    // a delta of 8.
    EXPECT_EQ(first.snapshot.value("b").download, 0);

    // Both uploads give 0: one fell from kMax to the smallest value, the other stands still.
    // Downloads give 9 - 5 = 4 and 1 - 0 = 1, together 5.
    const SampleRows second =
        tallySample({connection("a", std::numeric_limits<qint64>::min(), 9), connection("b", kMax, 1)},
                    first.snapshot, 2);
    EXPECT_THAT(trafficText(second), ElementsAre("proxy DIRECT 0/5"));
}

TEST(RuleKeyTest, BaseAndPayload) {
    // Unset and empty differ for the rule but not for the payload: an unset rule becomes MATCH and
    // an empty one stays empty, while an empty payload adds no "::" at the end.
    const std::tuple<std::optional<QString>, std::optional<QString>, QString> cases[] = {
        {std::nullopt, std::nullopt, "MATCH"},
        {std::nullopt, "x", "MATCH::x"},
        {"GeoIP", "CN", "GeoIP::CN"},
        {"Match", "", "Match"},
        {"", std::nullopt, ""},
    };
    for (const auto& [rule, payload, key] : cases) {
        ConnectionInfo c;
        c.rule = rule;
        c.rulePayload = payload;
        EXPECT_EQ(ruleKey(c), key);
    }
}

TEST(CoreTimeTest, ReadsTheCoresTimeTexts) {
    EXPECT_EQ(parseCoreTime("2023-11-14T22:13:20Z"), 1700000000);
    // 06:13:20 at +08:00 is 22:13:20 UTC on the day before. The fraction is cut off, not rounded
    // up, although it is close to a full second.
    EXPECT_EQ(parseCoreTime("2023-11-15T06:13:20.987654321+08:00"), 1700000000);
    // The year 1 lies far before the epoch. The test asks just for a value, so that a negative
    // time is not mistaken for a failed parse.
    EXPECT_EQ(parseCoreTime("0001-01-01T00:00:00Z").has_value(), true);
    EXPECT_FALSE(parseCoreTime("yesterday"));
    EXPECT_FALSE(parseCoreTime(""));
}

} // namespace
