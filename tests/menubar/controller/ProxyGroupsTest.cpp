// Proxy groups against a scripted core: the profile's order, selection changes announced, node
// selection shown at once and sent, and delay measurements when too few nodes have one.
#include "common/paths/AppPaths.h"
#include "menubar/api/NotificationNames.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TaskRunner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::controller;
using namespace std::chrono_literals;
using tarnwick::test::ControllerHarness;
using tarnwick::test::CoreStandIn;
using tarnwick::test::LogCapture;
using tarnwick::test::runTask;
using tarnwick::test::waitUntil;

namespace {

QStringList names(const QList<api::ProxyGroup>& groups) {
    QStringList out;
    for (const api::ProxyGroup& group : groups)
        out.append(group.name);
    return out;
}

// The (group, node) pairs of the selection notifications seen by `spy`.
QList<std::pair<QString, QString>> selections(const QSignalSpy& spy) {
    QList<std::pair<QString, QString>> out;
    for (const QList<QVariant>& call : spy) {
        // Other notifications may travel on the same bus, so an empty result means no selection
        // was posted, not that the bus was silent.
        if (call.at(0).toString() != notification::proxyGroupSelectionChanged)
            continue;
        const QVariantMap info = call.at(1).toMap();
        out.append({info.value(notification::key::groupName).toString(),
                    info.value(notification::key::selectedNode).toString()});
    }
    // Sorted by group and then node, so a comparison does not depend on the order of posting.
    std::sort(out.begin(), out.end());
    return out;
}

class ProxyGroups : public ::testing::Test {
protected:
    ProxyGroups() { EXPECT_TRUE(core.listen()); }

    // A group is written as name, type, comma-joined members and current node, so {"A",
    // "Selector", "n1,n2", "n1"} is a selector A with two members and n1 chosen. Both replies are
    // built from the same groups so they agree. Delays go only into the proxy table, so the delays
    // a loaded group shows must come from there.
    void serveGroups(const QList<QStringList>& groups, const QHash<QString, int>& delays = {}) {
        core.setReply("GET", "/group", {200, CoreStandIn::groupListJson(groups)});
        core.setReply("GET", "/proxies", {200, CoreStandIn::proxyTableJson(groups, delays)});
    }

    void connect() {
        // The version reply has to be in place before connecting.
        core.setReply("GET", "/version", {200, R"({"version":"v1.19.2"})"});
        runTask(controller->coreSupervisor().connectToCore());
        ASSERT_TRUE(isConnected(controller->state().core().connectionStatus));
    }

    // Kept apart from the constructor so that a test can write its profile or settings before the
    // controller exists.
    void makeController() { controller = h.makeController(); }

    async::ManualClock clock;
    ControllerHarness h{&clock};
    CoreStandIn core{paths::coreSocketPath()};
    std::unique_ptr<ClashController> controller;
};

TEST_F(ProxyGroups, AreShownInTheProfilesOrderThenTheCoresOrder) {
    // The profile names B before A and knows neither X nor Y. The core answers A, X, B, Y, so the
    // expected list is B, A from the profile, then X, Y in the core's order.
    h.writeProfile("p.yaml", "proxy-groups:\n"
                             "  - {name: B, type: select, proxies: [DIRECT]}\n"
                             "  - {name: A, type: select, proxies: [DIRECT]}\n");
    h.storeSelection("p.yaml");
    makeController();
    // The sync is what brings in the profile's order; with no profile, as in the next test, the
    // core's order is kept.
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    connect();
    serveGroups({{"A", "Selector", "n1", "n1"},
                 {"X", "Selector", "n1", "n1"},
                 {"B", "Selector", "n1", "n1"},
                 {"Y", "Selector", "n1", "n1"}});
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    EXPECT_EQ(names(controller->state().proxies().proxyGroups), QStringList({"B", "A", "X", "Y"}));
}

TEST_F(ProxyGroups, WithoutAProfileOrderTheCoresOrderStays) {
    makeController();
    connect();
    serveGroups(
        {{"A", "Selector", "n1", "n1"}, {"X", "Selector", "n1", "n1"}, {"B", "Selector", "n1", "n1"}});
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    EXPECT_EQ(names(controller->state().proxies().proxyGroups), QStringList({"A", "X", "B"}));
}

TEST_F(ProxyGroups, ALoadWhileNotConnectedSendsNothing) {
    makeController();
    // No connect() comes first, so the load has to finish without asking the core.
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    EXPECT_EQ(core.count("GET", "/group"), 0);
    EXPECT_TRUE(controller->state().proxies().proxyGroups.isEmpty());
}

// The core's choices reach the views through the published groups alone, announced once a load:
// nothing goes out on the in-process bus beside them.
TEST_F(ProxyGroups, ALoadPublishesTheCoresChoicesOnceAndPostsNothingElse) {
    makeController();
    connect();
    serveGroups(
        {{"A", "Selector", "n1,n2", "n1"}, {"B", "Selector", "n1,n2", "n1"}, {"C", "Selector", "n1", "n1"}});
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    // The spy and the counter start after the first load, so they see the second load alone.
    QSignalSpy posted(&h.bus, &bus::NotificationBus::posted);
    test::ChangeCount announced(controller->state(), &ProxyState::proxyGroups);
    // Compared with the first load, A moves from n1 to n2, C loses its choice and D is new. Three
    // differences must still make a single announcement.
    serveGroups({{"A", "Selector", "n1,n2", "n2"},
                 {"B", "Selector", "n1,n2", "n1"},
                 {"C", "Selector", "n1", ""},
                 {"D", "Selector", "n1", "n1"}});
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    EXPECT_TRUE(selections(posted).isEmpty());
    EXPECT_EQ(announced.count(), 1);
    const QList<api::ProxyGroup>& groups = controller->state().proxies().proxyGroups;
    EXPECT_EQ(names(groups), QStringList({"A", "B", "C", "D"}));
    EXPECT_EQ(groups[0].now, QString("n2"));
    EXPECT_EQ(groups[1].now, QString("n1"));
}

TEST_F(ProxyGroups, TheFirstLoadAfterThePreloadPublishesEveryChosenNode) {
    h.writeProfile("p.yaml", "proxy-groups:\n"
                             "  - {name: A, type: select, proxies: [n1]}\n"
                             "  - {name: B, type: select, proxies: [n1]}\n");
    h.storeSelection("p.yaml");
    makeController();
    ASSERT_TRUE(runTask(controller->profileSync().syncSelectedProfile(true)));
    connect();
    QSignalSpy posted(&h.bus, &bus::NotificationBus::posted);
    serveGroups({{"A", "Selector", "n1", "n1"}, {"B", "Selector", "n1", "n1"}});
    // The profile with the same two groups is already synced, yet even a load that may use the
    // cache must end with the nodes the core reports.
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::cacheAllowed));
    EXPECT_TRUE(selections(posted).isEmpty());
    const QList<api::ProxyGroup>& groups = controller->state().proxies().proxyGroups;
    ASSERT_EQ(names(groups), QStringList({"A", "B"}));
    EXPECT_EQ(groups[0].now, QString("n1"));
    EXPECT_EQ(groups[1].now, QString("n1"));
}

TEST_F(ProxyGroups, AFailedLoadIsLoggedAndKeepsTheGroups) {
    makeController();
    connect();
    // A good load comes first, so that there is a group for the failed load to keep.
    serveGroups({{"A", "Selector", "n1", "n1"}});
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    core.setReply("GET", "/group", {500, R"({"message":"boom"})"});
    // Capturing starts after the good load, so the one matching line belongs to the failed one.
    LogCapture log;
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    EXPECT_EQ(log.matching("<ERROR> [Proxy] Load proxy groups failed: httpError(500)").size(), 1);
    EXPECT_EQ(names(controller->state().proxies().proxyGroups), QStringList{"A"});
}

// Only the current node changes: the delays stay (the menu keeps its badges and its group
// signature), a pin gives way to the choice.
TEST_F(ProxyGroups, ASelectionIsShownAtOnceWithoutQuotesAndKeepsTheDelays) {
    makeController();
    connect();
    serveGroups({{"A", "URLTest", "n1,n2", "n1"}}, {{"n1", 50}, {"n2", 60}});
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    // A copy, not a reference, because the state changes below; it is later edited into the
    // expected result.
    api::ProxyGroup before = controller->state().proxies().proxyGroups.first();
    ASSERT_TRUE(before.nodeDelays.has_value());
    ASSERT_EQ(before.nodeDelays->size(), 2);
    core.setReply("PUT", "/proxies/A", {204, {}});
    QSignalSpy posted(&h.bus, &bus::NotificationBus::posted);
    test::OwnBusPosts dashboard;
    // The quotes around the name are dropped for display but kept in the request: the state shows
    // n2 while the body sent carries 'n2'.
    controller->proxyRouting().selectProxyNode("A", "'n2'");
    // Read with no waiting in between, so the choice has to be in the state by the time
    // selectProxyNode returns.
    const api::ProxyGroup& shown = controller->state().proxies().proxyGroups.first();
    EXPECT_EQ(shown.now, QString("n2"));
    EXPECT_EQ(shown.fixed, std::nullopt);
    // Only the current node and the pin are altered in the copy; comparing whole groups then
    // proves that the rest, both delays included, was left alone.
    before.now = QString("n2");
    before.fixed.reset();
    EXPECT_EQ(shown, before);
    EXPECT_TRUE(selections(posted).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return core.count("PUT", "/proxies/A") == 1; }));
    // The dashboard hears of it once the core holds it.
    EXPECT_TRUE(waitUntil([&] { return dashboard.count(notification::proxySelectionDidChange) == 1; }));
    EXPECT_EQ(QJsonDocument::fromJson(core.matching("PUT", "/proxies/A").first().body).object(),
              (QJsonObject{{"name", "'n2'"}}));
}

TEST_F(ProxyGroups, ASelectionInAnUnknownGroupIsOnlySent) {
    makeController();
    core.setReply("PUT", "/proxies/Other", {204, {}});
    QSignalSpy posted(&h.bus, &bus::NotificationBus::posted);
    // Nothing is connected or loaded here: unlike a load, a selection is sent all the same, and no
    // group appears for it.
    controller->proxyRouting().selectProxyNode("Other", "n1");
    ASSERT_TRUE(waitUntil([&] { return core.count("PUT", "/proxies/Other") == 1; }));
    EXPECT_TRUE(selections(posted).isEmpty());
    EXPECT_TRUE(controller->state().proxies().proxyGroups.isEmpty());
}

TEST_F(ProxyGroups, ARefusedSelectionIsLoggedAndTheCoresChoiceComesBack) {
    makeController();
    connect();
    serveGroups({{"A", "Selector", "n1,n2", "n1"}});
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    core.setReply("PUT", "/proxies/A", {400, R"({"message":"Selector update error: proxy not exist"})"});
    LogCapture log;
    // n9 is not a member of A, yet it is shown until the core answers 400; after that the state
    // must return to n1.
    controller->proxyRouting().selectProxyNode("A", "n9");
    EXPECT_EQ(controller->state().proxies().proxyGroups.first().now, QString("n9"));
    ASSERT_TRUE(
        waitUntil([&] { return controller->state().proxies().proxyGroups.first().now == QString("n1"); }));
    EXPECT_EQ(log.matching("<ERROR> [Proxy] Select proxy node failed: httpError(400)").size(), 1);
    EXPECT_EQ(core.count("DELETE", "/connections"), 0);
}

TEST_F(ProxyGroups, WithCloseConnectionsOnSwitchTheOpenConnectionsAreDropped) {
    // Loaded, changed in one field and saved again, so the other settings keep their values; this
    // is done before the controller is made.
    AdvanceSettings advance = h.advanceSettings.load();
    advance.closeConnectionsOnSwitch = true;
    h.advanceSettings.save(advance);
    makeController();
    core.setReply("PUT", "/proxies/A", {204, {}});
    core.setReply("DELETE", "/connections", {204, {}});
    controller->proxyRouting().selectProxyNode("A", "n2");
    // The wait is for the DELETE because it goes out last; once it has arrived, the PUT can be
    // counted without waiting.
    ASSERT_TRUE(waitUntil([&] { return core.count("DELETE", "/connections") == 1; }));
    EXPECT_EQ(core.count("PUT", "/proxies/A"), 1);
    // The selection went first.
    EXPECT_EQ(core.requests().last().method, "DELETE");
}

TEST_F(ProxyGroups, ASelectionDropsTheCachedGroups) {
    makeController();
    ClashController& shared = *controller;
    core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
    runTask(shared.coreSupervisor().connectToCore());
    serveGroups({{"A", "Selector", "n1,n2", "n1"}});
    runTask(shared.proxyRouting().loadProxyGroups(api::GroupsRead::cacheAllowed));
    runTask(shared.proxyRouting().loadProxyGroups(api::GroupsRead::cacheAllowed));
    EXPECT_EQ(core.count("GET", "/group"), 1); // the second load came from the cache
    core.setReply("PUT", "/proxies/A", {204, {}});
    shared.proxyRouting().selectProxyNode("A", "n2");
    ASSERT_TRUE(waitUntil([&] { return core.count("PUT", "/proxies/A") == 1; }));
    // The cache no longer answers: the next load asks the core.
    ASSERT_TRUE(waitUntil([&] {
        runTask(shared.proxyRouting().loadProxyGroups(api::GroupsRead::cacheAllowed));
        return core.count("GET", "/group") == 2;
    }));
}

TEST_F(ProxyGroups, TheGroupsAndTheProxyListComeFromOneReadUnlessTheGroupsWereCached) {
    // One client loads the groups and reads the list: the list comes from what the read left.
    makeController();
    ClashController& shared = *controller;
    core.setReply("GET", "/version", {200, R"({"version":"v1"})"});
    runTask(shared.coreSupervisor().connectToCore());
    serveGroups({{"A", "Selector", "n1,n2", "n1"}});
    runTask(shared.proxyRouting().loadGroupsAndProxies(api::GroupsRead::cacheAllowed));
    // The groups and the list were both filled, yet the proxy table was fetched once.
    EXPECT_EQ(core.count("GET", "/proxies"), 1);
    ASSERT_EQ(shared.state().proxies().proxyGroups.size(), 1);
    const QList<api::Proxy> fromGroupLoad = shared.state().proxies().proxies.proxies();
    EXPECT_FALSE(fromGroupLoad.isEmpty());

    // Empties the list so that the second pass has to fill it again; the groups then come from the
    // cache, which costs a separate read of the proxy table.
    shared.proxyRouting().clearProxies();
    runTask(shared.proxyRouting().loadGroupsAndProxies(api::GroupsRead::cacheAllowed));
    EXPECT_EQ(core.count("GET", "/group"), 1); // from the cache
    EXPECT_EQ(core.count("GET", "/proxies"), 2);
    // What a read of its own gives.
    const QList<api::Proxy> ownRead = shared.state().proxies().proxies.proxies();
    // Fatal on a mismatch, since the loop indexes both lists by the same position.
    ASSERT_EQ(ownRead.size(), fromGroupLoad.size());
    for (qsizetype i = 0; i < ownRead.size(); ++i) {
        EXPECT_EQ(ownRead[i].name, fromGroupLoad[i].name);
        EXPECT_EQ(ownRead[i].selected, fromGroupLoad[i].selected);
        EXPECT_EQ(ownRead[i].children.has_value(), fromGroupLoad[i].children.has_value());
    }
}

// The first `measured` of `members` nodes have a delay, and `measures` says whether a refresh
// should then test. The name becomes part of the test's name, so it must be unique and hold only
// letters and digits or underscores.
struct DelayCase {
    const char* name;
    int members;
    int measured;
    bool measures;
};

// googletest finds this by argument lookup and prints the case's name in failure messages instead
// of its raw bytes.
void PrintTo(const DelayCase& c, std::ostream* os) {
    *os << c.name;
}

class NodeDelays : public ProxyGroups, public ::testing::WithParamInterface<DelayCase> {};

TEST_P(NodeDelays, AreMeasuredWhenFewerThanSevenInTenAreKnown) {
    makeController();
    connect();
    QStringList members;
    QHash<QString, int> delays;
    // For sixOfTen this gives m0 to m9, with delays 100 to 105 for m0 to m5 and none for the other
    // four.
    for (int i = 0; i < GetParam().members; ++i) {
        members.append("m" + QString::number(i));
        if (i < GetParam().measured)
            delays.insert(members.last(), 100 + i);
    }
    serveGroups({{"G", "Selector", members.join(','), "m0"}}, delays);
    runTask(controller->proxyRouting().loadProxyGroups(api::GroupsRead::fromCore));
    // The load above already counts, so the checks below are relative to this number.
    const int loads = core.count("GET", "/group");
    runTask(controller->proxyRouting().refreshNodeDelaysIfNeeded());
    const int healthChecks = core.count("GET", "/providers/proxies/default/healthcheck");
    const QList<CoreStandIn::Request> delayTests = core.matching("GET", "/group/G/delay");
    if (GetParam().measures) {
        // A refresh that measures makes one health check, one delay test for the group and one
        // further load of the groups. Neither of the first two has a scripted reply here, and the
        // load is still expected.
        EXPECT_EQ(healthChecks, 1);
        ASSERT_EQ(delayTests.size(), 1);
        EXPECT_TRUE(delayTests.first().target.contains("timeout=2500"));
        EXPECT_TRUE(delayTests.first().target.contains("generate_204"));
        EXPECT_EQ(core.count("GET", "/group"), loads + 1);
    } else {
        EXPECT_EQ(healthChecks, 0);
        EXPECT_TRUE(delayTests.isEmpty());
        EXPECT_EQ(core.count("GET", "/group"), loads);
    }
}

// The first two cases sit on either side of the limit: 7 of 10 is exactly seven tenths and so not
// fewer, while 6 of 10 is below it.
INSTANTIATE_TEST_SUITE_P(Controller, NodeDelays,
                         ::testing::Values(DelayCase{"sevenOfTen", 10, 7, false},
                                           DelayCase{"sixOfTen", 10, 6, true},
                                           DelayCase{"allKnown", 4, 4, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST_F(ProxyGroups, WithoutGroupsAHealthCheckAndALoadFollowButNoDelayTest) {
    makeController();
    connect();
    serveGroups({});
    // No load was made before this, so the single group request counted below is the refresh's
    // own.
    runTask(controller->proxyRouting().refreshNodeDelaysIfNeeded());
    EXPECT_EQ(core.count("GET", "/providers/proxies/default/healthcheck"), 1);
    EXPECT_EQ(core.count("GET", "/group"), 1);
    // Looks through all recorded requests rather than one path, because with no groups there is no
    // group name to look for.
    for (const CoreStandIn::Request& request : core.requests())
        EXPECT_FALSE(request.path.endsWith("/delay"));
}

} // namespace
