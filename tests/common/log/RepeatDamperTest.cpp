/*
 * Drives RepeatDamper with made-up times and compares the lines it hands back. The first line of a
 * kind passes, repetitions are swallowed and counted, and the count comes out later as a summary:
 * at growing spans, after a quiet spell, when the line loses its place, or on drain. Time is an
 * argument of admit, so ten minutes of failures run without waiting. Each test has its own damper,
 * because the counts live in it.
 */
#include "common/log/RepeatDamper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tarnwick::log;
using namespace std::chrono_literals;

namespace {

using Line = RepeatDamper::Line;

// A fixed start makes each run identical; the tests add offsets to it and do not read the clock.
const RepeatDamper::TimePoint kStart = std::chrono::system_clock::from_time_t(1'800'000'000);
const std::string kRefused = "GET /connections failed: Failed to connect: Connection refused";

// Feeds `damper` and keeps what it says to write, with the second of each line.
class Feed {
public:
    // One call may record no line, one line or several, because admit can return summaries ahead
    // of the line just fed. They are stored in the order returned, each with the second of the
    // call that released it, not the second of the failure it counts.
    void at(std::chrono::seconds offset, Level level, const std::string& category,
            const std::string& message) {
        for (Line& line : damper.admit(level, category, message, kStart + offset))
            written.push_back(std::to_string(offset.count()) + " " + line.category + " " + line.message);
    }
    void failure(std::chrono::seconds offset, const std::string& message = kRefused) {
        at(offset, Level::Warning, "API", message);
    }

    RepeatDamper damper;
    std::vector<std::string> written;
};

} // namespace

// The poll after a core crash: a failure every second for ten minutes, then the core is back.
TEST(RepeatDamper, ASecondlyFailureIsWrittenOnceThenSummedUpAtGrowingSpans) {
    Feed feed;
    // Failures come at seconds 0 to 599. The first is written, and the summaries follow after
    // spans of 60, 120 and 240 seconds, at 60, 180 and 420. The failures from 421 to 599 are 179
    // and stay counted until the next line. Adding up 1 + 60 + 120 + 240 + 179 gives 600, so none
    // is lost.
    for (int s = 0; s < 600; ++s)
        feed.failure(std::chrono::seconds(s));
    feed.at(700s, Level::Info, "Kernel", "Kernel started");
    const std::string refused = "API " + kRefused;
    EXPECT_EQ(feed.written, (std::vector<std::string>{
                                "0 " + refused,
                                "60 " + refused + " (repeated 60 more times)",
                                "180 " + refused + " (repeated 120 more times)",
                                "420 " + refused + " (repeated 240 more times)",
                                // the rest, once the failures have stopped, before the next line
                                "700 " + refused + " (repeated 179 more times)",
                                "700 Kernel Kernel started",
                            }));
}

TEST(RepeatDamper, SummaryTextsCountEveryRepetition) {
    // A count of one takes the singular "time"; an empty message still gets the suffix with its
    // leading space.
    EXPECT_EQ(RepeatDamper::summaryText("x", 1), "x (repeated 1 more time)");
    EXPECT_EQ(RepeatDamper::summaryText("x", 2), "x (repeated 2 more times)");
    EXPECT_EQ(RepeatDamper::summaryText("", 7), " (repeated 7 more times)");
}

TEST(RepeatDamper, OnlyTheSameLevelCategoryAndTextAreOneLine) {
    struct Case {
        const char* name;
        Level level;
        const char* category;
        const char* message;
        bool damped;
    };
    const Case cases[] = {
        {"the same line", Level::Warning, "API", "failed", true},
        {"another text", Level::Warning, "API", "failed again", false},
        {"another category", Level::Warning, "Kernel", "failed", false},
        {"another level", Level::Error, "API", "failed", false},
        {"info is never damped", Level::Info, "API", "failed", false},
        {"debug is never damped", Level::Debug, "API", "failed", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepeatDamper damper;
        // This line is the reference in each case: the damper must already know it before the
        // second line can be told apart from it.
        ASSERT_EQ(damper.admit(Level::Warning, "API", "failed", kStart).size(), 1u);
        // Info and Debug lines are fed once beforehand, so the one checked below is a true
        // repetition. Without this step it would pass merely for being new, and the test would say
        // nothing about damping at these levels.
        if (c.level < Level::Warning)
            damper.admit(c.level, c.category, c.message, kStart + 1s);
        const auto second = damper.admit(c.level, c.category, c.message, kStart + 2s);
        EXPECT_EQ(second.empty(), c.damped);
        if (!c.damped) {
            EXPECT_EQ(second, (std::vector<Line>{{c.level, c.category, c.message}}));
        }
    }
}

TEST(RepeatDamper, InterleavedFailuresAreDampedEachOnItsOwn) {
    Feed feed;
    // The loop runs through second 60 inclusive. Each text is written at 0, and its 60th
    // repetition, at second 60, releases a summary that counts that repetition too. A count shared
    // by both texts would give other numbers.
    for (int s = 0; s < 61; ++s) {
        feed.failure(std::chrono::seconds(s), "GET /connections failed");
        feed.failure(std::chrono::seconds(s), "GET /memory failed");
    }
    EXPECT_EQ(feed.written, (std::vector<std::string>{
                                "0 API GET /connections failed",
                                "0 API GET /memory failed",
                                "60 API GET /connections failed (repeated 60 more times)",
                                "60 API GET /memory failed (repeated 60 more times)",
                            }));
}

TEST(RepeatDamper, ALineBackAfterAQuietSpellIsWrittenInFullAgain) {
    Feed feed;
    feed.failure(0s);
    feed.failure(10s);
    feed.failure(20s);
    // The gap is exactly kQuietAfter since the last sighting at 20s, so the limit itself already
    // counts as quiet. The repetitions at 10s and 20s are summed up first, then the returning line
    // is written in full.
    feed.failure(20s + RepeatDamper::kQuietAfter);
    const std::string refused =
        std::to_string((20s + RepeatDamper::kQuietAfter).count()) + " API " + kRefused;
    EXPECT_EQ(feed.written, (std::vector<std::string>{
                                "0 API " + kRefused,
                                refused + " (repeated 2 more times)",
                                refused,
                            }));
    // A line seen once and never again leaves no summary.
    feed.written.clear();
    feed.at(1000s, Level::Info, "App", "later");
    EXPECT_EQ(feed.written, std::vector<std::string>{"1000 App later"});
}

TEST(RepeatDamper, TheLineSeenLongestAgoMakesRoomAndKeepsItsCount) {
    Feed feed;
    feed.failure(0s, "first");
    feed.failure(1s, "first");
    // Starting at 1 adds kTrackedLines - 1 texts, which together with "first" fill the table
    // exactly. "first" was last seen at 1s and the others at 2s, so it is the oldest when one more
    // arrives.
    for (std::size_t i = 1; i < RepeatDamper::kTrackedLines; ++i)
        feed.failure(2s, "other " + std::to_string(i));
    feed.written.clear();
    // The new text pushes "first" out, and its one counted repetition is written before the new
    // line instead of being dropped.
    feed.failure(3s, "one too many");
    EXPECT_EQ(feed.written,
              (std::vector<std::string>{"3 API first (repeated 1 more time)", "3 API one too many"}));
    // "first" was forgotten: it is written in full again.
    feed.written.clear();
    feed.failure(4s, "first");
    EXPECT_EQ(feed.written, std::vector<std::string>{"4 API first"}); // "other 1" had nothing to count
}

TEST(RepeatDamper, DrainWritesWhatIsStillCounted) {
    RepeatDamper damper;
    damper.admit(Level::Error, "Config", "bad", kStart);
    damper.admit(Level::Error, "Config", "bad", kStart + 1s);
    damper.admit(Level::Error, "Config", "bad", kStart + 2s);
    damper.admit(Level::Warning, "API", "once", kStart + 2s);
    // "bad" was written once and then counted twice; "once" has no repetition, so it gives no
    // summary.
    EXPECT_EQ(damper.drain(), (std::vector<Line>{{Level::Error, "Config", "bad (repeated 2 more times)"}}));
    EXPECT_TRUE(damper.drain().empty());
    // One second after the last sighting this would normally be swallowed as a repetition. It
    // gives a line because drain ended the damping as well as emptying the counts.
    EXPECT_EQ(damper.admit(Level::Error, "Config", "bad", kStart + 3s).size(), 1u);
}
