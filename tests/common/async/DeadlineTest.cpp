/*
 * Checks that the time left to a deadline comes out in whole milliseconds, rounded up and held at
 * zero once past, both as a duration and as a poll timeout.
 */
#include "common/deadline/Deadline.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(DeadlineTest, TheTimeLeftIsRoundedUpSoAWaitNeverEndsEarly) {
    const auto now = std::chrono::steady_clock::time_point(1h);
    struct Case {
        std::chrono::nanoseconds untilDeadline;
        std::chrono::milliseconds left;
    };
    const Case cases[] = {
        {299'400us, 300ms}, {1ns, 1ms}, {1ms, 1ms}, {1ms + 1ns, 2ms}, {0ns, 0ms}, {-5ms, 0ms},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tarnwick::timeLeftUntil(now + c.untilDeadline, now), c.left)
            << c.untilDeadline.count() << " ns";
        EXPECT_EQ(tarnwick::pollTimeoutUntil(now + c.untilDeadline, now), c.left.count());
    }
    // A year is 31,536,000,000 ms, too much for a 32-bit int, so the timeout stops at INT_MAX.
    EXPECT_EQ(tarnwick::pollTimeoutUntil(now + std::chrono::hours(24 * 365), now), INT_MAX);
}
