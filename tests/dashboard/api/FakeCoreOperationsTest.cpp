// The dashboard's client against fakecore, which answers as the real core does, over a real
// Unix socket; what was sent is read back from fakecore's request log.
#include "common/coreapi/ClashAPIError.h"
#include "dashboard/api/DashboardOperations.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using tarnwick::fakecore::FakeCoreOptions;
using tarnwick::fakecore::FakeCoreProcess;
using tarnwick::test::runTask;
using namespace std::chrono_literals;

namespace {

// The tests lean on its details: a space and a slash in group names for path escaping, two proxies
// beside three groups for the local list, and a single rule for the rule count.
const QByteArray kProfile = R"(mixed-port: 0
log-level: info
proxies:
  - {name: "HK 01", type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}
  - {name: JP, type: http, server: 5.6.7.8, port: 8080}
proxy-groups:
  - {name: "Proxy Group", type: select, proxies: ["HK 01", JP, Auto]}
  - {name: a/b, type: select, proxies: [JP, "HK 01"]}
  - {name: Auto, type: url-test, proxies: ["HK 01", JP]}
rules:
  - MATCH,Proxy Group
)";

// Gives each test its own directory, core process and client. Nothing runs until startCore is
// called, so a test can first choose the environment that shapes the core's behaviour.
class DashboardFakeCoreTest : public ::testing::Test {
protected:
    void startCore(QMap<QString, QString> environment = {}) {
        FakeCoreOptions options;
        options.configText = kProfile;
        options.environment = std::move(environment);
        core = std::make_unique<FakeCoreProcess>(dir.filePath("core"));
        core->start(options);
        // Made last, because its settings need the socket path of the core just started. A second
        // call replaces both core and client but keeps the directory.
        client = std::make_unique<api::ClashAPIClient>(clientSettings(core->socketPath()));
    }

    // Matches the target exactly as sent, query and percent escapes included, so an encoding
    // mistake shows up as an empty list.
    QList<QJsonObject> requestsTo(const QString& method, const QString& target) const {
        QList<QJsonObject> out;
        for (const QJsonObject& r : core->requests()) {
            if (r.value("method").toString() == method && r.value("target").toString() == target)
                out.append(r);
        }
        return out;
    }

    // Keeps the order in which the headers were sent, which lets a test compare the complete list
    // and notice an extra one.
    static QStringList headers(const QJsonObject& request) {
        QStringList out;
        for (const QJsonValue& pair : request.value("headers").toArray())
            out.append(pair.toArray().at(0).toString() + ": " + pair.toArray().at(1).toString());
        return out;
    }

    // Declared first so that it is destroyed last: the client goes, then the core, and only then
    // the directory the core was given.
    test::TempDir dir;
    std::unique_ptr<FakeCoreProcess> core;
    std::unique_ptr<api::ClashAPIClient> client;
};

} // namespace

TEST_F(DashboardFakeCoreTest, CommandsReachTheCoreAsSent) {
    startCore();
    EXPECT_FALSE(runTask(client->getVersion(), 15s).version.isEmpty());
    const QList<QJsonObject> versions = requestsTo("GET", "/version");
    ASSERT_FALSE(versions.isEmpty());
    // Only the latest request is examined, and the number of earlier ones is left open. The full
    // list also shows that a read without a body sends no Content-Length.
    EXPECT_EQ(headers(versions.last()),
              (QStringList{"Host: localhost", "Connection: close", "Content-Type: application/json"}));

    runTask(client->patchConfigs(QJsonObject{{"mode", "global"}}), 15s);
    const QList<QJsonObject> patches = requestsTo("PATCH", "/configs");
    ASSERT_EQ(patches.size(), 1);
    EXPECT_EQ(patches[0].value("body").toString(), "{\"mode\":\"global\"}");
    // {"mode":"global"} is 17 bytes long.
    EXPECT_TRUE(headers(patches[0]).contains("Content-Length: 17"));
    // Read back from the core, so the change is known to have taken effect and not merely to have
    // been sent.
    EXPECT_EQ(runTask(client->getConfigs(), 15s).mode, "global");

    runTask(client->selectProxy("Proxy Group", "JP"), 15s);
    runTask(client->selectProxy("a/b", "HK 01"), 15s);
    const QList<QJsonObject> selects = requestsTo("PUT", "/proxies/Proxy%20Group");
    ASSERT_EQ(selects.size(), 1);
    EXPECT_EQ(selects[0].value("body").toString(), "{\"name\":\"JP\"}");
    // The slash in the group name must travel as %2F; left bare, it would split the name into two
    // path segments.
    const QList<QJsonObject> slashed = requestsTo("PUT", "/proxies/a%2Fb");
    ASSERT_EQ(slashed.size(), 1);
    EXPECT_EQ(slashed[0].value("body").toString(), "{\"name\":\"HK 01\"}");
    EXPECT_TRUE(headers(slashed[0]).contains("Content-Length: 16"));
    EXPECT_EQ(runTask(client->getProxyNodes(), 15s).proxies.value("a/b").now, "HK 01");

    const QMap<QString, qint64> delays =
        runTask(client->testGroupDelay("Auto", "http://x/?a=1&b=2", 5000), 30s);
    // The "=" and "&" of the tested address are escaped, otherwise "b=2" would become a parameter
    // of the delay request itself. The colon, slashes and question mark may stand as they are in a
    // query.
    EXPECT_EQ(requestsTo("GET", "/group/Auto/delay?url=http://x/?a%3D1%26b%3D2&timeout=5000").size(), 1);
    EXPECT_TRUE(delays.contains("HK 01"));

    try {
        runTask(client->selectProxy("Nope", "JP"), 15s);
        ADD_FAILURE() << "no error";
    } catch (const api::ClashAPIError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("Resource not found (HTTP 404)"));
    }
}

TEST_F(DashboardFakeCoreTest, OverlappingReadsShareOneExchangeAndWritesNever) {
    // Slow answers keep the first read open while the second is asked for; without the delay the
    // two might not overlap.
    startCore({{"FAKECORE_SLOW_MS", "300"}});
    // Counted beforehand, so that the checks below depend only on the reads made here.
    const qsizetype proxiesBefore = requestsTo("GET", "/proxies").size();
    auto first = client->getProxyNodes();
    auto second = client->getProxyNodes();
    // Both reads were started before either is awaited. C++ does not fix which argument runs
    // first, and the result must not depend on it.
    EXPECT_EQ(runTask(std::move(first), 15s).proxies.size(), runTask(std::move(second), 15s).proxies.size());
    EXPECT_EQ(requestsTo("GET", "/proxies").size(), proxiesBefore + 1);

    // The two bodies are equal on purpose: even identical writes must each reach the core.
    auto patchA = client->patchConfigs(QJsonObject{{"mode", "rule"}});
    auto patchB = client->patchConfigs(QJsonObject{{"mode", "rule"}});
    runTask(std::move(patchA), 15s);
    runTask(std::move(patchB), 15s);
    EXPECT_EQ(requestsTo("PATCH", "/configs").size(), 2);

    // Once the first has ended, the same read goes out again.
    runTask(client->getProxyNodes(), 15s);
    // Sharing lasts only as long as the exchange; a finished answer is not kept for later reads.
    EXPECT_EQ(requestsTo("GET", "/proxies").size(), proxiesBefore + 2);
}

TEST_F(DashboardFakeCoreTest, LogLinesArriveWholeThroughSmallChunks) {
    // At 7 bytes a chunk, a log line is spread over many reads, so the client has to join the
    // pieces before it can parse one.
    startCore({{"FAKECORE_CHUNK_SIZE", "7"},
               {"FAKECORE_TICK_MS", "50"},
               {"FAKECORE_CONNECTIONS", "8"},
               {"FAKECORE_CHURN", "50"}});
    LogStream stream = streamLogs(*client, ClashLogLevel::info);
    QList<ClashLog> logs;
    while (logs.size() < 5) {
        const std::optional<ClashLog> log = runTask(stream.next(), 15s);
        ASSERT_TRUE(log);
        logs.append(*log);
    }
    // The log stream has no end of its own, so it is closed once enough lines are in.
    stream.cancel();
    const QRegularExpression uuid("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    QSet<QString> ids;
    for (const ClashLog& log : logs) {
        EXPECT_TRUE(uuid.match(log.id).hasMatch()) << log.id.toStdString();
        ids.insert(log.id);
        EXPECT_FALSE(log.message.isEmpty());
        // The same line went to the core's own output: nothing was cut or glued.
        EXPECT_TRUE(core->waitForOutput(log.message.toUtf8(), 10s)) << log.message.toStdString();
    }
    // The set drops repeats, so equal sizes mean that no two entries share an id.
    EXPECT_EQ(ids.size(), logs.size());
    const QList<QJsonObject> streams = requestsTo("GET", "/logs?level=info");
    // All five lines came over one request, without reconnecting in between.
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(headers(streams[0]), (QStringList{"Host: localhost", "Connection: keep-alive",
                                                "Accept: text/event-stream", "Cache-Control: no-cache"}));
}

TEST_F(DashboardFakeCoreTest, TrafficSamplesWithAndWithoutTotals) {
    for (const char* shape : {"v1.19.2", "later"}) {
        SCOPED_TRACE(shape);
        startCore({{"FAKECORE_SHAPE", shape}, {"FAKECORE_TICK_MS", "50"}});
        api::ClashSSEClient sse(clientSettings(core->socketPath()));
        api::TrafficStream stream = sse.trafficStream();
        const std::optional<TrafficInfo> sample = runTask(stream.next(), 15s);
        ASSERT_TRUE(sample);
        // A total the core does not send has to stay unset; a zero would look like a measured
        // value.
        EXPECT_EQ(sample->upTotal.has_value(), QByteArray(shape) == "later");
        // Stopped before the next round starts another core in the same directory.
        core->stop();
    }
}

TEST_F(DashboardFakeCoreTest, ListsOfTheCore) {
    startCore({{"FAKECORE_CONNECTIONS", "20"}});
    const api::ConnectionsResponse connections = runTask(client->getConnections(), 15s);
    ASSERT_TRUE(connections.connections);
    EXPECT_EQ(connections.connections->size(), 20);
    const api::ConnectionStats stats = runTask(client->getConnectionStats(), 15s);
    EXPECT_EQ(stats.count, 20);
    // Only rules out a negative figure; zero is accepted, as the amount itself is not fixed.
    EXPECT_GT(runTask(client->getMemory(), 15s).inuse, -1);
    EXPECT_EQ(runTask(getRules(*client), 15s).size(), 1);
    QStringList local;
    for (const ProxyNode& node : runTask(getLocalProxies(*client), 15s))
        local.append(node.name);
    // The three groups are left out, although the core lists them among its proxies, and the order
    // is that of the profile.
    EXPECT_EQ(local, (QStringList{"HK 01", "JP"}));
}
