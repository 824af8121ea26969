// The proxies and providers pages against fakecore: what they list, and exactly what they send
// for a selection, a group test, the local test, a provider update and refresh all.
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/screens/proxies/LocalProxiesCard.h"
#include "dashboard/screens/proxies/ProvidersPage.h"
#include "dashboard/screens/proxies/ProxiesPage.h"
#include "dashboard/screens/proxies/ProxyProviderCard.h"
#include "dashboard/shell/state/ApiCoreClients.h"
#include "tests/dashboard/screens/proxies/ProxiesFixture.h"
#include "tests/support/TaskRunner.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QJsonDocument>
#include <QTest>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::proxies;
using tarnwick::fakecore::FakeCoreOptions;
using tarnwick::fakecore::FakeCoreProcess;
using tarnwick::test::runTask;
using namespace std::chrono_literals;

namespace {

// The profile holds a case for each rule tested: "sub a/b" needs escaping in a path, "local" is a
// file provider and so not listed, Secret is hidden, Auto is no manual selector, and the three
// rule providers show the order of a refresh and how rows split into columns.
const QByteArray kProfile = R"(mixed-port: 0
proxies:
  - {name: A, type: http, server: 1.2.3.4, port: 80}
  - {name: B, type: http, server: 1.2.3.5, port: 80}
  - {name: C, type: http, server: 1.2.3.6, port: 80}
proxy-providers:
  "sub a/b": {type: http, url: 'https://sub.example/list', health-check: {enable: true, url: 'https://www.gstatic.com/generate_204'}}
  local: {type: file, path: providers/local.yaml}
proxy-groups:
  - {name: Proxy, type: select, proxies: [A, B, Auto]}
  - {name: Auto, type: url-test, proxies: [A, B, C]}
  - {name: G1, type: select, proxies: [A, B]}
  - {name: G2, type: select, proxies: [B, C], use: ["sub a/b"]}
  - {name: G3, type: select, proxies: [C, A]}
  - {name: Secret, type: select, proxies: [C], hidden: true}
rule-providers:
  a: {type: http, behavior: domain, url: 'https://r.example/a', interval: 86400}
  b: {type: http, behavior: ipcidr, url: 'https://r.example/b', interval: 86400}
  c: {type: http, behavior: classical, url: 'https://r.example/c', interval: 86400}
rules:
  - RULE-SET,a,Proxy
  - MATCH,Proxy
)";

// One request as the core logged it. Its position in the log is what the tests use as a mark.
struct Sent {
    QString method;
    QString target;
    QByteArray body;
};

class ProxiesPagesTest : public test::ProxiesFixture {
protected:
    // Called by a test itself, because the environment differs between tests. A test that leaves
    // it out has neither core nor client, so it must not call sent() or calls().
    void startCore(QMap<QString, QString> environment = {}) {
        FakeCoreOptions options;
        options.configText = kProfile;
        options.environment = std::move(environment);
        // Inserted after the caller's map is taken over, so this value holds even if the caller
        // set the same key.
        options.environment.insert("FAKECORE_PROVIDER_NODES", "2");
        core = std::make_unique<FakeCoreProcess>(dir.filePath("core"));
        core->start(options);
        // Made last, since the socket path comes from the core just started.
        client = std::make_shared<api::ClashAPIClient>(clientSettings(core->socketPath()));
    }
    ApiClientSource source() {
        return [this]() -> std::shared_ptr<api::ClashAPIClient> { return client; };
    }
    // Reads the whole log afresh on each call. The size taken before an action is therefore the
    // index of the first request after it.
    QList<Sent> sent() const {
        QList<Sent> out;
        for (const QJsonObject& r : core->requests())
            out.append({r.value("method").toString(), r.value("target").toString(),
                        r.value("body").toString().toUtf8()});
        return out;
    }
    // What was sent from `from` on, leaving out the core's own checks of /version.
    QStringList calls(qsizetype from = 0) const {
        QStringList out;
        const QList<Sent> all = sent();
        // A mark equal to the size gives an empty list, which is how a test shows that nothing was
        // sent.
        for (qsizetype i = from; i < all.size(); ++i)
            out << all[i].method + " " + all[i].target;
        return out;
    }
    static QStringList names(const QList<ProxyGroup>& groups) {
        QStringList out;
        for (const ProxyGroup& g : groups)
            out << g.name;
        return out;
    }
    // Handed out as a pointer so that a test can destroy the page while one of its tasks is still
    // running.
    std::unique_ptr<ProxiesPage> makePage() {
        auto page = std::make_unique<ProxiesPage>(services(source()));
        page->resize(900, 700);
        return page;
    }
    // Declared before the client and so destroyed after the fixture has let go of it.
    std::unique_ptr<FakeCoreProcess> core;
    std::shared_ptr<api::ClashAPIClient> client;
};

// Both the group test and the local test end in this query. It is compared as plain text, so the
// inner URL has to arrive unescaped.
const QString kTestQuery = "?url=http://www.gstatic.com/generate_204&timeout=5000";

TEST_F(ProxiesPagesTest, GroupsInGlobalOrderFilteredByModeHiddenFlagAndSearch) {
    startCore();
    auto page = makePage();
    runTask(page->loadGroups(), 15s);
    // The expected order is taken from the core itself and not written out, so it follows whatever
    // order the core gives its GLOBAL group.
    const QMap<QString, ProxyNode> nodes = runTask(client->getProxyNodes(), 15s).proxies;
    QStringList expected;
    // An entry counts as a group when it has a member list of its own: Auto stays, while the plain
    // nodes A, B and C drop out. GLOBAL does not list itself and is put at the end.
    for (const QString& name : nodes.value("GLOBAL").all.value_or(QList<QString>{}))
        if (nodes.value(name).all)
            expected << name;
    expected << "GLOBAL";
    EXPECT_EQ(names(page->proxyGroups()), expected);
    // In rule mode GLOBAL is left out, and Secret is left out by its hidden flag.
    EXPECT_EQ(names(page->filteredGroups()), (QStringList{"Proxy", "Auto", "G1", "G2", "G3"}));

    page->setAllExpanded(true);
    // Expanding works on the loaded groups, not the filtered ones, so the hidden Secret is
    // included. Its index in the expected names serves for the page's list because the two were
    // just compared.
    EXPECT_TRUE(page->expandedGroupIds().contains(page->proxyGroups().at(expected.indexOf("Secret")).id));

    proxiesPreferences->setShowHiddenGroups(true);
    EXPECT_TRUE(names(page->filteredGroups()).contains("Secret"));
    proxiesPreferences->setShowHiddenGroups(false);

    // The mode is the mirror's; the page filters again without loading.
    ApiClientFactory factory(core->socketPath());
    // The lambda below holds its own reference to the control client, so the mirror gets the same
    // client each time it asks.
    std::shared_ptr<CoreControlClient> control = factory.makeControlClient();
    mirror->setClientSource([control] { return control; });
    // Counted so that the later comparison can show that the mode change caused no new read of the
    // groups.
    const qsizetype before = calls().count("GET /group");
    mirror->setProxyMode(ProxyMode::global);
    // The change goes to the core and back, so the filter is checked only once the mirror is no
    // longer updating.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mirror->isUpdatingMode(); }, 15000));
    EXPECT_EQ(mirror->proxyMode(), ProxyMode::global);
    EXPECT_TRUE(names(page->filteredGroups()).contains("GLOBAL"));
    EXPECT_EQ(calls().count("GET /group"), before);
    // Back to rule mode, or GLOBAL, which also contains the letter, would turn up in the search
    // for "A" below.
    mirror->setProxyMode(ProxyMode::rule);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !mirror->isUpdatingMode(); }, 15000));

    // The search ignores case: "g1" finds G1.
    filters->setSearchText("g1");
    EXPECT_EQ(names(page->filteredGroups()), QStringList{"G1"});
    filters->setSearchText("A");
    EXPECT_EQ(names(page->filteredGroups()), QStringList{"Auto"}) << "members are not searched";
    filters->setSearchText(QString());

    proxiesPreferences->setColumnMode(2);
    // Groups are dealt out in turn. With Proxy, Auto, G1, G2 and G3 at 0 to 4, the even places go
    // to the first column and the odd ones to the second.
    const QList<QList<ProxyGroup>> columns = page->groupColumns(2);
    EXPECT_EQ(names(columns.at(0)), (QStringList{"Proxy", "G1", "G3"}));
    EXPECT_EQ(names(columns.at(1)), (QStringList{"Auto", "G2"}));
    const QList<QList<QWidget*>> shown = page->shownColumns();
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown.at(0).size(), 3);
    // Row 1 of the first column is G1, and the widget there must be the very card that the page
    // finds by the group's id.
    EXPECT_EQ(shown.at(0).at(1), page->groupCard(columns.at(0).at(1).id));
}

ProxyGroup named(const QList<ProxyGroup>& groups, const QString& name) {
    for (const ProxyGroup& g : groups)
        if (g.name == name)
            return g;
    // Returns an empty group after recording the failure, because a fatal check cannot be used in
    // a function that returns a value.
    ADD_FAILURE() << name.toStdString();
    return {};
}

TEST_F(ProxiesPagesTest, SelectingANodeSendsOnePutAndClosesConnectionsWhenAsked) {
    startCore();
    auto page = makePage();
    runTask(page->loadGroups(), 15s);
    // A copy from before the switch. Its id still finds the card afterwards, while its "now" keeps
    // the old value.
    const ProxyGroup proxy = named(page->proxyGroups(), "Proxy");

    qsizetype mark = sent().size();
    runTask(page->selectNode(proxy, "B"), 15s);
    // No GET follows the PUT, so the new choice checked below was set by the page and not read
    // back.
    EXPECT_EQ(calls(mark), QStringList{"PUT /proxies/Proxy"});
    EXPECT_EQ(QJsonDocument::fromJson(sent().at(mark).body).object(), (QJsonObject{{"name", "B"}}));
    EXPECT_EQ(named(page->proxyGroups(), "Proxy").now, "B");
    EXPECT_EQ(named(page->proxyGroups(), "Proxy").finalNode, std::nullopt);
    EXPECT_EQ(page->groupCard(proxy.id)->values().group.now, "B");
    EXPECT_EQ(page->selectingNode(), std::nullopt);

    // With this preference on, closing the connections comes after the selection, as a second
    // request.
    proxiesPreferences->setCloseConnectionsOnSwitch(true);
    mark = sent().size();
    runTask(page->selectNode(proxy, "A"), 15s);
    EXPECT_EQ(calls(mark), (QStringList{"PUT /proxies/Proxy", "DELETE /connections"}));

    // Auto is a url-test group, where the choice is not the user's, so the call ends without a
    // request.
    mark = sent().size();
    runTask(page->selectNode(named(page->proxyGroups(), "Auto"), "B"), 15s);
    EXPECT_EQ(calls(mark), QStringList{});
}

TEST_F(ProxiesPagesTest, AFailedSelectionKeepsTheOldNodeAndNoSpinner) {
    // Only the path of G1 answers 500. The load uses other paths and still succeeds.
    startCore({{"FAKECORE_STATUS", "/proxies/G1=500"}});
    auto page = makePage();
    runTask(page->loadGroups(), 15s);
    const ProxyGroup g1 = named(page->proxyGroups(), "G1");
    runTask(page->selectNode(g1, "B"), 15s);
    EXPECT_EQ(named(page->proxyGroups(), "G1").now, g1.now);
    EXPECT_EQ(page->selectingNode(), std::nullopt);
    // The card holds its own copy of the values, so it is checked apart from the page.
    EXPECT_FALSE(page->groupCard(g1.id)->values().selectingNode.has_value());
}

TEST_F(ProxiesPagesTest, GroupTestThenOneReload) {
    startCore();
    auto page = makePage();
    runTask(page->loadGroups(), 15s);
    const qsizetype mark = sent().size();
    // The task is held and not run at once, so that the state between its start and its first
    // answer can be seen. The running group is set before the first wait.
    auto testing = page->testGroupDelay(named(page->proxyGroups(), "Proxy"));
    EXPECT_EQ(page->testingGroupId(), named(page->proxyGroups(), "Proxy").id);
    runTask(std::move(testing), 20s);
    EXPECT_EQ(page->testingGroupId(), std::nullopt);
    // The delay request has to come first. The two reads of the reload may arrive in either order,
    // so what remains is sorted before it is compared.
    QStringList after = calls(mark);
    ASSERT_FALSE(after.isEmpty());
    EXPECT_EQ(after.takeFirst(), "GET /group/Proxy/delay" + kTestQuery);
    after.sort();
    EXPECT_EQ(after, (QStringList{"GET /group", "GET /proxies"}));
}

TEST_F(ProxiesPagesTest, LocalTestMeasuresThroughGlobalThenReloadsTheProviders) {
    startCore();
    auto page = makePage();
    filters->setProxiesCategory(ProxiesCategory::subscriptions);
    runTask(page->loadProviders(), 15s);
    QStringList local;
    for (const ProxyNode& node : page->localProxies())
        local << node.name;
    EXPECT_EQ(local, (QStringList{"A", "B", "C"})) << "the provider's nodes are not local";
    ASSERT_NE(page->localCard(), nullptr);

    QStringList providers;
    for (const ProxyProviderInfo& provider : page->proxyProviders())
        providers << provider.name;
    EXPECT_EQ(providers, QStringList{"sub a/b"}) << "only HTTP providers";

    const qsizetype mark = sent().size();
    runTask(page->testLocalProxies(), 20s);
    EXPECT_FALSE(page->isTestingLocalProxies());
    QStringList after = calls(mark);
    ASSERT_FALSE(after.isEmpty());
    // One request through GLOBAL measures the local nodes together, instead of one request for
    // each node.
    EXPECT_EQ(after.takeFirst(), "GET /group/GLOBAL/delay" + kTestQuery);
    after.sort();
    // The two loads ask for the provider list at once, and share one request.
    EXPECT_EQ(after, (QStringList{"GET /providers/proxies", "GET /proxies"}));
    // The delays reach the page only by the reload, so a value for each node shows that the reload
    // was taken over.
    for (const ProxyNode& node : page->localProxies())
        EXPECT_TRUE(LocalProxiesCard::lastDelay(node.history).has_value()) << node.name.toStdString();
}

TEST_F(ProxiesPagesTest, ProviderUpdateSendsTheNameAsOneSegment) {
    startCore();
    auto page = makePage();
    filters->setProxiesCategory(ProxiesCategory::subscriptions);
    runTask(page->loadProviders(), 15s);
    ASSERT_FALSE(page->proxyProviders().isEmpty());
    const qsizetype mark = sent().size();
    // Held for the same reason as in the group test: the provider is marked as updating before the
    // answer comes.
    auto updating = page->updateProvider(page->proxyProviders().first());
    EXPECT_TRUE(page->updatingProviders().contains("sub a/b"));
    runTask(std::move(updating), 15s);
    EXPECT_TRUE(page->updatingProviders().isEmpty());
    // The space becomes %20 and the slash %2F; a bare slash would split the name into two path
    // segments. value(0) gives an empty string if nothing was sent, so the check fails instead of
    // crashing.
    EXPECT_EQ(calls(mark).value(0), "PUT /providers/proxies/sub%20a%2Fb");
    ASSERT_NE(page->providerCard("sub a/b"), nullptr);
}

TEST_F(ProxiesPagesTest, RefreshAllUpdatesInOrderAndReloadsAfterEachSuccess) {
    // The middle provider is the one refused, so the test sees both that the refresh goes on after
    // a failure and that no reload follows it.
    startCore({{"FAKECORE_STATUS", "/providers/rules/b=500"}});
    ProvidersPage page(source(), *filters);
    runTask(page.loadRuleProviders(), 15s);
    ASSERT_EQ(page.ruleProviders().size(), 3);
    EXPECT_EQ(page.content(), ProvidersPage::Content::list);
    const QList<QList<RuleProviderRow*>> columns = page.rowColumns();
    // Three rows over two columns: the first takes the odd one.
    EXPECT_EQ(columns.at(0).size(), 2);
    EXPECT_EQ(columns.at(1).size(), 1);

    const qsizetype mark = sent().size();
    runTask(page.refreshAllProviders(), 20s);
    EXPECT_EQ(calls(mark),
              (QStringList{"PUT /providers/rules/a", "GET /providers/rules", "PUT /providers/rules/b",
                           "PUT /providers/rules/c", "GET /providers/rules"}));
    // The flag outlasts the task and falls only later in the event loop, so it is first seen set
    // and then waited for.
    EXPECT_TRUE(filters->isRefreshingProviders);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !filters->isRefreshingProviders; }, 5000));

    filters->setSearchText("B");
    EXPECT_EQ(page.filteredRuleProviders().size(), 1);
    filters->setSearchText("zzz");
    // Three providers are loaded, but the content follows the filtered list, which is empty.
    EXPECT_EQ(page.content(), ProvidersPage::Content::emptyState);
    filters->setProvidersCategory(ProvidersCategory::geo);
    // The category is decided before the list: the search still matches nothing, yet the
    // placeholder is shown.
    EXPECT_EQ(page.content(), ProvidersPage::Content::geoPlaceholder);
}

TEST_F(ProxiesPagesTest, WithoutAClientNothingChanges) {
    ProxiesPage page(services({}));
    // One group put in by hand gives selectNode() something to act on and would reveal a load that
    // clears the list.
    page.setProxyGroups({ProxyGroup{}});
    runTask(page.loadGroups(), 5s);
    runTask(page.selectNode(page.proxyGroups().first(), "x"), 5s);
    EXPECT_EQ(page.proxyGroups().size(), 1);
    EXPECT_EQ(page.selectingNode(), std::nullopt);
    ProvidersPage providers({}, *filters);
    runTask(providers.refreshAllProviders(), 5s);
    // No waiting here: without a client the refresh must leave the flag unset by the time its task
    // ends.
    EXPECT_FALSE(filters->isRefreshingProviders);
    EXPECT_EQ(providers.content(), ProvidersPage::Content::emptyState);
}

TEST_F(ProxiesPagesTest, RefreshAllOfAnEmptyListSendsNothing) {
    startCore();
    // The rule providers are not loaded, so the page has none to go through. The flag must still
    // come down in the end.
    ProvidersPage page(source(), *filters);
    const qsizetype mark = sent().size();
    runTask(page.refreshAllProviders(), 5s);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !filters->isRefreshingProviders; }, 5000));
    EXPECT_EQ(calls(mark), QStringList{});
}

TEST_F(ProxiesPagesTest, TasksThatOutliveThePageWriteNothing) {
    startCore();
    auto page = makePage();
    runTask(page->loadGroups(), 15s);
    auto selecting = page->selectNode(named(page->proxyGroups(), "Proxy"), "B");
    // The page goes while the selection is under way. The task must then finish without touching
    // the page's memory.
    page.reset();
    runTask(std::move(selecting), 15s);
    // Asked of the core directly, since no page is left: the selection had been sent and took
    // effect.
    EXPECT_EQ(runTask(client->getProxyNodes(), 15s).proxies.value("Proxy").now, "B");
}

} // namespace
