// The topology page over the dashboard's real client: against fakecore, and against a canned core
// for empty, failing and slow replies; its loop and privacy reload on a manual clock; pictures of
// its states.
#include "dashboard/topology/view/TopologyPage.h"
#include "common/i18n/Localization.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/topology/view/SankeyDiagramView.h"
#include "tests/dashboard/topology/view/TopologyFixtures.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/Screenshots.h"
#include "tests/support/ScriptedSocketServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::topology;
using namespace std::chrono_literals;
using Content = TopologyPage::Content;

namespace {

// Runs the event loop until the condition holds, for at most 15 seconds, and returns as soon as it
// does. The limit is real time; the manual clock has no part in it.
bool waitFor(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 15000);
}

// Matches the whole id, case included, so "Proxy" doesn't find "proxy" or a rule that contains the
// word.
bool hasNode(const SankeyData& data, const QString& id) {
    return std::any_of(data.nodes.begin(), data.nodes.end(), [&](const SankeyNode& n) { return n.id == id; });
}

// Builds pages whose time is moved by hand. The page works with the fixture's clock and privacy
// manager, so a test drives it by advancing the one and switching the other. Pages are locals of
// the test bodies and go before these members do.
class PageTest : public ::testing::Test {
protected:
    // The tests compare message text, such as "Not connected to core", so the language can't be
    // left to the machine's locale.
    void SetUp() override { i18n::setLanguage(QStringLiteral("en")); }

    // Returns the page hidden and with nothing fetched. A test then either calls loadData for a
    // single fetch, or shows the page to start the refresh loop. The fixed size gives the pictures
    // the same dimensions in each run.
    std::unique_ptr<TopologyPage> makePage(TopologyPage::ClientProvider clients) {
        auto page = std::make_unique<TopologyPage>(std::move(clients), privacy, clock);
        page->resize(1000, 640);
        return page;
    }
    // The lambda holds its own reference to the client, which therefore lives as long as the
    // provider does.
    TopologyPage::ClientProvider fixed(std::shared_ptr<api::ClashAPIClient> client) {
        return [client] { return client; };
    }
    // A picture that can't be saved fails the test but doesn't end it.
    void snapshot(TopologyPage& page, const char* name) {
        EXPECT_TRUE(
            test::saveScreenshot(page.grab().toImage(), QStringLiteral("topology-page-") + name + ".png"));
    }

    test::TempDir dir;
    async::ManualClock clock;
    // Answers with the middle of the bound, for example 5 for 10, so that the choice of decoys
    // doesn't change from run to run.
    PrivacyManager privacy{[](int bound) { return bound / 2; }};
};

} // namespace

TEST_F(PageTest, ShowsTheGraphOfFakecoreAndRefreshesUntilHidden) {
    fakecore::FakeCoreProcess core(dir.filePath("core"));
    fakecore::FakeCoreOptions options;
    options.configText = R"(mixed-port: 0
mode: rule
proxies:
  - {name: hk-01, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}
  - {name: jp-01, type: ss, server: 5.6.7.8, port: 443, cipher: aes-128-gcm, password: x}
proxy-groups:
  - {name: Proxy, type: select, proxies: [Auto, jp-01]}
  - {name: Auto, type: url-test, proxies: [hk-01, jp-01]}
rules:
  - DOMAIN-SUFFIX,example.com,Proxy
  - MATCH,DIRECT
)";
    options.environment = {{"FAKECORE_CONNECTIONS", "60"}, {"FAKECORE_TICK_MS", "60000"}};
    core.start(options);
    auto client = std::make_shared<api::ClashAPIClient>(clientSettings(core.socketPath()));
    auto page = makePage(fixed(client));
    page->show();
    ASSERT_TRUE(waitFor([&] { return page->content() == Content::diagram; }));
    // A reference into the page, not a copy: it is read here before the event loop runs again and
    // a later fetch could change it.
    const SankeyData& data = page->sankeyData();
    // Rules and the groups around the proxy that carried each connection, proxies last.
    EXPECT_TRUE(hasNode(data, "DomainSuffix: example.com"));
    EXPECT_TRUE(hasNode(data, "Proxy"));
    EXPECT_TRUE(hasNode(data, "DIRECT"));
    // The canvas has to have received the same graph that the page reports.
    EXPECT_EQ(page->diagram().canvas().data().nodes.size(), data.nodes.size());
    // Paths differ in length: DIRECT follows its rule at once, while hk-01 comes after Proxy and
    // Auto. They must still line up in the last column, so the highest layer is found first and
    // the proxies are compared with it.
    int last = 0;
    for (const SankeyNode& n : data.nodes)
        last = std::max(last, n.layer);
    for (const SankeyNode& n : data.nodes) {
        if (n.id == "hk-01" || n.id == "jp-01" || n.id == "DIRECT") {
            EXPECT_EQ(n.layer, last) << n.id.toStdString();
        }
    }
    EXPECT_FALSE(page->errorMessage());
    snapshot(*page, "diagram");

    // Counts the requests fakecore has recorded for this exact target, leaving out whatever else
    // the client asks for.
    auto fetchCount = [&core] {
        const QList<QJsonObject> all = core.requests();
        return std::count_if(all.begin(), all.end(), [](const QJsonObject& r) {
            return r.value("target").toString() == "/connections";
        });
    };
    // The count is taken before time moves, and time moves once the loop is asleep. Advancing
    // earlier would wake nobody, and the loop would then count its pause from the later time and
    // sleep on.
    const auto fetches = fetchCount();
    ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() > 0; })); // the loop sleeps after the fetch
    clock.advance(5s);
    ASSERT_TRUE(waitFor([&] { return fetchCount() > fetches; }));

    // Hiding has to stop the loop at once, without a turn of the event loop.
    page->hide();
    EXPECT_FALSE(page->isRefreshing());
}

TEST_F(PageTest, WithoutAClientItSaysNotConnectedAndRecoversOnceConnected) {
    test::CoreStandIn server(dir.filePath("core.sock"));
    ASSERT_TRUE(server.listen());
    server.route("GET", "/connections", test::okJson(test::connectionsReply(test::officeConnections())));
    // The provider captures this variable by reference and first hands out null. Filling it later
    // stands for a connection made while the page exists, which works because the page asks the
    // provider anew for each load.
    std::shared_ptr<api::ClashAPIClient> connected;
    auto page = makePage([&connected] { return connected; });
    test::runTask(page->loadData());
    EXPECT_EQ(page->content(), Content::error);
    EXPECT_EQ(page->errorMessage(), QStringLiteral("Not connected to core"));
    EXPECT_FALSE(page->isLoading());
    snapshot(*page, "not-connected");

    // Same page, second load: the success has to clear the earlier message as well as bring the
    // graph.
    connected = std::make_shared<api::ClashAPIClient>(clientSettings(dir.filePath("core.sock")));
    test::runTask(page->loadData());
    EXPECT_EQ(page->content(), Content::diagram);
    EXPECT_FALSE(page->errorMessage());
}

TEST_F(PageTest, EmptyRepliesGiveTheEmptyState) {
    test::CoreStandIn server(dir.filePath("core.sock"));
    ASSERT_TRUE(server.listen());
    auto page =
        makePage(fixed(std::make_shared<api::ClashAPIClient>(clientSettings(dir.filePath("core.sock")))));
    // A null list, no list at all, and one connection without a chain. The last has an entry but
    // no path to draw, so it too must count as empty and not as an error.
    for (const QByteArray& body :
         {QByteArray(R"({"connections":null})"), QByteArray(R"({"downloadTotal":0})"),
          QByteArray(R"({"connections":[{"id":"1","chains":[]}]})")}) {
        server.route("GET", "/connections", test::okJson(body));
        test::runTask(page->loadData());
        EXPECT_EQ(page->content(), Content::empty) << body.toStdString();
        EXPECT_TRUE(page->sankeyData().nodes.isEmpty());
    }
    snapshot(*page, "empty");
}

TEST_F(PageTest, AFailedFetchShowsItsErrorOnlyWithoutAGraph) {
    test::CoreStandIn server(dir.filePath("core.sock"));
    ASSERT_TRUE(server.listen());
    server.route("GET", "/connections", test::errorJson(500, "Internal Server Error"));
    auto page =
        makePage(fixed(std::make_shared<api::ClashAPIClient>(clientSettings(dir.filePath("core.sock")))));
    test::runTask(page->loadData());
    EXPECT_EQ(page->content(), Content::error);
    // Stops the test here when there is no message, since the next line dereferences it.
    ASSERT_TRUE(page->errorMessage());
    EXPECT_FALSE(page->errorMessage()->isEmpty());
    snapshot(*page, "error");

    server.route("GET", "/connections", test::okJson(test::connectionsReply(test::officeConnections())));
    test::runTask(page->loadData());
    EXPECT_EQ(page->content(), Content::diagram);
    // Kept to show below that the failed fetch left the graph as it was.
    const qsizetype nodes = page->sankeyData().nodes.size();

    // The status is 200 but the body can't be parsed. With a graph already on screen the page
    // keeps it and reports no error, unlike the 500 above, which met an empty page.
    server.route("GET", "/connections", test::okJson("not json"));
    test::runTask(page->loadData());
    EXPECT_EQ(page->content(), Content::diagram);
    EXPECT_FALSE(page->errorMessage());
    EXPECT_EQ(page->sankeyData().nodes.size(), nodes);
}

TEST_F(PageTest, TheSpinnerShowsWhileTheFirstFetchRuns) {
    test::ScriptedSocketServer server(dir.filePath("slow.sock"));
    // The headers stay unfinished for 300 ms, which holds the fetch open long enough to see the
    // loading state. The length of 20 is the exact size of the null body; a larger number would
    // leave the client waiting for more.
    server.serve({{{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n", 0ms},
                   {"Content-Length: 20\r\n\r\n{\"connections\":null}", 300ms}}});
    auto page =
        makePage(fixed(std::make_shared<api::ClashAPIClient>(clientSettings(dir.filePath("slow.sock")))));
    // Showing the page starts the fetch. The manual clock isn't advanced here, so the loop makes
    // no second request to this server, which has one reply scripted.
    page->show();
    ASSERT_TRUE(waitFor([&] { return page->isLoading(); }));
    EXPECT_EQ(page->content(), Content::loading);
    snapshot(*page, "loading");
    ASSERT_TRUE(waitFor([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->content(), Content::empty);
}

TEST_F(PageTest, TheNewestFetchWinsOverAnOlderOneThatEndsLater) {
    // The older fetch, still running when the newer starts, would show real names.
    test::ScriptedSocketServer slow(dir.filePath("slow.sock"));
    // Built ahead of the script because its size goes into the Content-Length header.
    const QByteArray old =
        test::connectionsReply({{"10.0.0.1", "old-process", "a.example.com", "Match", "", {"OLD"}, 1, 1}});
    slow.serve({{{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                      QByteArray::number(old.size()) + "\r\n\r\n",
                  0ms},
                 {old, 400ms}}});
    test::CoreStandIn fast(dir.filePath("fast.sock"));
    ASSERT_TRUE(fast.listen());
    fast.route("GET", "/connections", test::okJson(test::connectionsReply(test::officeConnections())));
    auto slowClient = std::make_shared<api::ClashAPIClient>(clientSettings(dir.filePath("slow.sock")));
    auto fastClient = std::make_shared<api::ClashAPIClient>(clientSettings(dir.filePath("fast.sock")));
    int calls = 0;
    // The first load gets the slow client and later ones the fast client, so the order of the
    // loadData calls decides which server answers.
    auto page = makePage([&]() { return calls++ == 0 ? slowClient : fastClient; });

    auto older = page->loadData();
    // Makes sure the older fetch has reached its server before the newer begins; otherwise the two
    // might not overlap.
    ASSERT_TRUE(slow.waitForRequest(5s));
    test::runTask(page->loadData());
    EXPECT_TRUE(hasNode(page->sankeyData(), "firefox"));
    // Waits until the older fetch has ended, about 400 ms after its headers. Its result has to be
    // dropped, and its end must not leave the page loading.
    test::runTask(std::move(older));
    EXPECT_FALSE(hasNode(page->sankeyData(), "old-process"));
    EXPECT_TRUE(hasNode(page->sankeyData(), "firefox"));
    EXPECT_FALSE(page->isLoading());
}

TEST_F(PageTest, APrivacySwitchReloadsTenMillisecondsLaterWithDecoys) {
    test::CoreStandIn server(dir.filePath("core.sock"));
    ASSERT_TRUE(server.listen());
    server.route("GET", "/connections", test::okJson(test::connectionsReply(test::officeConnections())));
    auto page =
        makePage(fixed(std::make_shared<api::ClashAPIClient>(clientSettings(dir.filePath("core.sock")))));
    page->show();
    ASSERT_TRUE(waitFor([&] { return page->content() == Content::diagram; }));
    // One sleeper is the refresh loop alone. Starting from exactly one makes the count of two
    // below mean that the switch added the reload.
    ASSERT_TRUE(waitFor([&] { return clock.sleeperCount() == 1; }));
    EXPECT_TRUE(hasNode(page->sankeyData(), "firefox"));
    const int fetched = server.count("GET", "/connections");

    // The switch puts the reload to sleep before setEnabled returns, so the count can be checked
    // without waiting.
    privacy.setEnabled(true);
    ASSERT_EQ(clock.sleeperCount(), 2u); // the refresh loop and the reload
    clock.advance(9ms);
    // Both still asleep: nothing has fetched.
    EXPECT_EQ(clock.sleeperCount(), 2u);
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(server.count("GET", "/connections"), fetched);
    // The tenth millisecond wakes the reload while the loop sleeps on, hence exactly one more
    // request than before.
    clock.advance(1ms);
    ASSERT_TRUE(waitFor([&] { return !hasNode(page->sankeyData(), "firefox"); }));
    EXPECT_EQ(server.count("GET", "/connections"), fetched + 1);
    // Process names give way to decoys, while proxy names and source addresses stay as the core
    // sent them.
    EXPECT_TRUE(hasNode(page->sankeyData(), privacy.fakeProcessName(0)));
    EXPECT_TRUE(hasNode(page->sankeyData(), "DIRECT"));
    EXPECT_TRUE(hasNode(page->sankeyData(), "192.168.1.20"));
    snapshot(*page, "privacy");

    // Switching back takes the same delayed reload and brings the real names back.
    privacy.setEnabled(false);
    clock.advance(10ms);
    ASSERT_TRUE(waitFor([&] { return hasNode(page->sankeyData(), "firefox"); }));

    // Hidden, neither the loop nor a switch fetches.
    page->hide();
    const int beforeHidden = server.count("GET", "/connections");
    privacy.setEnabled(true);
    // Nothing left asleep to fetch when it wakes, and nothing loading.
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_FALSE(page->isLoading());
    // Well past both the reload's 10 ms and the 5 seconds that were enough for a refresh in the
    // fakecore test.
    clock.advance(10s);
    EXPECT_FALSE(page->isLoading());
    EXPECT_EQ(server.count("GET", "/connections"), beforeHidden);
}

TEST_F(PageTest, RetryFetchesAgain) {
    test::CoreStandIn server(dir.filePath("core.sock"));
    ASSERT_TRUE(server.listen());
    server.route("GET", "/connections", test::errorJson(503, "Service Unavailable"));
    auto page =
        makePage(fixed(std::make_shared<api::ClashAPIClient>(clientSettings(dir.filePath("core.sock")))));
    test::runTask(page->loadData());
    ASSERT_EQ(page->content(), Content::error);
    server.route("GET", "/connections", test::okJson(test::connectionsReply(test::officeConnections())));
    // Returns nothing to await, so the outcome is watched through the page's content.
    page->retry();
    ASSERT_TRUE(waitFor([&] { return page->content() == Content::diagram; }));
}
