// The client against fakecore, a separate process that answers as the real core does, over a
// real Unix socket.

#include "menubar/api/CacheManager.h"
#include "menubar/api/ProxyRepository.h"
#include "menubar/api/ReplyDecoders.h"
#include "menubar/api/TrayOperations.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QJsonArray>
#include <QStringList>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::api;
using tarnwick::fakecore::FakeCoreOptions;
using tarnwick::fakecore::FakeCoreProcess;
using tarnwick::test::runTask;
using namespace std::chrono_literals;

namespace {

// The core and client pointers stay null until startCore runs, so a test calls it first;
// requestsTo reads through the core pointer without a check.
class FakeCoreClientTest : public ::testing::Test {
protected:
    void SetUp() override { dir.redirectAppFolders(); }

    // The environment sets how fakecore behaves in a test, such as its tick length or its number
    // of connections. The client is built last because it needs the socket path of the core just
    // started.
    void startCore(const QByteArray& profile, QMap<QString, QString> environment = {}) {
        FakeCoreOptions options;
        options.configText = profile;
        options.environment = std::move(environment);
        core = std::make_unique<FakeCoreProcess>(dir.filePath("core"));
        core->start(options);
        client = std::make_shared<ClashAPIClient>(trayClientSettings(core->socketPath(), ""));
    }

    // The requests fakecore logged with this method and target.
    QList<QJsonObject> requestsTo(const QString& method, const QString& target) const {
        QList<QJsonObject> out;
        for (const QJsonObject& r : core->requests()) {
            // The target is compared as it was sent, with its query and percent escapes, so a
            // caller has to write it in encoded form.
            if (r.value("method").toString() == method && r.value("target").toString() == target)
                out.append(r);
        }
        return out;
    }

    // Headers are logged as pairs of name and value. Names are compared without regard to case,
    // the first match wins, and a missing header gives an empty string.
    static QString header(const QJsonObject& request, const QString& name) {
        for (const QJsonValue& pair : request.value("headers").toArray()) {
            if (pair.toArray().at(0).toString().compare(name, Qt::CaseInsensitive) == 0)
                return pair.toArray().at(1).toString();
        }
        return {};
    }

    // The pointer refers into the caller's list, so that list has to stay alive and unchanged
    // while it is used. nullptr means that no group has the name.
    static const ProxyGroup* find(const QList<ProxyGroup>& groups, const QString& name) {
        for (const ProxyGroup& g : groups) {
            if (g.name == name)
                return &g;
        }
        return nullptr;
    }

    // Destruction runs from the bottom up: first the client, then the core, and the folder the
    // core was given last.
    test::TempDir dir;
    std::unique_ptr<FakeCoreProcess> core;
    std::shared_ptr<ClashAPIClient> client;
};

// The names are chosen to need encoding: the group has a space and a non-ASCII character, the node
// a slash. JP stands first in the group, so HK/1 is not simply its first member.
const QByteArray kSelectionProfile = R"(mixed-port: 0
proxies:
  - {name: JP, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}
  - {name: HK/1, type: http, server: 5.6.7.8, port: 8080}
proxy-groups:
  - {name: "Proxy 组", type: select, proxies: [JP, HK/1]}
rules:
  - MATCH,Proxy 组
)";

// GLOBAL lists the groups in its own order; A, Mid and GLOBAL itself are hidden.
const QByteArray kOrderProfile = R"(mixed-port: 0
proxies:
  - {name: P1, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}
  - {name: P2, type: ss, server: 1.2.3.5, port: 443, cipher: aes-128-gcm, password: x}
proxy-groups:
  - {name: GLOBAL, type: select, proxies: [C, A, B, D], hidden: true}
  - {name: A, type: select, proxies: [P1], hidden: true}
  - {name: B, type: select, proxies: [Mid, P2]}
  - {name: C, type: select, proxies: [P2]}
  - {name: D, type: select, proxies: [P1]}
  - {name: Mid, type: select, proxies: [P1], hidden: true}
rules:
  - MATCH,B
)";

} // namespace

TEST_F(FakeCoreClientTest, SelectingANodeSendsTheGroupInThePathAndTheNodeInTheBody) {
    startCore(kSelectionProfile);
    runTask(client->selectProxy("Proxy 组", "HK/1"), 10s);

    // The space becomes %20 and the last character its three UTF-8 bytes, E7 BB 84.
    const QList<QJsonObject> puts = requestsTo("PUT", "/proxies/Proxy%20%E7%BB%84");
    ASSERT_EQ(puts.size(), 1);
    EXPECT_EQ(puts[0].value("body").toString(), R"({"name":"HK\/1"})");
    // {"name":"HK\/1"} is 16 bytes, the escaping backslash included.
    EXPECT_EQ(header(puts[0], "Content-Length"), "16");
    // Has to be checked before getProxyGroups below, which sends requests of its own.
    EXPECT_EQ(core->requests().size(), 2) << "the launcher's probe and the selection, nothing else";

    const QList<ProxyGroup> groups = runTask(client->getProxyGroups(), 10s);
    ASSERT_NE(find(groups, "Proxy 组"), nullptr);
    EXPECT_EQ(find(groups, "Proxy 组")->now, QString("HK/1")) << "the core took the selection";
}

TEST_F(FakeCoreClientTest, GroupsInGlobalOrderWithDelaysThroughSelections) {
    startCore(kOrderProfile);
    // fakecore lists "/group" in a shuffled order, as the real core does.
    QStringList names;
    for (const ProxyGroup& g : runTask(client->getProxyGroups(), 10s))
        names.append(g.name);
    // GLOBAL lists C, A, B, D. A is hidden and drops out, which leaves C, B, D; Mid is hidden as
    // well.
    EXPECT_EQ(names, (QStringList{"C", "B", "D"}));

    // A delay test gives P1 a history; B's member Mid has none of its own, and selects P1.
    const QMap<QString, qint64> tested =
        runTask(client->testGroupDelay("D", "https://www.gstatic.com/generate_204", 2500), 10s);
    // Needed because value("P1") gives 0 for a missing key, which would turn the comparison below
    // into one against a false delay.
    ASSERT_TRUE(tested.contains("P1"));
    const QList<ProxyGroup> groups = runTask(client->getProxyGroups(), 10s);
    const ProxyGroup* b = find(groups, "B");
    ASSERT_NE(b, nullptr);
    // B's members are Mid and P2. The delay found at P1 is filed under Mid, the member's own name,
    // and the untested P2 has no entry.
    EXPECT_EQ(b->nodeDelays, (QHash<QString, qint64>{{"Mid", tested.value("P1")}}));
    EXPECT_EQ(find(groups, "C")->nodeDelays, std::nullopt) << "P2 was never tested";
}

// With 8 connections the samples carry traffic, so figures above zero can be expected. The short
// tick of 50 ms keeps the waits far below the 10 second limit.
TEST_F(FakeCoreClientTest, TrafficStreamAndOneShotSamples) {
    startCore(kSelectionProfile, {{"FAKECORE_TICK_MS", "50"}, {"FAKECORE_CONNECTIONS", "8"}});
    ClashSSEClient sse(trayClientSettings(core->socketPath(), ""));
    TrafficStream stream = sse.trafficStream();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const std::optional<TrafficInfo> sample = runTask(stream.next(), 10s);
        ASSERT_TRUE(sample.has_value());
        EXPECT_GT(sample->down, 0);
        EXPECT_FALSE(sample->upTotal.has_value()) << "v1.19.2 sends no totals";
    }
    stream.cancel();
    // After cancel() the stream ends with an empty optional; a further next() neither waits nor
    // throws.
    EXPECT_EQ(runTask(stream.next(), 10s), std::nullopt);

    const TrafficResponse live = runTask(api::getTraffic(*client), 10s);
    EXPECT_TRUE(live.up != 0 || live.down != 0);
    // The core's first memory sample is always 0; the second carries the figure.
    EXPECT_GT(runTask(client->getMemory(), 10s).inuse, 0);
}

// Without connections the samples stay at zero. The read must still return, with zeros as its
// result, and not wait for traffic that does not come.
TEST_F(FakeCoreClientTest, QuietTrafficFallsBackToTheFirstSample) {
    startCore(kSelectionProfile, {{"FAKECORE_TICK_MS", "50"}, {"FAKECORE_CONNECTIONS", "0"}});
    EXPECT_EQ(runTask(api::getTraffic(*client), 10s), (TrafficResponse{0, 0}));
}

// The counterpart to the stream test above, where the totals are absent: the same client fills the
// optional fields when the core sends them.
TEST_F(FakeCoreClientTest, LaterCoresSendTotals) {
    startCore(kSelectionProfile, {{"FAKECORE_TICK_MS", "50"}, {"FAKECORE_SHAPE", "later"}});
    ClashSSEClient sse(trayClientSettings(core->socketPath(), ""));
    TrafficStream stream = sse.trafficStream();
    const std::optional<TrafficInfo> sample = runTask(stream.next(), 10s);
    ASSERT_TRUE(sample.has_value());
    EXPECT_TRUE(sample->upTotal.has_value());
    EXPECT_TRUE(sample->downTotal.has_value());
}

TEST_F(FakeCoreClientTest, ConfigsProvidersAndConnections) {
    // Works on a copy, so the shared profile stays as it is. The first line is replaced by itself
    // plus the log level and two providers, one over HTTP and one read from a file.
    QByteArray profile = kSelectionProfile;
    profile.replace("mixed-port: 0\n", "mixed-port: 0\nlog-level: debug\nproxy-providers:\n"
                                       "  sub: {type: http, url: 'https://sub.example/list'}\n"
                                       "  local: {type: file, path: providers/local.yaml}\n");
    startCore(profile, {{"FAKECORE_CONNECTIONS", "25"}});

    const ClashConfig config = runTask(client->getConfigs(), 10s);
    EXPECT_EQ(config.mode, QString("rule"));
    EXPECT_EQ(config.logLevel, QString("debug")) << "read from the core's kebab-case key";
    // The port is 0 in the profile, and a value of 0 still counts as present.
    EXPECT_TRUE(config.mixedPort.has_value());

    const QList<ProviderSubscriptionInfo> providers =
        api::subscriptionFigures(runTask(client->getProxyProviders(), 10s));
    ASSERT_EQ(providers.size(), 1) << "only the HTTP provider carries figures";
    EXPECT_EQ(providers[0].providerName, QString("sub"));
    EXPECT_GT(providers[0].Total, 0);
    EXPECT_GT(providers[0].daysUntilExpiry(), 0);

    // The list is read before the statistics. The totals may grow between the two requests, so the
    // second figure is compared with "at least", while the count stays at 25.
    const ConnectionsResponse connections = runTask(client->getConnections(), 10s);
    const ConnectionStats stats = runTask(client->getConnectionStats(), 10s);
    ASSERT_TRUE(connections.connections.has_value());
    EXPECT_EQ(connections.connections->size(), 25);
    EXPECT_EQ(stats.count, 25);
    EXPECT_GE(stats.downloadTotal, connections.downloadTotal.value_or(0));

    runTask(api::reloadConfig(*client, core->configPath()), 10s);
    EXPECT_EQ(requestsTo("PUT", "/configs?force=true").size(), 1);
}

TEST_F(FakeCoreClientTest, RepositoryServesTheCacheUntilRemovalOrExpiry) {
    startCore(kOrderProfile);
    // Time moves only through advance(), so expiry is tested without waiting. The clock is
    // declared before the cache built on it and so outlives the test's own references to that
    // cache.
    async::ManualClock clock;
    auto cache = std::make_shared<CacheManager>(clock);
    ProxyRepository repository(client, cache);
    // Counts the requests that reached the core, which shows whether an answer came from the
    // cache; the returned groups alone could not.
    auto fetches = [this] { return requestsTo("GET", "/group").size(); };

    const QList<ProxyGroup> first = runTask(repository.getProxyGroups(GroupsRead::cacheAllowed), 10s);
    EXPECT_EQ(fetches(), 1);
    clock.advance(4900ms);
    EXPECT_EQ(runTask(repository.getProxyGroups(GroupsRead::cacheAllowed), 10s), first);
    EXPECT_EQ(fetches(), 1) << "served from the cache";

    cache->remove(ProxyRepository::kProxyGroupsKey);
    runTask(repository.getProxyGroups(GroupsRead::cacheAllowed), 10s);
    EXPECT_EQ(fetches(), 2) << "fetched after removal";

    // The lifetime starts again with the fetch after the removal. An entry 4900 ms old was still
    // served above, and one 5001 ms old is not.
    clock.advance(5001ms);
    runTask(repository.getProxyGroups(GroupsRead::cacheAllowed), 10s);
    EXPECT_EQ(fetches(), 3) << "fetched after expiry";
    // Each fetch reads both replies, so the proxy table was requested as often as the group list.
    EXPECT_EQ(requestsTo("GET", "/proxies").size(), 3);
}
