/*
 * Checks the overview's cards and the small functions beneath them by feeding them fixed figures
 * and reading back the texts, colours, geometry and flags they show. Time comes from a
 * ManualClock, so loads, delays and highlights move on just when a test advances it, and limits
 * can be tested to the millisecond. The traffic cards load through a FixtureStatsReader whose
 * figures are set before the card is shown, since showing starts the first load. Privacy managers
 * are given a fixed number source, which makes their replacement names and addresses repeatable.
 * Tests that switch the interface language switch back to English at their end.
 */
#include "common/i18n/Localization.h"
#include "common/names/ShownName.h"
#include "dashboard/overview/DailyTrafficCard.h"
#include "dashboard/overview/NetworkStatusCard.h"
#include "dashboard/overview/OverviewTexts.h"
#include "dashboard/overview/RunningStatusCard.h"
#include "dashboard/overview/TrafficRingChart.h"
#include "dashboard/overview/TrafficSummaryCard.h"
#include "dashboard/shell/BuiltinProxyHelper.h"
#include "dashboard/shell/Palette.h"
#include "dashboard/shell/state/PrivacyManager.h"
#include "dashboard/traffic/widgets/TrafficIconSource.h"
#include "tests/dashboard/overview/FixtureStatsReader.h"
#include "tests/support/Screenshots.h"

#include <QSignalSpy>
#include <QTest>

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::dashboard;
using namespace tarnwick::dashboard::overview;
using tarnwick::test::FixtureStatsReader;

namespace {

using namespace std::chrono_literals;
// Typed as 64 bits so that products with int day indexes are worked out in 64 bits as well.
constexpr std::int64_t kMB = 1024 * 1024;

// A default status stands for a core that is not connected: orange, an empty circle and a dash for
// each value. The same card is then given a connected status, so the test also covers the change
// from one to the other.
TEST(RunningCard, StateVersionsAndUptime) {
    async::ManualClock clock;
    AnimationStateManager animations;
    RunningStatusCard card(clock, animations);
    RunningStatus status;
    card.setStatus(status);
    EXPECT_EQ(card.statusSymbol()->symbol(), "circle");
    EXPECT_EQ(card.statusColor(), color(NamedColor::orange));
    EXPECT_EQ(card.uptimeText(), "-");
    EXPECT_EQ(card.coreText(), "-");
    EXPECT_EQ(card.systemText(), "-");

    status.isConnected = true;
    status.kernelVersion = "alpha-smart-2024.1";
    status.systemVersion = "Debian GNU/Linux 12 (bookworm)";
    // The start time is taken from the card's own manual clock, not the system's. With both
    // reading the same instant, the uptime is exactly 600 seconds, which reads 10:00.
    const qint64 now =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    status.coreStartTime = QDateTime::fromSecsSinceEpoch(now - 600);
    card.setStatus(status);
    EXPECT_EQ(card.statusSymbol()->symbol(), "circle.fill");
    EXPECT_EQ(card.statusSymbol()->symbolColor(), color(NamedColor::green));
    EXPECT_NE(card.statusColor(), color(NamedColor::orange));
    // A kernel version of the "alpha-smart" kind is shortened to its kind; an ordinary one such as
    // v1.19.2 is shown as it is, as the next test relies on.
    EXPECT_EQ(card.coreText(), "Smart");
    EXPECT_EQ(card.systemText(), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(card.uptimeText(), "10:00");
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds. A negative time, as when the start lies
    // ahead of the clock, counts as zero.
    EXPECT_EQ(elapsedTimerText(std::chrono::seconds(3723)), "1:02:03");
    EXPECT_EQ(elapsedTimerText(std::chrono::seconds(-5)), "0:00");
}

TEST(RunningCard, ShortVersionsAreShownWholeInAHalfWindowWideCard) {
    async::ManualClock clock;
    AnimationStateManager animations;
    RunningStatusCard card(clock, animations);
    RunningStatus status;
    status.isConnected = true;
    status.kernelVersion = "v1.19.2";
    status.systemVersion = "Debian GNU/Linux 12 (bookworm)";
    card.setStatus(status);
    // About its width in the 1100 by 700 window.
    card.resize(440, card.sizeHint().height());
    // The texts depend on the widths the layout hands out, so the card has to be shown and the
    // pending layout events run before they are read.
    card.show();
    QCoreApplication::processEvents();
    // The list holds the core's version, then the system's, then the text of versionText(); only
    // the middle one is long enough to need shortening.
    const QStringList shown = card.shownVersionTexts();
    EXPECT_EQ(shown[0], "v1.19.2");
    EXPECT_EQ(shown[2], card.versionText());
    // Narrower still: the long text gives way, shortened in its middle; the short ones stay.
    card.resize(340, card.sizeHint().height());
    QCoreApplication::processEvents();
    const QStringList narrow = card.shownVersionTexts();
    EXPECT_EQ(narrow[0], "v1.19.2");
    EXPECT_EQ(narrow[2], card.versionText());
    // U+2026 is the ellipsis that takes the place of the text left out.
    EXPECT_TRUE(narrow[1].contains(QChar(0x2026))) << narrow[1].toStdString();
}

// The clock is not advanced here: the zero has to be there straight after appear(), with no
// count-up and no entry left in the animation state.
TEST(RunningCard, ZeroConnectionsShowAtOnce) {
    async::ManualClock clock;
    AnimationStateManager animations;
    RunningStatusCard card(clock, animations);
    card.connections()->appear();
    EXPECT_EQ(card.connections()->text(), "0");
    EXPECT_FALSE(animations.contains("connections"));
}

class NetworkCard : public ::testing::Test {
protected:
    // The delays sit on the edges of the colour ranges: 300 is still green, 301 is already orange
    // and 801 is red. The proxy has no city, so its line must go from the country straight to the
    // address without a gap.
    NetworkStatus status() {
        NetworkStatus s;
        s.networkName = QStringLiteral("Café 5G");
        s.localIP = "203.0.113.7";
        s.localCountry = "JP";
        s.localCity = "Tokyo";
        s.proxyIP = "198.51.100.2";
        s.proxyCountry = "US";
        s.internetDelay = 300;
        s.dnsDelay = 301;
        s.routerDelay = 801;
        return s;
    }
    async::ManualClock clock;
    AnimationStateManager animations;
    // This source answers 0 to each draw, so the made-up addresses are the same in each run.
    PrivacyManager privacy{[](int) { return 0; }};
};

TEST_F(NetworkCard, DelaysAddressesAndPrivacy) {
    int refreshes = 0;
    NetworkStatusCard card(privacy, clock, animations, [&refreshes] { ++refreshes; });
    card.setStatus(NetworkStatus{});
    EXPECT_EQ(card.delayShown(0), "-");
    EXPECT_EQ(card.localText(), "-");
    EXPECT_EQ(card.nameText(), "-");

    // The status arrives while the card is visible, and two seconds then pass on the manual clock
    // so that the delay figures have settled before they are read.
    card.show();
    card.setStatus(status());
    clock.advance(2000ms);
    EXPECT_EQ(card.delayShown(0), "300 ms");
    EXPECT_EQ(card.delayShownColor(0), color(NamedColor::green));
    EXPECT_EQ(card.delayShownColor(1), color(NamedColor::orange));
    EXPECT_EQ(card.delayShownColor(2), color(NamedColor::red));
    EXPECT_EQ(card.localText(), QStringLiteral("JP Tokyo · 203.0.113.7"));
    EXPECT_EQ(card.proxyText(), QStringLiteral("US · 198.51.100.2"));

    // Nothing is set again after the switch: the card itself follows the privacy manager both
    // ways. The network's name stays readable, as only the two address lines are replaced.
    privacy.setEnabled(true);
    EXPECT_EQ(card.localText(), privacyLocationText(privacy.currentLocalIP()));
    EXPECT_EQ(card.proxyText(), privacyLocationText(privacy.currentProxyIP()));
    EXPECT_EQ(card.nameText(), QStringLiteral("Café 5G"));
    privacy.setEnabled(false);
    EXPECT_EQ(card.localText(), QStringLiteral("JP Tokyo · 203.0.113.7"));

    card.refreshButton()->click();
    EXPECT_EQ(refreshes, 1);
    // While refreshing, the button is disabled, and Qt ignores click() on a disabled button, so
    // the count stays at 1. Ending the refresh must also bring the turned icon back to angle 0.
    card.setRefreshing(true);
    EXPECT_FALSE(card.refreshButton()->isEnabled());
    card.refreshButton()->click();
    EXPECT_EQ(refreshes, 1);
    card.setRefreshing(false);
    EXPECT_TRUE(card.refreshButton()->isEnabled());
    EXPECT_EQ(card.refreshButton()->angle(), 0);
}

TEST_F(NetworkCard, WithoutARefreshActionThereIsNoButton) {
    // An empty function in place of the action is how a caller asks for a card without the button,
    // so code using refreshButton() must allow for null.
    NetworkStatusCard card(privacy, clock, animations, {});
    EXPECT_EQ(card.refreshButton(), nullptr);
}

// Angles follow QPainter's sense: 0 is at 3 o'clock and positive turns anticlockwise, so clockwise
// sweeps are negative. An upload of 250 out of 1000 takes a quarter, -90 degrees, and the download
// takes the other -270, closing the circle.
TEST(RingChart, UploadFromTwelveToThreeThenDownloadRoundToTwelve) {
    const RingGeometry quarter = ringGeometry(QSizeF(130, 130), 250, 1000);
    EXPECT_DOUBLE_EQ(quarter.uploadStart, 90);     // 12 o'clock
    EXPECT_DOUBLE_EQ(quarter.uploadSweep, -90);    // clockwise to 3 o'clock
    EXPECT_DOUBLE_EQ(quarter.downloadStart, 0);    // from 3 o'clock
    EXPECT_DOUBLE_EQ(quarter.downloadSweep, -270); // round to 12
    // A total of zero must not be divided by: the upload gets nothing and the download draws the
    // whole ring.
    const RingGeometry empty = ringGeometry(QSizeF(130, 130), 0, 0);
    EXPECT_DOUBLE_EQ(empty.uploadSweep, 0);
    EXPECT_DOUBLE_EQ(empty.downloadSweep, -360);
    EXPECT_DOUBLE_EQ(ringGeometry(QSizeF(130, 130), 5, 5).downloadSweep, 0);
    // The ring stays round in a wide area: the square takes the height, 130, and is centred,
    // leaving (200 - 130) / 2 = 35 at the left.
    const RingGeometry wide = ringGeometry(QSizeF(200, 130), 1, 2);
    EXPECT_EQ(wide.square, QRectF(35, 0, 130, 130));
}

class SummaryCard : public ::testing::Test {
protected:
    // A window's total is the sum of its first two figures, the direct and the proxied bytes: 1000
    // today, 3 this month and 30 last month. As the totals differ, a test can tell from one number
    // which window's load was taken.
    SummaryCard()
        : reader(clock) {
        reader.summaries[TimeWindow::today] = {300, 700, 400, 600};
        reader.tops[{TimeWindow::today, TrafficCategory::proxy}] = {{"NodeA", 700}, {"DIRECT", 300}};
        reader.tops[{TimeWindow::today, TrafficCategory::interface}] = {{"eth0", 1000}};
        reader.summaries[TimeWindow::thisMonth] = {1, 2, 3, 4};
        reader.summaries[TimeWindow::lastMonth] = {10, 20, 30, 40};
    }
    // The reader is built from this clock, and members are built in the order they are declared,
    // so the clock has to stay above it.
    async::ManualClock clock;
    AnimationStateManager animations;
    PrivacyManager privacy{[](int) { return 0; }};
    traffic::BadgeTrafficIcons icons;
    FixtureStatsReader reader;
};

TEST_F(SummaryCard, FirstLoadSplitsDirectAndProxyAndRenamesOnlyProxiesInPrivacy) {
    TrafficSummaryCard card(reader, privacy, icons, clock, animations);
    card.show();
    EXPECT_EQ(reader.opens, 2); // on appearance, and by the load itself
    EXPECT_EQ(card.totalBytes(), 1000);
    EXPECT_EQ(card.legendText(2), "300.0 B");
    EXPECT_EQ(card.legendText(3), "700.0 B");
    EXPECT_EQ(card.shownNames(), (QStringList{"NodeA", builtin::displayName(builtin::ProxyType::direct)}));
    privacy.setEnabled(true);
    // Only the node gets a made-up name. DIRECT is a built-in way out, not one of the user's
    // proxies, and keeps its display name.
    EXPECT_EQ(card.shownNames(),
              (QStringList{privacy.fakeProxyName(0), builtin::displayName(builtin::ProxyType::direct)}));
    card.setCategory(TrafficCategory::interface);
    // Privacy is still on here, yet the interface's name is shown as it is.
    EXPECT_EQ(card.shownNames(), QStringList{"eth0"});
    EXPECT_EQ(card.totalBytes(), 1000); // only the list reloads
    // 250 of 1000 fills a quarter. A largest value of 0 gives an empty bar instead of a division
    // by zero, even when the bytes are not 0.
    EXPECT_EQ(topBarFraction(250, 1000), 0.25);
    EXPECT_EQ(topBarFraction(0, 0), 0);
    EXPECT_EQ(topBarFraction(5, 0), 0);
    // With nothing recorded the direct part keeps a width of 4; with 50 of 100 bytes it gets half
    // of the 200.
    EXPECT_EQ(directBarWidth(200, 0, 0), 4);
    EXPECT_EQ(directBarWidth(200, 50, 100), 100);
}

// Names in the statistics file are what the core and the profile called things: a right-to-left
// override or a line break in one is drawn visibly, as everywhere else, never obeyed.
TEST_F(SummaryCard, NamesFromTheStatisticsFileAreDrawnEscaped) {
    const QString reversed = QStringLiteral("\u202Eyxorp-kh");
    const QString broken = QStringLiteral("line-one\nline-two");
    // Both names go under each category before the card is made, because each category has a list
    // of its own and one of them could miss the escaping.
    for (const TrafficCategory category : {TrafficCategory::proxy, TrafficCategory::process,
                                           TrafficCategory::hostname, TrafficCategory::interface})
        reader.tops[{TimeWindow::today, category}] = {{reversed, 700}, {broken, 300}};
    TrafficSummaryCard card(reader, privacy, icons, clock, animations);
    card.show();
    for (const TrafficCategory category : {TrafficCategory::proxy, TrafficCategory::process,
                                           TrafficCategory::hostname, TrafficCategory::interface}) {
        SCOPED_TRACE(traffic::rawValue(category).toStdString());
        card.setCategory(category);
        const QStringList shown = card.shownNames();
        ASSERT_EQ(shown.size(), 2);
        EXPECT_EQ(shown[0], names::shownName(reversed));
        EXPECT_TRUE(shown[0].contains("<U+202E>")) << shown[0].toStdString();
        EXPECT_FALSE(shown[1].contains(QChar('\n')));
        // One picture is enough, so it is taken for the proxies alone.
        if (category == TrafficCategory::proxy) {
            card.resize(460, 300);
            EXPECT_TRUE(test::saveScreenshot(card.grab(), "overview-top-names-escaped.png"));
        }
    }
    // Privacy mode keeps interfaces, still escaped.
    privacy.setEnabled(true);
    // The loop ended on the interfaces, so that is the list still shown.
    EXPECT_EQ(card.shownNames()[0], names::shownName(reversed));
}

// With nothing recorded the split bar is grey: neither part's colour claims a share. Once there
// are figures, the proxied part is drawn in its colour.
TEST_F(SummaryCard, TheSplitBarIsGreyWhileNothingIsRecorded) {
    // Three quarters along lies inside the proxied part for this month's figures: 1 of 3 bytes is
    // direct, so the proxied part starts a third of the way in.
    const auto atThreeQuarters = [](QWidget* bar) {
        const QImage image = bar->grab().toImage();
        return image.pixelColor(image.width() * 3 / 4, image.height() / 2);
    };
    reader.summaries[TimeWindow::today] = {0, 0, 0, 0};
    TrafficSummaryCard card(reader, privacy, icons, clock, animations);
    card.resize(700, 320);
    card.show();
    QCoreApplication::processEvents();
    ASSERT_EQ(card.totalBytes(), 0);
    const QColor empty = atThreeQuarters(card.proportionBar());
    // The pixel must be painted as well as grey; a bar not drawn at all would have no saturation
    // either.
    EXPECT_GT(empty.alphaF(), 0);
    EXPECT_LT(empty.hsvSaturationF(), 0.1) << empty.name(QColor::HexArgb).toStdString();
    card.setWindow(TimeWindow::thisMonth);
    QCoreApplication::processEvents();
    ASSERT_EQ(card.totalBytes(), 3);
    const QColor proxied = atThreeQuarters(card.proportionBar());
    EXPECT_GT(proxied.hsvSaturationF(), 0.3) << proxied.name(QColor::HexArgb).toStdString();
}

// This month is asked for first but answers last. If its late answer were taken, the total would
// go from 30 to 3 while last month is selected. Dropping it must not leave the card marked as
// loading either.
TEST_F(SummaryCard, ALateLoadOfAWindowNoLongerSelectedIsDropped) {
    reader.delays[TimeWindow::thisMonth] = 2000ms;
    reader.delays[TimeWindow::lastMonth] = 500ms;
    TrafficSummaryCard card(reader, privacy, icons, clock, animations);
    card.show();
    card.setWindow(TimeWindow::thisMonth);
    card.setWindow(TimeWindow::lastMonth);
    clock.advance(1000ms); // last month's summary and list
    EXPECT_EQ(card.totalBytes(), 30);
    clock.advance(5000ms); // this month's, late
    EXPECT_EQ(card.totalBytes(), 30);
    EXPECT_FALSE(card.isLoading());
}

// The reader answers without delay here, so it is the minimum time alone that keeps the mark up:
// still on at 399 ms, gone at 400.
TEST_F(SummaryCard, RefreshTurnsAtLeastFourTenthsOfASecond) {
    TrafficSummaryCard card(reader, privacy, icons, clock, animations);
    card.show();
    card.refresh();
    EXPECT_TRUE(card.isRefreshing());
    clock.advance(399ms);
    EXPECT_TRUE(card.isRefreshing());
    clock.advance(1ms);
    EXPECT_FALSE(card.isRefreshing());
}

// The days run backwards from today: index 0 is today with nothing, index 6 the oldest with 60 MB.
// The largest day sets the scale, and a day without traffic still gets a bar 4 high.
TEST(DailyChart, BarsAverageLineAndColours) {
    QList<DailyTraffic> days;
    const QDate today(2026, 12, 14);
    for (int i = 0; i < 7; ++i)
        days.append({today.addDays(-i), 0, i * 10 * kMB});
    const std::int64_t maximum = dailyChartMaximum(days, 0);
    EXPECT_EQ(maximum, 60 * kMB);
    EXPECT_DOUBLE_EQ(dailyBarHeight(days[0].total, maximum), 4);
    EXPECT_DOUBLE_EQ(dailyBarHeight(days[6].total, maximum), 116);
    EXPECT_DOUBLE_EQ(averageLineOffset(0, maximum), 96);
    // An average above the busiest day, 100 against 60 MB, has to go into the maximum too, or its
    // line would be placed on too small a scale.
    EXPECT_DOUBLE_EQ(averageLineOffset(100 * kMB, dailyChartMaximum(days, 100 * kMB)), 23.2);
    // No days and no average give 1, not 0, so the scale can always be divided by.
    EXPECT_EQ(dailyChartMaximum({}, 0), 1);
    // Nothing hovered: today's bar would be lit, but it carried nothing.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(dailyBarTone(days[i], i, std::nullopt, today), BarTone::muted) << i;
    EXPECT_EQ(dailyBarTone(days[3], 3, 3, today), BarTone::highlighted);
    const DailyTraffic busyToday{today, 0, 5};
    // Today's bar is lit while nothing is hovered and it has traffic; hovering another bar takes
    // the light away from it.
    EXPECT_EQ(dailyBarTone(busyToday, 0, std::nullopt, today), BarTone::highlighted);
    EXPECT_EQ(dailyBarTone(busyToday, 0, 2, today), BarTone::muted);
}

TEST(DailyChart, HoverHighlightsAndClearsLaterAndATooltipShowsTheBytes) {
    async::ManualClock clock;
    AnimationStateManager animations;
    FixtureStatsReader reader(clock);
    // Today is worked out from the manual clock, so the days handed to the reader belong to the
    // card's own time.
    const qint64 seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    const QDate today = QDateTime::fromSecsSinceEpoch(seconds).date();
    // Today gets 0 bytes to test the ignored hover, and index 2 gets 1536, one and a half KB,
    // which the tooltip rounds to "2 KB".
    for (int i = 0; i < 7; ++i)
        reader.days.append({today.addDays(-i), 0, i == 2 ? 1536 : i * kMB});
    reader.average = 2 * kMB;
    DailyTrafficCard card(reader, clock, animations);
    card.resize(600, 220);
    // The card counts as loading from the start; showing it runs the load, which ends at once
    // because the reader has no delay set.
    EXPECT_TRUE(card.isLoading());
    card.show();
    EXPECT_FALSE(card.isLoading());
    ASSERT_EQ(card.dailyData().size(), 7);

    card.handleBarHover(true, 0); // no traffic: nothing happens
    EXPECT_EQ(card.hoveredIndex(), std::nullopt);
    card.handleBarHover(true, 2);
    EXPECT_EQ(card.hoveredIndex(), 2);
    const auto tip = card.chart()->tooltip();
    ASSERT_TRUE(tip.has_value());
    EXPECT_EQ(tip->first, "2 KB");
    EXPECT_NEAR(tip->second.center().x(), card.chart()->columnFrames()[2].center().x(), 0.01);
    // The bubble reaches above the chart's top edge and is drawn whole, over the card.
    const QWidget* bubble = card.tooltipBubble();
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_LT(bubble->y(), card.chart()->mapTo(&card, QPoint(0, 0)).y());
    EXPECT_TRUE(card.rect().contains(bubble->geometry()));
    // From one bar straight to the next: the highlight never clears between.
    card.handleBarHover(false, 2);
    // Leaving a bar clears the highlight 300 ms later, not at once. Entering the next bar has to
    // stop that pending clear, or it would wipe the new highlight during these 400 ms.
    card.handleBarHover(true, 3);
    clock.advance(400ms);
    EXPECT_EQ(card.hoveredIndex(), 3);
    card.handleBarHover(false, 3);
    clock.advance(299ms);
    EXPECT_EQ(card.hoveredIndex(), 3);
    clock.advance(1ms);
    EXPECT_EQ(card.hoveredIndex(), std::nullopt);
    EXPECT_FALSE(card.chart()->tooltip().has_value());
    EXPECT_FALSE(bubble->isVisible());

    // Days in time order: the oldest leftmost, today rightmost.
    const QList<QRectF> columns = card.chart()->columnFrames();
    for (qsizetype i = 1; i < columns.size(); ++i)
        EXPECT_LT(columns[i].left(), columns[i - 1].left()) << i;
    // The last column is the oldest day and so the leftmost; it must still begin clear of the
    // space kept for the labels.
    EXPECT_GE(columns.last().left(), kDailyLabelArea);
}

// "Ethernet" and "Network" are translated only when the type shows that the monitor chose them.
// The same word with the Wi-Fi type is a name somebody gave a network and stays as it is, and so
// does the dash for no name.
TEST(NetworkNames, TheMonitorsOwnNamesAreInTheInterfacesLanguage) {
    i18n::setLanguage(QStringLiteral("zh-Hans"));
    EXPECT_EQ(shownNetworkName(NetworkType::ethernet, QStringLiteral("Ethernet")), QStringLiteral("以太网"));
    EXPECT_EQ(shownNetworkName(NetworkType::unknown, QStringLiteral("Network")), QStringLiteral("网络"));
    EXPECT_EQ(shownNetworkName(NetworkType::wifi, QStringLiteral("Ethernet")), QStringLiteral("Ethernet"))
        << "a Wi-Fi network's own name";
    EXPECT_EQ(shownNetworkName(NetworkType::unknown, QStringLiteral("-")), QStringLiteral("-"));
    // The language is shared by the whole process, so it is set back for the tests that run after
    // this one.
    i18n::setLanguage(QStringLiteral("en"));
    EXPECT_EQ(shownNetworkName(NetworkType::ethernet, QStringLiteral("Ethernet")),
              QStringLiteral("Ethernet"));
}

TEST(DailyChart, WeekdaysAreWrittenInTheInterfacesLanguage) {
    const QDate monday(2026, 12, 14);
    // Qt counts weekdays from Monday as 1. Checking this first keeps a wrong sample day from
    // looking like a wrong label.
    ASSERT_EQ(monday.dayOfWeek(), 1);
    i18n::setLanguage(QStringLiteral("zh-Hans"));
    EXPECT_EQ(weekdayLabel(monday), QStringLiteral("周一"));
    i18n::setLanguage(QStringLiteral("en"));
    EXPECT_EQ(weekdayLabel(monday), QStringLiteral("Mon"));
}

} // namespace
