// The sampler's running tally against tallySample over the same replies: the same rows in every
// sample, whatever the replies do between them.
#include "menubar/stats/ConnectionTally.h"
#include "common/json/JsonDecodeError.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace tarnwick;
using namespace tarnwick::stats;

namespace {

// The defaults let a test state an id and counters and still get a complete connection. The start
// lies after the baseline used below, so connections with the default start count from their first
// sample.
struct Conn {
    QString id;
    qint64 up = 0;
    qint64 down = 0;
    QString leaf = QStringLiteral("hk-01");
    QString host = QStringLiteral("www.example.com");
    QString start = QStringLiteral("2025-02-21T13:06:54.123456789+08:00");
};

QByteArray reply(const QList<Conn>& connections) {
    QStringList items;
    for (const Conn& c : connections)
        items << QStringLiteral(
                     R"({"id":"%1","metadata":{"network":"tcp","sourceIP":"192.168.1.20",)"
                     R"("host":"%2","processPath":"/usr/bin/curl","remoteDestination":"203.0.113.%3"},)"
                     R"("upload":%4,"download":%5,"start":"%6","chains":["%7","Proxy"],)"
                     R"("rule":"DomainSuffix","rulePayload":"%2"})")
                     .arg(c.id, c.host)
                     .arg(c.leaf.size())
                     .arg(c.up)
                     .arg(c.down)
                     .arg(c.start, c.leaf);
    return QStringLiteral(R"({"downloadTotal":1,"uploadTotal":2,"connections":[%1]})")
        .arg(items.join(','))
        .toUtf8();
}

// The two tallies may produce their rows in different orders, so the texts are sorted before they
// are compared. The timestamp is part of the text and is compared as well.
std::vector<std::string> sortedText(const SampleRows& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows.traffic)
        out.push_back(std::to_string(r.timestamp) + " " + std::string(trafficdb::rawText(r.category)) + " " +
                      r.name + " " + std::to_string(r.upload) + "/" + std::to_string(r.download));
    for (const auto& r : rows.rules)
        out.push_back(std::to_string(r.timestamp) + " rule " + r.ruleKey + " " + std::to_string(r.count) +
                      " " + std::to_string(r.upload) + "/" + std::to_string(r.download));
    std::sort(out.begin(), out.end());
    return out;
}

// Both ways over the same replies, sample by sample, as the sampler runs them: a reply that is
// refused or has no list is no sample, and the one before stays the reference.
class BothTallies {
public:
    explicit BothTallies(std::optional<std::int64_t> baseline = std::nullopt)
        : baseline_(baseline) {}

    // Each reply goes through three ways: the whole decoder with tallySample, a running tally, and
    // a second running tally that writes into used rows. The fatal checks in here end just this
    // method, so a caller that loops has to look at HasFatalFailure itself.
    void sample(const QByteArray& body) {
        // Time moves on for a refused reply too, so the next accepted sample carries a later
        // timestamp, as it would after a real gap.
        ++timestamp_;
        std::optional<api::ConnectionsResponse> whole;
        try {
            whole = api::ConnectionsResponse::fromJson(body);
        } catch (const json::JsonDecodeError&) {
        }
        std::optional<SampleRows> running;
        std::optional<SampleRows> overSpent; // made in the rows of its sample before
        bool refused = false;
        try {
            running = tally.sample(body, timestamp_, baseline_);
        } catch (const json::JsonDecodeError&) {
            refused = true;
        }
        try {
            overSpent = reusing.sample(body, timestamp_, baseline_, nullptr, &spent_);
        } catch (const json::JsonDecodeError&) {
            // If this tally refuses a reply, the first one must have refused it as well. The
            // opposite case shows up below, where overSpent must be empty for a refused reply.
            EXPECT_TRUE(refused);
        }
        // The running tally must refuse exactly the replies that the whole decoder refuses.
        ASSERT_EQ(refused, !whole.has_value());
        // Returning here leaves last_, spent_ and baseline_ untouched, so the next good reply is
        // measured against the last good one.
        if (!whole || !whole->connections) {
            EXPECT_FALSE(running.has_value());
            EXPECT_FALSE(overSpent.has_value());
            return;
        }
        ASSERT_TRUE(running.has_value());
        ASSERT_TRUE(overSpent.has_value());
        const SampleRows expected = tallySample(*whole->connections, last_, timestamp_, baseline_);
        EXPECT_EQ(sortedText(*running), sortedText(expected));
        EXPECT_EQ(running->remoteAddresses, expected.remoteAddresses);
        EXPECT_EQ(sortedText(*overSpent), sortedText(expected));
        // The rows handed over were marked with id 7. An id that survived would make a new row
        // look like one that is already stored.
        for (const TrafficRecord& r : overSpent->traffic)
            EXPECT_FALSE(r.id.has_value()) << r.name;
        for (const RuleMatchRecord& r : overSpent->rules)
            EXPECT_FALSE(r.id.has_value()) << r.ruleKey;
        // The next sample gets these rows with a written row's id and one row more than it needs.
        spent_ = std::move(*overSpent);
        for (TrafficRecord& r : spent_.traffic)
            r.id = 7;
        // These surplus rows must disappear. If the tally merely overwrote the rows it needs,
        // "stale" would turn up in the next comparison.
        spent_.traffic.push_back(TrafficRecord{8, 1, trafficdb::TrafficCategory::proxy, "stale", 1, 1});
        spent_.rules.push_back(RuleMatchRecord{9, 1, "stale", 1, 1, 1});
        last_ = expected.snapshot;
        // The baseline applies to the first accepted sample. From then on last_ knows the older
        // connections, and their growth is counted.
        baseline_.reset();
    }

    ConnectionTally tally;
    ConnectionTally reusing;

private:
    SampleRows spent_;
    std::optional<std::int64_t> baseline_;
    SnapshotMap last_;
    std::int64_t timestamp_ = 1'700'000'000;
};

} // namespace

TEST(ConnectionTallyTest, GivesTheWholeReplyTallysRowsSampleBySample) {
    const Conn a{"a", 100, 1000};
    const Conn b{"b", 5, 50, "jp-01", "github.com"};
    const Conn direct{"d", 7, 70, "DIRECT", "apple.com"};
    // This start is 800 seconds before the baseline of 1700000000, so the counters 40/400 are
    // noted but not charged in the first step.
    const Conn old{"old", 40, 400, "us-01", "old.example.com", "2023-11-14T22:00:00Z"};
    struct Step {
        const char* name;
        QByteArray body;
    };
    // The steps build on each other and their order matters. Upload of a goes 100, 150, 120: the
    // deltas are 50 and then 0, with 120 as the new base. The refused reply's 999 must leave no
    // trace, so the later 130 counts as 10.
    const Step steps[] = {
        {"first: whole counters, the connection from before the baseline left out",
         reply({a, b, direct, old})},
        {"deltas; one stands still", reply({{"a", 150, 1500}, b, {"d", 9, 90, "DIRECT", "apple.com"}, old})},
        {"a counter goes back, the other grows", reply({{"a", 120, 1600},
                                                        b,
                                                        {"d", 9, 90, "DIRECT", "apple.com"},
                                                        {"old", 41, 400, "us-01", "old.example.com"}})},
        {"refused", reply({{"a", 999, 9999}}) + "x"},
        {"no list", R"({"connections":null})"},
        {"a changes its chain, b closes, a new one",
         reply({{"a", 130, 1700, "sg-01"}, {"n", 3, 30, "hk-01", "n.example.com"}})},
        {"an id twice, the second changed",
         reply({{"a", 140, 1800, "sg-01"}, {"a", 150, 1900, "jp-01"}, {"n", 3, 30}})},
        {"a new id twice", reply({{"a", 150, 1900, "jp-01"}, {"m", 1, 1}, {"m", 2, 2}})},
        {"b again after it closed: counted whole", reply({{"a", 150, 1900, "jp-01"}, b})},
        {"counters missing and negative",
         R"({"connections":[{"id":"a","chains":["jp-01"]},{"id":"b","upload":-5,"download":9}]})"},
        {"nothing open", R"({"connections":[]})"},
        {"a back", reply({a})},
    };
    // The baseline is also the time just before the first sample, since sample() raises its
    // timestamp before using it.
    BothTallies both(1'700'000'000);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        both.sample(step.body);
    }
}

// Names of closed connections go once they are most of the table, and the rows stay the same.
TEST(ConnectionTallyTest, NamesOfClosedConnectionsAreDropped) {
    BothTallies both;
    const Conn steady{"steady", 0, 0, "hk-01", "steady.example.com"};
    for (int round = 0; round < 120; ++round) {
        QList<Conn> open{steady};
        // At this point the list holds just the steady connection. Its upload grows by one a
        // round, so a name that stays in use has to survive each clean-up with correct deltas.
        open.last().up = round;
        for (int i = 0; i < 50; ++i) {
            // Numbers do not repeat between rounds, so each round brings 50 new ids, leaf names
            // and hosts, and the previous round's 50 connections close.
            const QString n = QString::number(round * 50 + i);
            open.append(Conn{QStringLiteral("c") + n, 10, 20, QStringLiteral("leaf-") + n,
                             n + QStringLiteral(".example.com")});
        }
        both.sample(reply(open));
        // A fatal failure inside sample() returns just from sample(), so without this check the
        // loop would repeat the same failure for up to 120 rounds.
        if (HasFatalFailure())
            return;
    }
    // 120 rounds of 50 new connections name about 18,000 things; only the last round's stay.
    EXPECT_LT(both.tally.nameCount(), 5000u);
}

// A proxy seen again at the address noted as stored is left out of the sample's addresses; a new
// address, or one never noted, is still given. Noted addresses outlive the dropping of names.
TEST(ConnectionTallyTest, AProxySeenAtItsStoredAddressIsLeftOut) {
    ConnectionTally tally;
    std::int64_t ts = 0;
    // The optional pair rewrites the finished JSON text, because reply() derives the address from
    // the leaf name and offers no other way to move a proxy to a new address.
    const auto addressesOf = [&](const QList<Conn>& open, const char* from = nullptr,
                                 const char* to = nullptr) {
        QByteArray body = reply(open);
        if (from)
            body.replace(from, to);
        // The result can be dereferenced because reply() writes a connection list even when it is
        // empty.
        return tally.sample(body, ++ts)->remoteAddresses;
    };
    const RemoteAddressMap first =
        addressesOf({Conn{"a", 1, 1, "hk-01"}, Conn{"b", 1, 1, "jp-001"}, Conn{"idle", 0, 0, "us-0001"}});
    // us-0001 is missing because its connection has zero counters: a connection that moved nothing
    // reports no address.
    ASSERT_EQ(first, RemoteAddressMap({{"hk-01", "203.0.113.5"}, {"jp-001", "203.0.113.6"}}));
    tally.noteStoredAddresses({{"hk-01", "203.0.113.5"}});
    // Both proxies moved again, but hk-01 is at its noted address and is left out. jp-001 was not
    // noted, so it is given once more.
    EXPECT_EQ(addressesOf({Conn{"a", 2, 2, "hk-01"}, Conn{"b", 2, 2, "jp-001"}}),
              RemoteAddressMap({{"jp-001", "203.0.113.6"}}));
    EXPECT_EQ(addressesOf({Conn{"a", 3, 3, "hk-01"}}, "203.0.113.5", "203.0.113.50"),
              RemoteAddressMap({{"hk-01", "203.0.113.50"}}));
    // The second pair names a proxy that appears in no reply, so noting has to cope with names the
    // tally has not met.
    tally.noteStoredAddresses({{"hk-01", "203.0.113.50"}, {"never-seen", "192.0.2.1"}});

    // Thousands of names of closed connections go; hk-01 keeps its noted address.
    for (int round = 0; round < 120; ++round) {
        // The upload grows in each round, so hk-01 has traffic each time and would be reported if
        // its noted address were lost. The filler connections have zero counters and report
        // nothing.
        QList<Conn> open{Conn{"a", 4 + round, 4, "hk-01"}};
        for (int i = 0; i < 50; ++i) {
            const QString n = QString::number(round * 50 + i);
            open.append(Conn{QStringLiteral("c") + n, 0, 0, QStringLiteral("leaf-") + n,
                             n + QStringLiteral(".example.com")});
        }
        // The closing quote in the search text limits the replacement to the complete address
        // 203.0.113.5.
        EXPECT_TRUE(addressesOf(open, "203.0.113.5\"", "203.0.113.50\"").empty());
    }
    EXPECT_LT(tally.nameCount(), 5000u);
    EXPECT_TRUE(addressesOf({Conn{"a", 500, 5, "hk-01"}}, "203.0.113.5\"", "203.0.113.50\"").empty());
    EXPECT_EQ(addressesOf({Conn{"a", 501, 5, "hk-01"}}), RemoteAddressMap({{"hk-01", "203.0.113.5"}}));
}
