/*
 * Tests the operations built on the client's plain requests: reading and decoding replies, joining
 * two replies into proxy groups, and reloading a configuration. Each test sets fixed replies on a
 * local server by method and target, runs an operation to its end with runTask, and checks the
 * decoded values, the requests that arrived or the captured log. Routes have to be set before the
 * operation runs. Failures are checked by type and detail, an HTTP status or the key path where
 * decoding stopped, and by the log line they leave.
 */
#include "common/coreapi/ClashAPIError.h"
#include "menubar/api/ReplyDecoders.h"
#include "menubar/api/TrayOperations.h"
#include "menubar/foundation/Logger.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::api;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

// The members depend on their order: the folder gives the path, the server takes the path,
// listen() runs as the initialiser of a field, and the client comes last. All this happens before
// SetUp, so a test body finds a server that was already told to listen.
class ClashAPIOperationsTest : public ::testing::Test {
protected:
    void SetUp() override { dir.redirectAppFolders(); }

    // What this test logged (the program's one log holds every test's lines).
    QString log() const { return logCapture.entries().join(QLatin1Char('\n')) + QLatin1Char('\n'); }
    // Declared ahead of the server and the client, so it is built before them and destroyed after
    // them.
    test::LogCapture logCapture;

    TempDir dir;
    QString socketPath = dir.filePath("core.sock");
    CoreStandIn server{socketPath};
    const bool listening = server.listen();
    ClashAPIClient client{trayClientSettings(socketPath, "")};
};

// A is hidden, B and C are not, and the list order A, B, C differs from the one GLOBAL gives, so
// filtering and sorting both show in the result.
const QByteArray kGroups = R"({"proxies":[
    {"name":"A","type":"Selector","now":"HK","all":["HK","JP"],"hidden":true},
    {"name":"B","type":"Selector","now":"HK","all":["HK","JP"],"hidden":false},
    {"name":"C","type":"URLTest","now":"JP","all":["JP"],"hidden":false}]})";
// HK has one measured delay and JP an empty history, which tells apart a member with a figure and
// one without.
const QByteArray kProxies = R"({"proxies":{
    "GLOBAL":{"name":"GLOBAL","type":"Selector","all":["C","A","B"]},
    "HK":{"name":"HK","type":"Vmess","history":[{"time":"t","delay":80}]},
    "JP":{"name":"JP","type":"Vmess","history":[]}}})";

} // namespace

// The path has 24 characters. Four escaping backslashes and the 11 characters of {"path":""} bring
// the body to the 39 bytes announced.
TEST_F(ClashAPIOperationsTest, ReloadingAConfigurationEscapesEverySlashInTheBody) {
    server.route("PUT", "/configs?force=true", noContent());
    runTask(reloadConfig(client, "/home/u/work/config.yaml"), 10s);
    ASSERT_EQ(server.rawRequests().size(), 1);
    EXPECT_EQ(server.rawRequests().constFirst(),
              "PUT /configs?force=true HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
              "Content-Type: application/json\r\nContent-Length: "
              "39\r\n\r\n{\"path\":\"\\/home\\/u\\/work\\/config.yaml\"}");
}

// A route answers as often as it is asked: /connections serves both the statistics and the full
// list below.
TEST_F(ClashAPIOperationsTest, ReadsAndDecodes) {
    server.route("GET", "/version", okJson(R"({"meta":true,"version":"v1.19.2"})"));
    server.route("GET", "/configs", okJson(R"({"mixed-port":7890,"mode":"rule","log-level":"info"})"));
    server.route("GET", "/traffic", chunkedJson("{\"up\":0,\"down\":0}\n"));
    server.route("GET", "/memory", chunkedJson("{\"inuse\":0,\"oslimit\":0}\n{\"inuse\":0,\"oslimit\":0}\n"));
    server.route(
        "GET", "/connections",
        chunkedJson(R"({"downloadTotal":10,"uploadTotal":20,"connections":[{"id":"a"},{"id":"b"}]})"));
    server.route("GET", "/providers/proxies", chunkedJson(R"({"providers":{"s":{"name":"s","type":"Proxy",
        "vehicleType":"HTTP","subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4}}}})"));

    EXPECT_EQ(runTask(client.getVersion(), 10s).version, "v1.19.2");
    const ClashConfig config = runTask(client.getConfigs(), 10s);
    EXPECT_EQ(config.mixedPort, 7890);
    EXPECT_EQ(config.logLevel, QString("info"));
    EXPECT_EQ(runTask(getTraffic(client), 10s), (TrafficResponse{0, 0}));
    EXPECT_EQ(runTask(client.getMemory(), 10s), (MemoryResponse{0, 0})) << "two zero samples do not fail";
    // The count 2 is the number of entries in the list; 10 and 20 are the download and upload
    // totals, in that order.
    EXPECT_EQ(runTask(client.getConnectionStats(), 10s), (ConnectionStats{2, 10, 20}));
    EXPECT_EQ(runTask(client.getConnections(), 10s).connections->size(), 2);
    const QList<ProviderSubscriptionInfo> providers =
        subscriptionFigures(runTask(client.getProxyProviders(), 10s));
    ASSERT_EQ(providers.size(), 1);
    EXPECT_EQ(providers.first().providerName, QString("s"));
}

// An unreadable reply does not throw here but counts as zero, so the log line is the only sign of
// it. The body is 17 bytes: 6 + 4 + 7.
TEST_F(ClashAPIOperationsTest, ConnectionStatsOfAnUnreadableReplyAreZeroAndLogged) {
    server.route("GET", "/connections", okJson("<html>oops</html>"));
    EXPECT_EQ(runTask(client.getConnectionStats(), 10s), (ConnectionStats{0, 0, 0}));
    EXPECT_TRUE(log().contains("GET /connections reply is not a JSON object (17 bytes); counted as none"));
}

// GLOBAL's list C, A, B sets the order, and dropping the hidden A leaves C and B.
TEST_F(ClashAPIOperationsTest, ProxyGroupsFromBothReplies) {
    server.route("GET", "/group", chunkedJson(kGroups));
    server.route("GET", "/proxies", chunkedJson(kProxies));
    const QList<ProxyGroup> groups = runTask(client.getProxyGroups(), 10s);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0].name, "C");
    EXPECT_EQ(groups[1].name, "B");
    // JP is a member of B as well, but with no history it gets no entry at all, not a delay of 0.
    EXPECT_EQ(groups[1].nodeDelays, (QHash<QString, qint64>{{"HK", 80}}));
    // Counted before getProxies runs below, so the figures belong to getProxyGroups alone: one
    // request for each of the two replies.
    EXPECT_EQ(server.count("GET", "/group"), 1);
    EXPECT_EQ(server.count("GET", "/proxies"), 1);

    const QList<Proxy> proxies = runTask(getProxies(client), 10s).proxies();
    EXPECT_EQ(proxies.size(), 3);
}

// The core refuses a configuration whose groups select each other, so only a broken core sends
// such selections: the walk along them must still end.
TEST_F(ClashAPIOperationsTest, SelectionLoopsEndWithoutADelay) {
    // L1 selects L2 and L2 selects L1, and neither has a history, so following the selections
    // never meets a delay. A walk that did not stop would run into runTask's limit.
    server.route("GET", "/group", chunkedJson(R"({"proxies":[
        {"name":"L1","type":"Selector","now":"L2","all":["L2"],"hidden":false},
        {"name":"L2","type":"Selector","now":"L1","all":["L1"],"hidden":false}]})"));
    server.route("GET", "/proxies", chunkedJson(R"({"proxies":{
        "L1":{"name":"L1","type":"Selector","now":"L2","all":["L2"],"history":[]},
        "L2":{"name":"L2","type":"Selector","now":"L1","all":["L1"],"history":[]}}})"));
    const QList<ProxyGroup> groups = runTask(client.getProxyGroups(), 10s);
    ASSERT_EQ(groups.size(), 2);
    // A group without a single known delay has no table at all, which differs from an empty one.
    EXPECT_FALSE(groups[0].nodeDelays.has_value());
    EXPECT_FALSE(groups[1].nodeDelays.has_value());
}

TEST_F(ClashAPIOperationsTest, ProxyGroupFailures) {
    struct Case {
        const char* name;
        QByteArray groupReply;
        QByteArray proxiesReply;
        // Takes an exception_ptr because the rows expect different types: ClashAPIError for a
        // status, JsonDecodeError for a bad reply.
        std::function<void(const std::exception_ptr&)> check;
        const char* logLine;
    };
    // The inner function runs long after this one has returned, so it captures the status by
    // value; a reference would dangle.
    auto httpStatus = [](int status) {
        return [status](const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const ClashAPIError& error) {
                EXPECT_EQ(error.statusCode(), status);
            } catch (...) {
                ADD_FAILURE() << "another error";
            }
        };
    };
    auto decodeAt = [](const char* path) {
        return [path](const std::exception_ptr& e) {
            try {
                std::rethrow_exception(e);
            } catch (const json::JsonDecodeError& error) {
                EXPECT_EQ(error.path(), path);
            } catch (...) {
                ADD_FAILURE() << "another error";
            }
        };
    };
    // When both requests fail, the group list's error wins: 500 is reported, not 503. The last row
    // shows that hidden is a required key, named by its index in the list.
    const Case cases[] = {
        {"both fail: the group list's error", errorJson(500, "a"), errorJson(503, "b"), httpStatus(500),
         "GET /group failed: a (HTTP 500)"},
        {"only the proxy table fails", okJson(kGroups), errorJson(503, "b"), httpStatus(503),
         "GET /proxies failed: b (HTTP 503)"},
        {"a group without hidden", okJson(R"({"proxies":[{"name":"G","type":"Selector","all":[]}]})"),
         okJson(kProxies), decodeAt("ProxyGroupsResponse.proxies[0].hidden"),
         "GET /group reply not decoded: JSON decoding failed at ProxyGroupsResponse.proxies[0].hidden"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each round starts its request counts at zero. The fixture's server was
        // set up on the same path, hence the check that listen() succeeds.
        CoreStandIn core(socketPath);
        ASSERT_TRUE(core.listen());
        core.route("GET", "/group", c.groupReply);
        core.route("GET", "/proxies", c.proxiesReply);
        ClashAPIClient fresh(trayClientSettings(socketPath, ""));
        std::exception_ptr error;
        try {
            runTask(fresh.getProxyGroups(), 10s);
        } catch (...) {
            error = std::current_exception();
        }
        // Rethrowing a null exception_ptr is undefined, so the test has to stop here if nothing
        // was thrown.
        ASSERT_TRUE(error);
        c.check(error);
        EXPECT_EQ(core.count("GET", "/proxies"), 1) << "the second request still ran to its end";
        EXPECT_TRUE(log().contains(c.logLine)) << log().toStdString();
    }
}
