/*
 * Moves a manual clock by hand and checks the number a counter shows at chosen instants. Once a
 * counter holds a positive value and has appeared, it waits, rises along an ease-out curve and
 * ends on the exact figure. The shared animation state remembers the keys that have counted, so a
 * second counter of a known key, or a changed value, is shown without counting. The tests follow
 * that path and the ways it is cut short.
 */
#include "dashboard/overview/AnimatedCounter.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard::overview;

namespace {

using namespace std::chrono_literals;

class Counters : public ::testing::Test {
protected:
    std::unique_ptr<AnimatedCounter> make(const QString& key, CounterTiming timing) {
        return std::make_unique<AnimatedCounter>(
            key, timing, [](std::int64_t n) { return QString::number(n); }, clock, animations);
    }
    async::ManualClock clock;
    AnimationStateManager animations;
};

TEST_F(Counters, CountsUpOnceWithAnEaseOutCurve) {
    auto counter = make("connections", CounterTiming::integer(1000ms, 0ms));
    counter->setValue(237);
    counter->appear();
    EXPECT_TRUE(counter->isCounting());
    clock.advance(500ms);
    // Half-way the curve stands at 1 - 0.5^3 = 0.875, and 237 * 0.875 = 207.375 is shown as 207.
    EXPECT_EQ(counter->displayValue(), 207);
    EXPECT_EQ(counter->text(), "207");
    std::int64_t last = counter->displayValue();
    // Twenty steps of 33 ms add 660 ms to the first 500, so the loop runs past the end of the
    // count at 1000 ms.
    for (int i = 0; i < 20; ++i) {
        clock.advance(33ms);
        EXPECT_GE(counter->displayValue(), last);
        last = counter->displayValue();
    }
    clock.advance(1000ms);
    EXPECT_EQ(counter->displayValue(), 237);
    EXPECT_FALSE(counter->isCounting());

    // The key has counted: the same key shown again, or a new value, appears at once.
    auto again = make("connections", CounterTiming::integer(1000ms, 0ms));
    again->setValue(12);
    again->appear();
    EXPECT_EQ(again->displayValue(), 12);
    again->setValue(40);
    EXPECT_EQ(again->displayValue(), 40);
}

TEST_F(Counters, ACounterGoneMidCountLeavesNothingAsleepOnTheClock) {
    auto counter = make("connections", CounterTiming::integer(1000ms, 0ms));
    counter->setValue(237);
    counter->appear();
    clock.advance(100ms);
    ASSERT_TRUE(counter->isCounting());
    ASSERT_EQ(clock.sleeperCount(), 1u);
    counter.reset();
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST_F(Counters, ZeroFirstIsShownAtOnceAndTheFirstPositiveValueWaitsTheChangeWait) {
    auto counter = make("daily_avg", CounterTiming::int64(1000ms));
    counter->appear();
    EXPECT_EQ(counter->text(), "0");
    // Zero does not use up the key; the first positive value claims it, before its 300 ms wait is
    // over.
    EXPECT_FALSE(animations.contains("daily_avg"));
    counter->setValue(100);
    EXPECT_TRUE(animations.contains("daily_avg"));
    clock.advance(299ms);
    EXPECT_EQ(counter->displayValue(), 0);
    clock.advance(1ms + 1000ms + 40ms);
    EXPECT_EQ(counter->displayValue(), 100);
}

TEST_F(Counters, The64BitCounterWaitsASecondBeforeItsFirstCount) {
    auto counter = make("traffic_summary_total", CounterTiming::int64(1000ms));
    counter->setValue(1000);
    counter->appear();
    clock.advance(999ms);
    EXPECT_EQ(counter->displayValue(), 0);
    // Ending the wait in a step of its own makes the next 500 ms exactly half of the count: 1000 *
    // 0.875 = 875.
    clock.advance(1ms);
    clock.advance(500ms);
    EXPECT_EQ(counter->displayValue(), 875);
}

TEST_F(Counters, AChangeStopsAPendingOrRunningCountUp) {
    auto counter = make("dns_delay", CounterTiming::integer(1000ms, 1000ms));
    counter->setValue(500);
    counter->appear();
    clock.advance(1200ms);
    EXPECT_TRUE(counter->isCounting());
    counter->setValue(42);
    EXPECT_EQ(counter->displayValue(), 42);
    clock.advance(2000ms);
    EXPECT_EQ(counter->displayValue(), 42);
    EXPECT_FALSE(counter->isCounting());

    // This one is still waiting its first second when 7 replaces 9; 3000 ms would cover both the
    // wait and the count.
    auto pending = make("router_delay", CounterTiming::integer(1000ms, 1000ms));
    pending->setValue(9);
    pending->appear();
    pending->setValue(7);
    clock.advance(3000ms);
    EXPECT_EQ(pending->displayValue(), 7);
}

TEST_F(Counters, TwoCountersOfOneKeyCountOnceAndACountToOneEndsOnOne) {
    auto first = make("shared", CounterTiming::integer(1000ms, 0ms));
    auto second = make("shared", CounterTiming::integer(1000ms, 0ms));
    first->setValue(1);
    first->appear();
    second->setValue(5);
    second->appear();
    EXPECT_EQ(second->displayValue(), 5);
    clock.advance(900ms);
    // At 0.9 the curve gives 1 - 0.1^3 = 0.999, which is cut down to 0, not rounded; the end of
    // the count sets the exact 1.
    EXPECT_EQ(first->displayValue(), 0);
    clock.advance(200ms);
    EXPECT_EQ(first->displayValue(), 1);
    EXPECT_EQ(countUpValue(237, 0.5), 207);
}

} // namespace
