/*
 * Pins the exact text of a log line and the mapping from level names to levels. The fixture fixes
 * the time zone, and utc() builds the time points, so the expected timestamps do not depend on the
 * machine.
 */
#include "common/log/LogLine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace tarnwick::log;

namespace {

// timegm reads the fields as UTC, whatever TZ says. tm counts years from 1900 and months from 0,
// so March 2026 is stored as 126 and 2. Milliseconds are added afterwards because time_t has whole
// seconds.
std::chrono::system_clock::time_point utc(int y, int mo, int d, int h, int mi, int s, int ms) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(ms);
}

class LogLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With TZ at UTC, local time has the same digits as those given to utc(); tzset makes the
        // C library take up the new value.
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

} // namespace

TEST_F(LogLineTest, LineHasTimestampLevelCategoryAndMessage) {
    EXPECT_EQ(formatLine(utc(2026, 3, 7, 9, 5, 4, 7), Level::Warning, "Kernel", "Kernel start failed: x"),
              "2026-03-07 09:05:04.007 <WARN> [Kernel] Kernel start failed: x\n");
    EXPECT_EQ(formatLine(utc(2026, 12, 31, 23, 59, 59, 999), Level::Error, "App", ""),
              "2026-12-31 23:59:59.999 <ERROR> [App] \n");
}

TEST_F(LogLineTest, MessageWithLineFeedsIsKept) {
    EXPECT_EQ(formatLine(utc(2026, 1, 1, 0, 0, 0, 0), Level::Info, "Config", "a\nb"),
              "2026-01-01 00:00:00.000 <INFO> [Config] a\nb\n");
}

TEST(LogLevel, TextMapsToLevels) {
    // Case does not matter, "warn" and "warning" are the same level, and an unknown or empty text
    // falls back to Info.
    const struct {
        const char* text;
        Level level;
    } cases[] = {{"debug", Level::Debug},  {"INFO", Level::Info},
                 {"warn", Level::Warning}, {"warning", Level::Warning},
                 {"Error", Level::Error},  {"silent", Level::Info},
                 {"", Level::Info}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(levelFromText(c.text), c.level);
    }
    EXPECT_EQ(levelLabel(Level::Warning), "WARN");
}
