/*
 * Pins the exact text and delay tones that the overview helpers return for versions, locations,
 * delays and byte counts. Each check passes literal input to a free function and compares the
 * result, so no test shares state with another or needs a certain order. An empty version comes
 * out as a dash.
 */
#include "dashboard/overview/OverviewTexts.h"
#include "common/bytes/ByteCountText.h"
#include "dashboard/shell/state/PrivacyManager.h"

#include <gtest/gtest.h>

using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::overview;

namespace {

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
    // Both upper bounds are inclusive: 300 is still good and 301 is fair, 800 is still fair and
    // 801 is poor. A negative delay counts as good.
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
    // Without a country the city is dropped too, leaving only the address.
    EXPECT_EQ(locationText("203.0.113.7", "", "Tokyo"), "203.0.113.7");
    EXPECT_EQ(locationText("-", "", ""), "-");
    // The empty city keeps its separating space here, so two spaces precede the dot, where
    // locationText leaves one.
    EXPECT_EQ(privacyLocationText(DecoyLocation{"US", "", "1.2.3.4"}), QStringLiteral("US  · 1.2.3.4"));
}

TEST(OverviewTexts, DailyBytesAreTheStatisticsText) {
    EXPECT_EQ(tarnwick::bytes::byteCountText(0, tarnwick::bytes::ByteCountStyle::memory), "0 KB");
    // 1536 bytes are 1.5 KB and show as 2 KB: no decimals here, while the MB case below keeps one.
    EXPECT_EQ(tarnwick::bytes::byteCountText(1536, tarnwick::bytes::ByteCountStyle::memory), "2 KB");
    EXPECT_EQ(tarnwick::bytes::byteCountText(10ll * 1024 * 1024, tarnwick::bytes::ByteCountStyle::memory),
              "10.0 MB");
}

} // namespace
