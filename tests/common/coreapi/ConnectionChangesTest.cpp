// Reading "/connections" replies against the previous one: what it decodes again, what it keeps,
// and that every reply reads as the whole-reply decoder reads it.
#include "common/coreapi/ConnectionChanges.h"
#include "common/json/JsonDecodeError.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace tarnwick;
using api::ConnectionChangeReader;
using api::ConnectionChanges;
using api::ConnectionInfo;
using api::ConnectionsResponse;

namespace {

QByteArray connection(const char* id, qint64 up, qint64 down, const char* leaf = "hk-01",
                      const char* host = "www.example.com") {
    return QStringLiteral(
               R"({"id":"%1","metadata":{"network":"tcp","type":"HTTPS","sourceIP":"127.0.0.1",)"
               R"("destinationIP":"","sourceGeoIP":null,"sourcePort":"51234","destinationPort":"443",)"
               R"("host":"%2","dnsMode":"normal","uid":0,"processPath":"/usr/bin/curl",)"
               R"("remoteDestination":"203.0.113.5"},"upload":%3,"download":%4,)"
               R"("start":"2025-02-21T13:06:54.123456789+08:00","chains":["%5","Proxy"],)"
               R"("rule":"DomainSuffix","rulePayload":"example.com"})")
        .arg(QString::fromLatin1(id), QString::fromLatin1(host))
        .arg(up)
        .arg(down)
        .arg(QString::fromLatin1(leaf))
        .toUtf8();
}

QByteArray reply(const QList<QByteArray>& connections, const char* around = "") {
    return QByteArray(R"({"downloadTotal":900,"uploadTotal":40,)") + around + R"("connections":[)" +
           connections.join(',') + R"(],"memory":0})";
}

// The caller's side: the whole records rebuilt from each read's changes, by slot.
struct Follower {
    ConnectionChangeReader reader;
    std::map<std::uint32_t, ConnectionInfo> bySlot;

    QList<ConnectionInfo> read(const QByteArray& body, ConnectionChanges* out = nullptr) {
        ConnectionChanges changes = reader.read(body);
        QList<ConnectionInfo> list;
        for (const ConnectionChanges::Seen& seen : changes.connections) {
            if (seen.decoded >= 0) {
                bySlot[seen.slot] = changes.decoded[seen.decoded];
            } else {
                EXPECT_TRUE(bySlot.count(seen.slot)); // known, or a new id met earlier in this reply
            }
            ConnectionInfo info = bySlot[seen.slot];
            info.upload = seen.upload;
            info.download = seen.download;
            list.append(info);
        }
        if (out)
            *out = std::move(changes);
        return list;
    }
};

QString failurePath(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const json::JsonDecodeError& error) {
        return error.path();
    }
    return QStringLiteral("(none)");
}

} // namespace

TEST(ConnectionChangesTest, OnlyNewAndChangedConnectionsAreDecodedAgain) {
    Follower f;
    ConnectionChanges first;
    f.read(reply({connection("a", 1, 10), connection("b", 2, 20), connection("c", 3, 30)}), &first);
    ASSERT_TRUE(first.listed);
    ASSERT_EQ(first.connections.size(), 3u);
    EXPECT_EQ(first.decoded.size(), 3u);
    for (const auto& seen : first.connections)
        EXPECT_FALSE(seen.known);
    EXPECT_EQ(first.downloadTotal, 900);

    // Counters moved for two (one of them grows a digit in each), one stands still: nothing is
    // decoded, every slot stays.
    ConnectionChanges second;
    const QByteArray counting =
        reply({connection("a", 10, 100), connection("b", 2, 20), connection("c", 9, 99)});
    EXPECT_EQ(f.read(counting, &second), *ConnectionsResponse::fromJson(counting).connections);
    EXPECT_TRUE(second.decoded.empty());
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(second.connections[i].known);
        EXPECT_EQ(second.connections[i].slot, first.connections[i].slot);
    }
    EXPECT_EQ(second.connections[2].upload, 9);
    EXPECT_EQ(second.connections[2].download, 99);

    // "b" closes, "a" changes its chain, "d" opens.
    ConnectionChanges third;
    const QByteArray changed =
        reply({connection("a", 6, 60, "jp-01"), connection("c", 9, 99), connection("d", 1, 1)});
    EXPECT_EQ(f.read(changed, &third), *ConnectionsResponse::fromJson(changed).connections);
    ASSERT_EQ(third.decoded.size(), 2u);
    EXPECT_EQ(third.decoded[0].chains, QList<QString>({"jp-01", "Proxy"}));
    EXPECT_TRUE(third.connections[0].known);
    EXPECT_EQ(third.connections[0].decoded, 0);
    EXPECT_EQ(third.connections[1].decoded, -1);
    EXPECT_FALSE(third.connections[2].known);
    EXPECT_EQ(f.reader.size(), 3u);
    EXPECT_EQ(f.reader.slotCount(), 4u);

    // A connection gone for one reply and back is new again, in a slot a closed one left.
    f.read(reply({connection("a", 6, 60, "jp-01")}));
    ConnectionChanges back;
    f.read(reply({connection("a", 6, 60, "jp-01"), connection("c", 9, 99)}), &back);
    EXPECT_FALSE(back.connections[1].known);
    EXPECT_EQ(back.decoded.size(), 1u);
    EXPECT_EQ(f.reader.slotCount(), 4u);
}

// A first read decodes every connection, small and large alike, in the reply's order and as the
// decoder does; each is taken from the front, which leaves the rest in place.
TEST(ConnectionChangesTest, AFirstReadDecodesEveryConnectionInTheRepliesOrder) {
    struct Case {
        const char* name;
        int small;
        int large;
    };
    const std::string longHost(600, 'h');
    for (const Case& c : {Case{"alike", 3000, 0}, Case{"small first", 200, 1500}}) {
        SCOPED_TRACE(c.name);
        QList<QByteArray> connections;
        for (int i = 0; i < c.small + c.large; ++i) {
            const std::string id = "c" + std::to_string(i);
            connections.append(i < c.small ? connection(id.c_str(), i, i)
                                           : connection(id.c_str(), i, i, "hk-01", longHost.c_str()));
        }
        const QByteArray body = reply(connections);
        ConnectionChangeReader reader;
        ConnectionChanges changes = reader.read(body);
        const QList<ConnectionInfo> expected = *ConnectionsResponse::fromJson(body).connections;
        ASSERT_EQ(qsizetype(changes.decoded.size()), expected.size());
        ASSERT_EQ(changes.connections.size(), changes.decoded.size());
        for (qsizetype i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(changes.connections[std::size_t(i)].decoded, i);
            EXPECT_EQ(changes.decoded.front(), expected[i]) << i;
            changes.decoded.pop_front();
        }
    }
}

// Connections open and close between replies, and each reply lists them in an order of its own
// or in the order of the reply before with new ones put in between: a connection listed before
// keeps its slot and is known, a new one is not, and the table follows as it grows past its
// first sizes and loses most of its entries again.
TEST(ConnectionChangesTest, ConnectionsKeepTheirSlotsWhateverTheOrderAndTheChurn) {
    for (const bool shuffled : {true, false}) {
        SCOPED_TRACE(shuffled ? "shuffled" : "in the order before");
        Follower f;
        std::mt19937 random(7);
        std::map<std::string, std::uint32_t> open; // id → slot, as of the reply before
        std::vector<std::string> order;            // the reply before's ids
        int nextId = 0;
        for (int pass = 0; pass < 40; ++pass) {
            // Up to 600 connections at the peak, then down to a few dozen, churn in every reply.
            const int wanted = pass < 20 ? 30 * (pass + 1) : 30 * (40 - pass);
            std::vector<std::string> ids;
            for (const std::string& id : order) {
                if (random() % 4 != 0 && int(ids.size()) < wanted)
                    ids.push_back(id);
            }
            // Ids of several lengths, around the one a slot holds itself (a UUID's 36 and a few
            // more), so that freed slots go to ids longer and shorter than their last.
            while (int(ids.size()) < wanted) {
                std::string id = "c-" + std::to_string(nextId);
                id.resize(std::max<std::size_t>(id.size(), std::array{0, 36, 38, 39, 60}[nextId % 5]), 'x');
                ids.insert(ids.begin() + std::ptrdiff_t(random() % (ids.size() + 1)), id);
                ++nextId;
            }
            if (shuffled)
                std::shuffle(ids.begin(), ids.end(), random);
            QList<QByteArray> listed;
            for (const std::string& id : ids)
                listed.append(connection(id.c_str(), pass, pass));
            const QByteArray body = reply(listed);
            ConnectionChanges changes;
            ASSERT_EQ(f.read(body, &changes), *ConnectionsResponse::fromJson(body).connections) << pass;
            ASSERT_EQ(changes.connections.size(), ids.size());
            std::map<std::string, std::uint32_t> now;
            std::set<std::uint32_t> taken;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                const ConnectionChanges::Seen& seen = changes.connections[i];
                const auto before = open.find(ids[i]);
                EXPECT_EQ(seen.known, before != open.end()) << pass << " " << ids[i];
                if (before != open.end()) {
                    EXPECT_EQ(seen.slot, before->second) << pass << " " << ids[i];
                }
                EXPECT_TRUE(taken.insert(seen.slot).second) << "two connections share slot " << seen.slot;
                now[ids[i]] = seen.slot;
            }
            EXPECT_EQ(f.reader.size(), ids.size());
            open = std::move(now);
            order = std::move(ids);
        }
    }
}

// Each pair: a reply, then the next; the second must read exactly as the decoder reads it alone.
TEST(ConnectionChangesTest, EveryReplyReadsAsTheWholeReplyDecoderReadsIt) {
    const QByteArray a = connection("a", 1, 10);
    const QByteArray b = connection("b", 2, 20);
    struct Case {
        const char* name;
        QByteArray before;
        QByteArray after;
    };
    const Case cases[] = {
        {"counters grown", reply({a, b}), reply({connection("a", 100, 1000), b})},
        {"counters shrink", reply({connection("a", 100, 1000)}), reply({a})},
        {"negative and huge counters", reply({a}),
         reply({connection("a", -5, std::numeric_limits<qint64>::max())})},
        {"counters as whole doubles", reply({a}),
         R"({"connections":[{"id":"a","upload":5.0,"download":1e3,"chains":["x"]}]})"},
        {"counters null and missing", R"({"connections":[{"id":"a","upload":1,"download":2}]})",
         R"({"connections":[{"id":"a","upload":null}]})"},
        {"counter keys repeated", R"({"connections":[{"id":"a","upload":1,"download":2,"upload":7}]})",
         R"({"connections":[{"id":"a","upload":3,"download":4,"upload":7}]})"},
        {"counters first, then the id", R"({"connections":[{"download":2,"upload":1,"id":"a"}]})",
         R"({"connections":[{"download":20,"upload":10,"id":"a"}]})"},
        {"a counter growing a digit shifts the rest", R"({"connections":[{"id":"a","upload":9,"rule":"X"}]})",
         R"({"connections":[{"id":"a","upload":10,"rule":"X"}]})"},
        {"spaces around a counter", R"({"connections":[{"id":"a","upload":1,"download":2}]})",
         "{\"connections\":[{\"id\":\"a\",\"upload\": 1 ,\"download\":\n3}]}"},
        {"metadata changed", reply({a}), reply({connection("a", 1, 10, "hk-01", "other.example.com")})},
        {"the id escaped", R"({"connections":[{"id":"ab","upload":1}]})",
         R"({"connections":[{"id":"a\u0062","upload":2}]})"},
        {"the id repeated within a reply", reply({a}), reply({a, connection("a", 5, 5, "jp-01")})},
        {"a new id repeated within a reply", reply({a}), reply({a, b, connection("b", 3, 30)})},
        {"the first of repeated ids", R"({"connections":[{"id":"a","id":"b","upload":1}]})",
         R"({"connections":[{"id":"a","id":"c","upload":2}]})"},
        {"an empty list", reply({a}), R"({"connections":[]})"},
        {"totals move, other members", reply({a}),
         reply({connection("a", 2, 20)}, R"("extra":{"x":[1,2,{"y":null}]},"memory":5,"downloadTotal":1,)")},
        {"the list named twice", reply({a}), R"({"connections":[{"id":"a","upload":3}],"connections":5})"},
        {"no list, then one", R"({"connections":null})", reply({a})},
        {"order changed", reply({a, b}), reply({b, a})},
        {"an escaped key after the counters", R"({"connections":[{"id":"a","upload":1,"x":5}]})",
         R"({"connections":[{"id":"a","upload":2,"do\u0077nload":5}]})"},
        {"members of the same names deeper in",
         R"({"connections":[{"id":"a","m":{"id":"z","upload":9},"upload":1}]})",
         R"({"connections":[{"id":"a","m":{"id":"z","upload":9},"upload":2}]})"},
        {"a deeper counter moved", R"({"connections":[{"id":"a","m":[{"upload":9}],"upload":1}]})",
         R"({"connections":[{"id":"a","m":[{"upload":10}],"upload":1}]})"},
        {"member names inside strings", R"({"connections":[{"id":"a","rule":"\"upload\":1,","upload":3}]})",
         R"({"connections":[{"id":"a","rule":"\"upload\":1,","upload":4}]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Follower f;
        ConnectionChanges changes;
        const auto beforeList =
            ConnectionsResponse::fromJson(c.before).connections.value_or(QList<ConnectionInfo>());
        EXPECT_EQ(f.read(c.before), beforeList);
        const ConnectionsResponse expected = ConnectionsResponse::fromJson(c.after);
        EXPECT_EQ(f.read(c.after, &changes), expected.connections.value_or(QList<ConnectionInfo>()));
        EXPECT_EQ(changes.listed, expected.connections.has_value());
        EXPECT_EQ(changes.downloadTotal, expected.downloadTotal);
        EXPECT_EQ(changes.uploadTotal, expected.uploadTotal);
        EXPECT_EQ(changes.memory, expected.memory);
    }
}

// A refused reply fails as the decoder fails, and leaves the table as the reply before left it.
TEST(ConnectionChangesTest, ARefusedReplyFailsAsTheDecoderAndChangesNothing) {
    const QByteArray good = reply({connection("a", 1, 10), connection("b", 2, 20)});
    const QByteArray bad[] = {
        reply({connection("a", 1, 10), R"({"id":"b","upload":"2"})"}),
        reply({connection("a", 1, 10), R"({"id":"b","upload":1.5})"}),
        reply({R"({"upload":2})"}),
        reply({R"({"id":7})"}),
        reply({connection("a", 1, 10), R"({"id":"c","metadata":{"uid":"x"}})"}),
        reply({connection("a", 1, 10), "5"}),
        reply({connection("a", 5, 10)}, R"("extra":tru,)"),
        reply({connection("a", 5, 10)}, R"("memory":"x",)"),
        reply({connection("a", 5, 10)}) + " x",
        // Known connections, counters moved, text broken where only a whole read looks.
        reply(
            {connection("a", 5, 10), connection("b", 2, 20).replace(R"("metadata":{)", R"("metadata":{,)")}),
        reply({connection("a", 5, 10), connection("b", 2, 20).replace(R"("chains":[)", R"("chains":[,)")}),
        // Known connections whose counters turn into what no count is.
        reply({connection("a", 5, 10), connection("b", 2, 20).replace(R"("upload":2,)", R"("upload":"2",)")}),
        reply({connection("a", 5, 10), connection("b", 2, 20).replace(R"("upload":2,)", R"("upload":2x,)")}),
        reply({connection("a", 5, 10), connection("b", 2, 20).replace(R"("upload":2,)", R"("upload":02,)")}),
        QByteArray(R"({"connections":[)") + connection("a", 1, 10) + " " + connection("b", 2, 20) + "]}",
        R"({"connections":{"id":"a"}})",
        R"({"connections":[{"id":"a","upload":1})",
        "",
        "[]",
        "{\"connections\":[{\"id\":\"\xff\"}]}",
        // A colon where a comma belongs, then brackets that do not pair: the on-demand pass ends
        // the object there without an error of its own.
        R"({"":0,"":"":""[{""""""""""[""]""]}]})",
        R"({"connections":[],"":0,"":"":""[{""""""""""[""]""]}]})",
    };
    for (const QByteArray& body : bad) {
        SCOPED_TRACE(body.toStdString());
        Follower f;
        ConnectionChanges first;
        f.read(good, &first);
        const QString expected = failurePath([&] { ConnectionsResponse::fromJson(body); });
        ASSERT_NE(expected, QStringLiteral("(none)"));
        EXPECT_EQ(failurePath([&] { f.reader.read(body); }), expected);
        ConnectionChanges again;
        f.read(good, &again);
        EXPECT_TRUE(again.decoded.empty());
        ASSERT_EQ(again.connections.size(), 2u);
        EXPECT_TRUE(again.connections[0].known && again.connections[1].known);
        EXPECT_EQ(again.connections[1].slot, first.connections[1].slot);
        EXPECT_EQ(f.reader.size(), 2u);
    }
}

TEST(ConnectionChangesTest, AReplyWithoutAListKeepsThePreviousOneAsTheReference) {
    Follower f;
    const QByteArray good = reply({connection("a", 1, 10)});
    f.read(good);
    ConnectionChanges none;
    f.read(R"({"connections":null,"downloadTotal":3})", &none);
    EXPECT_FALSE(none.listed);
    EXPECT_TRUE(none.connections.empty());
    EXPECT_EQ(none.downloadTotal, 3);
    ConnectionChanges again;
    f.read(good, &again);
    EXPECT_TRUE(again.connections[0].known);
    EXPECT_TRUE(again.decoded.empty());
}

// The count connection by connection, which large replies take, gives the whole reading's figures
// whenever it gives any, and follows the common shape.
TEST(ConnectionChangesTest, TheCountByPieceIsTheWholeReadings) {
    const QByteArray a = connection("a", 1, 10);
    struct Case {
        const char* name;
        QByteArray body;
        bool followed;
    };
    const Case cases[] = {
        {"the common shape", reply({a, connection("b", 2, 20)}), true},
        {"an empty list", reply({}), true},
        {"no list", R"({"connections":null,"downloadTotal":5})", true},
        {"an empty object", "{}", true},
        {"blanks around", " {\n\"uploadTotal\" : 3 , \"connections\" : [ {} , {} ] }\n", true},
        {"an unknown key", R"({"connections":[],"other":1})", false},
        {"a key twice", R"({"uploadTotal":4,"uploadTotal":2})", false},
        {"an escaped key", R"({"connection\u0073":[{"id":"a"}]})", false},
        {"a total not whole", R"({"downloadTotal":5.0,"connections":[]})", false},
        {"a total above 64 bits", R"({"downloadTotal":18446744073709551616,"connections":[]})", false},
        {"an element not an object", R"({"connections":[{},1]})", false},
        {"a list that is an object", R"({"connections":{"a":{}}})", false},
        {"text after the reply", reply({a}) + " x", false},
        {"bytes not UTF-8", "{\"connections\":[{\"id\":\"\xff\"}],\"uploadTotal\":1}", false},
        {"a raw control character", "{\"connections\":[{\"id\":\"a\tb\"}]}", false},
        {"a cut reply", R"({"connections":[{"id":"a","upload":1})", false},
        {"brackets crossed", R"({"connections":[{"a":[1}],"x":1]})", false},
        {"nesting", R"({"connections":[{"a":)" + QByteArray(100, '[') + QByteArray(100, ']') + "}]}", true},
        {"not an object", "[1,2]", false},
        {"nothing", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<api::ConnectionStats> pieces = api::scanConnectionsByPiece(c.body);
        EXPECT_EQ(pieces.has_value(), c.followed);
        if (pieces) {
            EXPECT_EQ(*pieces, api::scanConnections(c.body));
        }
    }
}

// The count and totals a read hands out are countConnections' for every reply: taken, refused,
// without a list or not JSON at all.
TEST(ConnectionChangesTest, TheCountAndTotalsAreThoseOfTheCountPass) {
    const QByteArray a = connection("a", 1, 10);
    const QByteArray bodies[] = {
        reply({a, connection("b", 2, 20)}),
        reply({}),
        R"({"connections":null,"downloadTotal":5})",
        R"({"downloadTotal":5,"uploadTotal":6})",
        R"({"connections":[{},1],"uploadTotal":2})",
        R"({"connections":{"a":{}},"uploadTotal":2})",
        R"({"connections":[{"id":"a"}],"downloadTotal":5.0,"uploadTotal":1e3})",
        R"({"downloadTotal":1.5,"uploadTotal":"7","connections":[]})",
        R"({"downloadTotal":9223372036854775808,"uploadTotal":-9223372036854775808,"connections":[]})",
        R"({"downloadTotal":-0,"uploadTotal":-0.0,"connections":[]})",
        R"({"downloadTotal":18446744073709551616,"uploadTotal":1e400,"connections":[]})",
        R"({"downloadTotal":1e19,"uploadTotal":-9.3e18,"connections":[]})",
        R"({"uploadTotal":4,"downloadTotal":1,"connections":[{"id":"a"}],"uploadTotal":2,"downloadTotal":9,"connections":null})",
        R"({"connection\u0073":[{"id":"a"}],"download\u0054otal":3})",
        reply({R"({"upload":2})"}),
        reply({a, R"({"id":"c","metadata":{"uid":"x"}})"}),
        reply({a}) + " x",
        "{\"connections\":[{\"id\":\"\xff\"}],\"uploadTotal\":1}",
        R"({"connections":[{"id":"a","upload":1})",
        R"({"":0,"":"":""[{""""""""""[""]""]}]})",
        "<html>",
        "[1,2]",
        "",
    };
    for (const QByteArray& body : bodies) {
        SCOPED_TRACE(body.toStdString());
        ConnectionChangeReader reader;
        reader.read(reply({a}));
        api::ConnectionStats stats{-1, -1, -1};
        try {
            reader.read(body, &stats);
        } catch (const json::JsonDecodeError&) {
        }
        EXPECT_EQ(stats, api::countConnections(body));
    }
}
