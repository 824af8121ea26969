#include "common/process/ProcessRun.h"

#include "tests/support/TaskRunner.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

TEST(RunToEndTest, AProgramThatOverstaysIsKilledAtItsTimeOutAndNotBefore) {
    // The wait for its end is a timer, and a coarse timer may fire a little early.
    for (int round = 0; round < 10; ++round) {
        const auto started = std::chrono::steady_clock::now();
        const tarnwick::process::ProcessRunResult result =
            tarnwick::test::runTask(tarnwick::process::runToEnd("/bin/sleep", {"30"}, 100ms, 1024));
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_TRUE(result.started);
        EXPECT_TRUE(result.timedOut);
        ASSERT_GE(took, 100ms) << "round " << round;
    }
}
