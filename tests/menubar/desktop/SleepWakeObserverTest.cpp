/*
 * Fires sleep and wake signals by hand at a real observer and checks what it logs and when it runs
 * its wake callback. The fixture counts wake-ups through `onWake`, and `runQueued` drains the
 * event loop so that queued work has happened before the checks. The tests call `start`
 * themselves; checking once before the drain and once after it is what shows that the callback is
 * deferred.
 */
#include "menubar/desktop/SleepWakeObserver.h"
#include "tests/menubar/desktop/LogRecorder.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

class FakeSleepSource final : public platform::SleepWakeSource {
public:
    void start() override {
        // Empty means the start succeeds; other text becomes the exception's message, which the
        // last test finds at the end of the warning.
        if (!failWith.isEmpty())
            throw platform::SleepWakeError(failWith.toStdString());
    }
    void sleep() { Q_EMIT willSleep(); }
    void wake() { Q_EMIT didWake(); }
    QString failWith;
};

struct SleepWakeTest : ::testing::Test {
    FakeSleepSource source;
    test::LogRecorder log;
    // Built from `source` and `log`, so it stays declared below them: members are constructed in
    // this order and destroyed in reverse.
    SleepWakeObserver observer{source, log.sink()};
    int wakes = 0;

    void SetUp() override {
        observer.onWake = [this]() -> QCoro::Task<void> {
            ++wakes;
            co_return;
        };
    }
    void runQueued() { QCoreApplication::processEvents(); }
};

} // namespace

TEST_F(SleepWakeTest, SleepIsLoggedAndEachWakeUpLoggedAndReported) {
    observer.start();
    observer.start(); // registering again replaces, it does not double
    EXPECT_EQ(log.matching("Sleep/wake observer started").first(),
              "DEBUG [Sleep] Sleep/wake observer started");
    // Drops the start line, so the exact list compared next holds just the sleep line.
    log.clear();

    source.sleep();
    runQueued();
    EXPECT_EQ(log.lines(), QStringList{"INFO [Sleep] System will sleep"});
    EXPECT_EQ(wakes, 0);

    source.wake();
    EXPECT_EQ(wakes, 0); // runs as a task on the main thread, not inside the notification
    runQueued();
    EXPECT_EQ(wakes, 1);
    source.wake();
    runQueued();
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(log.matching("System did wake").size(), 2);
    EXPECT_EQ(log.lines().last(), "INFO [Sleep] System did wake");
}

TEST_F(SleepWakeTest, AWakeUpWithoutCallbackOnlyLogs) {
    observer.onWake = nullptr;
    observer.start();
    source.wake();
    runQueued();
    EXPECT_EQ(log.lines().last(), "INFO [Sleep] System did wake");
}

TEST_F(SleepWakeTest, ASourceThatCannotListenIsLogged) {
    source.failWith = "the system bus is not reachable";
    observer.start();
    EXPECT_EQ(log.lines(),
              QStringList{"WARN [Sleep] Sleep/wake observer unavailable: the system bus is not reachable"});
}
