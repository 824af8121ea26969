#include "tests/support/TaskRunner.h"

#include <QCoro/QCoroTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

QCoro::Task<int> answerAfter(std::chrono::milliseconds delay) {
    co_await QCoro::sleepFor(delay);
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
    EXPECT_THROW(tarnwick::test::runTask(answerAfter(10s), 20ms), tarnwick::test::TaskTimeout);
}
