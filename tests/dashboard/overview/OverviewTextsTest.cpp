#include "dashboard/overview/OverviewTexts.h"
#include "common/bytes/ByteCountText.h"
#include "dashboard/shell/state/PrivacyManager.h"

#include <gtest/gtest.h>

using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::overview;

namespace {

TEST(OverviewTexts, SpeedsAndMemory) {
    const std::pair<std::int64_t, const char*> speeds[] = {{0, "0.0 KB/s"},
                                                           {1536, "1.5 KB/s"},
                                                           {1048576, "1.00 MB/s"},
                                                           {104857600, "100.0 MB/s"},
                                                           {1048575, "1024.0 KB/s"}};
    for (const auto& [bytes, text] : speeds)
        EXPECT_EQ(speedText(bytes), text) << bytes;
    EXPECT_EQ(memoryText(512ll * 1024 * 1024), "512 MB");
    EXPECT_EQ(memoryText(1536ll * 1024 * 1024), "1.5 GB");
    EXPECT_EQ(memoryText(0), "0 MB");
}

TEST(OverviewTexts, VersionsAndDelays) {
    EXPECT_EQ(coreVersionText("alpha-smart-2024.1"), "Smart");
    EXPECT_EQ(coreVersionText("1.18.3"), "1.18.3");
    EXPECT_EQ(coreVersionText(""), "-");
    EXPECT_EQ(appVersionText("1.4.2", "87"), "1.4.2 (87)");
    EXPECT_EQ(appVersionText("1.4.2", ""), "1.4.2");
    EXPECT_EQ(appVersionText("", "87"), "-");
    // Name and version, as short as the versions beside it.
    const std::pair<const char*, const char*> systems[] = {
        {"Debian GNU/Linux 12 (bookworm)", "Debian 12"},
        {"Ubuntu 24.04.1 LTS", "Ubuntu 24.04.1 LTS"},
        {"Fedora Linux 40 (Workstation Edition)", "Fedora Linux 40"},
        {"Arch Linux", "Arch Linux"},
        {"", "-"},
    };
    for (const auto& [pretty, shown] : systems)
        EXPECT_EQ(systemVersionText(QString::fromUtf8(pretty)), QString::fromUtf8(shown)) << pretty;
    const std::pair<int, DelayTone> tones[] = {{0, DelayTone::good},   {300, DelayTone::good},
                                               {301, DelayTone::fair}, {800, DelayTone::fair},
                                               {801, DelayTone::poor}, {-5, DelayTone::good}};
    for (const auto& [ms, tone] : tones)
        EXPECT_EQ(delayTone(ms), tone) << ms;
    EXPECT_EQ(delayText(42), "42 ms");
}

TEST(OverviewTexts, LocationsPlainAndDecoy) {
    EXPECT_EQ(locationText("203.0.113.7", "JP", "Tokyo"), QStringLiteral("JP Tokyo · 203.0.113.7"));
    EXPECT_EQ(locationText("203.0.113.7", "JP", ""), QStringLiteral("JP · 203.0.113.7"));
    EXPECT_EQ(locationText("203.0.113.7", "", "Tokyo"), "203.0.113.7");
    EXPECT_EQ(locationText("-", "", ""), "-");
    EXPECT_EQ(privacyLocationText(DecoyLocation{"US", "", "1.2.3.4"}), QStringLiteral("US  · 1.2.3.4"));
}

TEST(OverviewTexts, SummaryBytesText) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "0 KB"},      {1, "1.0 B"},        {1023, "1023.0 B"},    {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {1ll << 50, "1.0 PB"}, {1ll << 60, "1024.0 PB"},
        {-5, "-5.0 B"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(summaryBytesText(bytes), text) << bytes;
    // Petabytes are the last unit.
    EXPECT_EQ(summaryBytesText(std::numeric_limits<std::int64_t>::max()), "8192.0 PB");
    EXPECT_EQ(summaryBytesText(1024ll * 1024 * 1024 * 1024 * 1024 * 1023), "1023.0 PB");
}

TEST(OverviewTexts, DailyBytesAreTheStatisticsText) {
    EXPECT_EQ(tarnwick::bytes::byteCountText(0, tarnwick::bytes::ByteCountStyle::memory), "0 KB");
    EXPECT_EQ(tarnwick::bytes::byteCountText(1536, tarnwick::bytes::ByteCountStyle::memory), "2 KB");
    EXPECT_EQ(tarnwick::bytes::byteCountText(10ll * 1024 * 1024, tarnwick::bytes::ByteCountStyle::memory),
              "10.0 MB");
}

} // namespace
