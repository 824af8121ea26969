// A group's delay test through the app's control-API client against fakecore, a separate
// process that answers as the real core does: the request the core gets, the results and the
// group's node posted for the menu's rows.
#include "menubar/api/NotificationNames.h"
#include "menubar/shell/ClashAPIGroupDelayClient.h"
#include "menubar/shell/GroupDelayTest.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QSignalSpy>
#include <QUrlQuery>
#include <gtest/gtest.h>

namespace tarnwick::shell {
namespace {

using namespace std::chrono_literals;

// The group lists JP before HK, the reverse of the proxies list, so the selection check below
// shows that the node comes from the group's own order. The group's name has a space and non-ASCII
// letters, so it must survive being put into a request path.
const QByteArray kProfile = R"(mixed-port: 0
proxies:
  - {name: HK, type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}
  - {name: JP, type: http, server: 5.6.7.8, port: 8080}
proxy-groups:
  - {name: "Proxy 组", type: select, proxies: [JP, HK]}
rules:
  - MATCH,Proxy 组
)";

// A row built for a client that has been replaced finds its delay client gone.
TEST(GroupDelayClients, OnePerControlClient) {
    test::TempDir dir;
    // Each call makes a separate client with the same settings, so the checks below tell clients
    // apart by identity, not by socket path.
    const auto newClient = [&] {
        return std::make_shared<api::ClashAPIClient>(
            api::trayClientSettings(dir.filePath("core.sock"), QString()));
    };
    GroupDelayClients clients;
    const std::shared_ptr<api::ClashAPIClient> first = newClient();
    const std::shared_ptr<GroupDelayClient> delays = clients.forClient(first);
    ASSERT_NE(delays, nullptr);
    EXPECT_EQ(clients.forClient(first), delays);

    // `delays` is still held here, so a new delay client cannot land on its address and compare
    // equal by chance.
    EXPECT_NE(clients.forClient(newClient()), delays);
    EXPECT_EQ(clients.forClient(nullptr), nullptr);
    // No older pairing is kept: `first` and `delays` are both still alive, yet the lookup gives a
    // different delay client.
    EXPECT_NE(clients.forClient(first), delays) << "the first client met again after another";
}

TEST(DelayTestOnFakeCore, PostsEachResultAndTheGroupsNode) {
    test::TempDir dir;
    dir.redirectAppFolders();
    // Declared after `dir`, so it is destroyed first, while the folder still exists.
    fakecore::FakeCoreProcess core(dir.filePath("core"));
    fakecore::FakeCoreOptions options;
    options.configText = kProfile;
    core.start(options);
    auto client = std::make_shared<ClashAPIGroupDelayClient>(
        std::make_shared<api::ClashAPIClient>(api::trayClientSettings(core.socketPath(), QString())));
    bus::NotificationBus bus;
    // The spy records only what is emitted after it is made, so it has to exist before the task
    // runs.
    QSignalSpy posted(&bus, &bus::NotificationBus::posted);
    QList<bool> states;

    test::runTask(runGroupDelayTest(client, QString::fromUtf8("Proxy 组"), &bus,
                                    [&](bool testing) { states.append(testing); }),
                  20s);

    EXPECT_EQ(states, (QList<bool>{true, false}));
    QStringList tested;
    QString selection;
    // Each entry holds the arguments of one signal: the notification's name, then its info map.
    for (const QList<QVariant>& post : posted) {
        const QVariantMap info = post[1].toMap();
        if (post[0].toString() == notification::speedTestFinishForProxy) {
            tested.append(info.value(notification::key::proxyName).toString());
            // Checks the type, not the figure: a missing key gives an invalid variant, which
            // cannot convert.
            EXPECT_TRUE(info.value(notification::key::rawValue).canConvert<qint64>());
        } else if (post[0].toString() == notification::proxyGroupSelectionChanged) {
            EXPECT_EQ(info.value(notification::key::groupName).toString(), QString::fromUtf8("Proxy 组"));
            selection = info.value(notification::key::selectedNode).toString();
        }
    }
    // Sorted because the order of the results is not part of the check; a node posted twice would
    // still fail it.
    tested.sort();
    EXPECT_EQ(tested, (QStringList{"HK", "JP"}));
    EXPECT_EQ(selection, "JP"); // a select group starts on its first member

    // The loop skips other requests, so without this flag it would pass when no delay request came
    // at all.
    bool sawDelayRequest = false;
    for (const QJsonObject& request : core.requests()) {
        // The recorded target has no scheme or host; a placeholder is put in front so that QUrl
        // can split path from query.
        const QUrl target("http://localhost" + request.value("target").toString());
        if (request.value("method").toString() != "GET" || !target.path().endsWith("/delay"))
            continue;
        sawDelayRequest = true;
        // path() returns the decoded form, so a percent-encoded name compares equal to the plain
        // one.
        EXPECT_EQ(target.path(), QString::fromUtf8("/group/Proxy 组/delay"));
        const QUrlQuery query(target);
        EXPECT_EQ(query.queryItemValue("url"), kDelayTestURL);
        EXPECT_EQ(query.queryItemValue("timeout"), "5000");
    }
    EXPECT_TRUE(sawDelayRequest);
}

TEST(DelayTestOnFakeCore, UnreachableCorePostsNothingAndEnds) {
    test::TempDir dir;
    dir.redirectAppFolders();
    auto client = std::make_shared<ClashAPIGroupDelayClient>(std::make_shared<api::ClashAPIClient>(
        api::trayClientSettings(dir.filePath("no-core.sock"), QString())));
    bus::NotificationBus bus;
    QSignalSpy posted(&bus, &bus::NotificationBus::posted);
    QList<bool> states;
    test::runTask(runGroupDelayTest(client, "Proxy", &bus, [&](bool testing) { states.append(testing); }),
                  20s);
    // The closing false must come on failure too, or a row would stay in its testing state.
    EXPECT_EQ(states, (QList<bool>{true, false}));
    EXPECT_EQ(posted.count(), 0);
}

} // namespace
} // namespace tarnwick::shell
