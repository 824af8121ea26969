/*
 * Checks that runTask() hands back a coroutine's value, passes on its exception and throws
 * TaskTimeout when the limit runs out first, using two small coroutines that sleep briefly.
 */
#include "tests/support/TaskRunner.h"

#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

// `ended` is written after the sleep, possibly long after the caller has stopped waiting, so it
// has to outlive the coroutine.
QCoro::Task<int> answerAfter(std::chrono::milliseconds delay, bool* ended = nullptr) {
    co_await QCoro::sleepFor(delay);
    if (ended)
        *ended = true;
    co_return 42;
}

QCoro::Task<int> failing() {
    co_await QCoro::sleepFor(1ms);
    throw std::runtime_error("boom");
}

} // namespace

TEST(TaskRunner, ReturnsValueThrowsErrorsAndTimesOut) {
    EXPECT_EQ(tarnwick::test::runTask(answerAfter(1ms)), 42);
    EXPECT_THROW(tarnwick::test::runTask(failing()), std::runtime_error);
    bool ended = false;
    EXPECT_THROW(tarnwick::test::runTask(answerAfter(300ms, &ended), 20ms), tarnwick::test::TaskTimeout);
    // The task runs on after the time-out; it ends before the test does.
    const QDeadlineTimer deadline(20s);
    // The timed-out coroutine still points at the local `ended`, and it resumes only while events
    // are processed.
    while (!ended && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    EXPECT_TRUE(ended);
}
