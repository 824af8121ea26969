// The proxies page's model without a widget: what each load and action asks of the core, and
// what its lists and busy marks hold after a success and after a failure.
#include "dashboard/screens/proxies/model/ProxiesModel.h"
#include "common/coreapi/ClashAPIClient.h"
#include "dashboard/api/Transport.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::proxies;
using tarnwick::test::errorJson;
using tarnwick::test::noContent;
using tarnwick::test::okJson;
using tarnwick::test::runTask;
using namespace std::chrono_literals;

namespace {

// One Selector group with two nodes and A as its current one. SetUp checks that exactly one group
// comes out of this, and the selection tests measure their result against that A.
const QByteArray kGroups =
    R"({"proxies":[{"name":"Proxy","type":"Selector","now":"A","all":["A","B"],"hidden":false}]})";
// The group turns up here as well, beside its two nodes. All histories are empty, so no delay is
// known at the start.
const QByteArray kProxies = R"({"proxies":{"A":{"name":"A","type":"Http","history":[]},
    "B":{"name":"B","type":"Http","history":[]},
    "Proxy":{"name":"Proxy","type":"Selector","now":"A","all":["A","B"],"history":[]}}})";
const QByteArray kProviders =
    R"({"providers":{"sub":{"name":"sub","type":"Proxy","vehicleType":"HTTP","proxies":[]}}})";

class ProxiesModelTest : public ::testing::Test {
protected:
    // The routes have to stand before loadGroups runs, since the load asks for them at once. The
    // final assertion is fatal, so when the load yields no group GoogleTest skips the test body,
    // and group() never calls constFirst on an empty list.
    void SetUp() override {
        server.route("GET", "/group", okJson(kGroups));
        server.route("GET", "/proxies", okJson(kProxies));
        server.route("GET", "/providers/proxies", okJson(kProviders));
        runTask(model.loadGroups(), 15s);
        ASSERT_EQ(model.proxyGroups().size(), 1);
    }
    ProxyGroup group() const { return model.proxyGroups().constFirst(); }

    // Members are built from top to bottom and destroyed from bottom to top. The socket path needs
    // the directory, the server and the client need the path, and the model needs the client, so
    // these lines must not be reordered.
    test::TempDir dir;
    QString socketPath = dir.filePath("core.sock");
    test::CoreStandIn server{socketPath};
    // A member just so that listen() runs during construction, before the client below is made for
    // the same path.
    const bool listening = server.listen();
    std::shared_ptr<api::ClashAPIClient> client =
        std::make_shared<api::ClashAPIClient>(clientSettings(socketPath));
    // The model gets a lambda that reads this flag, not its value at construction, so a test can
    // change it on a model that already exists.
    bool closeConnections = false;
    // Both lambdas capture the fixture. As the last member the model is destroyed first, while
    // client and closeConnections are still there to be read.
    ProxiesModel model{{[this] { return client; }, [this] { return closeConnections; }, {}}};
};

TEST_F(ProxiesModelTest, ASelectionShowsTheNewNodeAndClosesConnectionsOnlyWhenAsked) {
    // The first pass selects A, which is already current, with closing off. The second selects B
    // with closing on.
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closing" : "keeping");
        closeConnections = close;
        server.route("PUT", "/proxies/Proxy", noContent());
        server.route("DELETE", "/connections", noContent());
        // The server's counts run on through both passes, so each pass is judged by the difference
        // from here.
        const int deletesBefore = server.count("DELETE", "/connections");
        QSignalSpy changes(&model, &ProxiesModel::changed);
        const QString node = close ? "B" : "A";
        runTask(model.selectNode(group(), node), 15s);
        // The /group route still answers with A. In the second pass B can therefore come only from
        // the model's own change, not from a reload.
        EXPECT_EQ(group().now, node);
        EXPECT_FALSE(model.selectingNode().has_value());
        EXPECT_GE(changes.count(), 2) << "the busy mark is shown and cleared";
        EXPECT_EQ(server.count("DELETE", "/connections") - deletesBefore, close ? 1 : 0);
    }
    // Two requests for two passes: choosing the node that is already current is still sent to the
    // core.
    EXPECT_EQ(server.count("PUT", "/proxies/Proxy"), 2);
}

TEST_F(ProxiesModelTest, AFailedSelectionKeepsTheGroupClosesNothingAndSaysSo) {
    // Closing is switched on so that the missing DELETE at the end is due to the failed PUT and
    // not to the setting.
    closeConnections = true;
    server.route("PUT", "/proxies/Proxy", errorJson(500, "no such node"));
    QSignalSpy failures(&model, &ProxiesModel::actionFailed);
    runTask(model.selectNode(group(), "B"), 15s);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).value<ActionFailure>().actionKey, kSelectNodeAction);
    EXPECT_EQ(group().now, "A");
    EXPECT_FALSE(model.selectingNode().has_value());
    EXPECT_EQ(server.count("DELETE", "/connections"), 0);
}

TEST_F(ProxiesModelTest, AnAutomaticGroupIsNotSelectedFrom) {
    // The copy keeps the name Proxy, so a request sent by mistake would land on the very path
    // counted below.
    ProxyGroup automatic = group();
    automatic.type = QStringLiteral("URLTest");
    ASSERT_TRUE(automatic.isAutoSelect());
    runTask(model.selectNode(automatic, "B"), 15s);
    EXPECT_EQ(server.count("PUT", "/proxies/Proxy"), 0);
}

TEST_F(ProxiesModelTest, ADelayTestReloadsTheGroupsEvenWhenItFails) {
    server.route("GET", "/group/Proxy/delay?url=http://www.gstatic.com/generate_204&timeout=5000",
                 errorJson(504, "get delay: all proxies timeout"));
    // SetUp has already loaded the groups once, so the reload is counted from here.
    const int loadsBefore = server.count("GET", "/group");
    QSignalSpy failures(&model, &ProxiesModel::actionFailed);
    // The mark is set only while the test runs and is gone once runTask returns, so it has to be
    // caught from inside the changed signal. The handler ignores an empty mark, otherwise the
    // signal that clears it would wipe the value recorded here.
    std::optional<QString> testingWhileAsked;
    QObject::connect(&model, &ProxiesModel::changed, &model, [&] {
        if (model.testingGroupId())
            testingWhileAsked = model.testingGroupId();
    });
    runTask(model.testGroupDelay(group()), 15s);
    EXPECT_EQ(testingWhileAsked, group().id);
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures.at(0).at(0).value<ActionFailure>().actionKey, kTestDelayAction);
    EXPECT_FALSE(model.testingGroupId().has_value());
    EXPECT_EQ(server.count("GET", "/group"), loadsBefore + 1);
}

TEST_F(ProxiesModelTest, AFailedLoadKeepsTheListsAndSaysWhy) {
    // Created after SetUp's load, so that load's signal is not in the count.
    QSignalSpy finished(&model, &ProxiesModel::loadFinished);
    server.route("GET", "/group", errorJson(500, "core busy"));
    runTask(model.loadGroups(), 15s);
    ASSERT_EQ(finished.count(), 1);
    // The signal carries an optional text: a value is the reason for a failure, an empty optional
    // means success. takeFirst also empties the spy, which is why the second load is again
    // expected to count one.
    const auto failure = finished.takeFirst().at(0).value<std::optional<QString>>();
    ASSERT_TRUE(failure.has_value());
    EXPECT_TRUE(failure->contains("500")) << failure->toStdString();
    EXPECT_EQ(model.proxyGroups().size(), 1);

    server.route("GET", "/group", okJson(kGroups));
    runTask(model.loadGroups(), 15s);
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.takeFirst().at(0).value<std::optional<QString>>().has_value());
}

TEST_F(ProxiesModelTest, AProviderUpdateReloadsOnlyWhenItWorked) {
    const ProxyProviderInfo provider{QStringLiteral("sub")};
    // The refusal comes first, so the success after it also shows that a failed update does not
    // block the next one.
    for (const bool works : {false, true}) {
        SCOPED_TRACE(works ? "updated" : "refused");
        server.route("PUT", "/providers/proxies/sub", works ? noContent() : errorJson(500, "fetch failed"));
        const int loadsBefore = server.count("GET", "/providers/proxies");
        QSignalSpy failures(&model, &ProxiesModel::actionFailed);
        runTask(model.updateProvider(provider), 15s);
        EXPECT_EQ(failures.count(), works ? 0 : 1);
        // The busy mark has to go after the refusal too, not just after the success.
        EXPECT_TRUE(model.updatingProviders().isEmpty());
        EXPECT_EQ(server.count("GET", "/providers/proxies") - loadsBefore, works ? 1 : 0);
    }
    EXPECT_EQ(model.proxyProviders().size(), 1);
}

TEST_F(ProxiesModelTest, TasksThatOutliveTheModelWriteNothing) {
    auto ownModel = std::make_unique<ProxiesModel>(ProxiesModel::Services{[this] { return client; }, {}, {}});
    // A QCoro task starts running when it is called, so the load is already under way when the
    // model is destroyed on the next line.
    QCoro::Task<void> loading = ownModel->loadGroups();
    ownModel.reset();
    runTask(std::move(loading), 15s);
    // One request is SetUp's and at least one more belongs to the model that is gone. The test
    // passes by finishing: the task has to complete without touching its former owner.
    EXPECT_GE(server.count("GET", "/group"), 2);
}

} // namespace
