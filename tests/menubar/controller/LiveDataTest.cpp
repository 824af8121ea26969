// The live figures against a scripted core: the traffic stream in KiB per second with its
// history, the polled sample after the stream, the throttled refreshes and the two loops.
#include "common/paths/AppPaths.h"
#include "tests/menubar/controller/ControllerTestKit.h"
#include "tests/support/CoreStandIn.h"
#include "tests/support/TaskRunner.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::controller;
using namespace std::chrono_literals;
using tarnwick::test::ChangeCount;
using tarnwick::test::ControllerHarness;
using tarnwick::test::CoreStandIn;
using tarnwick::test::runTask;
using tarnwick::test::waitUntil;

namespace {

// Builds a "/traffic" reply of two equal samples, one JSON object to a line, each line ended by a
// newline.
QByteArray twoTrafficSamples(qint64 up, qint64 down) {
    const QByteArray line =
        "{\"up\":" + QByteArray::number(up) + ",\"down\":" + QByteArray::number(down) + "}\n";
    return line + line;
}

// Fixture for the live figures. The core listens from the start but the controller is not
// connected: most figures can be asked for directly, and a test that needs the connected state
// calls connect() first. Time moves only when a test advances the clock, which makes the limits of
// once a second exact.
class LiveData : public ::testing::Test {
protected:
    LiveData() {
        // A constructor cannot use ASSERT_TRUE, which returns from the function, so a failure here
        // is recorded and the test goes on.
        EXPECT_TRUE(core.listen());
        controller = h.makeController();
    }

    void connect() {
        core.setReply("GET", "/version", {200, R"({"meta":true,"version":"v1.19.2"})"});
        runTask(controller->coreSupervisor().connectToCore());
        ASSERT_TRUE(isConnected(controller->state().core().connectionStatus));
    }

    void startStream() {
        controller->liveData().startTrafficTask();
        ASSERT_TRUE(waitUntil([&] { return core.openTrafficStreams() == 1; }));
    }

    // Declared in the order of use: the harness needs the clock, and the controller is destroyed
    // before both.
    async::ManualClock clock;
    ControllerHarness h{&clock};
    CoreStandIn core{paths::coreSocketPath()};
    std::unique_ptr<ClashController> controller;
};

TEST_F(LiveData, AStreamSamplePublishesKiBPerSecondAndEndsTheHistory) {
    startStream();
    ChangeCount totals(controller->state(), &LiveFigures::uploadTotal);
    // Bytes become whole KiB, rounded down: 1023 / 1024 gives 0 and 2048 / 1024 gives 2.
    core.pushTraffic("{\"up\":1023,\"down\":2048}\n");
    ASSERT_TRUE(waitUntil([&] { return controller->state().live().traffic.has_value(); }));
    EXPECT_EQ(controller->state().live().traffic, (api::TrafficInfo{0, 2, std::nullopt, std::nullopt}));
    const api::TrafficHistory& history = controller->state().live().trafficHistory;
    // The history has its full 60 points even after one sample; the new point is the last.
    ASSERT_EQ(history.uploadPoints.size(), 60);
    ASSERT_EQ(history.downloadPoints.size(), 60);
    EXPECT_EQ(history.uploadPoints.last(), 0);
    EXPECT_EQ(history.downloadPoints.last(), 2);
    // A sample without totals leaves the published total alone: it is not even changed and set
    // back.
    EXPECT_EQ(totals.count(), 0);
    EXPECT_EQ(controller->state().live().uploadTotal, 0);
}

TEST_F(LiveData, StreamTotalsBecomeThePublishedTotals) {
    startStream();
    // Only the speeds are divided: 4096 and 8192 become 4 and 8, while the totals 100 and 200 are
    // published as they came.
    core.pushTraffic("{\"up\":4096,\"down\":8192,\"upTotal\":100,\"downTotal\":200}\n");
    ASSERT_TRUE(waitUntil([&] { return controller->state().live().uploadTotal == 100; }));
    EXPECT_EQ(controller->state().live().downloadTotal, 200);
    EXPECT_EQ(controller->state().live().traffic, (api::TrafficInfo{4, 8, 100, 200}));
}

TEST_F(LiveData, ALaggingConsumerShowsOnlyTheNewestWaitingSample) {
    startStream();
    ChangeCount history(controller->state(), &LiveFigures::trafficSamples);
    // All three samples go out in one push, so they are waiting together when the consumer gets to
    // read.
    core.pushTraffic(
        "{\"up\":1024,\"down\":1024}\n{\"up\":2048,\"down\":2048}\n{\"up\":3072,\"down\":3072}\n");
    ASSERT_TRUE(waitUntil([&] { return controller->state().live().traffic.has_value(); }));
    // One history entry for three samples: the two older ones are skipped, not added up or
    // recorded late.
    EXPECT_EQ(history.count(), 1);
    EXPECT_EQ(controller->state().live().traffic->up, 3);
    // Points 57 to 59, the last three of 60. Had each sample been recorded, they would read 1, 2,
    // 3.
    EXPECT_EQ(controller->state().live().trafficHistory.uploadPoints.mid(57), (QList<qint64>{0, 0, 3}));
}

TEST_F(LiveData, AStreamThatEndsLeavesOnePolledSampleWithZeroSpeeds) {
    startStream();
    // Set while the stream is open, so it answers the next request for "/traffic", which is the
    // poll after the stream's end.
    core.setReply("GET", "/traffic", {200, twoTrafficSamples(5000, 7000)});
    core.endTrafficStreams();
    ASSERT_TRUE(waitUntil([&] { return controller->state().live().traffic.has_value(); }));
    // A polled sample does not show its own speeds: 5000 bytes would be 4 KiB, yet 0 is published.
    EXPECT_EQ(controller->state().live().traffic, (api::TrafficInfo{0, 0, std::nullopt, std::nullopt}));
    EXPECT_TRUE(waitUntil([&] { return !controller->liveData().isTrafficTaskActive(); }));
    // One request for the stream and one for the poll: the task ends then and does not open the
    // stream again.
    EXPECT_EQ(core.count("GET", "/traffic"), 2);
}

TEST_F(LiveData, APollThatFailsLeavesTheSpeedsAsTheyWere) {
    core.setReply("GET", "/traffic", {500, "{\"message\":\"Internal Server Error\"}"});
    runTask(controller->liveData().sampleTrafficOnce());
    // After a failed poll there is still no value at all, so a failure can be told from the zero
    // speeds that a successful poll publishes below.
    EXPECT_EQ(controller->state().live().traffic, std::nullopt);
    core.setReply("GET", "/traffic", {200, twoTrafficSamples(2048, 4096)});
    runTask(controller->liveData().sampleTrafficOnce());
    EXPECT_EQ(controller->state().live().traffic, (api::TrafficInfo{0, 0, std::nullopt, std::nullopt}));
}

TEST_F(LiveData, MemoryIsAskedAtMostOncePerSecondAndAFailureIsRetriedAtOnce) {
    // The first sample reads zero and the second 4096; the published figure is the second one.
    core.setReply("GET", "/memory", {200, "{\"inuse\":0,\"oslimit\":0}\n{\"inuse\":4096,\"oslimit\":0}\n"});
    runTask(controller->liveData().refreshMemory());
    // The clock has not moved, so this call falls within the same second and sends nothing.
    runTask(controller->liveData().refreshMemory());
    EXPECT_EQ(core.count("GET", "/memory"), 1);
    EXPECT_EQ(controller->state().live().memory, (MemoryInfo{4096, 0}));

    clock.advance(1s);
    core.setReply("GET", "/memory", {500, "{\"message\":\"boom\"}"});
    runTask(controller->liveData().refreshMemory());
    runTask(controller->liveData().refreshMemory());
    // One request from before plus two now: a failed request does not start the one-second pause,
    // so the second call asks again at once.
    EXPECT_EQ(core.count("GET", "/memory"), 3);
    // The last good figure stays on show through the failures.
    EXPECT_EQ(controller->state().live().memory, (MemoryInfo{4096, 0}));
}

TEST_F(LiveData, ConnectionFiguresComeFromTheConnectionList) {
    core.setReply("GET", "/connections",
                  {200, R"({"downloadTotal":500,"uploadTotal":300,"connections":[{"id":"a"},{"id":"b"}]})"});
    runTask(controller->liveData().refreshConnections());
    // Throttled as the memory is: with the clock standing still, two calls make one request.
    runTask(controller->liveData().refreshConnections());
    EXPECT_EQ(core.count("GET", "/connections"), 1);
    EXPECT_EQ(controller->state().live().connectionCount, 2);
    EXPECT_EQ(controller->state().live().downloadTotal, 500);
    EXPECT_EQ(controller->state().live().uploadTotal, 300);
}

// While the statistics sampler reads the list every second, the figures are its own and the
// megabytes are not asked for a second time; without it the controller asks again.
TEST_F(LiveData, ConnectionFiguresAreTheSamplersWhileItReadsTheList) {
    core.setReply("GET", "/connections",
                  {200, R"({"downloadTotal":500,"uploadTotal":300,"connections":[{"id":"a"},{"id":"b"}]})"});
    // The fields are the count, the bytes down and the bytes up. They differ from the scripted
    // reply in every figure, so it is plain which source was used.
    h.statistics.sampled = api::ConnectionStats{7, 70, 30};
    ChangeCount counts(controller->state(), &LiveFigures::connectionCount);
    runTask(controller->liveData().refreshConnections());
    EXPECT_EQ(core.count("GET", "/connections"), 0);
    EXPECT_EQ(controller->state().live().connectionCount, 7);
    EXPECT_EQ(controller->state().live().downloadTotal, 70);
    EXPECT_EQ(controller->state().live().uploadTotal, 30);
    EXPECT_EQ(counts.count(), 1);

    // The limit holds for the sampler's figures too: without a step of the clock the new 8 is not
    // taken.
    h.statistics.sampled = api::ConnectionStats{8, 80, 40};
    runTask(controller->liveData().refreshConnections());
    EXPECT_EQ(controller->state().live().connectionCount, 7) << "still at most once a second";

    // With no sampled figures and the second over, the controller falls back to its own request,
    // the first one the core sees.
    h.statistics.sampled.reset();
    clock.advance(1s);
    runTask(controller->liveData().refreshConnections());
    EXPECT_EQ(core.count("GET", "/connections"), 1);
    EXPECT_EQ(controller->state().live().connectionCount, 2);
    EXPECT_EQ(controller->state().live().downloadTotal, 500);
    EXPECT_EQ(controller->state().live().uploadTotal, 300);
}

TEST_F(LiveData, TheMonitoringLoopOnlyAsksWhileConnectedAndEndsWhenCancelled) {
    core.setReply("GET", "/memory", {200, "{\"inuse\":1,\"oslimit\":0}\n"});
    core.setReply("GET", "/connections", {200, R"({"downloadTotal":0,"uploadTotal":0,"connections":[]})"});
    controller->liveData().startMonitoringTask();
    // Three pauses of the loop go by. It keeps running while disconnected but sends nothing.
    for (int i = 0; i < 3; ++i)
        clock.advance(3s);
    EXPECT_EQ(core.count("GET", "/memory"), 0);
    EXPECT_TRUE(controller->liveData().isMonitoringTaskActive());

    connect();
    // One more pause, now connected, gives exactly one round: one request for memory and one for
    // the connections.
    clock.advance(3s);
    ASSERT_TRUE(waitUntil([&] { return core.count("GET", "/connections") == 1; }));
    EXPECT_EQ(core.count("GET", "/memory"), 1);

    // Stopping cancels the loop during its pause: no request follows.
    runTask(controller->coreSupervisor().stopCore());
    EXPECT_FALSE(controller->liveData().isMonitoringTaskActive());
    clock.advance(3s);
    clock.advance(3s);
    // Lets a request that was wrongly started get through before the count is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(core.count("GET", "/memory"), 1);
}

TEST_F(LiveData, AControllerThatGoesLeavesNothingAsleepOnTheClock) {
    // The subscription schedule belongs to the harness, not to the controller.
    const std::size_t others = clock.sleeperCount();
    // Connecting schedules the subscription usage refresh, then the background task's start.
    connect();
    controller->liveData().startMonitoringTask();
    controller->coreSupervisor().scheduleBackgroundTask();
    ASSERT_EQ(clock.sleeperCount(), others + 2);
    controller.reset();
    // Back to the number from before connecting: destroying the controller cancels its waits. A
    // sleeper left behind would wake up after its controller is gone.
    EXPECT_EQ(clock.sleeperCount(), others);
}

TEST_F(LiveData, TheBackgroundTaskRefreshesEverythingThenStartsTheLoops) {
    connect();
    core.setReply("GET", "/configs", {200, R"({"mode":"global"})"});
    core.setReply("GET", "/memory", {200, "{\"inuse\":1,\"oslimit\":0}\n"});
    core.setReply("GET", "/connections", {200, R"({"downloadTotal":0,"uploadTotal":0,"connections":[]})"});
    // One group with two members, used for both replies below so that the group list and the proxy
    // table agree. The table gives n1 and n2 a delay each.
    const QList<QStringList> groups{{"A", "Selector", "n1,n2", "n1"}};
    core.setReply("GET", "/group", {200, CoreStandIn::groupListJson(groups)});
    core.setReply("GET", "/proxies", {200, CoreStandIn::proxyTableJson(groups, {{"n1", 80}, {"n2", 90}})});
    controller->liveData().startBackgroundTask();
    EXPECT_TRUE(controller->liveData().isBackgroundTaskActive());
    // The background task ends by itself once the refreshes are done, while the two loops it
    // started go on, as the checks below show.
    ASSERT_TRUE(waitUntil([&] { return !controller->liveData().isBackgroundTaskActive(); }));
    // The core's mode is taken, the one shown never sent.
    EXPECT_EQ(core.count("PATCH", "/configs"), 0);
    EXPECT_EQ(controller->state().proxies().proxyMode, ProxyMode::global);
    EXPECT_TRUE(controller->liveData().isTrafficTaskActive());
    EXPECT_TRUE(controller->liveData().isMonitoringTaskActive());
    ASSERT_EQ(controller->state().proxies().proxyGroups.size(), 1);
    EXPECT_FALSE(controller->state().proxies().proxies.proxies().isEmpty());
    EXPECT_EQ(core.count("GET", "/proxies"), 1); // one read for the groups and the list
    // Every member has a delay: no measurement was asked for.
    EXPECT_EQ(core.count("GET", "/providers/proxies/default/healthcheck"), 0);
}

} // namespace
