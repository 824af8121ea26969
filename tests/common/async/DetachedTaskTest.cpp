/*
 * Drives detached coroutines on a manual clock and compares what they leave in the log. Each test
 * installs a capturing report sink, hands runDetached a task that sleeps for one second, then
 * advances the clock so that the task ends within that call. A failure shows up as one line with
 * the category, the operation and the error text.
 */
#include "common/async/DetachedTask.h"
#include "common/async/Clock.h"
#include "common/error/Error.h"
#include "common/log/ReportSink.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using namespace tarnwick;

namespace {

struct Reports {
    Reports() {
        log::installReportSink([this](log::Level level, std::string_view category, std::string_view message) {
            lines.push_back(std::string(log::levelLabel(level)) + " [" + std::string(category) + "] " +
                            std::string(message));
        });
    }
    // The sink holds a pointer to this object, so it is replaced before the lines are destroyed.
    ~Reports() { log::installReportSink({}); }
    std::vector<std::string> lines;
};

// Sleeps on the clock, then ends as `outcome` says: 0 normally, 1 with a typed error, 2 with a
// plain exception.
QCoro::Task<void> laterEnding(async::ManualClock* clock, int outcome, bool* finished) {
    co_await clock->sleepFor(1s);
    if (outcome == 1)
        throw Error(ErrorCategory::RequestFailed, "The request failed", "request refused");
    if (outcome == 2)
        throw std::runtime_error("disk full");
    *finished = true;
}

} // namespace

TEST(DetachedTask, RunsOnAfterTheCallerReturnsAndReportsWhatEscapes) {
    struct Case {
        const char* name;
        int outcome;
        std::vector<std::string> reported;
    };
    const Case cases[] = {
        {"ends normally: nothing reported", 0, {}},
        {"typed error: its log text", 1, {"ERROR [Profiles] Profile reload failed: request refused"}},
        {"plain exception: what()", 2, {"ERROR [Profiles] Profile reload failed: disk full"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so one ending's lines are not counted in the next.
        Reports reports;
        async::ManualClock clock;
        bool finished = false;
        async::runDetached(laterEnding(&clock, c.outcome, &finished), QStringLiteral("Profiles"),
                           QStringLiteral("Profile reload"));
        EXPECT_EQ(clock.sleeperCount(), 1u); // still running, nobody holding it
        EXPECT_TRUE(reports.lines.empty());
        clock.advance(1s);
        // A throw skips the write at the end of the task, so outcomes 1 and 2 leave the flag
        // false.
        EXPECT_EQ(finished, c.outcome == 0);
        EXPECT_EQ(reports.lines, c.reported);
    }
}

namespace {

QString caseNameOf(const std::exception& error) {
    return QStringLiteral("case(") + QString::fromUtf8(error.what()) + QLatin1Char(')');
}

} // namespace

TEST(DetachedTask, WritesTheFailureWithTheCallersText) {
    Reports reports;
    async::ManualClock clock;
    bool finished = false;
    // The same typed error as outcome 1, whose default line said "request refused"; the caller's
    // function reads what() instead, which gives "The request failed".
    async::runDetached(laterEnding(&clock, 1, &finished), QStringLiteral("Kernel"),
                       QStringLiteral("Core start"), caseNameOf);
    clock.advance(1s);
    EXPECT_EQ(reports.lines,
              std::vector<std::string>{"ERROR [Kernel] Core start failed: case(The request failed)"});
}
