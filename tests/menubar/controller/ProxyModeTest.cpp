// The proxy mode kept in step between the menu, "app-settings.json" and the core.
#include "common/paths/AppPaths.h"
#include "menubar/api/NotificationNames.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/TaskRunner.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::controller;
using namespace std::chrono_literals;
using tarnwick::test::ChangeCount;
using tarnwick::test::ControllerHarness;
using tarnwick::test::CoreStandIn;
using tarnwick::test::OwnBusPosts;
using tarnwick::test::runTask;
using tarnwick::test::TempDir;
using tarnwick::test::waitUntil;

namespace {

QString savedMode(const ControllerHarness& h) {
    return QJsonDocument::fromJson(TempDir::readFile(h.appSettings.filePath()))
        .object()
        .value("proxyMode")
        .toString();
}

class ProxyModeSync : public ::testing::Test {
protected:
    ProxyModeSync() {
        EXPECT_TRUE(core.listen());
        controller = h.makeController();
    }

    async::ManualClock clock;
    ControllerHarness h{&clock};
    CoreStandIn core{paths::coreSocketPath()};
    std::unique_ptr<ClashController> controller;
};

TEST_F(ProxyModeSync, ANewModeIsShownSavedAndSentTwice) {
    core.setReply("PATCH", "/configs", {204, {}});
    OwnBusPosts posts;
    ChangeCount changed(controller->state(), &ProxyState::proxyMode);
    controller->proxyRouting().setProxyMode(ProxyMode::global);
    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::global);
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(savedMode(h), "global");
    ASSERT_TRUE(waitUntil([&] { return core.count("PATCH", "/configs") == 2; }));
    for (const CoreStandIn::Request& request : core.matching("PATCH", "/configs"))
        EXPECT_EQ(request.body, R"({"mode":"global"})");
    // Once the core has it, the dashboard hears that it should read the mode again.
    EXPECT_TRUE(waitUntil([&] { return posts.count(bus::dashboard::event::proxyModeDidChange) == 1; }));
}

// The live figures' reads wait on the core (a memory read takes a second): a mode chosen meanwhile
// still reaches the core, and the dashboard hears of it, without waiting behind them.
TEST_F(ProxyModeSync, AChangeDoesNotWaitBehindTheLiveFiguresReads) {
    core.setReply("PATCH", "/configs", {204, {}});
    core.setReply("GET", "/memory", {200, "{\"inuse\":1048576,\"oslimit\":0}\n"});
    core.hold("GET", "/memory");
    OwnBusPosts posts;
    bool memoryRead = false;
    auto readMemory = [](ClashController* running, bool* done) -> QCoro::Task<void> {
        co_await running->liveData().refreshMemory();
        *done = true;
    };
    QCoro::Task<void> memory = readMemory(controller.get(), &memoryRead);
    ASSERT_TRUE(waitUntil([&] { return core.count("GET", "/memory") == 1; }));
    controller->proxyRouting().setProxyMode(ProxyMode::global);
    ASSERT_TRUE(waitUntil([&] { return posts.count(bus::dashboard::event::proxyModeDidChange) == 1; }));
    EXPECT_EQ(core.count("PATCH", "/configs"), 2);
    EXPECT_FALSE(memoryRead);
    core.releaseHeld();
    runTask(std::move(memory));
    EXPECT_TRUE(memoryRead);
}

TEST_F(ProxyModeSync, TheSameModeAgainChangesNothing) {
    controller->proxyRouting().setProxyMode(ProxyMode::rule);
    QCoreApplication::processEvents();
    EXPECT_EQ(core.requests().size(), 0);
    EXPECT_FALSE(QFileInfo::exists(h.appSettings.filePath()));
}

TEST_F(ProxyModeSync, ARefusedChangeIsSentOnceAndStillShown) {
    core.setReply("PATCH", "/configs", {400, R"({"message":"Body invalid"})"});
    OwnBusPosts posts;
    controller->proxyRouting().setProxyMode(ProxyMode::direct);
    ASSERT_TRUE(waitUntil([&] { return core.count("PATCH", "/configs") == 1; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(core.count("PATCH", "/configs"), 1);
    EXPECT_EQ(posts.count(bus::dashboard::event::proxyModeDidChange), 0);
    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::direct);
    EXPECT_EQ(savedMode(h), "direct");
}

TEST_F(ProxyModeSync, TheCoresModeIsAdoptedWithoutSaving) {
    core.setReply("GET", "/configs", {200, R"({"mode":"direct","log-level":"info"})"});
    QSignalSpy posted(&h.bus, &bus::NotificationBus::posted);
    OwnBusPosts busPosts;
    runTask(controller->proxyRouting().syncProxyModeFromCore());
    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::direct);
    EXPECT_TRUE(waitUntil([&] { return busPosts.count(bus::dashboard::event::proxyModeDidChange) == 1; }));
    ASSERT_EQ(posted.count(), 1);
    EXPECT_EQ(posted.first().at(0).toString(), notification::proxyModeChanged);
    EXPECT_EQ(posted.first().at(1).toMap().value(notification::key::mode).value<ProxyMode>(),
              ProxyMode::direct);
    EXPECT_FALSE(QFileInfo::exists(h.appSettings.filePath()));
}

// The dashboard hears of a mode once the core holds it (it then asks the core), and a mode the
// dashboard set is taken from the core, shown and kept as if chosen in the menu.
TEST_F(ProxyModeSync, TheTwoAppsHearOfEachOthersModeChanges) {
    test::OwnBusPosts posts;
    core.setReply("PATCH", "/configs", {400, R"({"message":"Body invalid"})"});
    controller->proxyRouting().setProxyMode(ProxyMode::direct);
    ASSERT_TRUE(waitUntil([&] { return core.count("PATCH", "/configs") == 1; }));
    core.setReply("PATCH", "/configs", {204, {}});
    controller->proxyRouting().setProxyMode(ProxyMode::global);
    ASSERT_TRUE(waitUntil([&] { return posts.count(notification::proxyModeDidChange) == 1; }));
    EXPECT_EQ(core.count("PATCH", "/configs"), 3);

    core.setReply("GET", "/configs", {200, R"({"mode":"rule"})"});
    runTask(controller->proxyRouting().keepProxyModeFromCore());
    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::rule);
    EXPECT_EQ(savedMode(h), "rule");
}

TEST_F(ProxyModeSync, AModeSpelledDifferentlyIsIgnored) {
    core.setReply("GET", "/configs", {200, R"({"mode":"Global"})"});
    QSignalSpy posted(&h.bus, &bus::NotificationBus::posted);
    runTask(controller->proxyRouting().syncProxyModeFromCore());
    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::rule);
    EXPECT_EQ(posted.count(), 0);
}

// The core's requests can queue behind a large one: a late answer still counts, and an open menu
// takes it through the notification.
TEST_F(ProxyModeSync, ACoreSlowerThanHalfASecondIsStillHeard) {
    core.setReply("GET", "/configs", {200, R"({"mode":"global"})"});
    core.hold("GET", "/configs");
    QSignalSpy posted(&h.bus, &bus::NotificationBus::posted);
    QCoro::Task<void> sync = controller->proxyRouting().syncProxyModeFromCore();
    ASSERT_TRUE(waitUntil([&] { return core.count("GET", "/configs") == 1; }));
    clock.advance(5s);
    core.releaseHeld();
    runTask(std::move(sync));
    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::global);
    EXPECT_EQ(posted.count(), 1);
}

// An answer asked for before a mode was chosen in the menu, or set by the dashboard, may name the
// mode the core ran before: it is dropped, and the chosen mode stays.
TEST_F(ProxyModeSync, AnAnswerOlderThanTheLastChoiceIsDropped) {
    core.setReply("PATCH", "/configs", {204, {}});
    for (const bool fromDashboard : {false, true}) {
        SCOPED_TRACE(fromDashboard ? "dashboard" : "menu");
        const ProxyMode chosen = fromDashboard ? ProxyMode::direct : ProxyMode::global;
        core.setReply("GET", "/configs", {200, R"({"mode":"rule"})"});
        core.hold("GET", "/configs");
        const qsizetype asked = core.count("GET", "/configs");
        QCoro::Task<void> sync = controller->proxyRouting().syncProxyModeFromCore();
        ASSERT_TRUE(waitUntil([&] { return core.count("GET", "/configs") == asked + 1; }));
        if (fromDashboard)
            controller->proxyRouting().keepProxyModeSetByDashboard(chosen);
        else
            controller->proxyRouting().setProxyMode(chosen);
        core.releaseHeld();
        runTask(std::move(sync));
        EXPECT_EQ(controller->state().proxies().proxyMode, chosen);
        EXPECT_EQ(savedMode(h), proxyModeRawValue(chosen));
    }
}

} // namespace
