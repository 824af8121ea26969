#include "common/bus/DashboardNotifications.h"
#include "dashboard/api/DashboardOperations.h"
#include "dashboard/shell/state/ApiCoreClients.h"
#include "dashboard/shell/state/DashboardBridge.h"
#include "dashboard/shell/state/DashboardState.h"
#include "dashboard/shell/state/TrayMirror.h"
#include "tests/dashboard/shell/state/FakeCoreClient.h"
#include "tests/support/PrivateBus.h"
#include "tests/support/ScriptedSocketServer.h"
#include "tests/support/TaskRunner.h"
#include "tests/support/TempDir.h"
#include "tools/fakecore/FakeCoreProcess.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace std::chrono_literals;
using test::FakeCore;

namespace {

// The dashboard's state over a core in the test's hand, on a bus of the test's own.
struct ConnectionStateTest : ::testing::Test {
    test::PrivateBus privateBus;
    test::TempDir dir;
    async::ManualClock clock;
    FakeCore core{clock};
    test::FakeClientFactory factory{core};
    std::unique_ptr<bus::DistributedNotifications> dashboardBus;
    std::unique_ptr<bus::DistributedNotifications> trayBus;
    std::unique_ptr<DashboardBridge> bridge;
    std::unique_ptr<TrayMirror> mirror;
    EventManager events;
    std::unique_ptr<DashboardState> state;
    QStringList trayHeard;

    void SetUp() override {
        if (!privateBus.isRunning())
            GTEST_SKIP() << "no dbus-daemon";
        dashboardBus = std::make_unique<bus::DistributedNotifications>(privateBus.connect("dashboard"));
        trayBus = std::make_unique<bus::DistributedNotifications>(privateBus.connect("tray"));
        QObject::connect(
            trayBus.get(), &bus::DistributedNotifications::received,
            [this](const QString& name, const std::optional<QVariantMap>&) { trayHeard << name; });
        bridge = std::make_unique<DashboardBridge>(*dashboardBus, clock);
        mirror = std::make_unique<TrayMirror>(*bridge, *dashboardBus, clock);
        state = std::make_unique<DashboardState>(factory, events, *dashboardBus, clock);
        state->setTrayMirror(mirror.get());
    }

    QStringList messages() const {
        QStringList out;
        for (const AppEvent& e : events.events())
            out << QString::number(int(e.level)) + ":" + e.message;
        return out;
    }
    QString connectedText() const {
        return AppEvent::make(EventSource::core, EventLevel::info, "event.kernel.connected", {}).message;
    }
    QString lostText() const {
        return AppEvent::make(EventSource::core, EventLevel::error, "event.kernel.disconnected", {}).message;
    }

    // Seconds since the start of the test for each version request.
    QList<qint64> versionTimes(async::Clock::TimePoint start) const {
        QList<qint64> out;
        for (const auto& t : core.versionCalls)
            out << std::chrono::duration_cast<std::chrono::seconds>(t - start).count();
        return out;
    }

    // Posts from the tray side and waits until the dashboard has heard it.
    void trayPosts(const QString& name, const std::optional<QVariantMap>& info = std::nullopt) {
        QSignalSpy heard(dashboardBus.get(), &bus::DistributedNotifications::received);
        trayBus->post(name, info);
        ASSERT_TRUE(heard.wait(5000));
    }
    void waitForTray(const QString& name) {
        QSignalSpy heard(trayBus.get(), &bus::DistributedNotifications::received);
        for (int i = 0; i < 20 && !trayHeard.contains(name); ++i)
            heard.wait(250);
    }
};

} // namespace

TEST_F(ConnectionStateTest, WithoutACoreTriesFollowTheScheduleAndTheFirstSuccessIsRecordedOnce) {
    core.up = false;
    const auto start = clock.now();
    state->connectToCore();
    EXPECT_FALSE(state->isConnected());
    EXPECT_TRUE(events.events().isEmpty());
    for (int second : {1, 2, 4, 8, 8, 10, 10})
        clock.advance(std::chrono::seconds(second));
    EXPECT_EQ(versionTimes(start), (QList<qint64>{0, 1, 3, 7, 15, 23, 33, 43}));
    EXPECT_TRUE(events.events().isEmpty());
    core.start();
    clock.advance(10s);
    EXPECT_TRUE(state->isConnected());
    EXPECT_EQ(state->kernelVersion(), "v1.19.0");
    EXPECT_EQ(messages(), QStringList{"1:" + connectedText()});
    // Connected: the schedule has ended.
    const qsizetype calls = core.versionCalls.size();
    clock.advance(60s);
    EXPECT_EQ(core.versionCalls.size(), calls);
}

TEST_F(ConnectionStateTest, AnnouncedCoreStartTriesAtOnceAndAsksForTheListLater) {
    core.up = false;
    state->connectToCore();
    const qsizetype before = core.versionCalls.size();
    core.start();
    trayPosts(bus::dashboard::core::didStart);
    EXPECT_EQ(core.versionCalls.size(), before + 1);
    EXPECT_TRUE(state->isConnected());
    trayHeard.clear();
    clock.advance(299ms);
    QCoreApplication::processEvents();
    clock.advance(1ms);
    waitForTray(bus::dashboard::command::requestConfigs);
    EXPECT_EQ(trayHeard.count(bus::dashboard::command::requestConfigs), 1);
}

TEST_F(ConnectionStateTest, AnAnnouncedStopRecordsNothingAndAKilledCoreOneErrorUntilItIsBack) {
    state->connectToCore();
    ASSERT_TRUE(state->isConnected());
    core.feed({100, 200, {}, {}});
    // Announced: shown as not connected at once, and the end of the stream is no loss.
    state->handleKernelWillStop();
    EXPECT_FALSE(state->isConnected());
    core.kill();
    EXPECT_TRUE(events.events().isEmpty());
    core.start();
    clock.advance(1s);
    ASSERT_TRUE(state->isConnected());
    EXPECT_EQ(messages(), QStringList{"1:" + connectedText()});

    // Killed without a word: one error, removed when the core is back.
    core.kill();
    EXPECT_EQ(messages(), (QStringList{"3:" + lostText(), "1:" + connectedText()}));
    core.start();
    clock.advance(1s);
    EXPECT_EQ(messages(), (QStringList{"1:" + connectedText(), "1:" + connectedText()}));
}

TEST_F(ConnectionStateTest, ASampleAfterAnAnnouncedStopDoesNotCountAsContact) {
    state->connectToCore();
    state->handleKernelWillStop();
    core.feed({1, 1, {}, {}});
    EXPECT_FALSE(state->isConnected());
    EXPECT_TRUE(state->isExpectedDisconnect());
    core.kill();
    // A planned restart is not a loss.
    EXPECT_TRUE(events.events().isEmpty());
}

// The core's traffic is shown whether or not the system proxy points at it (a browser set to the
// core's port by hand, a demo), at most about once a second.
TEST_F(ConnectionStateTest, SamplesMoveTheFiguresWhateverTheSwitchesAtMostAboutOncePerSecond) {
    core.up = false;
    state->connectToCore();
    core.start();
    clock.advance(1s);
    ASSERT_TRUE(state->isConnected());
    ASSERT_FALSE(mirror->systemProxyEnabled());
    ASSERT_FALSE(mirror->enhancedModeEnabled());
    QList<qint64> accepted;
    QObject::connect(state.get(), &DashboardState::trafficDataChanged,
                     [&] { accepted << state->trafficData().uploadSpeed; });
    for (int i = 1; i <= 6; ++i) {
        core.feed({i * 2048, i * 1024, {}, std::nullopt});
        clock.advance(500ms);
    }
    // 0.5 s apart: every other sample.
    EXPECT_EQ(accepted, (QList<qint64>{2048, 6144, 10240}));
    // One second after the last accepted one, then a 1 Hz sample a little early: both count.
    core.feed({1000, 0, {}, {}});
    clock.advance(950ms);
    core.feed({1 << 20, 0, 7, 9});
    EXPECT_EQ(state->trafficData().uploadSpeed, 1 << 20);
    EXPECT_EQ(state->trafficData().totalUpload, 7);
    // A sample without totals keeps them.
    clock.advance(1s);
    core.feed({3000, 0, {}, {}});
    EXPECT_EQ(state->trafficData().totalUpload, 7);
    const TrafficData& data = state->trafficData();
    ASSERT_EQ(data.history.uploadPoints.size(), 30);
    ASSERT_EQ(data.history.downloadPoints.size(), 30);
    // KiB/s, cut towards zero.
    EXPECT_EQ(data.history.uploadPoints.mid(24), (QList<qint64>{2, 6, 10, 0, 1024, 2}));
}

TEST_F(ConnectionStateTest, ASampleBeforeTheVersionAnswersCountsAsContactAndIsShown) {
    core.versionFails = true;
    state->connectToCore();
    EXPECT_FALSE(state->isConnected());
    core.feed({4096, 4096, 1, 1});
    EXPECT_TRUE(state->isConnected());
    EXPECT_EQ(state->trafficData().uploadSpeed, 4096);
}

// A core whose feed has no totals (the released core's) has them from the connection poll; a
// stopped core shows no speeds, chart, connections, memory or uptime of its last run.
TEST_F(ConnectionStateTest, TotalsComeFromTheConnectionsAndAStoppedCoreShowsNothingMoving) {
    core.uploadTotal = 5000;
    core.downloadTotal = 70000;
    core.started = QDateTime::fromSecsSinceEpoch(1700000000);
    state->connectToCore();
    ASSERT_TRUE(state->isConnected());
    EXPECT_EQ(state->coreStartTime(), core.started) << "the core's own start, not the app's";
    EXPECT_EQ(state->trafficData().totalUpload, 5000);
    EXPECT_EQ(state->trafficData().totalDownload, 70000);
    core.feed({100, 8000000, {}, {}});
    EXPECT_EQ(state->trafficData().downloadSpeed, 8000000);
    EXPECT_EQ(state->activeConnections(), 3);

    ASSERT_NE(state->trafficData().history.downloadPoints.last(), 0);

    core.kill();
    EXPECT_FALSE(state->isConnected());
    EXPECT_EQ(state->trafficData().uploadSpeed, 0);
    EXPECT_EQ(state->trafficData().downloadSpeed, 0);
    for (const qint64 point :
         state->trafficData().history.uploadPoints + state->trafficData().history.downloadPoints)
        EXPECT_EQ(point, 0) << "the charts drop to zero with the figures";
    EXPECT_EQ(state->activeConnections(), 0);
    EXPECT_FALSE(state->memory().has_value());
    EXPECT_TRUE(state->kernelVersion().isEmpty());
    EXPECT_FALSE(state->coreStartTime().has_value());

    // Back, with a process that cannot be read: counted from when it was reached.
    core.started.reset();
    core.start();
    const async::Clock::TimePoint reached = clock.now();
    state->connectToCore();
    ASSERT_TRUE(state->isConnected());
    ASSERT_TRUE(state->coreStartTime().has_value());
    EXPECT_EQ(state->coreStartTime()->toSecsSinceEpoch(),
              std::chrono::duration_cast<std::chrono::seconds>(reached.time_since_epoch()).count());
}

TEST_F(ConnectionStateTest, ConnectingTwiceStillTriesOnceForEachAnnouncedStart) {
    state->connectToCore();
    state->connectToCore();
    core.kill();
    core.start();
    const qsizetype before = core.versionCalls.size();
    trayPosts(bus::dashboard::core::didStart);
    EXPECT_EQ(core.versionCalls.size(), before + 1);
    // The loss was cleared by the one reconnection.
    EXPECT_EQ(messages(), QStringList{"1:" + connectedText()});
    // Disconnected: announcements are no longer followed.
    state->disconnectFromCore();
    trayPosts(bus::dashboard::core::didStart);
    EXPECT_EQ(core.versionCalls.size(), before + 1);
}

TEST_F(ConnectionStateTest, TheMonitorPollsEveryThreeSecondsWhileConnectedAndHandsOverGroupIcons) {
    QList<GroupIconSource> icons;
    state->setGroupIconSink([&](QList<GroupIconSource> groups) { icons = groups; });
    state->connectToCore();
    EXPECT_EQ(state->activeConnections(), 3);
    EXPECT_EQ(state->memory(), (MemoryInfo{4096, 0}));
    ASSERT_EQ(icons.size(), 1);
    EXPECT_EQ(icons.front().name, "Proxy");
    const int calls = core.monitorCalls;
    core.connections = 9;
    clock.advance(3s);
    EXPECT_EQ(core.monitorCalls, calls + 1);
    EXPECT_EQ(state->activeConnections(), 9);
    // A stop announced: nothing is counted, and nothing polled.
    state->handleKernelWillStop();
    clock.advance(3s);
    EXPECT_EQ(state->activeConnections(), 0);
    EXPECT_EQ(core.monitorCalls, calls + 1);
}

// While the connections page polls the list, the monitor takes the count and totals of the
// page's latest answer instead of reading the list again.
TEST_F(ConnectionStateTest, WhileTheConnectionsPagePollsTheMonitorReadsNoListOfItsOwn) {
    state->connectToCore();
    const int calls = core.monitorCalls;
    state->setConnectionsPageCounting(true);
    core.connections = 9;
    core.memoryInfo = {8192, 0};
    clock.advance(3s);
    EXPECT_EQ(core.monitorCalls, calls);
    EXPECT_EQ(state->activeConnections(), 3) << "the page has had no answer yet";
    EXPECT_EQ(state->memory(), (MemoryInfo{8192, 0})) << "memory is still read";

    state->setPageConnectionStats({7, 700, 70});
    clock.advance(3s);
    EXPECT_EQ(core.monitorCalls, calls);
    EXPECT_EQ(state->activeConnections(), 7);
    EXPECT_EQ(state->trafficData().totalDownload, 700) << "the feed carries no totals";
    EXPECT_EQ(state->trafficData().totalUpload, 70);

    // Hidden: the monitor counts again. Shown again: the figures stay until its next answer.
    state->setConnectionsPageCounting(false);
    clock.advance(3s);
    EXPECT_EQ(core.monitorCalls, calls + 1);
    EXPECT_EQ(state->activeConnections(), 9);
    state->setConnectionsPageCounting(true);
    core.connections = 11;
    clock.advance(3s);
    EXPECT_EQ(core.monitorCalls, calls + 1);
    EXPECT_EQ(state->activeConnections(), 9);
}

TEST_F(ConnectionStateTest, AfterDisconnectTheLastValuesStay) {
    state->connectToCore();
    mirror->setSystemProxyEnabled(true);
    core.feed({5000, 6000, 1, 2});
    state->disconnectFromCore();
    core.kill();
    EXPECT_TRUE(state->isConnected());
    EXPECT_EQ(state->kernelVersion(), "v1.19.0");
    EXPECT_EQ(state->trafficData().uploadSpeed, 5000);
    clock.advance(60s);
    EXPECT_TRUE(events.events().isEmpty());
}

TEST_F(ConnectionStateTest, DisconnectingOrDestroyingTheStateEndsAWaitingStreamReadAtOnce) {
    state->connectToCore();
    ASSERT_EQ(core.streamsOpened, 1);
    ASSERT_EQ(*core.waitingReads, 1);
    // The core stays up and silent: only the cancellation can end the read.
    state->disconnectFromCore();
    EXPECT_EQ(*core.waitingReads, 0);
    // An ended read is not a lost core: nothing recorded, no reconnection.
    const qsizetype versionCalls = core.versionCalls.size();
    clock.advance(60s);
    EXPECT_EQ(core.versionCalls.size(), versionCalls);
    EXPECT_TRUE(events.events().isEmpty());

    state->connectToCore();
    ASSERT_EQ(core.streamsOpened, 2);
    ASSERT_EQ(*core.waitingReads, 1);
    state.reset();
    EXPECT_EQ(*core.waitingReads, 0);
}

TEST(ApiTrafficStreamTest, CancelEndsAWaitingReadBeforeItReturns) {
    test::TempDir dir;
    const QString socketPath = dir.filePath("core.sock");
    test::ScriptedSocketServer server(socketPath);
    server.serve(
        {{{"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"}},
         test::ScriptedSocketServer::Ending::waitForClient});
    ApiClientFactory factory(socketPath);
    std::unique_ptr<CoreTrafficStream> stream = factory.makeTrafficClient()->trafficStream();
    ASSERT_TRUE(server.waitForRequest(10s));
    QCoro::Task<std::optional<TrafficSample>> reading = stream->next();
    ASSERT_FALSE(reading.isReady());
    stream->cancel();
    EXPECT_TRUE(reading.isReady());
    EXPECT_FALSE(test::runTask(std::move(reading), 1s));
    EXPECT_TRUE(server.takeRequest().startsWith("GET /traffic HTTP/1.1\r\n"));
}

namespace {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

} // namespace

TEST(ConnectionStateFakecoreTest, NoCoreAtStartThenFakecoreGivesOneConnectedEvent) {
    test::TempDir dir;
    async::ManualClock clock;
    test::PrivateBus privateBus;
    if (!privateBus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    bus::DistributedNotifications notifications(privateBus.connect("dashboard"));
    fakecore::FakeCoreProcess fake(dir.path());
    ApiClientFactory factory(fake.socketPath());
    EventManager events;
    DashboardState state(factory, events, notifications, clock);
    QList<qint64> tries;
    const auto start = clock.now();
    QObject::connect(&state, &DashboardState::reconnectTried, [&](bool) {
        tries << std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count();
    });
    state.connectToCore();
    // The first check fails, the stream ends: the monitor and the schedule wait on the clock.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() >= 2; }));
    for (int second : {1, 2, 4, 8, 8, 10, 10}) {
        const qsizetype before = tries.size();
        clock.advance(std::chrono::seconds(second));
        ASSERT_TRUE(waitUntil([&] { return tries.size() > before; })) << second;
    }
    EXPECT_EQ(tries, (QList<qint64>{1, 3, 7, 15, 23, 33, 43}));
    EXPECT_TRUE(events.events().isEmpty());
    fake.start();
    // The next try may already be sleeping: it comes 10 s after the last.
    ASSERT_TRUE(waitUntil([&] { return clock.sleeperCount() >= 2; }));
    clock.advance(10s);
    ASSERT_TRUE(waitUntil([&] { return state.isConnected(); }));
    ASSERT_EQ(events.events().size(), 1);
    EXPECT_EQ(events.events().front().level, EventLevel::info);
    EXPECT_EQ(events.events().front().message,
              AppEvent::make(EventSource::core, EventLevel::info, "event.kernel.connected", {}).message);
    EXPECT_FALSE(state.kernelVersion().isEmpty());
    state.disconnectFromCore();
}

TEST(ConnectionStateFakecoreTest, TheModeIsReadWhileAPagesLongReadIsStillUnderWay) {
    test::TempDir dir;
    async::ManualClock clock;
    test::PrivateBus privateBus;
    if (!privateBus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    bus::DistributedNotifications notifications(privateBus.connect("dashboard"));
    fakecore::FakeCoreProcess fake(dir.path());
    fakecore::FakeCoreOptions options;
    // Each answer about the connections takes three seconds.
    options.environment = {{"FAKECORE_SLOW_MS", "3000"}, {"FAKECORE_MISBEHAVE_PATHS", "/connections"}};
    fake.start(options);
    ApiClientFactory factory(fake.socketPath());
    EventManager events;
    DashboardState state(factory, events, notifications, clock);
    state.connectToCore();
    ASSERT_TRUE(waitUntil([&] { return state.isConnected(); }));
    const std::shared_ptr<api::ClashAPIClient> pages = state.apiClient()->pageClient();
    ASSERT_TRUE(pages);
    QCoro::Task<api::ConnectionsResponse> pageRead = pages->getConnections();
    QCoro::Task<std::optional<QString>> modeRead = state.modeClient()->configMode();
    ASSERT_TRUE(waitUntil([&] { return modeRead.isReady(); }));
    EXPECT_FALSE(pageRead.isReady()) << "the mode did not wait for the page's read";
    EXPECT_EQ(test::runTask(std::move(modeRead), 1s), QStringLiteral("rule"));
    test::runTask(std::move(pageRead), 15s);
    state.disconnectFromCore();
}

// A core whose traffic feed has no totals (the released core's shape) gives them in its list of
// connections, which the monitor reads: also when that list comes in chunks cut inside the
// characters of Chinese and emoji names.
TEST(ConnectionStateFakecoreTest, TotalsOfACoreWithoutThemInItsFeedComeFromItsConnections) {
    test::TempDir dir;
    async::ManualClock clock;
    test::PrivateBus privateBus;
    if (!privateBus.isRunning())
        GTEST_SKIP() << "no dbus-daemon";
    bus::DistributedNotifications notifications(privateBus.connect("dashboard"));
    fakecore::FakeCoreProcess fake(dir.path());
    fakecore::FakeCoreOptions options;
    options.configText = R"(mixed-port: 0
proxies:
  - {name: "🇭🇰 香港 01", type: ss, server: 1.2.3.4, port: 443, cipher: aes-128-gcm, password: x}
proxy-groups:
  - {name: "🚀 节点选择", type: select, proxies: ["🇭🇰 香港 01"]}
rules:
  - MATCH,🚀 节点选择
)";
    // One-byte chunks: every character of more than one byte is cut; the counters stand still.
    options.environment = {{"FAKECORE_SHAPE", "v1.19.2"},
                           {"FAKECORE_CHUNKED", "1"},
                           {"FAKECORE_CHUNK_SIZE", "1"},
                           {"FAKECORE_CONNECTIONS", "30"},
                           {"FAKECORE_TICK_MS", "60000"}};
    fake.start(options);
    ApiClientFactory factory(fake.socketPath());
    EventManager events;
    DashboardState state(factory, events, notifications, clock);
    state.connectToCore();
    ASSERT_TRUE(waitUntil([&] { return state.isConnected(); }));
    ASSERT_TRUE(waitUntil([&] { return state.trafficData().totalDownload > 0; }))
        << "the totals of the connections never came";
    const api::ConnectionStats stats =
        test::runTask(state.apiClient()->pageClient()->getConnectionStats(), 15s);
    EXPECT_EQ(state.trafficData().totalUpload, stats.uploadTotal);
    EXPECT_EQ(state.trafficData().totalDownload, stats.downloadTotal);
    EXPECT_EQ(state.activeConnections(), 30);
    state.disconnectFromCore();
}
