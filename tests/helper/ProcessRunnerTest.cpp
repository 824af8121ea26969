// Running a tool to its end: the time-out ends a tool that does not.
#include "helper/ProcessRunner.h"

#include <gtest/gtest.h>

using namespace tarnwick::helper;
using namespace std::chrono_literals;

TEST(ProcessRunnerTest, AToolThatOverstaysIsCutShortAtItsTimeOutAndNotBefore) {
    CommandOptions options;
    options.timeout = 20ms;
    for (int round = 0; round < 15; ++round) {
        const auto started = std::chrono::steady_clock::now();
        const CommandResult result = runCommand("/bin/sleep", {"30"}, options);
        const auto took = std::chrono::steady_clock::now() - started;
        EXPECT_FALSE(result.success);
        EXPECT_EQ(result.output, "timed out");
        ASSERT_GE(took, options.timeout) << "round " << round;
    }
}
