// Hot reloads asked for faster than they finish: one runs, one waits, the rest join the waiting
// one; a failing run does not stop the next.
#include "menubar/bridge/CoalescedRun.h"
#include "tests/support/TaskRunner.h"

#include <QCoro/QCoroSignal>
#include <QObject>
#include <QTest>
#include <gtest/gtest.h>

namespace tarnwick::bridge {
namespace {

// A body that stays open until the test lets it end.
class Gate : public QObject {
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

QCoro::Task<void> waitFor(Gate* gate, int* started, int* finished, bool fail) {
    ++*started;
    co_await qCoro(gate, &Gate::opened);
    ++*finished;
    if (fail)
        throw std::runtime_error("reload failed");
}

TEST(CoalescedRun, AtMostOneRunningAndOneWaiting) {
    Gate gate;
    int started = 0;
    int finished = 0;
    bool fail = true;
    CoalescedRun run([&] { return waitFor(&gate, &started, &finished, fail); }, "Hot reload");

    run.request();
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(run.isRunning());
    for (int i = 0; i < 5; ++i)
        run.request();
    EXPECT_EQ(started, 1);
    EXPECT_TRUE(run.isWaiting());

    // The first fails; the one waiting still runs, once for all five.
    fail = false;
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return started == 2; }, 5000));
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(started, 2);
    EXPECT_FALSE(run.isWaiting());
    gate.open();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !run.isRunning(); }, 5000));
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(started, 2);

    // Idle again: the next request runs at once.
    run.request();
    EXPECT_EQ(started, 3);
    gate.open();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !run.isRunning(); }, 5000));
    EXPECT_EQ(finished, 3);
}

} // namespace
} // namespace tarnwick::bridge

#include "CoalescedRunTest.moc"
