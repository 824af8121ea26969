/*
 * Checks that a clock moved by hand wakes sleeping coroutines in deadline order, including one
 * that goes back to sleep during the same advance.
 */
#include "common/async/Clock.h"

#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using tarnwick::async::ManualClock;

namespace {

QCoro::Task<void> sleeper(ManualClock* clock, std::chrono::milliseconds d, int id, std::vector<int>* woke) {
    co_await clock->sleepFor(d);
    woke->push_back(id);
}

QCoro::Task<void> repeater(ManualClock* clock, int times, std::vector<int>* woke) {
    for (int i = 0; i < times; ++i) {
        co_await clock->sleepFor(100ms);
        woke->push_back(i);
    }
}

} // namespace

TEST(ManualClock, WakesSleepersInDeadlineOrderOnlyWhenAdvanced) {
    ManualClock clock;
    const auto start = clock.now();
    std::vector<int> woke;
    // The ids follow the deadlines and not the order of starting, so 1, 2, 3 proves the sorting.
    auto a = sleeper(&clock, 300ms, 3, &woke);
    auto b = sleeper(&clock, 100ms, 1, &woke);
    auto c = sleeper(&clock, 200ms, 2, &woke);
    EXPECT_TRUE(woke.empty());
    clock.advance(150ms);
    EXPECT_EQ(woke, (std::vector<int>{1}));
    clock.advance(1s);
    EXPECT_EQ(woke, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(clock.now() - start, 1150ms);
    EXPECT_EQ(clock.sleeperCount(), 0u);
}

TEST(ManualClock, ATaskThatSleepsAgainIsWokenWithinOneAdvance) {
    ManualClock clock;
    std::vector<int> woke;
    auto r = repeater(&clock, 5, &woke);
    // Wake-ups fall at 100, 200 and 300 ms, so each new sleep must count from its own wake-up and
    // not from the end of the advance; the fourth waits for 400.
    clock.advance(350ms);
    EXPECT_EQ(woke, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(clock.sleeperCount(), 1u);
    // Reaches 550 ms, past the last two wake-ups at 400 and 500.
    clock.advance(200ms);
    EXPECT_EQ(woke, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_TRUE(r.isReady());
}
