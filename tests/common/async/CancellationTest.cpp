#include "common/async/Cancellation.h"
#include "common/async/Clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tarnwick::async;

namespace {

QCoro::Task<void> ticking(ManualClock* clock, CancellationToken token, int* ticks) {
    for (;;) {
        co_await clock->sleepFor(1s);
        token.throwIfCancelled();
        ++*ticks;
    }
}

} // namespace

TEST(TaskSlot, ReplacingCancelsTheRunningTask) {
    ManualClock clock;
    int first = 0, second = 0;
    TaskSlot slot;
    slot.replace([&](CancellationToken t) { return ticking(&clock, t, &first); });
    clock.advance(2s);
    EXPECT_EQ(first, 2);
    slot.replace([&](CancellationToken t) { return ticking(&clock, t, &second); });
    clock.advance(3s);
    EXPECT_EQ(first, 2) << "the replaced task must stop at its next check";
    EXPECT_EQ(second, 3);
    EXPECT_TRUE(slot.isActive());
    slot.cancel();
    clock.advance(1s);
    EXPECT_EQ(second, 3);
    EXPECT_FALSE(slot.isActive());
}
