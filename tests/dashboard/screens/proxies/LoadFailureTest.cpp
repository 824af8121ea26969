// A failed load on the proxies and providers pages: with nothing to show, the error state with
// the failure's text and a Retry that loads again; with lists shown, the lists stay. A failed
// action is reported once, named and with the core's reason.
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/screens/proxies/ProvidersPage.h"
#include "dashboard/screens/proxies/ProxiesPage.h"
#include "dashboard/shell/StateWidgets.h"
#include "tests/dashboard/screens/proxies/ProxiesFixture.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/Screenshots.h"
#include "tests/support/TaskRunner.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <functional>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::proxies;
using tarnwick::test::CoreStandIn;
using tarnwick::test::errorJson;
using tarnwick::test::okJson;
using tarnwick::test::runTask;
using namespace std::chrono_literals;

namespace {

// One visible group whose only member, A, is also its current choice, enough for the size checks
// of 1 below.
const QByteArray kLoadGroups =
    R"({"proxies":[{"name":"Proxy","type":"Selector","now":"A","all":["A"],"hidden":false}]})";
// The /proxies answer keeps the group and its member side by side in one map, and the empty
// histories mean that no delay has been measured yet.
const QByteArray kLoadProxies = R"({"proxies":{"A":{"name":"A","type":"Http","history":[]},
    "Proxy":{"name":"Proxy","type":"Selector","now":"A","all":["A"],"history":[]}}})";
// The provider is of vehicle type HTTP, the kind the page lists. Its empty node list does not
// matter, since the tests look only at whether a provider is there.
const QByteArray kLoadProxyProviders =
    R"({"providers":{"sub":{"name":"sub","type":"Proxy","vehicleType":"HTTP","proxies":[]}}})";
// The name "ads" comes back in the update path /providers/rules/ads, which the test of refused
// actions routes.
const QByteArray kLoadRuleProviders =
    R"({"providers":{"ads":{"behavior":"Domain","format":"TextRule","name":"ads","ruleCount":12,"type":"Rule",
        "vehicleType":"HTTP","updatedAt":"2025-02-21T13:07:01.5203+08:00"}}})";

class LoadFailureTest : public test::ProxiesFixture {
protected:
    void SetUp() override {
        ProxiesFixture::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the rest
        // would run on a fixture that was not set up.
        if (IsSkipped())
            return;
        client = std::make_shared<api::ClashAPIClient>(clientSettings(socketPath));
    }
    // The function reads the member when it is called and captures the fixture, so a page using it
    // must not outlive the test. The pages here are locals of the test body.
    ApiClientSource source() {
        return [this]() -> std::shared_ptr<api::ClashAPIClient> { return client; };
    }
    // Every load's requests answered with a 500 until `answerWell`.
    void answerBadly() {
        // The four targets cover what both pages load, so a load fails whichever category is
        // chosen.
        for (const char* target : {"/group", "/proxies", "/providers/proxies", "/providers/rules"})
            server.route("GET", target, errorJson(500, "core busy"));
    }
    // Routes the same four targets again, which replaces the failures. The next load then finds
    // one group, one proxy provider and one rule provider.
    void answerWell() {
        server.route("GET", "/group", okJson(kLoadGroups));
        server.route("GET", "/proxies", okJson(kLoadProxies));
        server.route("GET", "/providers/proxies", okJson(kLoadProxyProviders));
        server.route("GET", "/providers/rules", okJson(kLoadRuleProviders));
    }

    // Members are initialised in the order they are declared: the path comes from the base's
    // folder, the server takes the path, and listen() runs last. Reordering them would hand the
    // server an unset path.
    QString socketPath = dir.filePath("core.sock");
    CoreStandIn server{socketPath};
    const bool listening = server.listen();
    std::shared_ptr<api::ClashAPIClient> client;
};

// The error state shown, its text the failure's own, and no other state beside it.
void expectErrorState(ErrorStateView* view, const std::optional<QString>& loadError) {
    // The fatal checks return from this helper only; the calling test goes on after them.
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(loadError.has_value());
    EXPECT_TRUE(loadError->contains("500")) << loadError->toStdString();
    // The view and the page must tell of the same failure, so the texts are compared whole and not
    // only for the status.
    EXPECT_EQ(view->message(), *loadError);
    ASSERT_NE(view->retryButton(), nullptr);
    // A widget counts as visible only when its parents are shown too, which is why the callers
    // show the page before they load.
    EXPECT_TRUE(view->retryButton()->isVisible());
    EXPECT_NE(view->findChild<QLabel*>(QStringLiteral("warningSymbol")), nullptr);
}

} // namespace

TEST_F(LoadFailureTest, ProxiesPageShowsTheErrorAndRetryLoadsAgain) {
    struct Case {
        const char* name;
        ProxiesCategory category;
        // Tells whether the list belonging to this category is filled, so one body can serve both
        // categories.
        std::function<bool(const ProxiesPage&)> loaded;
    };
    const Case cases[] = {
        {"groups", ProxiesCategory::groups, [](const ProxiesPage& p) { return !p.proxyGroups().isEmpty(); }},
        {"subscriptions", ProxiesCategory::subscriptions,
         [](const ProxiesPage& p) { return !p.proxyProviders().isEmpty(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The failing routes are in place before the page exists, so nothing can fill its lists
        // ahead of Retry.
        answerBadly();
        // The category in the shared filters decides which lists loadCurrentCategory() reads.
        filters->setProxiesCategory(c.category);
        ProxiesPage page(services(source()));
        page.resize(900, 700);
        page.show();
        runTask(page.loadCurrentCategory(), 15s);
        expectErrorState(page.shownErrorState(), page.loadError());
        EXPECT_FALSE(c.loaded(page));

        answerWell();
        // The routes were changed before the click, so the load it starts can succeed. The click
        // gives the test no task to run, hence the polling for the filled list.
        QTest::mouseClick(page.shownErrorState()->retryButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return c.loaded(page); }, 15000));
        EXPECT_EQ(page.shownErrorState(), nullptr);
        EXPECT_FALSE(page.loadError().has_value());

        // With lists shown, a failed load keeps them and shows no error state.
        answerBadly();
        // The error is recorded again, yet the error state stays away: it depends on the lists
        // being empty as well as on the failure.
        runTask(page.loadCurrentCategory(), 15s);
        EXPECT_TRUE(page.loadError().has_value());
        EXPECT_TRUE(c.loaded(page));
        EXPECT_EQ(page.shownErrorState(), nullptr);
    }
}

TEST_F(LoadFailureTest, ProvidersPageShowsTheErrorNotTheEmptyStateAndRetryLoadsAgain) {
    answerBadly();
    ProvidersPage page(source(), *filters);
    page.resize(900, 700);
    page.show();
    runTask(page.loadRuleProviders(), 15s);
    // The list is empty here too, and an empty list without a failure gives emptyState, so the
    // failure has to take precedence.
    EXPECT_EQ(page.content(), ProvidersPage::Content::errorState);
    expectErrorState(page.errorState(), page.loadError());

    answerWell();
    QTest::mouseClick(page.errorState()->retryButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page.content() == ProvidersPage::Content::list; }, 15000));
    EXPECT_EQ(page.ruleProviders().size(), 1);
    EXPECT_FALSE(page.loadError().has_value());

    answerBadly();
    runTask(page.loadRuleProviders(), 15s);
    // The failed load must neither clear the one provider nor switch the content away from the
    // list.
    EXPECT_EQ(page.content(), ProvidersPage::Content::list);
    EXPECT_EQ(page.ruleProviders().size(), 1);
}

TEST_F(LoadFailureTest, EveryActionTheCoreRefusesIsReportedOnceWithItsReason) {
    // The loads have to succeed first, because the actions need a group and providers to act on.
    answerWell();
    // Only the PUT requests are refused. The GET routes keep answering, so a reload after an
    // action cannot add a failure of its own.
    server.route("PUT", "/proxies/Proxy", errorJson(500, "selection refused"));
    server.route("PUT", "/providers/proxies/sub", errorJson(500, "download failed"));
    server.route("PUT", "/providers/rules/ads", errorJson(500, "download failed"));
    // The delay tests' paths have no route: the stand-in answers 404.
    ProxiesPage proxies(services(source()));
    ProvidersPage providers(source(), *filters);
    runTask(proxies.loadGroups(), 15s);
    runTask(proxies.loadProviders(), 15s);
    runTask(providers.loadRuleProviders(), 15s);
    // Fatal checks, since first() on an empty list is not allowed further down.
    ASSERT_EQ(proxies.proxyGroups().size(), 1);
    ASSERT_EQ(proxies.proxyProviders().size(), 1);
    ASSERT_EQ(providers.ruleProviders().size(), 1);
    QList<ActionFailure> failures;
    // Connected after the loads, so the list holds only what the actions report.
    const auto collect = [&failures](const ActionFailure& failure) { failures.append(failure); };
    QObject::connect(&proxies, &ProxiesPage::actionFailed, collect);
    QObject::connect(&providers, &ProvidersPage::actionFailed, collect);

    // A copy, which stays valid when a reload replaces the page's groups.
    const ProxyGroup group = proxies.proxyGroups().first();
    struct Case {
        const char* name;
        // A function and not a finished task, so that an action starts in its own turn of the loop
        // and not while the table is built.
        std::function<QCoro::Task<void>()> act;
        QString action;
        const char* reason;
    };
    // The reasons are matched as parts of the reported text. Refreshing all rule providers fits
    // the rule of one report because there is just one provider to refuse.
    const Case cases[] = {
        {"node selection", [&] { return proxies.selectNode(group, QStringLiteral("A")); }, kSelectNodeAction,
         "selection refused (HTTP 500)"},
        {"group delay test", [&] { return proxies.testGroupDelay(group); }, kTestDelayAction, "404"},
        {"local delay test", [&] { return proxies.testLocalProxies(); }, kTestDelayAction, "404"},
        {"proxy provider update", [&] { return proxies.updateProvider(proxies.proxyProviders().first()); },
         kUpdateProviderAction, "download failed (HTTP 500)"},
        {"rule provider update", [&] { return providers.updateProvider(providers.ruleProviders().first()); },
         kUpdateProviderAction, "download failed (HTTP 500)"},
        {"every rule provider", [&] { return providers.refreshAllProviders(); }, kUpdateProviderAction,
         "download failed (HTTP 500)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied before each action, so the count of 1 belongs to that action alone: 0 would be
        // silence, 2 a double report.
        failures.clear();
        runTask(c.act(), 15s);
        ASSERT_EQ(failures.size(), 1);
        EXPECT_EQ(failures.first().actionKey, c.action);
        EXPECT_TRUE(failures.first().reason.contains(QLatin1String(c.reason)))
            << failures.first().reason.toStdString();
    }
    // Nothing was busy afterwards, and nothing shown changed.
    EXPECT_FALSE(proxies.selectingNode().has_value());
    EXPECT_TRUE(proxies.updatingProviders().isEmpty());
    EXPECT_TRUE(providers.updatingProviders().isEmpty());
    EXPECT_EQ(proxies.proxyGroups().first().now, "A");
}

// The dashboard alone finds the core gone: the groups last read stay and the page says why they
// no longer change; when the core runs again, the page reads them afresh and says nothing more.
TEST_F(LoadFailureTest, WhileTheCoreIsGoneTheGroupsStayAndThePageSaysSo) {
    answerBadly();
    ProxiesPage page(services(source()));
    page.resize(1100, 700);
    page.show();
    runTask(page.loadCurrentCategory(), 15s);
    // Both conditions now hold, a failed load and a stopped core. With no groups to keep, the
    // error state takes the place of the notice.
    page.setCoreRunning(false);
    EXPECT_EQ(page.shownCoreGone(), std::nullopt) << "without groups the error state says it";
    ASSERT_NE(page.shownErrorState(), nullptr);

    // The routes come first because setCoreRunning(true) starts the load itself; the test only
    // waits for its result.
    answerWell();
    page.setCoreRunning(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !page.proxyGroups().isEmpty(); }, 15000));
    EXPECT_EQ(page.shownCoreGone(), std::nullopt);

    // Counted before the stop, so the last wait can tell a new read from the earlier ones. The
    // groups stay on the page throughout, so their presence would prove nothing.
    const int reads = server.count("GET", "/group");
    page.setCoreRunning(false);
    ASSERT_TRUE(page.shownCoreGone().has_value());
    EXPECT_TRUE(page.shownCoreGone()->startsWith("The core is not running."))
        << page.shownCoreGone()->toStdString();
    EXPECT_EQ(page.proxyGroups().size(), 1);
    EXPECT_EQ(page.shownErrorState(), nullptr);
    test::saveScreenshot(page.grab(), QStringLiteral("proxies-core-gone.png"));

    page.setCoreRunning(true);
    // Checked without running the event loop: the notice goes with the call itself, not with the
    // reload that follows.
    EXPECT_EQ(page.shownCoreGone(), std::nullopt);
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.count("GET", "/group") > reads; }, 15000))
        << "the groups are read again";
}
