// Refused connections are logged once per period for each uid and reason, with a count of the
// others, so a flood of them cannot rotate the helper's log away.
#include "helper/RefusalLog.h"

#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <vector>

using namespace tarnwick::helper;
using namespace std::chrono_literals;

namespace {

class RefusalLogTest : public ::testing::Test {
protected:
    // The messages of the log's lines, without their time and level.
    std::vector<std::string> messages() const {
        std::ifstream in(dir + "/helper.log");
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line)) {
            const auto at = line.find("] ");
            lines.push_back(at == std::string::npos ? line : line.substr(at + 2));
        }
        return lines;
    }

    tarnwick::test::TempDir temp;
    std::string dir = temp.filePath("log").toStdString();
    HelperLog log{dir, nullptr};
    RefusalLog refusals{log, 60s};
    RefusalLog::Clock::time_point t0 = RefusalLog::Clock::now();
};

} // namespace

TEST_F(RefusalLogTest, OneLinePerPeriodAndUidWithTheCountWrittenWhenThePeriodEnds) {
    for (int i = 0; i < 1000; ++i)
        refusals.refused(65534, "Permission denied", " for uid 65534 (pid " + std::to_string(i) + ")",
                         t0 + i * 10ms);
    refusals.refused(1001, "Permission denied", " for uid 1001 (pid 7)", t0 + 1s);
    refusals.refused(65534, "Too many open connections", ": uid 65534 (pid 8)", t0 + 2s);
    EXPECT_EQ(messages(), (std::vector<std::string>{"Permission denied for uid 65534 (pid 0)",
                                                    "Permission denied for uid 1001 (pid 7)",
                                                    "Too many open connections: uid 65534 (pid 8)"}));

    // Only the period with more refusals needs a wake-up, at its end.
    EXPECT_EQ(refusals.flush(t0 + 30s), t0 + 60s);
    EXPECT_EQ(refusals.flush(t0 + 61s), std::nullopt);
    EXPECT_EQ(messages().size(), 4u);
    EXPECT_EQ(messages().back(), "Permission denied for uid 65534: 999 more connections refused in 60 s");

    // A new period starts with a line of its own.
    refusals.refused(65534, "Permission denied", " for uid 65534 (pid 9)", t0 + 62s);
    EXPECT_EQ(messages().back(), "Permission denied for uid 65534 (pid 9)");
    EXPECT_EQ(messages().size(), 5u);
}

TEST_F(RefusalLogTest, ACountNotYetFlushedIsWrittenBeforeTheNextPeriodsFirstLine) {
    refusals.refused(65534, "Permission denied", " (a)", t0);
    refusals.refused(65534, "Permission denied", " (b)", t0 + 1s);
    refusals.refused(65534, "Permission denied", " (c)", t0 + 70s);
    EXPECT_EQ(messages(),
              (std::vector<std::string>{"Permission denied (a)",
                                        "Permission denied for uid 65534: 1 more connections refused in 60 s",
                                        "Permission denied (c)"}));
}

TEST_F(RefusalLogTest, ManyUidsAreCountedTogetherBeyondTheTrackedNumber) {
    const uid_t first = 100000;
    for (uid_t uid = first; uid < first + RefusalLog::kMaxTracked + 500; ++uid)
        refusals.refused(uid, "Permission denied", " for uid " + std::to_string(uid), t0);
    EXPECT_EQ(messages().size(), RefusalLog::kMaxTracked);
    EXPECT_EQ(refusals.flush(t0 + 1s), t0 + 60s);
    refusals.flush(t0 + 60s);
    EXPECT_EQ(messages().back(), "Refused 500 more connections of other users in 60 s");
}
