// The operations both apps ask alike, under each app's settings, against canned replies.
#include "common/coreapi/ClashAPIClient.h"
#include "common/coreapi/ClashAPIError.h"
#include "common/json/JsonDecodeError.h"
#include "tests/common/coreapi/ClientConfigurations.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::api;
using namespace tarnwick::test;
using namespace std::chrono_literals;

namespace {

class ClashAPIOperationsTest : public ::testing::TestWithParam<ClientConfiguration> {
protected:
    // The captured lines live in one list for the whole process. GoogleTest calls this after the
    // fixture's members are built, so lines from earlier tests or from the construction are
    // dropped before the test body reads the log.
    void SetUp() override { clearCapturedLines(); }

    ClientSettings settings(const QString& path) const { return GetParam().settings(path); }

    TempDir dir;
    QString socketPath = dir.filePath("core.sock");
    CoreStandIn server{socketPath};
    // As an initializer, this call starts the server before the client member is built and before
    // a test body runs.
    const bool listening = server.listen();
    ClashAPIClient client{settings(socketPath)};
};

} // namespace

INSTANTIATE_TEST_SUITE_P(BothApps, ClashAPIOperationsTest, ::testing::ValuesIn(bothConfigurations()),
                         ConfigurationName());

TEST_P(ClashAPIOperationsTest, CommandRequests) {
    struct Case {
        const char* name;
        std::function<QCoro::Task<void>(ClashAPIClient&)> call;
        QByteArray reply;
        QByteArray request;
    };
    // The requests are compared byte for byte, headers and their order included. The group name
    // travels in the path, where the space becomes %20 and 组 becomes its three UTF-8 bytes,
    // %E7%BB%84. The node name travels in the JSON body, where the slash is written as "\/", and
    // that backslash counts towards the length of 16.
    const Case cases[] = {
        {"select a node in a group with a space and Chinese characters",
         [](ClashAPIClient& c) { return c.selectProxy("Proxy 组", "HK/1"); }, noContent(),
         "PUT /proxies/Proxy%20%E7%BB%84 HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
         "Content-Type: application/json\r\nContent-Length: 16\r\n\r\n{\"name\":\"HK\\/1\"}"},
        // A slash in a group name stays inside its one path segment.
        {"select in a group whose name holds a slash and a question mark",
         [](ClashAPIClient& c) { return c.selectProxy("a/b?", "x"); }, noContent(),
         "PUT /proxies/a%2Fb%3F HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
         "Content-Type: application/json\r\nContent-Length: 12\r\n\r\n{\"name\":\"x\"}"},
        {"a health check's failure is swallowed",
         [](ClashAPIClient& c) { return c.healthCheckProvider("sub 1"); }, errorJson(503, "down"),
         "GET /providers/proxies/sub%201/healthcheck HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n"
         "Content-Type: application/json\r\n\r\n"},
        {"a health check's name is one segment",
         [](ClashAPIClient& c) { return c.healthCheckProvider("my sub/x"); },
         errorJson(404, "Resource not found"),
         "GET /providers/proxies/my%20sub%2Fx/healthcheck HTTP/1.1\r\nHost: localhost\r\nConnection: "
         "close\r\n"
         "Content-Type: application/json\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A server and a client for each case keep rawRequests() down to that case's one request.
        CoreStandIn core(socketPath);
        ASSERT_TRUE(core.listen());
        // The route is taken from the expected request: "PUT /proxies/a%2Fb%3F HTTP/1.1" is cut to
        // "PUT /proxies/a%2Fb%3F", then split into method and target. The first space is the right
        // place to split because spaces inside a name are already %20.
        const QByteArray line = c.request.left(c.request.indexOf(" HTTP/1.1"));
        core.route(line.left(line.indexOf(' ')), line.mid(line.indexOf(' ') + 1), c.reply);
        ClashAPIClient fresh(settings(socketPath));
        // For the two health checks this call is itself a check: an exception from the 503 or 404
        // reply would come out of runTask() and fail the test.
        runTask(c.call(fresh), 15s);
        ASSERT_EQ(core.rawRequests().size(), 1);
        EXPECT_EQ(core.rawRequests().constFirst(), c.request);
    }
}

TEST_P(ClashAPIOperationsTest, HealthCheckWithoutACoreReturnsNormally) {
    // Nothing listens at this path, so the failure is one of connecting, not an error status as in
    // the table above.
    ClashAPIClient absent(settings(dir.filePath("absent.sock")));
    EXPECT_NO_THROW(runTask(absent.healthCheckProvider("p"), 15s));
}

TEST_P(ClashAPIOperationsTest, GroupDelayTest) {
    // The address keeps its "?"; its own "&" and "=" are escaped so that it arrives whole.
    server.route("GET", "/group/Proxy%20%E7%BB%84/delay?url=http://t.test/gen_204?a%3D1%26b%3D2&timeout=2500",
                 okJson(R"({"HK":120,"JP":95})"));
    // In the address "=" turns into %3D and "&" into %26, while ":", "/" and "?" stay as they are.
    // The reply is registered under that exact target.
    const QMap<QString, qint64> delays =
        runTask(client.testGroupDelay("Proxy 组", "http://t.test/gen_204?a=1&b=2", 2500), 15s);
    EXPECT_EQ(delays, (QMap<QString, qint64>{{"HK", 120}, {"JP", 95}}));

    // The core answers 504 when no member answered.
    server.route("GET", "/group/G/delay?url=u&timeout=1", errorJson(504, "get delay: all proxies timeout"));
    try {
        runTask(client.testGroupDelay("G", "u", 1), 15s);
        // Reached when no exception came; without it an unexpected success would pass unnoticed.
        ADD_FAILURE() << "succeeded";
    } catch (const ClashAPIError& e) {
        // Unlike a provider's health check, a failed group test reaches the caller, with the
        // status kept.
        EXPECT_EQ(e.errorCase(), ClashAPIError::Case::httpError);
        EXPECT_EQ(e.statusCode(), 504);
    }
}

TEST_P(ClashAPIOperationsTest, ANameThatIsNotTextIsRefused) {
    // 0xD800 is half of a UTF-16 pair. Without its second half it has no UTF-8 form, so there are
    // no bytes to percent-encode into the path.
    const QString broken = QString(QChar(0xD800)) + "x"; // a lone surrogate
    try {
        runTask(client.selectProxy(broken, "x"), 15s);
        ADD_FAILURE() << "succeeded";
    } catch (const ClashAPIError& e) {
        EXPECT_EQ(e.errorCase(), ClashAPIError::Case::invalidURL);
    }
    // The refusal comes before anything is sent. The log line gives the route's fixed part and
    // leaves the name out.
    EXPECT_TRUE(server.rawRequests().isEmpty());
    EXPECT_TRUE(capturedText().contains("<WARN> /proxies/ request refused: Invalid URL"))
        << capturedText().toStdString();
}

TEST_P(ClashAPIOperationsTest, ConnectionStatsNeverFailOnTheirReply) {
    // A null list counts as no connections, the missing upload total reads as 0, and the download
    // total of 5 is still kept.
    server.route("GET", "/connections", okJson(R"({"connections":null,"downloadTotal":5})"));
    EXPECT_EQ(runTask(client.getConnectionStats(), 15s), (ConnectionStats{0, 5, 0}));
    CoreStandIn other(dir.filePath("other.sock"));
    ASSERT_TRUE(other.listen());
    // Valid JSON, but an array: its five characters are the "5 bytes" of the warning, and the
    // totals fall back to zero.
    other.route("GET", "/connections", okJson("[1,2]"));
    ClashAPIClient otherClient(settings(dir.filePath("other.sock")));
    EXPECT_EQ(runTask(otherClient.getConnectionStats(), 15s), (ConnectionStats{0, 0, 0}));
    EXPECT_TRUE(capturedText().contains(
        "<WARN> GET /connections reply is not a JSON object (5 bytes); counted as none"))
        << capturedText().toStdString();
}

// One getter, each app's rule: the tray skips the node lists and the dates, the dashboard reads them.
TEST_P(ClashAPIOperationsTest, ProxyProvidersByEachAppsRule) {
    server.route("GET", "/providers/proxies", chunkedJson(R"({"providers":{"sub":{"name":"sub","type":"Proxy",
        "vehicleType":"HTTP","updatedAt":"2024-05-01T04:00:00Z","proxies":[{"name":"HK","type":"Shadowsocks"}],
        "subscriptionInfo":{"Upload":1,"Download":2,"Total":3,"Expire":4,"Reset":5}}}})"));
    const ProxyProvidersResponse reply = runTask(client.getProxyProviders(), 15s);
    ASSERT_EQ(reply.providers.size(), 1);
    const ProxyProviderInfo sub = reply.providers.value("sub");
    EXPECT_EQ(sub.name, "sub");
    EXPECT_EQ(sub.vehicleType, "HTTP");
    // The name is a C string, so it is wrapped to compare the text; a plain == would compare
    // pointers.
    const bool full = QLatin1String(GetParam().name) == QLatin1String("dashboard");
    if (full) {
        ASSERT_EQ(sub.proxies.size(), 1);
        EXPECT_EQ(sub.proxies.constFirst().name, "HK");
        EXPECT_EQ(sub.updatedAt, QDateTime(QDate(2024, 5, 1), QTime(4, 0), Qt::UTC));
        // The reply carries a Reset of 5, but under the dashboard's rule that field stays 0; the
        // tray's branch below expects the 5.
        EXPECT_EQ(sub.subscriptionInfo, (SubscriptionInfo{1, 2, 3, 4, 0}));
    } else {
        EXPECT_TRUE(sub.proxies.isEmpty());
        EXPECT_FALSE(sub.updatedAt.has_value());
        EXPECT_EQ(sub.subscriptionInfo, (SubscriptionInfo{1, 2, 3, 4, 5}));
    }

    // Without the "providers" key: none for the tray, a failure for the dashboard.
    CoreStandIn other(dir.filePath("other.sock"));
    ASSERT_TRUE(other.listen());
    other.route("GET", "/providers/proxies", okJson("{}"));
    ClashAPIClient otherClient(settings(dir.filePath("other.sock")));
    if (full)
        EXPECT_THROW(runTask(otherClient.getProxyProviders(), 15s), json::JsonDecodeError);
    else
        EXPECT_TRUE(runTask(otherClient.getProxyProviders(), 15s).providers.isEmpty());
}
