/*
 * Checks that cancelling a token ends a sleeping loop at once on both clocks, that callbacks run
 * once and only while registered, and that a task slot cancels the task it replaces. The loops
 * count their rounds through a pointer into the test, and the manual clock moves by explicit
 * advances, which makes the expected counts exact.
 */
#include "common/async/Cancellation.h"
#include "common/async/Clock.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <vector>

using namespace std::chrono_literals;
using namespace tarnwick::async;

namespace {

QCoro::Task<void> ticking(ManualClock* clock, CancellationToken token, int* ticks) {
    for (;;) {
        // The sleep is not given the token, so a cancelled task notices only at its next wake-up
        // and throws before counting.
        co_await clock->sleepFor(1s);
        token.throwIfCancelled();
        ++*ticks;
    }
}

// A service's loop as the services write it: the token checked right after each sleep.
QCoro::Task<void> polling(Clock* clock, CancellationToken token, int* ticks) {
    while (!token.isCancelled()) {
        // Counts before sleeping, so a loop that slept through n hours has n + 1 ticks.
        ++*ticks;
        co_await clock->sleepFor(1h, token);
    }
}

} // namespace

TEST(CancellableSleep, CancellingEndsAManualClockSleepAtOnce) {
    ManualClock clock;
    CancellationToken token;
    int ticks = 0;
    auto loop = polling(&clock, token, &ticks);
    clock.advance(1h);
    EXPECT_EQ(ticks, 2);
    ASSERT_EQ(clock.sleeperCount(), 1u);
    token.cancel();
    EXPECT_EQ(clock.sleeperCount(), 0u);
    EXPECT_TRUE(loop.isReady()) << "the loop must end inside cancel(), not at a wake-up that may never come";
    EXPECT_EQ(ticks, 2);

    // An already cancelled token does not sleep at all.
    auto after = polling(&clock, token, &ticks);
    // The loop condition is false on entry, so the coroutine finishes during the call itself.
    EXPECT_TRUE(after.isReady());
}

TEST(CancellableSleep, AnUncancelledSleeperStillWakesOnTimeAndForgetsItsToken) {
    ManualClock clock;
    CancellationToken token;
    int ticks = 0;
    {
        // This token and its loop are gone before the next loop sleeps on the same clock, so a
        // leftover link to them would show up below.
        CancellationToken other;
        auto loop = polling(&clock, other, &ticks);
        clock.advance(1h);
        other.cancel();
        EXPECT_TRUE(loop.isReady());
    }
    auto loop = polling(&clock, token, &ticks);
    clock.advance(3h);
    // The first loop added 2; the second adds 1 at its start and 3 for the three hours.
    EXPECT_EQ(ticks, 2 + 4);
    token.cancel();
    EXPECT_TRUE(loop.isReady());
}

TEST(CancellableSleep, CancellingEndsASystemClockSleepWithoutAnEventLoop) {
    CancellationToken token;
    int ticks = 0;
    auto loop = polling(&SystemClock::instance(), token, &ticks);
    EXPECT_FALSE(loop.isReady());
    token.cancel();
    EXPECT_TRUE(loop.isReady());
    EXPECT_EQ(ticks, 1);
}

TEST(CancellationToken, CallbacksRunOnceAndOnlyWhileRegistered) {
    CancellationToken token;
    std::vector<int> ran;
    CancellationRegistration kept = token.onCancel([&] { ran.push_back(1); });
    CancellationRegistration dropped = token.onCancel([&] { ran.push_back(2); });
    dropped.reset();
    // A callback that ends a later registration keeps that one from running.
    CancellationRegistration later;
    // The callback refers to the variable, which is filled only afterwards, so the callback it
    // ends is registered after this one.
    CancellationRegistration ender = token.onCancel([&] {
        ran.push_back(3);
        later.reset();
    });
    later = token.onCancel([&] { ran.push_back(4); });
    token.cancel();
    token.cancel();
    // 2 was dropped beforehand, 4 was ended by the callback of 3, and the second cancel() adds
    // nothing.
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
    // Registered after the cancellation: runs at once.
    CancellationRegistration late = token.onCancel([&] { ran.push_back(5); });
    EXPECT_EQ(ran, (std::vector<int>{1, 3, 5}));
}

TEST(TaskSlot, ReplacingCancelsTheRunningTask) {
    ManualClock clock;
    int first = 0, second = 0;
    TaskSlot slot;
    slot.replace([&](CancellationToken t) { return ticking(&clock, t, &first); });
    clock.advance(2s);
    EXPECT_EQ(first, 2);
    slot.replace([&](CancellationToken t) { return ticking(&clock, t, &second); });
    // The first task wakes once more and stops at its check, while the second counts three full
    // seconds.
    clock.advance(3s);
    EXPECT_EQ(first, 2) << "the replaced task must stop at its next check";
    EXPECT_EQ(second, 3);
    EXPECT_TRUE(slot.isActive());
    slot.cancel();
    // Takes the clock past the next wake-up, where a task still running would count to 4.
    clock.advance(1s);
    EXPECT_EQ(second, 3);
    EXPECT_FALSE(slot.isActive());
}
