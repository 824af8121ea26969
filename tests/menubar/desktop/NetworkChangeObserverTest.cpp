/*
 * Feeds hand-made network paths to the observer and moves a manual clock, so its delays are
 * checked to the millisecond without waiting. A pushed path is compared with the last one by
 * status and interface names; a relevant difference is logged, queues the disconnected or restored
 * callback where one applies, and puts off the change callback until 500 milliseconds pass without
 * another. Queued callbacks need runQueued and the delayed one needs clock.advance, so a test that
 * expects both must do both. The callbacks write their names to `calls`, which the tests compare
 * in order.
 */
#include "menubar/desktop/NetworkChangeObserver.h"
#include "tests/menubar/desktop/LogRecorder.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace tarnwick;
using platform::InterfaceType;
using platform::NetworkPath;
using platform::PathStatus;
using std::chrono::milliseconds;

namespace {

class FakePathSource final : public platform::NetworkPathSource {
public:
    // Only counts. No path is sent on start, so the first push is the observer's first path.
    void start() override { ++starts; }
    void push(const NetworkPath& path) { Q_EMIT pathUpdated(path); }
    int starts = 0;
};

NetworkPath path(PathStatus status, QList<platform::NetworkInterfaceInfo> interfaces = {}) {
    return NetworkPath{status, std::move(interfaces)};
}

// The two en0 entries differ only in type, which the observer must ignore; en7 differs in name,
// which it must notice.
const platform::NetworkInterfaceInfo en0Wifi{"en0", InterfaceType::wifi};
const platform::NetworkInterfaceInfo en0Wired{"en0", InterfaceType::wiredEthernet};
const platform::NetworkInterfaceInfo en7Wired{"en7", InterfaceType::wiredEthernet};

struct NetworkObserverTest : ::testing::Test {
    // Source, clock and log come before the observer, so they are built before it and destroyed
    // after it.
    FakePathSource source;
    async::ManualClock clock;
    test::LogRecorder log;
    std::unique_ptr<NetworkChangeObserver> observer;
    QStringList calls;

    // The coroutine reads `this` and `name` through the closure, not from its own frame. That
    // holds here because the body runs to its end during the call, without suspending.
    NetworkChangeObserver::Callback record(QString name) {
        return [this, name]() -> QCoro::Task<void> {
            calls << name;
            co_return;
        };
    }

    void SetUp() override { makeObserver(); }

    void makeObserver() {
        // The assignment destroys the previous observer, and with it whatever that one still had
        // pending. The callbacks are set before start, so they are in place when the first path
        // arrives.
        observer = std::make_unique<NetworkChangeObserver>(source, clock, log.sink());
        observer->onNetworkChange = record("change");
        observer->onNetworkDisconnected = record("disconnected");
        observer->onNetworkRestored = record("restored");
        observer->start();
    }

    // Runs the tasks queued on the main thread (the immediate callbacks).
    void runQueued() { QCoreApplication::processEvents(); }

    // Gives the observer its starting point. A first path calls nothing but does log a line, which
    // is cleared so that tests see only what their own pushes cause.
    void startFollowing(const NetworkPath& first) {
        source.push(first);
        runQueued();
        log.clear();
    }
};

} // namespace

TEST_F(NetworkObserverTest, StartingTwiceStartsOneMonitor) {
    // SetUp has already started it once, so this is the second start.
    observer->start();
    EXPECT_EQ(source.starts, 1);
    EXPECT_EQ(log.matching("Network monitor started"),
              QStringList{"DEBUG [Network] Network monitor started"});
}

TEST_F(NetworkObserverTest, TheFirstPathIsLoggedAndCallsNothing) {
    source.push(path(PathStatus::unsatisfied));
    runQueued();
    // Twice the quiet time, so a change wrongly scheduled by the first path would have shown up.
    // Starting without a network is not a disconnection either.
    clock.advance(milliseconds(1000));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_EQ(log.lines().last(), "DEBUG [Network] Network init: unsatisfied, []");
}

TEST_F(NetworkObserverTest, UpdatesThatChangeNothingRelevantAreIgnored) {
    startFollowing(path(PathStatus::satisfied, {en0Wifi}));
    source.push(path(PathStatus::satisfied, {en0Wired})); // same name, other type
    runQueued();
    clock.advance(milliseconds(1000));
    EXPECT_TRUE(calls.isEmpty());
    EXPECT_TRUE(log.lines().isEmpty());
    ASSERT_TRUE(observer->lastPath());
    // The stored path still says wifi: an ignored update does not replace the last path.
    EXPECT_EQ(observer->lastPath()->availableInterfaces.first().type, InterfaceType::wifi);
}

TEST_F(NetworkObserverTest, TransitionsCallAtOnceAndTheChangeAfterQuietTime) {
    // Only satisfied to unsatisfied calls disconnected, and only unsatisfied to satisfied calls
    // restored; steps to or from requiresConnection wait for the delayed change alone. The last
    // case pushes en7, en0, en0 and expects en0, en7 in the log: names are sorted and duplicates
    // dropped.
    const struct {
        const char* name;
        NetworkPath from;
        NetworkPath to;
        QStringList atOnce;
        QString logLine;
    } cases[] = {
        {"losing the network",
         path(PathStatus::satisfied, {en0Wifi}),
         path(PathStatus::unsatisfied),
         {"disconnected"},
         "INFO [Network] Network changed: unsatisfied, []"},
        {"regaining the network",
         path(PathStatus::unsatisfied),
         path(PathStatus::satisfied, {en0Wifi}),
         {"restored"},
         "INFO [Network] Network changed: satisfied, [en0(wifi)]"},
        {"from requiresConnection",
         path(PathStatus::requiresConnection),
         path(PathStatus::satisfied),
         {},
         "INFO [Network] Network changed: satisfied, []"},
        {"to requiresConnection",
         path(PathStatus::satisfied),
         path(PathStatus::requiresConnection),
         {},
         "INFO [Network] Network changed: requiresConnection, []"},
        {"wifi replaced by ethernet",
         path(PathStatus::satisfied, {en0Wifi}),
         path(PathStatus::satisfied, {en7Wired}),
         {},
         "INFO [Network] Network changed: satisfied, [en7(wiredEthernet)]"},
        {"a second interface",
         path(PathStatus::satisfied, {en0Wifi}),
         path(PathStatus::satisfied, {en7Wired, en0Wifi, en0Wifi}),
         {},
         "INFO [Network] Network changed: satisfied, [en0(wifi), en7(wiredEthernet)]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh observer for each case; otherwise `from` would count as a change from the
        // previous case's last path.
        makeObserver();
        calls.clear();
        startFollowing(c.from);

        source.push(c.to);
        runQueued();
        EXPECT_EQ(calls, c.atOnce);
        EXPECT_EQ(log.lines(), QStringList{c.logLine});
        // Tests the edge of the delay: nothing new at 499 milliseconds, the change at 499 + 1 =
        // 500.
        clock.advance(milliseconds(499));
        EXPECT_EQ(calls, c.atOnce);
        clock.advance(milliseconds(1));
        EXPECT_EQ(calls, c.atOnce + QStringList{"change"});
    }
}

TEST_F(NetworkObserverTest, ABurstOfChangesEndsInOneChangeAfterTheLast) {
    // The changes come at 0, 100 and 200 milliseconds, and each restarts the wait, so the call is
    // due at 700. Advancing 499 reaches 699, past the 500 at which the first change alone would
    // have fired.
    startFollowing(path(PathStatus::satisfied, {en0Wifi}));
    source.push(path(PathStatus::satisfied, {en7Wired}));
    clock.advance(milliseconds(100));
    source.push(path(PathStatus::satisfied, {en0Wifi}));
    clock.advance(milliseconds(100));
    source.push(path(PathStatus::satisfied, {en7Wired}));
    runQueued();
    // Only the callback is held back: each change is still logged as it comes.
    EXPECT_EQ(log.matching("Network changed").size(), 3);
    clock.advance(milliseconds(499));
    EXPECT_TRUE(calls.isEmpty());
    clock.advance(milliseconds(1));
    EXPECT_EQ(calls, QStringList{"change"});
    // A long further wait shows that the two earlier changes left no call behind.
    clock.advance(milliseconds(2000));
    EXPECT_EQ(calls, QStringList{"change"});
}

TEST_F(NetworkObserverTest, CallbacksAreReadWhenDue) {
    startFollowing(path(PathStatus::satisfied, {en0Wifi}));
    source.push(path(PathStatus::unsatisfied));
    // Changed after scheduling, before running.
    observer->onNetworkDisconnected = record("new disconnected");
    // An empty callback must be skipped when its time comes, not called.
    observer->onNetworkChange = nullptr;
    runQueued();
    clock.advance(milliseconds(500));
    EXPECT_EQ(calls, QStringList{"new disconnected"});
}

TEST_F(NetworkObserverTest, AFailingCallbackIsLoggedAndTheObserverGoesOn) {
    startFollowing(path(PathStatus::satisfied, {en0Wifi}));
    observer->onNetworkChange = []() -> QCoro::Task<void> {
        throw std::runtime_error("controller busy");
        // Never reached, but it makes the lambda a coroutine, so the exception is kept in the task
        // and reaches whoever awaits it instead of leaving the call directly.
        co_return;
    };
    source.push(path(PathStatus::satisfied, {en7Wired}));
    clock.advance(milliseconds(500));
    EXPECT_EQ(log.matching("controller busy").size(), 1);
    observer->onNetworkChange = record("change");
    // Back to en0, which is a change only because the observer recorded en7 despite the failed
    // callback.
    source.push(path(PathStatus::satisfied, {en0Wifi}));
    clock.advance(milliseconds(500));
    EXPECT_EQ(calls, QStringList{"change"});
}

TEST_F(NetworkObserverTest, APendingChangeDiesWithTheObserver) {
    startFollowing(path(PathStatus::satisfied, {en0Wifi}));
    source.push(path(PathStatus::unsatisfied));
    // At this point both a queued disconnected call and a delayed change are outstanding; neither
    // may run once the observer is gone.
    observer.reset();
    runQueued();
    source.push(path(PathStatus::satisfied)); // no observer listens any more
    clock.advance(milliseconds(1000));
    EXPECT_TRUE(calls.isEmpty());
}
