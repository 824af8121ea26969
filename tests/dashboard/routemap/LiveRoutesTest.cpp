/*
 * Checks how the core's connections, its proxy map and the stored proxy locations become the nodes
 * and transit routes of the map. The LiveRoutes tests pass hand-built values straight to
 * buildLiveRouteData and its helpers, so they need neither a core nor a database. The
 * LiveRouteLoader tests cover the step that fetches those inputs, first with ScriptedCore and a
 * fake stats reader, then with a fake core process reached through its socket. Expected ids end in
 * the connection's position in the input list, and skipped connections still use up a position, so
 * the order of the inputs matters throughout.
 */
#include "dashboard/routemap/live/LiveRoutes.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/routemap/live/LiveRouteLoader.h"
#include "tests/dashboard/routemap/FakeStatsReader.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarnwick;
using namespace tarnwick::routemap;
using api::ConnectionInfo;
using api::ConnectionMetadata;
using dashboard::ProxyNode;
using fakes::location;
using test::runTask;

namespace {

// With no arguments this is a plain proxy. A group is a node with now or all set, and a proxy that
// dials through another names that group in dialer.
ProxyNode proxy(std::optional<QString> dialer = std::nullopt, std::optional<QString> now = std::nullopt,
                std::optional<QList<QString>> all = std::nullopt) {
    ProxyNode p;
    p.dialerProxy = std::move(dialer);
    p.now = std::move(now);
    p.all = std::move(all);
    return p;
}

// Passing nullopt as the type leaves the metadata unset altogether, which is a different input
// from metadata with an empty type.
api::ConnectionInfo connection(QList<QString> chains, std::optional<QString> type = QStringLiteral("HTTPS")) {
    api::ConnectionInfo c;
    c.chains = std::move(chains);
    if (type) {
        c.metadata = api::ConnectionMetadata{};
        c.metadata->type = std::move(type);
    }
    return c;
}

// Keeps the order of the nodes, so the comparisons below check order as well as content.
QStringList ids(const QList<GeoNode>& nodes) {
    QStringList out;
    for (const GeoNode& n : nodes)
        out.append(n.id);
    return out;
}

TEST(LiveRoutes, DialerChainBecomesARouteThroughTheSelectedHop) {
    struct Case {
        const char* what;
        ProxyNode group;
        QString hop;
    };
    // Both cases reach the hop through group G. In the first, now names B and wins although C
    // stands first in all. In the second, now is set but empty, so the first member of all, C, is
    // taken.
    const QList<Case> cases{
        {"now", proxy(std::nullopt, QStringLiteral("B"), QList<QString>{"C", "B"}), "B"},
        {"empty now: first of all", proxy(std::nullopt, QString(), QList<QString>{"C", "D"}), "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // D is a proxy without a location record. It can stand in the group's list because the
        // second case takes C, the member before it.
        const QMap<QString, ProxyNode> proxies{{"A", proxy(QStringLiteral("G"))},
                                               {"G", c.group},
                                               {"B", proxy()},
                                               {"C", proxy()},
                                               {"D", proxy()}};
        const QList<ProxyLocationRecord> records{
            location("A", 35.68, 139.69, "203.0.113.1", "JP", "Tokyo"),
            location("B", 22.3, 114.2, "203.0.113.2", "HK", "Hong Kong"),
            location("C", 1.35, 103.8, "203.0.113.3", "SG", std::nullopt)};
        // X has neither a proxy entry nor a location and yields nothing, yet it holds position 0,
        // so the routes of A are numbered 1 and 2. The first name in chains decides: {"A",
        // "Proxy"} is handled as A.
        const LiveRouteData data = buildLiveRouteData(
            {connection({"X"}), connection({"A", "Proxy"}), connection({"A"})}, proxies, records);
        EXPECT_TRUE(data.proxyNodes.isEmpty());
        // Both connections became routes, which is why no proxy node is left over. The assertion
        // ends the test on a wrong size, since the lines below index into the list.
        ASSERT_EQ(data.transitRoutes.size(), 2);
        const TransitRoute& route = data.transitRoutes[0];
        EXPECT_EQ(route.id, "route-A-1");
        EXPECT_EQ(ids(route.transitNodes), QStringList{"transit-" + c.hop});
        EXPECT_EQ(route.destinationNode.id, "dest-A-1");
        EXPECT_EQ(route.destinationNode.name, "Tokyo");
        EXPECT_EQ(route.destinationNode.coordinate, (GeoCoordinate{35.68, 139.69}));
        // Two connections through A give two routes of one connection each, not one route with a
        // count of 2.
        EXPECT_EQ(route.connectionCount, 1);
        EXPECT_FALSE(route.destinationNode.isLocal);
        EXPECT_EQ(data.transitRoutes[1].id, "route-A-2");
        // City, else country, else the proxy name.
        EXPECT_EQ(route.transitNodes[0].name, c.hop == "B" ? "Hong Kong" : "SG");
    }
}

TEST(LiveRoutes, TaggedNamesMatchEitherWay) {
    const QList<ProxyLocationRecord> records{location("[HK] A", 22.3, 114.2, "203.0.113.2", "HK"),
                                             location("B", 35.6, 139.6, "203.0.113.3", std::nullopt)};
    // The space after a tag may also be the wide U+3000, as in the second connection.
    const LiveRouteData data = buildLiveRouteData(
        {connection({"A"}), connection({"[JP]\u3000B"}), connection({"[JP] C"})}, {}, records);
    EXPECT_EQ(ids(data.proxyNodes), (QStringList{"A-0", "[JP]\u3000B-1"}));
    // The record of A has a country but no city, so the country is the name. The record of B has
    // neither, so the name falls back to the connection's own, tag included.
    EXPECT_EQ(data.proxyNodes[0].name, "HK");
    EXPECT_EQ(data.proxyNodes[1].name, "[JP]\u3000B");
    // One leading tag is removed per call. A tag at the end is part of the name, and empty
    // brackets do not count as a tag.
    EXPECT_EQ(stripTagPrefix("[a] [b] x"), "[b] x");
    EXPECT_EQ(stripTagPrefix("x [a]"), "x [a]");
    EXPECT_EQ(stripTagPrefix("[] x"), "[] x");
}

TEST(LiveRoutes, UnplaceableLocationsAreNeitherNodeNorHop) {
    for (const ProxyLocationRecord& bad :
         {location("B", 0.0, 0.0), location("B", 22.3, 114.2, "198.18.0.5"),
          location("B", 22.3, 114.2, "198.19.1.1"), location("B", 22.3, 114.2, "127.0.0.1"),
          location("B", 22.3, 114.2, "0.0.0.0")}) {
        SCOPED_TRACE(bad.remoteIP.toStdString());
        EXPECT_FALSE(isPlaceable(bad));
        const QMap<QString, ProxyNode> proxies{{"A", proxy(QStringLiteral("G"))},
                                               {"G", proxy(std::nullopt, QStringLiteral("B"))},
                                               {"B", proxy()}};
        const QList<ProxyLocationRecord> records{bad, location("A", 35.6, 139.6)};
        // B is tried in both roles. As the first connection it must give no node, and as the hop
        // of A it must give no route. A then falls back to a plain node, with id A-1 because it is
        // the second connection.
        const LiveRouteData data =
            buildLiveRouteData({connection({"B"}), connection({"A"})}, proxies, records);
        EXPECT_TRUE(data.transitRoutes.isEmpty());
        EXPECT_EQ(ids(data.proxyNodes), QStringList{"A-1"});
    }
    ProxyLocationRecord noLongitude = location("B", 22.3, 114.2);
    noLongitude.longitude.reset();
    EXPECT_FALSE(isPlaceable(noLongitude));
    // A zero latitude alone is a point on the equator and stays placeable; it takes both
    // coordinates at zero to be refused.
    EXPECT_TRUE(isPlaceable(location("B", 0.0, 114.2)));
}

TEST(LiveRoutes, NonProxyChainsAndInnerConnectionsAreSkipped) {
    // The skipped names have locations too, so their absence from the result comes from the name
    // check and not from a missing record.
    const QList<ProxyLocationRecord> records{location("DIRECT", 1, 1), location("direct", 1, 1),
                                             location("Global", 1, 1), location("REJECT-DROP", 2, 2),
                                             location("A", 3, 3)};
    // Positions run from 0 to 7. DIRECT, direct and Global fall to the name check, A at 4 to its
    // Inner type, and the last two to their empty chains. REJECT-DROP at 3 and A at 5 remain: a
    // connection without metadata is not taken for an inner one.
    const LiveRouteData data =
        buildLiveRouteData({connection({"DIRECT"}), connection({"direct"}), connection({"Global", "x"}),
                            connection({"REJECT-DROP"}), connection({"A"}, QStringLiteral("Inner")),
                            connection({"A"}, std::nullopt), connection({}), api::ConnectionInfo{}},
                           {}, records);
    EXPECT_EQ(ids(data.proxyNodes), (QStringList{"REJECT-DROP-3", "A-5"}));
    // Case does not matter, but the whole name must match, so the entry for "Reject" does not
    // catch REJECT-DROP.
    for (const char* name : {"COMPATIBLE", "pass", "Reject", "GLOBAL"})
        EXPECT_TRUE(isNonProxyName(name)) << name;
    EXPECT_FALSE(isNonProxyName("REJECT-DROP"));
}

TEST(LiveRoutes, ChainsEndAtCyclesAndUnplaceableHops) {
    const QList<ProxyLocationRecord> records{location("A", 35.6, 139.6), location("B", 22.3, 114.2)};
    // A dials through G (B), B through H (A).
    const QMap<QString, ProxyNode> cycle{{"A", proxy(QStringLiteral("G"))},
                                         {"G", proxy(std::nullopt, QStringLiteral("B"))},
                                         {"B", proxy(QStringLiteral("H"))},
                                         {"H", proxy(std::nullopt, QStringLiteral("A"))}};
    const LiveRouteTables tables = LiveRouteTables::build(cycle, records);
    // Hops are listed farthest first. The walk goes from A to B, then through H to A, and ends
    // there instead of circling, so A appears once as a hop of its own chain.
    EXPECT_EQ(ids(buildTransitNodes("A", tables)), (QStringList{"transit-A", "transit-B"}));

    // B cannot be placed, though its own hop C could: A stands alone.
    const QMap<QString, ProxyNode> broken{{"A", proxy(QStringLiteral("G"))},
                                          {"G", proxy(std::nullopt, QStringLiteral("B"))},
                                          {"B", proxy(QStringLiteral("H"))},
                                          {"H", proxy(std::nullopt, QStringLiteral("C"))}};
    const QList<ProxyLocationRecord> withC{location("A", 35.6, 139.6), location("C", 1.3, 103.8)};
    LiveRouteData data = buildLiveRouteData({connection({"A"})}, broken, withC);
    EXPECT_TRUE(data.transitRoutes.isEmpty());
    EXPECT_EQ(ids(data.proxyNodes), QStringList{"A-0"});

    // A chain found but A itself not placeable: nothing.
    data = buildLiveRouteData({connection({"A"})}, cycle, {location("B", 22.3, 114.2)});
    EXPECT_TRUE(data.proxyNodes.isEmpty());
    EXPECT_TRUE(data.transitRoutes.isEmpty());

    // A dialer that is a plain proxy (no selection) gives no hop.
    const QMap<QString, ProxyNode> plain{{"A", proxy(QStringLiteral("B"))}, {"B", proxy()}};
    EXPECT_TRUE(buildTransitNodes("A", LiveRouteTables::build(plain, records)).isEmpty());
}

// At this length a walk that called itself for each hop could run out of stack, and one that
// searched a list for names already seen would take quadratic time.
TEST(LiveRoutes, AVeryLongChainEnds) {
    constexpr int kHops = 100000;
    QMap<QString, ProxyNode> proxies;
    QList<ProxyLocationRecord> records;
    for (int i = 0; i < kHops; ++i) {
        const QString name = QStringLiteral("P%1").arg(i);
        proxies.insert(name, proxy(QStringLiteral("G%1").arg(i)));
        // Each group selects the next proxy, so P0 dials through G0 to P1, P1 through G1 to P2,
        // and so on.
        proxies.insert(QStringLiteral("G%1").arg(i), proxy(std::nullopt, QStringLiteral("P%1").arg(i + 1)));
        // Latitudes stay within 10 to 59 and longitudes within 20 to 109, so no record lands on
        // the unplaceable point 0, 0.
        records.append(location(name, 10 + i % 50, 20 + i % 90));
    }
    const LiveRouteData data = buildLiveRouteData({connection({"P0"})}, proxies, records);
    ASSERT_EQ(data.transitRoutes.size(), 1);
    // P1 … P99999 are placed; P100000 has no location and ends the chain.
    const QList<GeoNode>& transit = data.transitRoutes[0].transitNodes;
    // P0 is the destination and not a hop, which leaves P1 to P99999: one fewer than kHops.
    ASSERT_EQ(transit.size(), kHops - 1);
    EXPECT_EQ(transit.first().id, QStringLiteral("transit-P%1").arg(kHops - 1));
    EXPECT_EQ(transit.last().id, "transit-P1");
}

TEST(LiveRoutes, LaterRecordsWinAndNothingIsMerged) {
    // Both names come down to "A" once the tag is gone, so the two records compete for one entry.
    const QList<ProxyLocationRecord> records{location("[a] A", 1, 1, "203.0.113.1", "X"),
                                             location("[b] A", 2, 2, "203.0.113.1", "Y")};
    const LiveRouteData data = buildLiveRouteData({connection({"A"}), connection({"A"})}, {}, records);
    // The connections share a proxy and a place, and still each gets a node of its own.
    ASSERT_EQ(data.proxyNodes.size(), 2);
    EXPECT_EQ(data.proxyNodes[0].name, "Y");
    EXPECT_EQ(data.proxyNodes[1].id, "A-1");
}

// The core answered by a fake source: each request can fail on its own.
class ScriptedCore final : public LiveCoreSource {
public:
    bool failConnections = false;
    bool failProxies = false;
    QList<api::ConnectionInfo> connections;
    QMap<QString, ProxyNode> proxies;
    // Raised before the failure check in getProxyNodes, so a request that fails is counted as
    // well.
    int proxiesFinished = 0;

    // As a coroutine, this does not throw at its caller: the exception is kept in the task and
    // comes out when the task is awaited.
    QCoro::Task<api::ConnectionsResponse> getConnections() override {
        if (failConnections)
            throw std::runtime_error("connections");
        api::ConnectionsResponse r;
        r.connections = connections;
        co_return r;
    }
    QCoro::Task<QMap<QString, ProxyNode>> getProxyNodes() override {
        ++proxiesFinished;
        if (failProxies)
            throw std::runtime_error("proxies");
        // Hands out a copy, so the scripted map is still there for the next load.
        co_return QMap<QString, ProxyNode>(proxies);
    }
};

TEST(LiveRouteLoader, AnyFailureGivesNoRoutes) {
    auto core = std::make_shared<ScriptedCore>();
    core->connections = {connection({"A"})};
    fakes::FakeStatsReader reader;
    reader.all = {location("A", 35.6, 139.6)};

    // The plain load has to succeed first; without it the empty results below would prove nothing
    // about the failures.
    LiveRouteData data = runTask(loadLiveRouteData(core, &reader));
    EXPECT_EQ(ids(data.proxyNodes), QStringList{"A-0"});

    // A null source is accepted and means no core to ask.
    data = runTask(loadLiveRouteData(nullptr, &reader));
    EXPECT_TRUE(data.proxyNodes.isEmpty());

    core->failProxies = true;
    data = runTask(loadLiveRouteData(core, &reader));
    EXPECT_TRUE(data.proxyNodes.isEmpty());
    EXPECT_TRUE(data.transitRoutes.isEmpty());

    core->failProxies = false;
    core->failConnections = true;
    // The count must rise by one although the connections request fails: the loader still makes
    // the proxies request in that case.
    const int before = core->proxiesFinished;
    data = runTask(loadLiveRouteData(core, &reader));
    EXPECT_TRUE(data.proxyNodes.isEmpty());
    EXPECT_EQ(core->proxiesFinished, before + 1);

    // The earlier failure is switched off first, so the reader's error is the one thing left that
    // can empty the result.
    core->failConnections = false;
    reader.failure = QStringLiteral("disk");
    data = runTask(loadLiveRouteData(core, &reader));
    EXPECT_TRUE(data.proxyNodes.isEmpty());

    // No database: the connections are walked, but nothing can be placed.
    reader.failure.reset();
    reader.canOpen = false;
    // An unchanged count shows that a reader which cannot open is not asked for its records.
    const int reads = reader.allReads;
    data = runTask(loadLiveRouteData(core, &reader));
    EXPECT_TRUE(data.proxyNodes.isEmpty());
    EXPECT_EQ(reader.allReads, reads);
}

// The rule sends all traffic to A, which dials through the select group G. Such a group starts on
// its first member, so the expected hop is B.
constexpr const char* kDialerProfile = R"(mixed-port: 0
mode: rule
proxies:
  - {name: A, type: ss, server: 203.0.113.1, port: 443, cipher: aes-128-gcm, password: x, dialer-proxy: G}
  - {name: B, type: ss, server: 203.0.113.2, port: 443, cipher: aes-128-gcm, password: x}
  - {name: C, type: ss, server: 203.0.113.3, port: 443, cipher: aes-128-gcm, password: x}
proxy-groups:
  - {name: G, type: select, proxies: [B, C]}
rules:
  - MATCH,A
)";

TEST(LiveRouteLoader, RoutesFromFakecore) {
    test::TempDir dir;
    fakecore::FakeCoreOptions options;
    options.configText = kDialerProfile;
    options.environment = {{"FAKECORE_CONNECTIONS", "3"}};
    fakecore::FakeCoreProcess core(dir.filePath("core"));
    core.start(options);
    auto client = std::make_shared<api::ClashAPIClient>(dashboard::clientSettings(core.socketPath()));
    fakes::FakeStatsReader reader;
    reader.all = {location("A", 35.68, 139.69, "203.0.113.1", "JP", "Tokyo"),
                  location("B", 22.3, 114.2, "203.0.113.2", "HK", "Hong Kong")};

    const LiveRouteData data =
        runTask(loadLiveRouteData(std::make_shared<ClashLiveCoreSource>(client), &reader));
    // With three connections through A, each one turned into a route, so no plain node may remain.
    // The ids start at 0 because nothing comes before them in the list.
    EXPECT_TRUE(data.proxyNodes.isEmpty());
    ASSERT_EQ(data.transitRoutes.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(data.transitRoutes[i].id, QStringLiteral("route-A-%1").arg(i));
        EXPECT_EQ(ids(data.transitRoutes[i].transitNodes), QStringList{"transit-B"});
        EXPECT_EQ(data.transitRoutes[i].destinationNode.id, QStringLiteral("dest-A-%1").arg(i));
    }

    // The core fails "/proxies": no routes.
    fakecore::FakeCoreProcess failing(dir.filePath("failing"));
    options.environment = {{"FAKECORE_STATUS", "/proxies=500"}};
    failing.start(options);
    // The first core is still running, so this client has to be given the socket of the second
    // one.
    auto failingClient =
        std::make_shared<api::ClashAPIClient>(dashboard::clientSettings(failing.socketPath()));
    const LiveRouteData none =
        runTask(loadLiveRouteData(std::make_shared<ClashLiveCoreSource>(failingClient), &reader));
    EXPECT_TRUE(none.proxyNodes.isEmpty());
    EXPECT_TRUE(none.transitRoutes.isEmpty());
}

} // namespace
